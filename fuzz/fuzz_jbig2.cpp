// JBIG2 decoding of an embedded page stream with its globals. Input: image width and height
// (u16 each), globals length (u16), the globals, then the page segments.

#include "fuzz/fuzz_filter_support.h"
#include "pdf_cos/filters/jbig2.h"

using namespace chalkor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InputCursor in(data, size);
    const int64_t width = 1 + in.u16() % 2048;
    const int64_t height = 1 + in.u16() % 2048;
    const size_t globalsSize = std::min<size_t>(in.u16(), in.restSize());
    std::span<const uint8_t> globals(in.rest(), globalsSize);
    std::span<const uint8_t> page(in.rest() + globalsSize, in.restSize() - globalsSize);
    auto result = Jbig2Decoder::decode(
        page, globalsSize ? std::optional<std::span<const uint8_t>>(globals) : std::nullopt, height,
        width);
    // Either rows of exactly the image's size, or a reason.
    if (result.rows && result.rows->size() != size_t((width + 7) / 8) * size_t(height))
        __builtin_trap();
    if (!result.rows && result.problem.empty()) __builtin_trap();
    return 0;
}
