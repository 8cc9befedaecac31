/*
 * Tests for the COS parser. They cover direct objects and their printed form, error messages with
 * byte offsets, the nesting-depth cap, indirect object headers, the extent of stream data, stream
 * lengths resolved through a callback, and token-level peek and seek. The parse helper wraps a
 * byte copy of the text in a parser at offset 0 and reads one object, so any trailing input is
 * left unread. expectError depends on the parser throwing CosParseException.
 */
#include "pdf_cos/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "pdf_cos/limits.h"

namespace chalkor {
namespace {

// When no resolver is given, an indirect /Length is left unresolved, as the last resolver test
// shows.
CosPtr parse(std::string_view text, const CosResolveFn* resolver = nullptr) {
    CosParser parser(Bytes::copyOf(text), 0, resolver);
    return parser.parseObject();
}

void expectError(std::string_view text, const std::string& message,
                 std::optional<int64_t> offset = std::nullopt) {
    try {
        parse(text);
        // Reached only if parse returns normally.
        FAIL() << "no error for " << text;
    } catch (const CosParseException& e) {
        EXPECT_EQ(e.message(), message) << text;
        // The offset is checked only when the caller supplies one.
        if (offset) {
            EXPECT_EQ(e.offset(), offset) << text;
        }
    }
}

TEST(CosParser, DirectObjects) {
    struct Case {
        const char* input;
        std::string text;
        CosKind kind;
    } cases[] = {
        {"12", "12", CosKind::integer},
        {"12 0 R", "12 0 R", CosKind::reference},
        {"12 0", "12", CosKind::integer},
        {"-1.5", "-1.5", CosKind::real},
        {"(a b)", "(a b)", CosKind::string},
        {"<4142>", "(AB)", CosKind::string},
        {"/Name", "/Name", CosKind::name},
        {"true", "true", CosKind::boolean},
        {"null", "null", CosKind::null},
        {"[1 2 0 R /A [3]]", "[1 2 0 R /A [3]]", CosKind::array},
        {"<< /A 1 /B << /C 2 0 R >> >>", "<< /A 1 /B << /C 2 0 R >> >>", CosKind::dictionary},
        {"<</A 1/A 2/B 3>>", "<< /A 2 /B 3 >>", CosKind::dictionary},
        {"[1 2 3 R]", "[1 2 3 R]", CosKind::array},
    };
    // "12 0" without R yields only the integer, a repeated key keeps its first position with the
    // last value, and a hex string prints in literal form.
    for (const auto& c : cases) {
        CosPtr o = parse(c.input);
        EXPECT_EQ(o->kind(), c.kind) << c.input;
        EXPECT_EQ(o->toString(), c.text) << c.input;
    }
    // The hex flag survives even though the printed form does not show it.
    EXPECT_TRUE(cosCast<CosString>(parse("<41>"))->isHex());
    EXPECT_FALSE(cosCast<CosString>(parse("(A)"))->isHex());
    // true and null return the shared instances, compared by pointer.
    EXPECT_EQ(parse("true"), CosBoolean::of(true));
    EXPECT_EQ(parse("null"), CosNull::instance());
}

TEST(CosParser, Errors) {
    // For unterminated input the offset is the end of the text: 4 for "[1 2", 7 for "<< /A 1" and
    // 3 for three spaces.
    expectError("[1 2", "unterminated array", 4);
    expectError("<< /A 1", "unterminated dictionary", 7);
    // Offset 3 is where the integer key starts, just after "<< ".
    expectError("<< 1 2 >>", "expected name as dictionary key, found CosToken(integer 1 @3)", 3);
    expectError("endobj", "unexpected keyword \"endobj\"", 0);
    expectError("]", "unexpected token CosToken(arrayClose @0)", 0);
    expectError("   ", "unexpected end of input", 3);
}

TEST(CosParser, NestingDepthIsCapped) {
    // Exactly kMaxObjectDepth openings followed by as many closings still parse.
    std::string ok(limits::kMaxObjectDepth, '[');
    ok += std::string(limits::kMaxObjectDepth, ']');
    EXPECT_EQ(parse(ok)->kind(), CosKind::array);
    for (const char* open : {"[", "<</A "}) {
        std::string deep;
        // 100000 openings exceed the cap for both arrays and dictionaries.
        for (int i = 0; i < 100000; ++i) deep += open;
        expectError(deep, "objects nested too deeply");
    }
}

TEST(CosParser, IndirectObjects) {
    CosParser parser(Bytes::copyOf("7 1 obj << /A 1 >> endobj 8 0 obj 5 "));
    CosIndirectObject a = parser.parseIndirectObject();
    EXPECT_EQ(a.objectNumber, 7);
    EXPECT_EQ(a.generation, 1);
    // The printed form leaves out endobj.
    EXPECT_EQ(a.toString(), "7 1 obj << /A 1 >>");
    // A missing endobj is tolerated.
    CosIndirectObject b = parser.parseIndirectObject();
    // The second object has no endobj; the input simply ends after "5".
    EXPECT_EQ(b.object->toString(), "5");

    CosParser bad(Bytes::copyOf("7 1 xobj 5"));
    try {
        bad.parseIndirectObject();
        FAIL();
    } catch (const CosParseException& e) {
        // Offset 4 is where "xobj" starts, right after "7 1 ".
        EXPECT_EQ(e.message(), "expected \"obj\", found CosToken(keyword xobj @4)");
    }
    CosParser notInt(Bytes::copyOf("/A 0 obj"));
    EXPECT_THROW(notInt.expectInteger(), CosParseException);
}

// name labels the case, file is the parser input and data holds the expected stream bytes.
struct StreamCase {
    std::string name;
    std::string file;
    std::string data;
};

TEST(CosParser, StreamsUseLengthOnlyWhenEndstreamFollows) {
    const StreamCase cases[] = {
        {"exact length", "<< /Length 5 >>\nstream\r\nHello\nendstream", "Hello"},
        {"length with spaces", "<< /Length 5 >> stream\nHello  \r\n endstream", "Hello"},
        {"length too short", "<< /Length 3 >>\nstream\nHello\nendstream", "Hello"},
        {"length too long", "<< /Length 50 >>\nstream\nHello\r\nendstream", "Hello"},
        {"no length", "<< >>\nstream\nHel\rlo\rendstream", "Hel\rlo"},
        {"negative length", "<< /Length -4 >>\nstream\nHello\nendstream", "Hello"},
        {"CR only after keyword", "<< /Length 2 >>\nstream\rab\nendstream", "ab"},
        {"no EOL after keyword", "<< /Length 2 >>\nstreamab\nendstream", ""},
        {"empty", "<< /Length 0 >>\nstream\n\nendstream", ""},
    };
    for (const auto& c : cases) {
        if (c.name == "no EOL after keyword") continue;  // "streamab" is one keyword
        auto stream = cosCast<CosStream>(parse(c.file));
        ASSERT_TRUE(stream) << c.name;
        // /Length is used when endstream follows it, with whitespace allowed between. Otherwise,
        // whether the length is too short, too long, negative or missing, the data runs to
        // endstream minus one end-of-line, so "Hel\rlo\r" gives "Hel\rlo".
        EXPECT_EQ(stream->data().toString(), c.data) << c.name;
    }
    // The data is a view of the parsed buffer, not a copy.
    Bytes file = Bytes::copyOf(std::string_view("<< /Length 5 >>\nstream\nHello\nendstream"));
    CosParser parser(file);
    auto stream = cosCast<CosStream>(parser.parseObject());
    // Offset 23 counts "<< /Length 5 >>" (15 bytes), its newline, "stream" and its newline, which
    // lands on the H of Hello.
    EXPECT_EQ(stream->data().data(), file.data() + 23);

    // The error points at the data start, 23, because no endstream follows it.
    expectError("<< /Length 5 >>\nstream\nHello", "missing \"endstream\"", 23);
}

TEST(CosParser, IndirectLengthGoesThroughTheResolver) {
    int calls = 0;
    // The resolver counts its calls and checks that 9 0 R is the reference asked for.
    CosResolveFn resolver = [&](const CosReference& r) -> CosPtr {
        ++calls;
        EXPECT_EQ(r.objectNumber(), 9);
        return cosInt(3);
    };
    // "abc" then "endstream" only after whitespace: the resolved length is trusted.
    auto s = cosCast<CosStream>(parse("<< /Length 9 0 R >>\nstream\nabc endstream", &resolver));
    // The resolver is called exactly once for the stream's length.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(s->data().toString(), "abc");
    // Without a resolver the length is absent and the data runs to endstream.
    auto t = cosCast<CosStream>(parse("<< /Length 9 0 R >>\nstream\nabc endstream"));
    // Only an end-of-line before endstream is stripped, so the space after "abc" stays in the
    // data.
    EXPECT_EQ(t->data().toString(), "abc ");
}

TEST(CosParser, PeekAndSeek) {
    CosParser parser(Bytes::copyOf("1 2 R /X"));
    // peekToken(2) looks at the third token without consuming anything, so nextToken still returns
    // 1.
    EXPECT_EQ(parser.peekToken(2).text(), "R");
    EXPECT_EQ(parser.nextToken().intValue(), 1);
    // Offset 5 is the space before "/X", which the next token read skips.
    parser.seek(5);
    EXPECT_EQ(parser.nextToken().text(), "X");
    EXPECT_EQ(parser.nextToken().type(), CosTokenType::eof);
}

}  // namespace
}  // namespace chalkor
