/*
 * Builds the contexts that image decoding reads through. One is an in-memory context with a plain
 * colour context; the other is bound to a document, with hooks that decode stream data, report
 * problems, read the output intent and drop cached images when the document closes.
 * PdfImageContext::decode prefers the decodeUpTo hook and otherwise falls back to decodeStream.
 */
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
    // Without a hook, references resolve through access.resolve only when one is set.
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
    // Every hook below holds this raw pointer, so the context must not be used after the document
    // is destroyed.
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
    ctx.reportProblem = [doc](const CosStreamPtr& stream, const std::string& message) {
        int64_t number = -1, generation = 0;  // -1: no object concerned
        if (stream && stream->reference()) {
            number = stream->reference()->number;
            generation = stream->reference()->generation;
        }
        doc->reportProblem(number, generation, "image: " + message);
    };
    ctx.access.report = [doc](const CosPtr& object, const std::string& message) {
        std::optional<CosObjectId> id;
        // The id comes from the reference itself, or else from the document's lookup of a
        // reference to the object; with neither, number -1 is noted.
        if (auto reference = cosCast<CosReference>(object))
            id = reference->id();
        else if (object)
            id = doc->referenceTo(object);
        doc->noteProblem(id ? id->number : -1, id ? id->generation : 0, message);
    };
    ctx.colorContext = PdfColorContext::plain();
    // If reading the catalog's output intent fails, the plain context set just above stays and the
    // failure is noted against no object.
    pdfReadOrReport(
        [&] { ctx.colorContext = PdfColorContext::fromCatalog(ctx.access, document.catalog()); },
        [&](const std::string& reason) {
            doc->noteProblem(-1, 0, "output intent not used: " + reason);
        });
    ctx.documentId = document.id();
    // Decoded images of this document leave this thread's cache when it closes.
    static const char kImageCacheTag = 0;
    // The static tag has the same address for every context built, so it identifies this callback
    // to onClose.
    document.onClose(&kImageCacheTag,
                     [](uint64_t id) noexcept { pdfThreadImageCacheDropDocument(id); });
    ctx.revision = document.revision();
    // Returns the stream's location in the file as text, e.g. offset 1234 and generation 0 give
    // o1234g0; nullopt for streams without a reference or entries not in use.
    ctx.definitionOf = [doc](const CosStream& stream) -> std::optional<std::string> {
        if (!stream.reference()) return std::nullopt;
        // A replaced payload is no longer the file's (encrypted files mark it; in every file it
        // no longer lies inside the file's bytes).
        if (doc->isEncrypted() && !stream.payloadEncrypted()) return std::nullopt;
        auto entry = doc->xrefEntry(stream.reference()->number);
        if (!entry || entry->type != CosXrefEntryType::inUse) return std::nullopt;
        const Bytes& file = doc->bytes();
        const uint8_t* start = file.data() + doc->headerOffset();
        const Bytes& data = stream.data();
        // The payload must start no earlier than the object's offset past the header and end
        // within the file.
        if (entry->offset < 0 || data.data() < start + entry->offset ||
            data.data() + data.size() > file.data() + file.size())
            return std::nullopt;
        return "o" + std::to_string(entry->offset) + "g" + std::to_string(entry->generation);
    };
    return ctx;
}

}  // namespace chalkor
