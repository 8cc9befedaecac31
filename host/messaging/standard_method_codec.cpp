/*
 * Encodes EncodableValue trees, method calls and reply envelopes into a tagged byte format and
 * decodes them back with bounds, UTF-8 and depth checks. Each value is one type tag byte followed
 * by its payload: fixed-width numbers in little-endian order, and strings, bytes, lists and maps
 * behind a size prefix of seven bits per byte. Writer appends to a caller's buffer and Reader
 * walks a byte range, throwing MessageCodecException with the offset where the fault lies. Writer
 * and Reader apply the same nesting limit, and the decode functions reject trailing bytes.
 */
#include "host/messaging/standard_method_codec.h"

#include <bit>
#include <cstring>
#include <limits>

#include "host/messaging/limits.h"

namespace chalkor {

namespace {

// The tag byte before each value; bool needs no payload because true and false have tags of their
// own.
enum Tag : uint8_t {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kDouble = 5,
    kString = 6,
    kBytes = 7,
    kList = 8,
    kMap = 9,
};

// First byte of a reply; an empty reply carries neither and decodes as notImplemented.
enum EnvelopeTag : uint8_t { kSuccessEnvelope = 0, kErrorEnvelope = 1 };

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const uint8_t* s, size_t n) {
    size_t i = 0;
    while (i < n) {
        uint8_t c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t cp;
        // C0 and C1 are left out because they could only start overlong two-byte forms; 80 to BF
        // cannot start a sequence, and F5 and above would exceed U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Needs `extra` continuation bytes after position i; a sequence cut off by the end of the
        // buffer fails here rather than reading past it.
        if (n - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            uint8_t cc = s[i + k];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong three- and four-byte forms are caught only after decoding: E0 80 80 gives 0,
        // which is below 0x800.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000)) return false;
        // ED A0 80 decodes to the surrogate D800 and F4 90 80 80 to 0x110000, and both are
        // rejected here.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

class Writer {
  public:
    explicit Writer(MessageBytes& out) : out_(out) {}

    void byte(uint8_t b) { out_.push_back(b); }

    template <typename T>
    void fixed(T value) {
        uint8_t raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        // The format is little-endian, so only big-endian hosts reverse the bytes; int32 1 is
        // written as 01 00 00 00.
        if constexpr (std::endian::native == std::endian::big) {
            for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(raw[i], raw[sizeof(T) - 1 - i]);
        }
        out_.insert(out_.end(), raw, raw + sizeof(T));
    }

    // Seven bits per byte, lowest group first, high bit set while more follow: 300 is written AC
    // 02, zero as a single 00, and the largest 32-bit value takes five bytes.
    void size(size_t n) {
        if (n > std::numeric_limits<uint32_t>::max())
            throw MessageCodecException("size " + std::to_string(n) + " does not fit a message",
                                        out_.size());
        uint32_t v = static_cast<uint32_t>(n);
        do {
            uint8_t b = v & 0x7F;
            v >>= 7;
            if (v) b |= 0x80;
            out_.push_back(b);
        } while (v);
    }

    void string(const std::string& s) {
        // Validated before any byte is written; the size is the length in bytes, not a count of
        // characters.
        if (!isValidUtf8(reinterpret_cast<const uint8_t*>(s.data()), s.size()))
            throw MessageCodecException("string is not valid UTF-8", out_.size());
        size(s.size());
        out_.insert(out_.end(), s.begin(), s.end());
    }

    void value(const EncodableValue& v, int depth) {
        // bool is tested before the integer alternatives, and a null monostate falls through to
        // the final kNull branch.
        if (const auto* b = v.getIf<bool>()) {
            byte(*b ? kTrue : kFalse);
        } else if (const auto* i32 = v.getIf<int32_t>()) {
            byte(kInt32);
            fixed(*i32);
        } else if (const auto* i64 = v.getIf<int64_t>()) {
            byte(kInt64);
            fixed(*i64);
        } else if (const auto* d = v.getIf<double>()) {
            byte(kDouble);
            // Doubles travel as their 64-bit pattern, so the same byte-order path applies and the
            // bits arrive unchanged.
            fixed(std::bit_cast<uint64_t>(*d));
        } else if (const auto* s = v.getIf<std::string>()) {
            byte(kString);
            string(*s);
        } else if (const auto* bytes = v.getIf<EncodableBytes>()) {
            byte(kBytes);
            size(bytes->size());
            out_.insert(out_.end(), bytes->begin(), bytes->end());
        } else if (const auto* list = v.getIf<EncodableList>()) {
            // Only lists and maps count toward depth, checked before their tag is written; the top
            // level is depth 0, so 64 nested levels pass and a 65th throws.
            enter(depth);
            byte(kList);
            size(list->size());
            for (const auto& item : *list) value(item, depth + 1);
        } else if (const auto* map = v.getIf<EncodableMap>()) {
            enter(depth);
            byte(kMap);
            size(map->size());
            // Keys and values go out in the map's stored order, and the reader keeps that order.
            for (const auto& [key, item] : *map) {
                value(key, depth + 1);
                value(item, depth + 1);
            }
        } else {
            byte(kNull);
        }
    }

  private:
    // What cannot be decoded is not written either.
    void enter(int depth) {
        if (depth >= limits::kMaxMessageNestingDepth)
            throw MessageCodecException("lists and maps nest deeper than " +
                                            std::to_string(limits::kMaxMessageNestingDepth),
                                        out_.size());
    }

    MessageBytes& out_;
};

class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool atEnd() const { return pos_ == size_; }
    size_t position() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }

    [[noreturn]] void fail(const std::string& what) const {
        throw MessageCodecException(what, pos_);
    }

    uint8_t byte() {
        if (pos_ >= size_) fail("message ends early");
        return data_[pos_++];
    }

    template <typename T>
    T fixed() {
        // Bounds are checked before copying, so a truncated number fails instead of reading past
        // the data.
        if (remaining() < sizeof(T)) fail("message ends inside a number");
        uint8_t raw[sizeof(T)];
        std::memcpy(raw, data_ + pos_, sizeof(T));
        if constexpr (std::endian::native == std::endian::big) {
            for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(raw[i], raw[sizeof(T) - 1 - i]);
        }
        pos_ += sizeof(T);
        T value;
        std::memcpy(&value, raw, sizeof(T));
        return value;
    }

    // A size is trusted only as far as the bytes left can hold that many items.
    size_t size(size_t minBytesPerItem) {
        uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            // Shifts 0, 7, 14, 21 and 28 allow five prefix bytes; the fifth can still carry bits
            // above 32, which the next check rejects.
            if (shift > 28) fail("size prefix is longer than five bytes");
            uint8_t b = byte();
            v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) break;
        }
        if (v > std::numeric_limits<uint32_t>::max()) fail("size prefix exceeds 32 bits");
        // Each item needs at least minBytesPerItem bytes, so the count is capped by the input:
        // with 10 bytes left, a map can claim at most 5 entries, which also bounds the reserve
        // calls below.
        if (v > remaining() / minBytesPerItem)
            fail("size " + std::to_string(v) + " exceeds the " + std::to_string(remaining()) +
                 " bytes left");
        return static_cast<size_t>(v);
    }

