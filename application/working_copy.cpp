#include "application/working_copy.h"

#include <cctype>
#include <optional>
#include <stdexcept>

#include "application/file_system.h"

namespace chalkor {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool endsWithPdf(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".pdf";
}

// "YYYY-MM-DD" that names a real day.
bool isCalendarDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!isDigit(text[i])) return false;
    auto number = [&](size_t at, size_t len) {
        int v = 0;
        for (size_t i = at; i < at + len; ++i) v = v * 10 + (text[i] - '0');
        return v;
    };
    return QDate(number(0, 4), number(5, 2), number(8, 2)).isValid();
}

struct DatedStem {
    std::string stem;
    std::string date;
};

// A stem that already ends in "_" + date, optionally followed by "_" + a collision number of 2
// or more written without leading zeros, as the copies of this system are named.
std::optional<DatedStem> splitDatedStem(const std::string& stem) {
    std::string_view rest = stem;
    // An optional "_n" suffix first.
    size_t digits = 0;
    while (digits < rest.size() && isDigit(rest[rest.size() - 1 - digits])) ++digits;
    if (digits > 0 && digits < rest.size() && rest[rest.size() - 1 - digits] == '_') {
        std::string_view n = rest.substr(rest.size() - digits);
        const bool counter = n[0] != '0' && (n.size() > 1 || n[0] >= '2');
        // "_2025" could as well be the year of the date; only a counter after a date counts.
        std::string_view before = rest.substr(0, rest.size() - digits - 1);
        if (counter && before.size() >= 11 && before[before.size() - 11] == '_' &&
            isCalendarDate(before.substr(before.size() - 10)))
            rest = before;
    }
    if (rest.size() < 11 || rest[rest.size() - 11] != '_') return std::nullopt;
    std::string_view date = rest.substr(rest.size() - 10);
    if (!isCalendarDate(date)) return std::nullopt;
    return DatedStem{std::string(rest.substr(0, rest.size() - 11)), std::string(date)};
}

}  // namespace

std::string dateStamp(const QDate& date) {
    return date.toString("yyyy-MM-dd").toStdString();
}

std::string workingFileName(const std::filesystem::path& sourcePath, const QDate& today, int n) {
    if (n < 1) throw std::invalid_argument("collisionNumber");
    std::string stem = pathToUtf8(sourcePath.filename());
    if (endsWithPdf(stem)) stem.resize(stem.size() - 4);
    std::string stamp;
    if (auto dated = splitDatedStem(stem)) {
        stem = dated->stem;
        stamp = dated->date;
    } else {
        stamp = dateStamp(today);
    }
    std::string name = stem + "_" + stamp;
    if (n >= 2) name += "_" + std::to_string(n);
    return name + ".pdf";
}

}  // namespace chalkor
