/*
 * Exercises CosLexer on names with # escapes, literal and hex strings, numbers, delimiters and
 * comments. It also covers error messages with their offsets, token text forms, keyword codes,
 * line-end skipping and the character classes. The global operator new is replaced by a counter
 * that counts only while gCounting is set. The last test uses it to count allocations during a
 * second lexing pass over the same buffer. Helpers build a fresh CosLexer over an owned copy of
 * the text.
 */
#include "pdf_cos/lexer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

// Counts global allocations while enabled, to prove that buffer mode allocates nothing per
// token. (The only replacement of operator new in this test executable.)
namespace {
// Read with relaxed ordering on every allocation. Set only around the counted pass.
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
}  // namespace

// Not inlined, so that the compiler does not pair new-expressions with free() at call sites.
__attribute__((noinline)) void* operator new(size_t size) {
    if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1);
    // malloc(0) may return null, so a zero-size request asks for one byte. A null then always
    // means failure, reported as bad_alloc.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Both the plain and the sized forms release with free, matching the malloc in operator new.
__attribute__((noinline)) void operator delete(void* p) noexcept {
    std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace chalkor {
namespace {

// Copies the text into an owned Bytes that the lexer reads from.
Bytes B(std::string_view s) {
    return Bytes::copyOf(s);
}

// Collects owned CosToken copies up to, but not including, eof.
std::vector<CosToken> lexAll(std::string_view text) {
    CosLexer lexer(B(text));
    std::vector<CosToken> out;
    for (;;) {
        CosToken t = lexer.nextToken();
        if (t.type() == CosTokenType::eof) break;
        out.push_back(t);
    }
    return out;
}

// Returns the first token only: "/Type/Page" gives just the name Type.
CosToken one(std::string_view text) {
    CosLexer lexer(B(text));
    return lexer.nextToken();
}

// Pulls at most 10 tokens. The expected exception must arrive before eof or the tenth token,
// otherwise the test fails. The offset compared is the one carried by the exception, such as 2 for
// the string starting after two spaces in "  (abc".
void expectError(std::string_view text, const std::string& message, int64_t offset) {
    CosLexer lexer(B(text));
    try {
        for (int i = 0; i < 10; ++i)
            if (lexer.nextToken().type() == CosTokenType::eof) break;
        FAIL() << "no error for " << text;
    } catch (const CosParseException& e) {
        EXPECT_EQ(e.message(), message) << text;
        EXPECT_EQ(e.offset(), offset) << text;
    }
}

TEST(CosLexer, Names) {
    struct Case {
        const char* input;
        std::string name;
    } cases[] = {
        {"/A#42C", "ABC"}, {"/A#4", "A#4"},        {"/ x", ""},       {"/a#2", "a#2"},
        {"/a#zz", "a#zz"}, {"/Type/Page", "Type"}, {"/#41#42", "AB"}, {"/\xE9t\xE9", "\xE9t\xE9"},
    };
    for (const auto& c : cases) {
        CosToken t = one(c.input);
        EXPECT_EQ(t.type(), CosTokenType::name) << c.input;
        EXPECT_EQ(t.text(), c.name) << c.input;
    }
    auto two = lexAll("/Type/Page");
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].text(), "Page");
}

TEST(CosLexer, LiteralStrings) {
    struct Case {
        const char* input;
        std::string bytes;
    } cases[] = {
        {"(a\\)b)", "a)b"},
        {"(a(b)c)", "a(b)c"},
        {"(\\101\\7777)", std::string("A\xFF"
                                      "7")},
        {"(a\r\nb)", "a\nb"},
        {"(a\rb)", "a\nb"},
        {"(a\nb)", "a\nb"},
        {"(\\n\\r\\t\\b\\f)", "\n\r\t\b\f"},
        {"(line\\\ncont\\\r\nnext)", "linecontnext"},
        {"(\\q\\\\\\()", "q\\("},
        {"(\\0a)", std::string("\0a", 2)},
        {"()", ""},
    };
    for (const auto& c : cases) {
        CosToken t = one(c.input);
        EXPECT_EQ(t.type(), CosTokenType::string) << c.input;
        EXPECT_EQ(std::string(t.text()), c.bytes) << c.input;
    }
}

TEST(CosLexer, HexStrings) {
    EXPECT_EQ(one("<48656C6C6F>").text(), "Hello");
    // Whitespace between digits is ignored, and an odd final digit is padded with 0: "415" gives
    // 0x41, 0x50.
    EXPECT_EQ(one("<4 1 5>").text(), "\x41\x50");
    EXPECT_EQ(one("<>").text(), "");
    EXPECT_EQ(one("<6a6B>").type(), CosTokenType::hexString);
}

TEST(CosLexer, Numbers) {
    struct IntCase {
        const char* input;
        int64_t value;
    } ints[] = {{"123", 123},
                {"+7", 7},
                {"-42", -42},
                {"0", 0},
                {"1234567890123456789", 1234567890123456789LL},
                {"-9223372036854775808", INT64_MIN}};
    for (const auto& c : ints) {
        CosToken t = one(c.input);
        EXPECT_EQ(t.type(), CosTokenType::integer) << c.input;
        EXPECT_EQ(t.intValue(), c.value) << c.input;
    }
    struct RealCase {
        const char* input;
        double value;
    } reals[] = {{"123.", 123.0},
                 {".5", 0.5},
                 {"-.5", -0.5},
                 {".", 0.0},
                 {"5.", 5.0},
                 {"0.1", 0.1},
                 {"-3.25", -3.25},
                 {"+.25", 0.25},
                 {"3.14159265358979323846", 3.14159265358979323846},
                 {"123456.789012345", 123456.789012345}};
    for (const auto& c : reals) {
        CosToken t = one(c.input);
        EXPECT_EQ(t.type(), CosTokenType::real) << c.input;
        EXPECT_EQ(t.realValue(), c.value) << c.input;
    }
    // The sign of -0.0 survives.
    EXPECT_TRUE(std::signbit(one("-0.0").realValue()));
    // Digits followed by letters split into an integer and a keyword, with no error.
    auto split = lexAll("12abc");
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].intValue(), 12);
    EXPECT_TRUE(split[1].isKeyword("abc"));
}

