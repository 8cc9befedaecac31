/*
 * Checks StandardMethodCodec from both ends: every kind of EncodableValue must survive encode and
 * decode with its exact type, method calls and the three reply envelopes must round-trip, and
 * malformed input must throw MessageCodecException whose text names the problem and whose offset
 * stays within the input. The nesting cap from limits binds encoding as well as decoding, and
 * EncodableValue::find is checked on a map with a repeated key.
 */
#include "host/messaging/standard_method_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/messaging/limits.h"

namespace chalkor {
namespace {

using Codec = StandardMethodCodec;

// Equality that treats NaN as equal to NaN with the same bits (variant equality does not).
bool sameValue(const EncodableValue& a, const EncodableValue& b) {
    // Different alternatives are never equal; past this check b holds the same type as a, so the
    // getIf dereferences below cannot be null.
    if (a.index() != b.index()) return false;
    if (const auto* d = a.getIf<double>()) {
        const double e = *b.getIf<double>();
        // Comparing bit patterns makes NaN equal to the same NaN and keeps 0.0 and -0.0 apart,
        // which == would treat as equal.
        return std::bit_cast<uint64_t>(*d) == std::bit_cast<uint64_t>(e);
    }
    if (const auto* list = a.getIf<EncodableList>()) {
        const auto& other = *b.getIf<EncodableList>();
        if (list->size() != other.size()) return false;
        for (size_t i = 0; i < list->size(); ++i)
            if (!sameValue((*list)[i], other[i])) return false;
        return true;
    }
    // Maps are compared pair by pair in order, so entry order and repeated keys count.
    if (const auto* map = a.getIf<EncodableMap>()) {
        const auto& other = *b.getIf<EncodableMap>();
        if (map->size() != other.size()) return false;
        for (size_t i = 0; i < map->size(); ++i)
            if (!sameValue((*map)[i].first, other[i].first) ||
                !sameValue((*map)[i].second, other[i].second))
                return false;
        return true;
    }
    return a == b;
}

// nested(2) yields [[7]]: depth counts the lists wrapped around int32 7.
EncodableValue nested(int depth) {
    EncodableValue v = int32_t(7);
    for (int i = 0; i < depth; ++i) v = EncodableList{v};
    return v;
}

TEST(StandardMethodCodec, EveryValueSurvivesARoundTrip) {
    EncodableBytes binary;
    for (int i = 0; i < 256; ++i) binary.push_back(uint8_t(i));
    // 70000 needs 17 bits, so its LEB128 length takes three bytes of seven bits each.
    EncodableBytes big(70000, 0xAB);  // a size prefix of three bytes
    // Edge values of each type: extreme integers of both widths, signed zero, a subnormal,
    // infinities and NaN, empty, long and non-ASCII strings, a string with an embedded NUL, all
    // 256 byte values, nested containers, maps with non-string keys, and a list nested exactly to
    // the cap.
    const std::vector<EncodableValue> values = {
        EncodableValue(),
        true,
        false,
        int32_t(0),
        int32_t(-1),
        std::numeric_limits<int32_t>::min(),
        std::numeric_limits<int32_t>::max(),
        int64_t(0),
        int64_t(-5),
        std::numeric_limits<int64_t>::min(),
        std::numeric_limits<int64_t>::max(),
        0.0,
        -0.0,
        3.141592653589793,
        std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
        std::string(),
        "requestClose",
        "Grüße, 漢字, 🎨",
        std::string(300, 'x'),
        std::string("a\0b", 3),
        EncodableBytes(),
        binary,
        big,
        EncodableList(),
        EncodableMap(),
        EncodableList{EncodableValue(), true, int32_t(1), int64_t(2), 3.5, "four",
                      EncodableBytes{5}, EncodableList{EncodableList{}}, EncodableMap{{"k", "v"}}},
        EncodableMap{{"name", "Blank Page.pdf"},
                     {int32_t(1), EncodableList{1.5, "x"}},
                     {EncodableValue(), EncodableMap{{true, EncodableBytes{0, 255}}}},
                     {EncodableList{int64_t(-1)}, false}},
        nested(limits::kMaxMessageNestingDepth),
    };
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE("value #" + std::to_string(i));
        MessageBytes bytes = Codec::encodeValue(values[i]);
        EncodableValue decoded = Codec::decodeValue(bytes);
        // sameValue rather than == because the NaN case would fail the variant's equality.
        EXPECT_TRUE(sameValue(decoded, values[i]));
        // The integer width is part of the value.
        EXPECT_EQ(decoded.index(), values[i].index());
    }
}

TEST(StandardMethodCodec, MethodCallsAndRepliesRoundTrip) {
    MethodCall call{"requestClose", EncodableValue()};
    MethodCall decoded = Codec::decodeMethodCall(Codec::encodeMethodCall(call));
    EXPECT_EQ(decoded.method, "requestClose");
    EXPECT_TRUE(decoded.arguments.isNull());

    MethodCall withArgs{"open", EncodableMap{{"path", "/tmp/a.pdf"}, {"page", int32_t(3)}}};
    decoded = Codec::decodeMethodCall(Codec::encodeMethodCall(withArgs));
    EXPECT_EQ(decoded.method, "open");
    EXPECT_EQ(decoded.arguments, withArgs.arguments);

    MethodReply success = Codec::decodeEnvelope(Codec::encodeSuccessEnvelope(true));
    EXPECT_EQ(success.kind, MethodReply::Kind::success);
    EXPECT_EQ(success.value, EncodableValue(true));

    MethodReply error = Codec::decodeEnvelope(
        Codec::encodeErrorEnvelope("busy", "Saving", EncodableList{int32_t(1)}));
    EXPECT_EQ(error.kind, MethodReply::Kind::error);
    EXPECT_EQ(error.errorCode, "busy");
    EXPECT_EQ(error.errorMessage, std::optional<std::string>("Saving"));
    EXPECT_EQ(error.errorDetails, EncodableValue(EncodableList{int32_t(1)}));

    MethodReply noMessage =
        Codec::decodeEnvelope(Codec::encodeErrorEnvelope("e", std::nullopt, EncodableValue()));
    EXPECT_FALSE(noMessage.errorMessage.has_value());

    // The not-implemented reply is zero bytes, and decodeEnvelope maps empty input back to
    // notImplemented.
    EXPECT_EQ(Codec::decodeEnvelope(Codec::encodeNotImplementedEnvelope()).kind,
              MethodReply::Kind::notImplemented);
}

TEST(StandardMethodCodec, MalformedMessagesGiveAClearError) {
    const MessageBytes goodString = Codec::encodeValue("hello");
    const MessageBytes goodList = Codec::encodeValue(EncodableList{int64_t(1), "ab"});
    const MessageBytes goodDouble = Codec::encodeValue(1.5);
    // truncated and withTail take their bytes by value, so the good encodings stay intact for
    // later cases.
    auto truncated = [](MessageBytes b, size_t keep) {
        b.resize(keep);
        return b;
    };
    auto withTail = [](MessageBytes b) {
        b.push_back(0);
        return b;
    };
    MessageBytes tooDeep;
    // Wraps one final zero byte in kMaxMessageNestingDepth + 1 single-element lists (tag 8, count
    // 1), one level more than the cap allows.
    for (int i = 0; i <= limits::kMaxMessageNestingDepth; ++i)
        tooDeep.insert(tooDeep.end(), {8, 1});
    tooDeep.push_back(0);
    // All 100000 pairs are set, so the input never finishes a value; it must still fail on the
    // nesting cap long before reaching the end.
    MessageBytes veryDeep(200000, 0);  // list of one list of one list ...
    for (size_t i = 0; i + 1 < veryDeep.size(); i += 2) veryDeep[i] = 8, veryDeep[i + 1] = 1;

    struct Case {
        const char* name;
        MessageBytes bytes;
        const char* expected;  // part of the error text
    };
    // Expected texts are substrings of the message. Sizes: FF FF FF FF 0F is 2^32 - 1, inside 32
    // bits but beyond the input; FE FF FF 7F is 2^28 - 2; 80 80 04 is 4 << 14 = 65536 map entries;
    // with 1F as the fifth byte bits past 32 are set; six prefix bytes exceed the five that 32
    // bits need.
    const std::vector<Case> cases = {
        {"empty", {}, "ends early"},
        {"unknown tag", {0x2A}, "unknown type tag 42"},
        {"truncated int32", {3, 1, 2}, "ends inside a number"},
        {"truncated int64", {4, 1, 2, 3, 4, 5, 6, 7}, "ends inside a number"},
        {"truncated double", truncated(goodDouble, 5), "ends inside a number"},
        {"truncated string", truncated(goodString, 4), "exceeds"},
        {"truncated list", truncated(goodList, goodList.size() - 1), "exceeds"},
        {"missing size", {6}, "ends early"},
        {"huge string length", {6, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 'a'}, "exceeds"},
        {"huge bytes length", {7, 0xFE, 0xFF, 0xFF, 0x7F}, "exceeds"},
        {"huge list count", {8, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, "exceeds"},
        {"huge map count", {9, 0x80, 0x80, 0x04, 0, 0}, "exceeds"},
        {"size above 32 bits", {6, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F}, "32 bits"},
        {"size prefix too long", {6, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, "longer than five"},
        {"trailing garbage", withTail(goodString), "unexpected bytes"},
        {"invalid UTF-8", {6, 2, 0xC3, 0x28}, "UTF-8"},
        {"overlong UTF-8", {6, 2, 0xC0, 0xAF}, "UTF-8"},
        {"surrogate in UTF-8", {6, 3, 0xED, 0xA0, 0x80}, "UTF-8"},
        {"nesting past the cap", tooDeep, "nest deeper"},
        {"nesting far past the cap", veryDeep, "nest deeper"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Codec::decodeValue(c.bytes);
            ADD_FAILURE() << "decoded without error";
        } catch (const MessageCodecException& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
            // Even for sizes far beyond the input, the reported offset never points past its end.
            EXPECT_LE(e.offset(), c.bytes.size());
        }
    }
}

TEST(StandardMethodCodec, MalformedCallsAndRepliesGiveAClearError) {
    MessageBytes call = Codec::encodeMethodCall({"requestClose", EncodableValue()});
    // Each call must be rejected: empty input, a name that is not a string, a missing argument
    // value, and an extra byte after the arguments.
    const std::vector<MessageBytes> badCalls = {
        {},                                          // nothing
        {0},                                         // name is not a string
        MessageBytes(call.begin(), call.end() - 1),  // arguments missing
        [&] {
            auto b = call;
            b.push_back(0);
            return b;
        }(),  // trailing bytes
    };
    for (const auto& bytes : badCalls)
        EXPECT_THROW(Codec::decodeMethodCall(bytes), MessageCodecException);

    MessageBytes success = Codec::encodeSuccessEnvelope(true);
    // The error cases give an int32 (tag 3, as in the int32 cases) where the code string belongs,
    // then a one-byte code "e" (tag 6, length 1) followed by a tag-1 message, which is neither
    // string nor null, and finally no details at all.
    const std::vector<MessageBytes> badReplies = {
        {7},  // unknown reply tag
        {0},  // success without a value
        [&] {
            auto b = success;
            b.push_back(1);
            return b;
        }(),                       // trailing bytes
        {1, 3, 1, 0, 0, 0, 0, 0},  // error code is an integer
        {1, 6, 1, 'e', 1, 0},      // message is a bool
        {1, 6, 1, 'e', 0},         // details missing
    };
    for (const auto& bytes : badReplies)
        EXPECT_THROW(Codec::decodeEnvelope(bytes), MessageCodecException);
}

TEST(StandardMethodCodec, RefusesToEncodeWhatItCouldNotDecode) {
    // The encoder enforces the same cap as the decoder, refusing one level more than
    // kMaxMessageNestingDepth.
    EXPECT_THROW(Codec::encodeValue(nested(limits::kMaxMessageNestingDepth + 1)),
                 MessageCodecException);
    // Strings must be valid UTF-8 on encode too; the overlong C0 80 is refused even as a method
    // name.
    EXPECT_THROW(Codec::encodeValue(std::string("\xFF\xFE")), MessageCodecException);
    EXPECT_THROW(Codec::encodeMethodCall({std::string("\xC0\x80"), EncodableValue()}),
                 MessageCodecException);
}

TEST(StandardMethodCodec, MapLookupFindsTheFirstEntryOfAKey) {
    // The map keeps both "a" entries in order; find returns the first, 1, not 3.
    EncodableValue map = EncodableMap{{"a", int32_t(1)}, {int32_t(2), "b"}, {"a", int32_t(3)}};
    ASSERT_NE(map.find("a"), nullptr);
    EXPECT_EQ(*map.find("a"), EncodableValue(int32_t(1)));
    EXPECT_EQ(*map.find(int32_t(2)), EncodableValue("b"));
    EXPECT_EQ(map.find(int64_t(2)), nullptr);  // another integer width is another key
    // find on a value that is not a map gives nullptr rather than throwing.
    EXPECT_EQ(EncodableValue("not a map").find("a"), nullptr);
}

}  // namespace
}  // namespace chalkor
