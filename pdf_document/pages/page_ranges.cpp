/*
 * Parses page lists as people type them. pdfPageList splits the text at commas and splits each
 * item at its first dash. pdfPageNumber reads each end, and the list expands each item into
 * 0-based indexes in the order typed. Both ends of a range take "last" and surrounding blanks.
 * Empty text, or an empty item such as one between two commas, throws like any other word that is
 * not a page number.
 */
#include "pdf_document/pages/page_ranges.h"

#include <charconv>
#include <stdexcept>

namespace chalkor {

namespace {
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}
}  // namespace

int pdfPageNumber(const std::string& typed, int count) {
    const std::string text = trimmed(typed);
    if (text == "last") return count;
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw std::invalid_argument("not a page number: \"" + text + "\"");
    return value;
}

std::vector<int> pdfPageList(const std::string& text, int count) {
    std::vector<int> pages;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // The search starts at 1, so a leading minus stays part of the first number: "-2" is read
        // by from_chars as page -2 and not as a range with an empty start.
        size_t dash = item.find('-', 1);
        int first = pdfPageNumber(item.substr(0, dash), count);
        int last = dash == std::string::npos ? first : pdfPageNumber(item.substr(dash + 1), count);
        // Widening to int64_t keeps the difference from overflowing when the ends lie near the
        // limits of int.
        if (std::abs(int64_t(last) - first) > 1000000)
            throw std::invalid_argument("page range too long: " + item);
        // Steps down when the range runs backwards, so "5-3" yields 4, 3, 2.
        for (int p = first; first <= last ? p <= last : p >= last; p += first <= last ? 1 : -1)
            pages.push_back(p - 1);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return pages;
}

}  // namespace chalkor
