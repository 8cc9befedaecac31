// Content interpretation into a null device: content bytes against a page with one of every
// resource, or whole files. Nothing may crash, hang past the budgets or leave a save open.
#include "fuzz/interpreter_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    chalkor::fuzz::interpretFuzzInput(data, size);
    return 0;
}
