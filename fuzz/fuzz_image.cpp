// Image decoding on an image dictionary plus its data: full decodes, targeted and region
// decodes, masks and raw samples. Input: "<< dictionary >>stream\n" then the data; a part
// after "\n%%MASK\n" in the same form becomes the image's /SMask (or its /Mask when the image
// dictionary has /UseStencil true). The decoders return none for anything they cannot use and
// throw nothing.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdf_cos/errors.h"
#include "pdf_cos/parser.h"
#include "pdf_graphics/image/image_decoder.h"
#include "pdf_graphics/image/jpeg_decoder.h"

using namespace chalkor;

namespace {

CosStreamPtr parsePart(std::string_view part) {
    const size_t keyword = part.find("stream\n");
    if (keyword == std::string_view::npos) return nullptr;
    try {
        CosParser parser(Bytes::copyOf(part.substr(0, keyword)));
        auto dict = cosCast<CosDictionary>(parser.parseObject());
        if (!dict) return nullptr;
        return CosStream::make(dict, Bytes::copyOf(part.substr(keyword + 7)));
    } catch (const CosException&) {
        return nullptr;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find("\n%%MASK\n");
    CosStreamPtr image = parsePart(input.substr(0, split));
    if (!image) return 0;
    if (split != std::string_view::npos) {
        if (CosStreamPtr mask = parsePart(input.substr(split + 8))) {
            auto stencil = cosCast<CosBoolean>(image->dictionary()->get("UseStencil"));
            image->dictionary()->set(stencil && stencil->value() ? "Mask" : "SMask", mask);
        }
    }
    const PdfImageContext ctx = pdfInMemoryImageContext();
    decodePdfImagePixels(ctx, image);
    decodePdfImage(ctx, image, 7, 5);
    decodePdfImage(ctx, image, 3, 3, true);
    decodePdfImage(ctx, image, 4, 4, false, PdfImageRegion{1, 1, 5, 3});
    decodePdfImagePixelsScaled(ctx, image, 2, 9);
    pdfImageSoftMask(ctx, *image->dictionary(), 3, 2);
    pdfImageStencilMask(ctx, *image->dictionary());
    pdfImageRawSamples(ctx, image);
    pdfDecodeJpeg(image->data().span(), PdfJpegOptions{5, 5, std::nullopt});
    return 0;
}
