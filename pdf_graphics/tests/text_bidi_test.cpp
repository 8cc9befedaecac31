// Right-to-left lines drawn in visual order come out in logical order. fribidi is the oracle:
// it turns each logical line into the visual order a PDF producer draws, and our logical
// result, given back to fribidi, must give the same drawing.

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pdf_graphics/tests/text_test_support.h"
#include "pdf_graphics/text/page_text.h"
#include "pdf_graphics/text/unicode_text.h"

namespace chalkor {
namespace {

namespace fs = std::filesystem;

bool haveFribidi() {
    return std::system("command -v fribidi >/dev/null 2>&1") == 0;
}

// Logical UTF-8 line -> visual UTF-8 line.
std::string fribidi(const std::string& logical) {
    fs::path dir = fs::temp_directory_path() / ("chalkor-bidi-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path in = dir / "line.txt";
    std::ofstream(in, std::ios::binary) << logical << "\n";
    std::string command = "fribidi --nopad --nobreak '" + in.string() + "'";
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        ::pclose(pipe);
    }
    fs::remove_all(dir);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

std::u16string nfkc(const std::u16string& s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
    icu::UnicodeString in(false, s.data(), int32_t(s.size()));
    icu::UnicodeString out = n->normalize(in, status);
    return std::u16string(out.getBuffer(), size_t(out.length()));
}

// fribidi shapes Arabic: presentation forms, and a U+FEFF filler where a lam-alef ligature
// took two letters. Compare the letters.
std::u16string comparable(const std::u16string& s) {
    std::u16string out = nfkc(s);
    std::erase(out, u'\uFEFF');
    return out;
}

// The visual line drawn glyph by glyph, left to right: as one run, or one run per word with
// the spaces left as gaps (as many producers draw it).
std::vector<PdfTextRunPtr> drawn(const std::u16string& visual, bool perWord) {
    if (!perWord) return {testing::makeRun(visual, 72, 700)};
    std::vector<PdfTextRunPtr> runs;
    size_t begin = 0;
    while (begin <= visual.size()) {
        size_t space = visual.find(u' ', begin);
        if (space == std::u16string::npos) space = visual.size();
        if (space > begin)
            runs.push_back(
                testing::makeRun(visual.substr(begin, space - begin), 72 + double(begin) * 5, 700));
        begin = space + 1;
    }
    return runs;
}

struct BidiCase {
    const char* name;
    const char* logical;
    // The logical order is recovered exactly; otherwise the line is one of the logical lines
    // with the same drawing (a left-to-right paragraph that ends in Hebrew, say, is drawn like
    // a right-to-left one that starts with it), and only the round trip is checked.
    bool exact;
};

TEST(TextBidi, VisualLinesBecomeLogicalAgainstFribidi) {
    if (!haveFribidi()) {
        if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
            FAIL() << "fribidi is missing (libfribidi-bin)";
        GTEST_SKIP() << "fribidi is not installed: right-to-left oracle comparison skipped";
    }
    const BidiCase cases[] = {
        {"hebrew words", "שלום עולם", true},
        {"hebrew with number and latin", "שלום עולם 123 world", true},
        {"hebrew with decimal number", "המחיר הוא 12.50 שקלים", true},
        {"hebrew with percent", "הנחה של 50% היום", true},
        {"hebrew with brackets", "שלום (עולם) טוב", true},
        {"latin with hebrew inside", "hello שלום world", true},
        {"latin paragraph ending in hebrew", "the word is שלום", true},
        {"arabic words", "مرحبا بالعالم", true},
        {"arabic with year", "مرحبا بالعالم 2024", true},
        {"arabic with latin name", "تطبيق Chalkor للسبورة", true},
        {"arabic with price", "السعر 25.50 دولار", true},
        {"arabic-indic digits", "العدد ١٢٣ هنا", true},
        {"hebrew then number at the end", "שלום 123 world", false},
    };
    for (const auto& c : cases) {
        for (bool perWord : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (perWord ? ", one run per word" : ", one run"));
            std::string visual = fribidi(c.logical);
            ASSERT_FALSE(visual.empty());
            std::u16string visual16 = text::fromUtf8(visual);
            PdfPageText page = PdfPageText::fromRuns(0, drawn(visual16, perWord));
            std::string ours = text::toUtf8(page.text());
            EXPECT_EQ(fribidi(ours), visual) << "ours: " << ours;
            if (c.exact) {
                EXPECT_EQ(text::toUtf8(comparable(page.text())),
                          text::toUtf8(comparable(text::fromUtf8(c.logical))));
            }
            bool anyRtl = false;
            for (const auto& r : page.runs()) anyRtl = anyRtl || r.rightToLeft;
            EXPECT_TRUE(anyRtl);
        }
    }
}

}  // namespace
}  // namespace chalkor
