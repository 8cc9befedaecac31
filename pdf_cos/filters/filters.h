#pragma once
// The stream filter chain: /Filter and /DecodeParms of a stream applied in order.

#include <optional>
#include <string_view>

#include "pdf_cos/bytes.h"
#include "pdf_cos/object.h"

namespace chalkor {

// Decodes data (the stream's payload, already decrypted) through the filters named by the
// stream dictionary. Without resolve, references in /Filter and /DecodeParms are not followed.
// Decoding stops before the first filter named stopBeforeFilter.
// Throws UnsupportedFilterException for unknown filters and CosParseException for bad data.
Bytes decodeStream(const CosDictionary& dictionary, const Bytes& data, const CosResolveFn* resolve,
                   std::optional<std::string_view> stopBeforeFilter = std::nullopt);

inline Bytes decodeStream(const CosStream& stream, const CosResolveFn* resolve = nullptr,
                          std::optional<std::string_view> stopBeforeFilter = std::nullopt) {
    static const CosDictionary empty;
    return decodeStream(stream.dictionary() ? *stream.dictionary() : empty, stream.data(), resolve,
                        stopBeforeFilter);
}

}  // namespace chalkor
