// Opening a file, walking every object and decoding every stream: only the object layer's
// four exception types may escape open, and nothing may escape the walk but decode errors.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "pdf_cos/document.h"

using namespace chalkor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::shared_ptr<CosDocument> doc;
    try {
        doc = CosDocument::open(Bytes::copyOf(std::span<const uint8_t>(data, size)));
    } catch (const CosException&) {
        return 0;
    }
    std::vector<std::pair<int64_t, CosXrefEntry>> entries(doc->xref().begin(), doc->xref().end());
    for (const auto& [number, entry] : entries) {
        CosPtr object = doc->getObject(number, entry.generation);
        (void)object->toString();
        try {
            (void)doc->resolve(object);
        } catch (const CosParseException&) {
        }
        if (auto stream = cosCast<CosStream>(object)) {
            try {
                (void)doc->decodeStreamData(stream);
            } catch (const CosException&) {
            }
        }
    }
    try {
        (void)doc->catalog();
    } catch (const CosParseException&) {
    }
    return 0;
}