    std::string string() {
        size_t n = size(1);
        // size(1) has already ensured that n bytes remain, so the validation and the copy stay
        // inside the buffer.
        if (!isValidUtf8(data_ + pos_, n)) fail("string is not valid UTF-8");
        std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }

    EncodableValue value(int depth) {
        // Kept so that an unknown tag is reported at its own offset rather than one byte past it.
        size_t start = pos_;
        uint8_t tag = byte();
        switch (tag) {
            case kNull:
                return EncodableValue();
            case kTrue:
                return EncodableValue(true);
            case kFalse:
                return EncodableValue(false);
            case kInt32:
                return EncodableValue(fixed<int32_t>());
            case kInt64:
                return EncodableValue(fixed<int64_t>());
            case kDouble:
                return EncodableValue(std::bit_cast<double>(fixed<uint64_t>()));
            case kString:
                return EncodableValue(string());
            case kBytes: {
                size_t n = size(1);
                EncodableBytes bytes(data_ + pos_, data_ + pos_ + n);
                pos_ += n;
                return EncodableValue(std::move(bytes));
            }
            case kList: {
                // The depth check runs before the size prefix is read, the same order the writer
                // uses.
                enter(depth);
                size_t n = size(1);
                EncodableList list;
                list.reserve(n);
                for (size_t i = 0; i < n; ++i) list.push_back(value(depth + 1));
                return EncodableValue(std::move(list));
            }
            case kMap: {
                enter(depth);
                // Two, because a key and a value each take at least one tag byte.
                size_t n = size(2);
                EncodableMap map;
                map.reserve(n);
                for (size_t i = 0; i < n; ++i) {
                    EncodableValue key = value(depth + 1);
                    EncodableValue item = value(depth + 1);
                    map.emplace_back(std::move(key), std::move(item));
                }
                return EncodableValue(std::move(map));
            }
            default:
                pos_ = start;
                // fail never returns, so the switch needs no value after it.
                fail("unknown type tag " + std::to_string(tag));
        }
    }

