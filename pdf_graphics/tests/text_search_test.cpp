/*
 * Tests PdfPageText::findAll for plain, case-insensitive, whole-word and regex queries. It
 * compares match spans as half-open UTF-16 offsets into the page text, checks each match's page
 * index, quads and rects, and expects runaway patterns to throw PdfTextSearchError at a time or
 * stack limit. pageOf builds one run per line at page index 3 and checks that the joined text
 * equals the input. Because of that check, the expected spans in the table index the given string
 * directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "pdf_graphics/tests/text_test_support.h"
#include "pdf_graphics/text/page_text.h"

namespace chalkor {
namespace {

using Spans = std::vector<std::pair<size_t, size_t>>;

// The text as one line, or, with line breaks, one run per line.
PdfPageText pageOf(const std::u16string& text) {
    std::vector<PdfTextRunPtr> runs;
    size_t begin = 0;
    double y = 700;
    // On the last line, nl is npos, and substr(begin, npos - begin) takes the rest of the string
    // before the loop breaks. An input with no newline therefore gives exactly one run.
    while (true) {
        size_t nl = text.find(u'\n', begin);
        runs.push_back(testing::makeRun(text.substr(begin, nl - begin), 72, y));
        if (nl == std::u16string::npos) break;
        begin = nl + 1;
        // Each line sits 20 units below the previous one: 700, 680, and so on. The quads test
        // relies on these baselines.
        y -= 20;
    }
    // Page index 3 is arbitrary but fixed; MatchesCarryPageAndQuads expects it back on each match.
    PdfPageText page = PdfPageText::fromRuns(3, runs);
    // The expected spans are offsets into the input string, so they only hold if fromRuns joins
    // the lines with '\n' and adds nothing else.
    EXPECT_EQ(page.text(), text);
    return page;
}

Spans spansOf(const std::vector<PdfTextMatch>& matches) {
    Spans out;
    for (const auto& m : matches) out.emplace_back(m.start, m.end);
    return out;
}

// The expected field holds half-open [start, end) spans in UTF-16 code units, in the order findAll
// returns them.
struct SearchCase {
    const char* name;
    std::u16string text;
    std::u16string query;
    bool caseSensitive;
    bool regex;
    bool wholeWord;
    Spans expected;
};

TEST(TextSearch, Table) {
    // Matches do not overlap: "aa" in "aaaa" gives (0,2) and (2,4). Case folding keeps offsets, so
    // "STRASSE" is not matched by "STRAßE", and the ß words give (0,6) and (15,21). In whole-word
    // mode, é and a combining accent count as word characters. U+1F600 takes two code units, which
    // puts the 'b' at 3.
    const SearchCase cases[] = {
        // plain
        {"empty query", u"abc", u"", true, false, false, {}},
        {"two letters in four", u"aaaa", u"aa", true, false, false, {{0, 2}, {2, 4}}},
        {"case differs", u"Word word", u"word", true, false, false, {{5, 9}}},
        {"across a line break", u"ab\ncd", u"b\nc", true, false, false, {{1, 4}}},
        {"bidi controls dropped from the query",
         u"xabc",
         u"\u200Fab\u202Ac",
         true,
         false,
         false,
         {{1, 4}}},
        {"only bidi controls", u"xabc", u"\u200E\u2066", true, false, false, {}},
        // case-insensitive: the fold keeps every offset
        {"ignore case",
         u"Word WORD word",
         u"word",
         false,
         false,
         false,
         {{0, 4}, {5, 9}, {10, 14}}},
        {"dotted capital I",
         u"\u0130stanbul ISTANBUL",
         u"istanbul",
         false,
         false,
         false,
         {{0, 8}, {9, 17}}},
        {"after dotted capitals",
         u"\u0130\u0130\u0130 x x",
         u"X",
         false,
         false,
         false,
         {{4, 5}, {6, 7}}},
        {"sharp s",
         u"Stra\u00DFe STRASSE stra\u00DFe",
         u"STRA\u00DFE",
         false,
         false,
         false,
         {{0, 6}, {15, 21}}},
        {"capital sharp s",
         u"GRO\u1E9E gro\u00DF",
         u"gro\u00DF",
         false,
         false,
         false,
         {{0, 4}, {5, 9}}},
        {"greek final sigma",
         u"\u039F\u0394\u039F\u03A3 \u03BF\u03B4\u03BF\u03C2",
         u"\u03BF\u03B4\u03BF\u03C3",
         false,
         false,
         false,
         {{0, 4}, {5, 9}}},
        {"case-sensitive sharp s",
         u"STRASSE stra\u00DFe",
         u"stra\u00DFe",
         true,
         false,
         false,
         {{8, 14}}},
        // whole word
        {"whole word, ASCII neighbours",
         u"foo1 foo_ _foo foo. foo",
         u"foo",
         true,
         false,
         true,
         {{15, 18}, {20, 23}}},
        {"whole word inside café", u"caf\u00E9 cafe", u"caf", true, false, true, {}},
        {"whole word next to café", u"caf\u00E9 cafe", u"cafe", true, false, true, {{5, 9}}},
        {"whole word, decomposed accent", u"cafe\u0301", u"cafe", true, false, true, {}},
        {"whole word, Cyrillic",
         u"\u043F\u0440\u0438\u0432\u0435\u0442\u0441\u0442\u0432\u0438\u0435 "
         u"\u043F\u0440\u0438\u0432\u0435\u0442",
         u"\u043F\u0440\u0438\u0432\u0435\u0442",
         true,
         false,
         true,
         {{12, 18}}},
        {"whole word, Greek",
         u"\u03BB\u03CC\u03B3\u03BF\u03C2 \u03BB\u03CC\u03B3",
         u"\u03BB\u03CC\u03B3",
         true,
         false,
         true,
         {{6, 9}}},
        {"whole word, digits of other scripts",
         u"\u0661\u0662x x\u0663",
         u"x",
         true,
         false,
         true,
         {}},
        {"dropped occurrence still consumes", u"aaa a", u"aa", true, false, true, {}},
        // regular expressions
        {"regex", u"baaac aa", u"a+", true, true, false, {{1, 4}, {6, 8}}},
        {"regex ignoring case", u"bAaAc", u"a+", false, true, false, {{1, 4}}},
        {"regex respecting case", u"bAaAc", u"a+", true, true, false, {{2, 3}}},
        {"regex that does not compile", u"abc", u"(a", true, true, false, {}},
        {"regex empty matches skipped", u"abxxc", u"x*", true, true, false, {{2, 4}}},
        {"regex only empty matches", u"abc", u"\\b", true, true, false, {}},
        {"regex lookahead only", u"abc", u"(?=b)", true, true, false, {}},
        {"regex multi-line anchors", u"ab\nba\nb", u"^b", true, true, false, {{3, 4}, {6, 7}}},
        {"regex whole word",
         u"caf\u00E9 cafe cafes",
         u"caf\\w*",
         true,
         true,
         true,
         {{0, 4}, {5, 9}, {10, 15}}},
        {"regex whole word drops", u"xcafe cafe", u"cafe", true, true, true, {{6, 10}}},
        {"regex after supplementary", u"\U0001F600ab", u"b", true, true, false, {{3, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfPageText page = pageOf(c.text);
        // Every case runs on a fresh page, so there is no state carried between table rows.
        EXPECT_EQ(spansOf(page.findAll(c.query, c.caseSensitive, c.regex, c.wholeWord)),
                  c.expected);
    }
}

TEST(TextSearch, MatchesCarryPageAndQuads) {
    // "me" in "and me" covers code units 4 to 6 on the baseline at 680. At 5 units per glyph it
    // spans x 92 to 102, and the expected box runs from 2.5 below the baseline to 7.5 above it.
    PdfPageText page = pageOf(u"find me\nand me");
    auto matches = page.findAll(u"me", true, false, false);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[1].pageIndex, 3);
    ASSERT_EQ(matches[1].quads.size(), 1u);
    ASSERT_EQ(matches[1].rects.size(), 1u);
    EXPECT_EQ(matches[1].rects[0], PdfRect(72 + 20, 680 - 2.5, 72 + 30, 680 + 7.5));
    EXPECT_EQ(matches[1].rects[0], matches[1].quads[0].bounds());
}

TEST(TextSearch, CatastrophicPatternStopsAtTheTimeLimit) {
    // After the forty 'a's comes a '!', so $ never matches after them. The nested quantifier then
    // has to try every way of splitting the run before failing.
    PdfPageText page = pageOf(std::u16string(40, u'a') + u"!");
    auto began = std::chrono::steady_clock::now();
    EXPECT_THROW(page.findAll(u"(a+)+$", true, true, false), PdfTextSearchError);
    // Unbounded, this pattern takes 2^40 steps; the limit ends it within seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(60));
}

TEST(TextSearch, DeepBacktrackingStopsAtTheStackLimit) {
    // There is no 'c' anywhere, so the repeated alternation has to back out of 200000 levels. The
    // thrown message must name a limit.
    PdfPageText page = pageOf(std::u16string(200000, u'a'));
    try {
        page.findAll(u"(?:a|b)*c", true, true, false);
        FAIL() << "the search should have run out";
    } catch (const PdfTextSearchError& e) {
        EXPECT_NE(std::string(e.what()).find("limit"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace chalkor
