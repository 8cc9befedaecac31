// RunLengthDecode on arbitrary data.

#include "fuzz/fuzz_filter_support.h"
#include "pdf_cos/filters/filters.h"

using namespace chalkor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The dictionary never changes, so it is built once on the first call and shared by every
    // later input; the whole input is stream data.
    static const CosDictPtr dictionary = [] {
        auto d = CosDictionary::make();
        d->set("Filter", cosName("RunLengthDecode"));
        return d;
    }();
    fuzz::expectCosErrorsOnly([&] {
        decodeStream(*dictionary, Bytes::copyOf({data, size}), nullptr);
    });
    return 0;
}
