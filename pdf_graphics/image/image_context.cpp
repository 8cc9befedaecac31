#include "pdf_graphics/image/image_context.h"

#include "pdf_cos/document.h"
#include "pdf_cos/filters/filters.h"
#include "pdf_graphics/color/color_space.h"
#include "pdf_graphics/failure.h"
#include "pdf_graphics/image/image_cache.h"

namespace chalkor {

Bytes PdfImageContext::decode(const CosStreamPtr& stream,
                              const std::optional<std::string>& stop) const {
    if (decodeUpTo) return decodeUpTo(stream, stop);
    const CosResolveFn* resolve = access.resolve ? &access.resolve : nullptr;
    if (stop) return decodeStream(*stream, resolve, std::string_view(*stop));
    return decodeStream(*stream, resolve);
}

PdfImageContext pdfInMemoryImageContext() {
    PdfImageContext ctx;
    ctx.colorContext = PdfColorContext::plain();
    ctx.colorCache = std::make_shared<PdfColorSpaceCache>();
    return ctx;
}

PdfImageContext pdfImageContext(CosDocument& document) {
    PdfImageContext ctx;
    CosDocument* doc = &document;
    ctx.access.resolve = document.resolver();
    ctx.access.decodeData = [doc](const CosStreamPtr& stream) {
        if (!stream->reference()) return decodeStream(*stream, &doc->resolver());
        return doc->decodeStreamData(stream);
    };
    ctx.decodeUpTo = [doc](const CosStreamPtr& stream, const std::optional<std::string>& stop) {
        // Inline images and streams built in memory are not encrypted and not the document's.
        if (!stream->reference()) {
            if (stop) return decodeStream(*stream, &doc->resolver(), std::string_view(*stop));
            return decodeStream(*stream, &doc->resolver());
        }
        return doc->decodeStreamData(stream, stop);
    };
    ctx.colorCache = std::make_shared<PdfColorSpaceCache>();
    try {
        ctx.colorContext = PdfColorContext::fromCatalog(ctx.access, document.catalog());
    } catch (const std::exception&) {
        pdfRethrowIfFatal();
        ctx.colorContext = PdfColorContext::plain();
    }
    ctx.report = [doc = &document](const std::string& reason) { doc->noteProblem(-1, 0, reason); };
    ctx.documentId = document.id();
    // Decoded images of this document leave this thread's cache when it closes.
    static const char kImageCacheTag = 0;
    document.onClose(&kImageCacheTag,
                     [](uint64_t id) noexcept { pdfThreadImageCacheDropDocument(id); });
    ctx.revision = document.revision();
    return ctx;
}

}  // namespace chalkor
