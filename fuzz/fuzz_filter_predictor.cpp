// applyPredictor with parameters taken from the input, valid or not.

#include "fuzz/fuzz_filter_support.h"
#include "pdf_cos/filters/filters.h"

using namespace chalkor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputCursor in(data, size);
    auto parms = CosDictionary::make();
    // Each parameter is offset so that out-of-range values reach the checks: Predictor -2 to 253,
    // Colors -1 to 254, BitsPerComponent 0 to 19, Columns any signed 32-bit value.
    parms->set("Predictor", cosInt(int64_t(in.byte()) - 2));
    parms->set("Colors", cosInt(int64_t(in.byte()) - 1));
    parms->set("BitsPerComponent", cosInt(in.byte() % 20));
    parms->set("Columns", cosInt(int64_t(int32_t(in.u32()))));
    fuzz::expectCosErrorsOnly([&] {
        applyPredictor(Bytes::copyOf({in.rest(), in.restSize()}), parms.get());
    });
    return 0;
}
