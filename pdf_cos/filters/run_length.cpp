// RunLengthDecode: a length byte 0-127 copies length + 1 bytes, 129-255 repeats the next byte
// 257 - length times, 128 ends the data.

#include <algorithm>

#include "pdf_cos/filters/stream_filter.h"

namespace chalkor {

Bytes RunLengthFilter::decode(const Bytes& data, const CosDictionary*,
                              size_t maxOutputBytes) const {
    FilterOutput out("RunLengthDecode", maxOutputBytes, data.size() * 2);
    const uint8_t* p = data.data();
    const uint8_t* end = p + data.size();
    while (p < end) {
        const uint8_t length = *p++;
        if (length == 128) break;
        if (length < 128) {
            const size_t count = std::min<size_t>(size_t(length) + 1, size_t(end - p));
            out.append(p, count);
            p += count;
        } else {
            if (p == end) break;  // a missing repeat byte ends the data
            out.appendRepeated(*p++, 257 - size_t(length));
        }
    }
    return out.take();
}

}  // namespace chalkor
