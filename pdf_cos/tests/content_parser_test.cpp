// ContentOperationCursor: operands, inline images, shared small integers and recovery from
// syntax errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_cos/content_parser.h"

namespace chalkor {
namespace {

std::vector<ContentOperation> parse(const std::string& s) {
    return ContentStreamParser::parse(Bytes::copyOf(std::string_view(s)));
}

// Operators in order, with their operand counts: "cm/6 Tj/1".
std::string shape(const std::string& s) {
    std::string out;
    for (const auto& op : parse(s)) {
        if (!out.empty()) out += ' ';
        out += op.op() + "/" + std::to_string(op.operandCount());
    }
    return out;
}

struct ShapeCase {
    const char* content;
    const char* expected;
};

const ShapeCase kShapes[] = {
    {"1 0 0 1 5 5 cm (a) Tj", "cm/6 Tj/1"},
    {"[(a) 1 (b)] TJ /P <</MCID 3>> BDC EMC", "TJ/1 BDC/2 EMC/0"},
    {"true false null foo", "foo/3"},
    {"[1 bogus 2] TJ", "TJ/1"},  // keywords inside arrays are skipped
    {"1 2 >> 3 4 m", "m/2"},     // a stray >> drops what came before it
    {"1 ) 5 6 l", "l/2"},        // a stray ) is one bad byte
    {"/A << /B 1 x", ""},        // an unterminated dictionary reaches the end
    {"(open 1 2 m", "m/2"},      // an unterminated string is skipped as one bad token
    {"[1 2", ""},                // the end of input closes an array, no operator follows
    {"BI /W 1 /H 1 ID x EI 1 0 0 1 0 0 cm", "BI/2 cm/6"},
};

TEST(ContentOperationCursor, OperationShapes) {
    for (const auto& c : kShapes) EXPECT_EQ(shape(c.content), c.expected) << c.content;
}

TEST(ContentOperationCursor, SmallIntegersAreShared) {
    auto a = parse("[-1 256 300] TJ");
    auto b = parse("[-1 256 300] TJ");
    auto arrA = cosCast<CosArray>(a[0].operand(0));
    auto arrB = cosCast<CosArray>(b[0].operand(0));
    ASSERT_TRUE(arrA && arrB);
    EXPECT_EQ(arrA->at(0).get(), arrB->at(0).get());
    EXPECT_EQ(arrA->at(1).get(), arrB->at(1).get());
    EXPECT_NE(arrA->at(2).get(), arrB->at(2).get());
}

TEST(ContentOperationCursor, NumbersStayUnboxedUntilAsked) {
    auto ops = parse("1 2.5 9007199254740993 m");
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_TRUE(ops[0].isNumeric());
    EXPECT_EQ(ops[0].numbers().size(), 3u);
    EXPECT_DOUBLE_EQ(ops[0].number(1), 2.5);
    // Integers beyond 2^53 keep their exact value as objects.
    auto big = cosCast<CosInteger>(ops[0].operand(2));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->value(), 9007199254740993LL);
    EXPECT_TRUE(cosCast<CosReal>(ops[0].operand(1)));
}

TEST(ContentOperationCursor, InlineImageData) {
    struct Case {
        std::string content;
        std::string data;
    };
    const Case cases[] = {
        {"BI /W 4 ID aEIb EI Q", "aEIb"},  // EI not followed by space
        {"BI /W 4 ID\r\nxy EI", "xy"},     // CR LF is one separator
        {"BI /F /DCT ID \xff\xd8 EI \xff\xd9 EI Q", "\xff\xd8 EI \xff\xd9"},  // cut at FF D9
        {"BI /W 1 ID abc  \n", "abc"},                                        // no EI: to the end
    };
    for (const auto& c : cases) {
        auto ops = parse(c.content);
        ASSERT_FALSE(ops.empty()) << c.content;
        ASSERT_EQ(ops[0].op(), "BI");
        auto data = cosCast<CosString>(ops[0].operand(1));
        ASSERT_TRUE(data);
        EXPECT_EQ(data->bytes(), c.data) << c.content;
    }
}

TEST(ContentOperationCursor, ErrorsAreCountedAndLimitsHonoured) {
    ContentOperationCursor cursor(Bytes::copyOf(std::string_view("1 >> 2 ) 0 0 m 1 1 l 2 2 l")), 2);
    int n = 0;
    while (cursor.next()) ++n;
    EXPECT_EQ(n, 2);
    EXPECT_EQ(cursor.syntaxErrorCount(), 2);
    ASSERT_TRUE(cursor.firstSyntaxError());
    EXPECT_EQ(cursor.firstSyntaxError()->offset, 2);
    ContentOperationCursor empty(Bytes::copyOf(std::string_view("0 0 m")), 0);
    EXPECT_EQ(empty.next(), nullptr);
}

}  // namespace
}  // namespace chalkor
