/*
 * Unit tests for the COS object model. They cover equality and hashing for each kind, shared
 * constants, insertion-ordered dictionaries, the printed text form and its depth bound, the text
 * encoding of strings, and byte slices that share an owning buffer. Each test builds its objects
 * through the factory functions and checks them with gtest expectations, and no test relies on
 * another's state.
 */
#include "pdf_cos/object.h"

#include <gtest/gtest.h>

#include <cmath>

#include "pdf_cos/limits.h"

namespace chalkor {
namespace {

TEST(CosObject, EqualityFollowsValueKindsAndIdentityKinds) {
    EXPECT_TRUE(cosEquals(cosInt(3).get(), cosInt(3).get()));
    // An integer and a real with the same value are unequal, because equality compares the kind
    // first.
    EXPECT_FALSE(cosEquals(cosInt(3).get(), cosReal(3.0).get()));
    // Positive and negative zero compare equal.
    EXPECT_TRUE(cosEquals(cosReal(0.0).get(), cosReal(-0.0).get()));
    // Equal values must hash alike, or hashed containers would keep equal keys apart.
    EXPECT_EQ(cosHash(cosReal(0.0).get()), cosHash(cosReal(-0.0).get()));
    // NaN is never equal to itself, even through cosEquals.
    EXPECT_FALSE(cosEquals(cosReal(NAN).get(), cosReal(NAN).get()));
    // The hex flag takes no part in equality; only the bytes count.
    EXPECT_TRUE(cosEquals(CosString::make("ab", true).get(), CosString::make("ab").get()));
    EXPECT_TRUE(cosEquals(cosRef(4, 1).get(), cosRef(4, 1).get()));
    // Arrays compare by identity, so two distinct empty arrays are unequal.
    EXPECT_FALSE(cosEquals(CosArray::make().get(), CosArray::make().get()));
    // Null and the booleans are shared constants, while integers are allocated on each call.
    EXPECT_TRUE(cosIsSharedConstant(cosNull().get()));
    EXPECT_TRUE(cosIsSharedConstant(cosBool(false).get()));
    EXPECT_FALSE(cosIsSharedConstant(cosInt(0).get()));
}

TEST(CosObject, DictionaryKeepsInsertionOrderAndPositionOnReplace) {
    auto d = CosDictionary::make();
    for (int i = 0; i < 40; ++i) d->set("K" + std::to_string(i), cosInt(i));
    // Setting an existing key keeps its slot (index 3) and swaps only the value.
    d->set("K3", cosName("X"));
    EXPECT_EQ(d->entries()[3].first, "K3");
    EXPECT_EQ(cosNameValue(d->get("K3")), "X");
    // Removal closes the gap, so K1 moves to index 0.
    EXPECT_TRUE(d->remove("K0"));
    EXPECT_EQ(d->entries()[0].first, "K1");
    EXPECT_EQ(cosIntegerValue(d->get("K39")), 39);
    EXPECT_EQ(d->get("missing"), nullptr);
    d->set("Type", cosRef(1, 0));
    // typeName is empty when /Type is not a name, as with this reference.
    EXPECT_FALSE(d->typeName());
}

TEST(CosObject, TextForms) {
    auto d = CosDictionary::make();
    d->set("A", CosArray::make({cosInt(1), cosReal(0.5), cosRef(2, 0), cosBool(true), cosNull()}));
    d->set("N", cosName("x y"));
    // Names print unescaped, so the space in "x y" appears as is.
    EXPECT_EQ(d->toString(), "<< /A [1 0.5 2 0 R true null] /N /x y >>");
    auto s = CosStream::make(CosDictionary::make(), Bytes::copyOf("abc"));
    // A stream prints its byte count and its dictionary, and an empty dictionary prints with two
    // spaces.
    EXPECT_EQ(s->toString(), "stream(3 bytes) <<  >>");
}

TEST(CosObject, TextFormOfDeepNestingIsBounded) {
    CosPtr inner = cosInt(1);
    // Each pass wraps the previous object in a one-element array, giving 100000 levels.
    for (int i = 0; i < 100000; ++i) inner = CosArray::make({inner});
    std::string text = inner->toString();
    // Past some depth the output is cut off with "..." instead of descending all the way.
    EXPECT_NE(text.find("..."), std::string::npos);
    // Dismantle iteratively so the destructor chain does not recurse 100000 deep.
    while (auto a = cosCast<CosArray>(inner)) {
        if (a->empty()) break;
        CosPtr next = a->at(0);
        // Clearing the parent drops its hold on the child before the parent is released, so each
        // release frees only one level.
        a->clear();
        inner = next;
    }
}

// The expected bytes can contain NULs, so length gives their real size.
struct TextCase {
    const char* utf8;
    const char* bytes;
    size_t length;
};

TEST(CosString, FromTextRoundTripsThroughText) {
    const TextCase cases[] = {
        {"\xC3\xA9", "\xE9", 1},                              // é fits one byte
        {"\xE2\x82\xAC", "\xFE\xFF\x20\xAC", 4},              // € needs UTF-16
        {"\xC2\xA0", "\xFE\xFF\x00\xA0", 4},                  // NBSP would read back as €
        {"\x18", "\xFE\xFF\x00\x18", 4},                      // 0x18 is a breve in PDFDocEncoding
        {"\xC2\x80", "\xFE\xFF\x00\x80", 4},                  // 0x80 is a bullet in PDFDocEncoding
        {"\xC3\xBE\xC3\xBF", "\xFE\xFF\x00\xFE\x00\xFF", 6},  // would look like a BOM
        {"Hello", "Hello", 5},
    };
    for (const auto& c : cases) {
        auto s = CosString::fromText(c.utf8);
        // The explicit length lets embedded NULs take part in the comparison.
        EXPECT_EQ(s->bytes(), std::string(c.bytes, c.length)) << c.utf8;
        EXPECT_EQ(s->text(), c.utf8);
    }
}

template <size_t N>
std::string raw(const char (&literal)[N]) {
    // N - 1 drops only the terminating NUL, keeping embedded NULs that a plain const char*
    // constructor would cut off.
    return std::string(literal, N - 1);
}

TEST(CosString, TextDecodings) {
    // Each case passes raw bytes with isHex false and compares the UTF-8 that text() produces.
    EXPECT_EQ(CosString(raw("\xFE\xFF\x00\x41\x00"), false).text(), "A");
    EXPECT_EQ(CosString("\xEF\xBB\xBF"
                        "a\xFF",
                        false)
                  .text(),
              "a\xEF\xBF\xBD");
    EXPECT_EQ(CosString("\x80\xA0", false).text(), "\xE2\x80\xA2\xE2\x82\xAC");
    EXPECT_EQ(CosString(raw("\xFE\xFF\xD8\x3D\xDE\x00"), false).text(), "\xF0\x9F\x98\x80");
}

TEST(Bytes, SliceKeepsOwnerAlive) {
    Bytes slice;
    {
        Bytes whole = Bytes::copyOf("0123456789");
        slice = whole.slice(3, 4);
    }
    // The slice still reads "3456" after whole is destroyed, because it shares ownership of the
    // buffer.
    EXPECT_EQ(slice.view(), "3456");
    // Offset 3 plus length 2 runs past the slice's 4 bytes.
    EXPECT_THROW(slice.slice(3, 2), std::out_of_range);
}

}  // namespace
}  // namespace chalkor
