// ASCIIHexDecode: pairs of hex digits, whitespace skipped, '>' ends the data.

#include "pdf_cos/errors.h"
#include "pdf_cos/filters/stream_filter.h"

namespace chalkor {

namespace {

int hexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isHexWhitespace(uint8_t c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

}  // namespace

Bytes AsciiHexFilter::decode(const Bytes& data, const CosDictionary*, size_t maxOutputBytes) const {
    FilterOutput out("ASCIIHexDecode", maxOutputBytes, data.size() / 2 + 1);
    int high = -1;
    for (uint8_t c : data) {
        if (c == '>') break;
        if (isHexWhitespace(c)) continue;
        const int value = hexValue(c);
        if (value < 0) throw CosParseException("invalid character in ASCIIHexDecode data");
        if (high < 0) {
            high = value;
        } else {
            out.push(uint8_t(high << 4 | value));
            high = -1;
        }
    }
    if (high >= 0) out.push(uint8_t(high << 4));  // an odd last digit gets a zero low nibble
    return out.take();
}

}  // namespace chalkor
