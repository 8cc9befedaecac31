// Pictures offered for embedding: any bytes either are refused with an argument error or give an
// image whose samples fill its size exactly, and whose XObject and downsampled form can be built.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "pdf_document/images/embeddable_image.h"
#include "pdf_document/images/png_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace chalkor;
    const std::span<const uint8_t> bytes(data, size);
    try {
        if (PngImage::isPng(bytes)) {
            const PngImage png = PngImage::decode(bytes);
            const size_t samples =
                size_t(png.width) * size_t(png.height) * size_t(png.bitsPerComponent / 8);
            if (png.pixels.size() != samples * size_t(png.components)) __builtin_trap();
            if (png.alpha && png.alpha->size() != samples) __builtin_trap();
        }
        const PdfEmbeddableImage image = PdfEmbeddableImage::decode(bytes);
        int64_t next = 1;
        auto add = [&](CosPtr) { return CosReference::make(next++, 0); };
        (void)image.toXObject(add);
        // Small sizes only: a fuzzer's huge dimensions would only measure the box filter.
        if (int64_t(image.width) * image.height <= 1 << 16)
            (void)image.downsampled(bytes, 7, 5).toXObject(add);
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
