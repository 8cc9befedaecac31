#pragma once
// One leaf of the page tree: the page dictionary plus the attributes inherited from its
// ancestors. Pages are cheap views created by PdfDocument; one obtained before an update keeps
// pointing at its (possibly superseded) dictionary, so holders fetch pages again after updates.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "pdf_cos/bytes.h"
#include "pdf_cos/document.h"
#include "pdf_cos/object.h"
#include "pdf_graphics/geometry.h"

namespace chalkor {

class PdfDocument;

// What a page inherits from the nearest ancestor that has it (immutable, shared down the tree).
struct PdfInheritedPageAttributes {
    CosDictPtr resources;
    CosArrayPtr mediaBox;
    CosArrayPtr cropBox;
    std::optional<int64_t> rotation;
};
using PdfInheritedPageAttributesPtr = std::shared_ptr<const PdfInheritedPageAttributes>;

class PdfPage {
public:
    // US Letter, used when no usable media box exists.
    static constexpr PdfRect kDefaultMediaBox{0, 0, 612, 792};

    PdfPage(const PdfPage&) = delete;
    PdfPage& operator=(const PdfPage&) = delete;

    // The owner, or null once it is gone.
    std::shared_ptr<PdfDocument> document() const { return document_.lock(); }
    const std::shared_ptr<CosDocument>& cos() const { return cos_; }
    const CosDictPtr& dictionary() const { return dictionary_; }
    const PdfInheritedPageAttributes& inherited() const { return *inherited_; }

    // Own or inherited /MediaBox; 0 0 612 792 when missing, malformed or without area.
    PdfRect mediaBox() const;
    // Own or inherited /CropBox intersected with the media box; the media box when the crop box
    // is missing, malformed, without area, or does not overlap it.
    PdfRect cropBox() const;
    // Own or inherited /Rotate reduced into 0..359, rounded down to 0, 90, 180 or 270.
    int rotation() const;
    // Own /Resources if it is a dictionary, else the inherited one, else a new empty dictionary
    // that is not attached to the page.
    CosDictPtr resources() const;

    // The resolved dictionaries of /Annots (other elements skipped), cached while /Annots
    // resolves to the same object with the same length; the annotation model builds on it.
    const std::vector<CosDictPtr>& annotationDictionaries() const;

    // Decoded content: the streams of /Contents joined with one LF between pieces; streams that
    // fail to decode are skipped.
    Bytes contentBytes() const;
    // Sum of the encoded lengths of the content streams.
    int64_t rawContentLength() const;

    // Reads a box array: at least four numbers (first four used, references followed), finite,
    // normalised; none otherwise. Throws CosParseException("reference cycle") like resolve.
    static std::optional<PdfRect> rectFromArray(CosDocument& cos, const CosPtr& array);

private:
    friend class PdfDocument;
    PdfPage(std::weak_ptr<PdfDocument> document, std::shared_ptr<CosDocument> cos,
            CosDictPtr dictionary, PdfInheritedPageAttributesPtr inherited);
    std::vector<CosStreamPtr> contentStreams() const;

    std::weak_ptr<PdfDocument> document_;
    std::shared_ptr<CosDocument> cos_;
    CosDictPtr dictionary_;
    PdfInheritedPageAttributesPtr inherited_;

    mutable std::optional<std::vector<CosDictPtr>> annotationCache_;
    mutable CosPtr annotationsSource_;
    mutable int64_t annotationsLength_ = -1;
};

using PdfPagePtr = std::shared_ptr<PdfPage>;

}  // namespace chalkor
