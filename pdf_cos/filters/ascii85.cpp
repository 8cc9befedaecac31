// ASCII85Decode: groups of five base-85 digits ('!' to 'u') give four bytes; 'z' is four zero
// bytes; '~' ends the data.

#include "pdf_cos/errors.h"
#include "pdf_cos/filters/stream_filter.h"

namespace chalkor {

namespace {

bool isAscii85Whitespace(uint8_t c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

void emitGroup(FilterOutput& out, uint32_t value, size_t count) {
    const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                              uint8_t(value)};
    out.append(bytes, count);
}

}  // namespace

Bytes Ascii85Filter::decode(const Bytes& data, const CosDictionary*, size_t maxOutputBytes) const {
    FilterOutput out("ASCII85Decode", maxOutputBytes, data.size() / 5 * 4 + 4);
    uint32_t value = 0;  // the group's number, modulo 2^32
    size_t count = 0;
    for (uint8_t c : data) {
        if (c == '~') break;
        if (isAscii85Whitespace(c)) continue;
        if (c == 'z' && count == 0) {
            emitGroup(out, 0, 4);
            continue;
        }
        if (c < '!' || c > 'u') throw CosParseException("invalid character in ASCII85Decode data");
        value = value * 85 + uint32_t(c - '!');
        if (++count == 5) {
            emitGroup(out, value, 4);
            value = 0;
            count = 0;
        }
    }
    if (count == 1) throw CosParseException("truncated ASCII85Decode data");
    if (count > 1) {
        for (size_t i = count; i < 5; ++i) value = value * 85 + ('u' - '!');
        emitGroup(out, value, count - 1);
    }
    return out.take();
}

}  // namespace chalkor
