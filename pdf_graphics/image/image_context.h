#pragma once
// What image decoding needs from a document: references, stream data decoded through the
// filter chain (optionally stopping before an image codec), and an identity for caching.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pdf_cos/object.h"
#include "pdf_graphics/color/color_context.h"
#include "pdf_graphics/color/object_access.h"

namespace chalkor {

class CosDocument;
class PdfColorSpaceCache;

struct PdfImageContext {
    PdfObjectAccess access;
    // Decrypted data decoded up to (not including) the first filter named stop; the whole
    // chain when stop is none. May throw; any exception counts as undecodable data.
    std::function<Bytes(const CosStreamPtr&, const std::optional<std::string>& stop)> decodeUpTo;
    // Process-unique id of the document and its revision (0 for objects built in memory).
    uint64_t documentId = 0;
    int64_t revision = 0;
    // Where the stream's current definition lives in the file ("o<offset>"), when its payload
    // is still the file's bytes there: an append-only file never changes those bytes, so the
    // stamp identifies the content across revisions. None for streams changed in memory.
    std::function<std::optional<std::string>(const CosStream&)> definitionOf;
    // Resources in which a colour-space name of an inline image is looked up.
    CosDictPtr resources;
    // The document's colour context (output intent) and its memory of parsed spaces.
    PdfColorContextPtr colorContext;
    std::shared_ptr<PdfColorSpaceCache> colorCache;
    // Receives why an image, mask or colour space was refused or decoded with damage, with the
    // stream concerned when there is one; bound to the document's problem list by
    // pdfImageContext. May be empty.
    std::function<void(const CosStreamPtr&, const std::string&)> reportProblem;
    void failed(const std::string& reason) const {
        if (reportProblem) reportProblem(nullptr, reason);
    }

    Bytes decode(const CosStreamPtr& stream, const std::optional<std::string>& stop) const;
    void report(const CosStreamPtr& stream, const std::string& message) const {
        if (reportProblem) reportProblem(stream, message);
    }
};

// For objects built in memory (no references, decoding through the filter chain alone).
PdfImageContext pdfInMemoryImageContext();

// Bound to a document, which must outlive the context.
PdfImageContext pdfImageContext(CosDocument& document);

}  // namespace chalkor
