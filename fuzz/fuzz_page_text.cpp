// Page text from arbitrary runs and queries; the body is shared with the seed replay test.

#include "fuzz/page_text_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return chalkor::fuzz::pageTextOneInput(data, size);
}