TEST(CosLexer, Delimiters) {
    auto t = lexAll("<<>>[]{}");
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[0].type(), CosTokenType::dictOpen);
    EXPECT_EQ(t[1].type(), CosTokenType::dictClose);
    EXPECT_EQ(t[2].type(), CosTokenType::arrayOpen);
    EXPECT_EQ(t[3].type(), CosTokenType::arrayClose);
    EXPECT_TRUE(t[4].isKeyword("{"));
    EXPECT_TRUE(t[5].isKeyword("}"));
    // A comment up to CR is skipped; the next token starts after it.
    auto c = lexAll("% note\r42 %x\n/N");
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].offset(), 7);
    EXPECT_EQ(c[1].text(), "N");
    // eof sits at the buffer length.
    CosLexer lexer(B("  "));
    CosToken e = lexer.nextToken();
    EXPECT_EQ(e.type(), CosTokenType::eof);
    EXPECT_EQ(e.offset(), 2);
}

TEST(CosLexer, Errors) {
    expectError(")", "unexpected \")\"", 0);
    expectError("x >", "unexpected \">\"", 2);
    expectError("-", "malformed number \"-\"", 0);
    expectError("+", "malformed number \"+\"", 0);
    expectError("1.2.3", "malformed number \"1.2.3\"", 0);
    // A sign inside a number makes the whole run malformed, reported at the run's start (offset
    // 1).
    expectError(" 1-2", "malformed number \"1-2\"", 1);
    // A value beyond int64 is an error, while INT64_MIN itself is accepted above.
    expectError("99999999999999999999", "malformed number \"99999999999999999999\"", 0);
    expectError("<4G>", "invalid hex digit in string", 2);
    expectError("<41", "unterminated hex string", 0);
    expectError("  (abc", "unterminated string", 2);
    expectError("(abc\\", "unterminated string", 0);
    expectError("(a(b)", "unterminated string", 0);
}

TEST(CosLexer, TokenTextForms) {
    EXPECT_EQ(one("   12").toString(), "CosToken(integer 12 @3)");
    CosLexer lexer(B("<< >>"));
    lexer.nextToken();
    EXPECT_EQ(lexer.nextToken().toString(), "CosToken(dictClose @3)");
    EXPECT_EQ(one("/Ab").toString(), "CosToken(name Ab @0)");
    // A real keeps its source spelling in textValue.
    EXPECT_EQ(one("0.5").textValue(), "0.5");
}

