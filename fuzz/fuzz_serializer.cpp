// Whatever the parser accepts, the serializer writes back as text that parses to an object
// with the same serialization (write -> read -> write is a fixed point).

#include <cstdlib>
#include <string>

#include "pdf_cos/errors.h"
#include "pdf_cos/parser.h"
#include "pdf_cos/serializer.h"

using namespace chalkor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CosPtr object;
    try {
        object = CosParser(Bytes::copyOf({data, size})).parseObject();
    } catch (const CosException&) {
        return 0;
    }
    if (!CosSerializer::isWritable(*object)) return 0;
    std::string first = CosSerializer::serialize(object).toString();
    CosPtr back;
    try {
        back = CosParser(Bytes::copyOf(first)).parseObject();
    } catch (const CosException&) {
        std::abort();  // the serializer wrote text the parser rejects
    }
    if (CosSerializer::serialize(back).toString() != first) std::abort();
    return 0;
}
