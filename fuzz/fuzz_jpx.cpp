// JPEG 2000 decoding with the caps: the first byte picks the reduction and whether the data
// also goes through the image layer as a JPXDecode image without /ColorSpace; the rest is the
// JP2 file or codestream. Nothing may crash, leak or throw.

#include <cstddef>
#include <cstdint>
#include <span>

#include "pdf_cos/filters/jpx.h"
#include "pdf_graphics/image/image_decoder.h"

using namespace chalkor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    std::span<const uint8_t> bytes(data + 1, size - 1);
    JpxDecodeOptions options;
    options.reduceLevels = mode & 3;
    options.rawIndexes = (mode & 4) != 0;
    // The same checks as in use, with a smaller budget so that one input stays fast.
    options.maxPixels = int64_t(1) << 22;
    options.maxWorkingBytes = uint64_t(1) << 26;
    JpxDecoder decoder;
    auto image = decoder.decode(bytes, options);
    if (image && image->samples.size() !=
                     size_t(image->width) * size_t(image->height) * size_t(image->components))
        __builtin_trap();
    if ((mode & 8) && image && int64_t(image->width) * image->height <= (int64_t(1) << 20)) {
        auto dict = CosDictionary::make();
        dict->set("Subtype", cosName("Image"));
        dict->set("Width", cosInt(image->width));
        dict->set("Height", cosInt(image->height));
        dict->set("Filter", cosName("JPXDecode"));
        if (mode & 16) dict->set("SMaskInData", cosInt(1));
        auto stream = CosStream::make(dict, Bytes::copyOf(bytes));
        auto ctx = pdfInMemoryImageContext();
        (void)decodePdfImagePixels(ctx, stream);
        (void)decodePdfImage(ctx, stream, image->width / 3 + 1, image->height / 3 + 1);
    }
    return 0;
}
