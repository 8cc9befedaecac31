#include "pdf_cos/filters/filters.h"

namespace chalkor {

// Temporary: passes data through until the filters land.
Bytes decodeStream(const CosDictionary& dictionary, const Bytes& data, const CosResolveFn*,
                   std::optional<std::string_view>) {
    (void)dictionary;
    return data;
}

}  // namespace chalkor
