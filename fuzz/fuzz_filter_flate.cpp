// FlateDecode on arbitrary data; the first byte may add predictor parameters.

#include "fuzz/fuzz_filter_support.h"
#include "pdf_cos/filters/filters.h"

using namespace chalkor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputCursor in(data, size);
    const uint8_t flags = in.byte();
    auto d = CosDictionary::make();
    d->set("Filter", cosName("FlateDecode"));
    // Odd flag bytes add predictor parameters: bit value 2 picks predictor 2, otherwise bits 2 to
    // 4 give 10 to 15; flags 0x15 gives 10 + 5 % 6 = 15.
    if (flags & 1) {
        auto parms = CosDictionary::make();
        parms->set("Predictor", cosInt(flags & 2 ? 2 : 10 + (flags >> 2) % 6));
        parms->set("Colors", cosInt(1 + in.byte() % 4));
        // BitsPerComponent is 1, 2, 4, 8 or 16 and Columns 1 to 300, which keeps each row short.
        parms->set("BitsPerComponent", cosInt(int64_t(1) << (in.byte() % 5)));
        parms->set("Columns", cosInt(1 + in.u16() % 300));
        d->set("DecodeParms", parms);
    }
    fuzz::expectCosErrorsOnly([&] {
        decodeStream(*d, Bytes::copyOf({in.rest(), in.restSize()}), nullptr);
    });
    return 0;
}
