// LZWDecode on arbitrary data; the first byte picks EarlyChange and may add a predictor.

#include "fuzz/fuzz_filter_support.h"
#include "pdf_cos/filters/filters.h"

using namespace chalkor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputCursor in(data, size);
    const uint8_t flags = in.byte();
    auto d = CosDictionary::make();
    d->set("Filter", cosName("LZWDecode"));
    auto parms = CosDictionary::make();
    // EarlyChange is bit 0 of the flag byte, so both of its values are decoded.
    parms->set("EarlyChange", cosInt(flags & 1));
    if (flags & 2) {
        parms->set("Predictor", cosInt(flags & 4 ? 2 : 12));
        // Columns comes from the top five bits, 1 to 32; flags 0xFF gives 1 + 31 = 32, and bit
        // value 4 chooses predictor 2 over 12.
        parms->set("Columns", cosInt(1 + (flags >> 3)));
    }
    d->set("DecodeParms", parms);
    fuzz::expectCosErrorsOnly([&] {
        decodeStream(*d, Bytes::copyOf({in.rest(), in.restSize()}), nullptr);
    });
    return 0;
}