  private:
    void enter(int depth) {
        if (depth >= limits::kMaxMessageNestingDepth)
            fail("lists and maps nest deeper than " +
                 std::to_string(limits::kMaxMessageNestingDepth));
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Bytes left over after one complete value make the whole message invalid.
void expectEnd(const Reader& reader) {
    if (!reader.atEnd())
        reader.fail(std::to_string(reader.remaining()) + " unexpected bytes after the message");
}

}  // namespace

const EncodableValue* EncodableValue::find(const EncodableValue& key) const {
    const auto* map = getIf<EncodableMap>();
    if (!map) return nullptr;
    // A linear scan in written order with exact variant equality, so among duplicate keys the
    // first wins and an int32 key never matches an int64 one.
    for (const auto& [k, v] : *map)
        if (k == key) return &v;
    return nullptr;
}

bool operator==(const EncodableValue& a, const EncodableValue& b) {
    // Equal only when both hold the same alternative with equal contents: int32 1 and int64 1
    // differ, and a NaN double differs even from itself.
    return static_cast<const EncodableVariant&>(a) == static_cast<const EncodableVariant&>(b);
}

MessageBytes StandardMethodCodec::encodeValue(const EncodableValue& value) {
    MessageBytes out;
    Writer(out).value(value, 0);
    return out;
}

EncodableValue StandardMethodCodec::decodeValue(const uint8_t* data, size_t size) {
    // A null pointer passes only with size zero, which then fails as a message that ends early.
    if (!data && size) throw MessageCodecException("no message bytes", 0);
    Reader reader(data, size);
    EncodableValue value = reader.value(0);
    expectEnd(reader);
    return value;
}

MessageBytes StandardMethodCodec::encodeMethodCall(const MethodCall& call) {
    MessageBytes out;
    Writer writer(out);
    // A call is the method name as a tagged string followed by one arguments value, with no
    // enclosing list.
    writer.byte(kString);
    writer.string(call.method);
    writer.value(call.arguments, 0);
    return out;
}

MethodCall StandardMethodCodec::decodeMethodCall(const MessageBytes& bytes) {
    Reader reader(bytes.data(), bytes.size());
    // Empty input already fails inside byte() before this comparison.
    if (reader.byte() != kString) throw MessageCodecException("method name is not a string", 0);
    MethodCall call;
    call.method = reader.string();
    call.arguments = reader.value(0);
    expectEnd(reader);
    return call;
}

MessageBytes StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue& value) {
    MessageBytes out;
    Writer writer(out);
    writer.byte(kSuccessEnvelope);
    writer.value(value, 0);
    return out;
}

MessageBytes StandardMethodCodec::encodeErrorEnvelope(const std::string& code,
                                                      const std::optional<std::string>& message,
                                                      const EncodableValue& details) {
    MessageBytes out;
    Writer writer(out);
    // Layout: envelope tag 1, the code as a tagged string, the message as a tagged string or a
    // null tag, then the details value; decodeEnvelope reads these three as ordinary values.
    writer.byte(kErrorEnvelope);
    writer.byte(kString);
    writer.string(code);
    if (message) {
        writer.byte(kString);
        writer.string(*message);
    } else {
        writer.byte(kNull);
    }
    writer.value(details, 0);
    return out;
}

MethodReply StandardMethodCodec::decodeEnvelope(const MessageBytes& bytes) {
    MethodReply reply;
    // An empty reply is what the messenger delivers when nobody answered.
    if (bytes.empty()) {
        reply.kind = MethodReply::Kind::notImplemented;
        return reply;
    }
    Reader reader(bytes.data(), bytes.size());
    uint8_t tag = reader.byte();
    if (tag == kSuccessEnvelope) {
        reply.kind = MethodReply::Kind::success;
        reply.value = reader.value(0);
    } else if (tag == kErrorEnvelope) {
        reply.kind = MethodReply::Kind::error;
        EncodableValue code = reader.value(0);
        const auto* codeText = code.getIf<std::string>();
        // Offset 1 is where the code value starts, right after the envelope tag.
        if (!codeText) throw MessageCodecException("error code is not a string", 1);
        reply.errorCode = *codeText;
        // Recorded before reading, so the error below points at the start of the message value.
        size_t messageAt = reader.position();
        EncodableValue message = reader.value(0);
        if (const auto* text = message.getIf<std::string>()) {
            reply.errorMessage = *text;
        } else if (!message.isNull()) {
            throw MessageCodecException("error message is neither a string nor null", messageAt);
        }
        reply.errorDetails = reader.value(0);
    } else {
        throw MessageCodecException("unknown reply tag " + std::to_string(tag), 0);
    }
    expectEnd(reader);
    return reply;
}

}  // namespace chalkor