TEST(CosLexer, KeywordCodesAndSharedTexts) {
    CosLexer lexer(B("BI scn Tj xyz longkeyword q"));
    CosTokenBuffer buffer;
    lexer.nextToken(buffer);
    // The codes for BI and scn are fixed values. Tj and the unknown xyz must match cosKeywordCode.
    EXPECT_EQ(buffer.keywordCode(), 18754);
    lexer.nextToken(buffer);
    EXPECT_EQ(buffer.keywordCode(), 7234419);
    EXPECT_TRUE(buffer.isKeyword("scn"));
    lexer.nextToken(buffer);
    EXPECT_EQ(buffer.keywordCode(), cosKeywordCode("Tj"));
    lexer.nextToken(buffer);  // not in the table: interned
    EXPECT_EQ(buffer.keywordCode(), cosKeywordCode("xyz"));
    EXPECT_EQ(buffer.text(), "xyz");
    lexer.nextToken(buffer);
    // An 11-character keyword gets no code (-1) but keeps its text.
    EXPECT_EQ(buffer.keywordCode(), -1);
    EXPECT_EQ(buffer.text(), "longkeyword");
    // A copy of a buffer owns its text.
    CosToken copy = lexer.nextToken(buffer);
    EXPECT_TRUE(copy.isKeyword("q"));
    // Reals are unboxed in the buffer.
    CosLexer reals(B("1.5 -2"));
    reals.nextToken(buffer);
    EXPECT_EQ(buffer.type(), CosTokenType::real);
    EXPECT_EQ(buffer.realValue(), 1.5);
    EXPECT_EQ(buffer.keywordCode(), -1);
}

TEST(CosLexer, SkipEolConsumesExactlyOneLineEnd) {
    struct Case {
        const char* input;
        int64_t after;
    } cases[] = {{"\r\n\n", 2}, {"\r\r", 1}, {"\n\n", 1}, {"x", 0}, {"", 0}};
    for (const auto& c : cases) {
        CosLexer lexer(B(c.input));
        lexer.skipEol();
        EXPECT_EQ(lexer.offset, c.after) << c.input;
    }
    EXPECT_FALSE(CosLexer::isRegular('/'));
    EXPECT_FALSE(CosLexer::isRegular(' '));
    EXPECT_TRUE(CosLexer::isRegular('a'));
    // Bytes above 0x7F count as regular characters.
    EXPECT_TRUE(CosLexer::isRegular(0xE9));
}

// A content stream in buffer mode: after the first pass has sized the scratch storage and
// interned the unknown operators, lexing allocates nothing at all.
TEST(CosLexer, BufferModeAllocatesNothingPerToken) {
    std::string content;
    for (int i = 0; i < 2000; ++i) {
        content +=
            "q 1 0 0 1 " + std::to_string(i) + ".5 -3.25 cm /F1 12 Tf BT (Hello \\(world\\)) Tj ";
        content += "[(A) -120 (B)] TJ <48656c6c6f> Tj ET /GS0 gs 0.1 0.2 0.3 rg 10 20 m 30 40 l S ";
        content += "/Name#20x Do %comment\n Q zzz ";
    }
    // Built before counting starts, so these allocations are not counted. The CosLexer constructed
    // inside the counted pass must itself allocate nothing.
    Bytes bytes = Bytes::copyOf(content);
    CosTokenBuffer buffer;
    auto lexEverything = [&] {
        CosLexer lexer(bytes);
        size_t count = 0;
        while (lexer.nextToken(buffer).type() != CosTokenType::eof) ++count;
        return count;
    };
    // The warm pass sizes the buffer's scratch storage and interns the unknown operator zzz, so
    // the counted pass has nothing left to allocate.
    size_t warm = lexEverything();
    gAllocations = 0;
    gCounting = true;
    size_t counted = lexEverything();
    gCounting = false;
    // The same token count shows that the counted pass lexed the whole content. The count above
    // 50000 shows that the 2000 repetitions were all read.
    EXPECT_EQ(counted, warm);
    EXPECT_GT(counted, 50000u);
    EXPECT_EQ(gAllocations.load(), 0);
}

}  // namespace
}  // namespace chalkor
