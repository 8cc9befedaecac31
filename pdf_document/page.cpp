/*
 * Answers a page's boxes, rotation, resources, annotations and content from its own dictionary,
 * falling back to the attributes inherited from ancestors and then to defaults. cropBox starts
 * from mediaBox and clips to it, and both contentBytes and rawContentLength start from
 * contentStreams. annotationDictionaries keeps its result in mutable fields keyed on the resolved
 * /Annots object and its length, so repeated calls hand back the same vector until either changes.
 */
#include "pdf_document/page.h"

#include <cmath>
#include <new>

#include "pdf_graphics/failure.h"
#include "pdf_graphics/limits.h"

namespace chalkor {

// A null inherited pointer becomes an empty attribute set, so the accessors dereference inherited_
// without checking.
PdfPage::PdfPage(std::weak_ptr<PdfDocument> document, std::shared_ptr<CosDocument> cos,
                 CosDictPtr dictionary, PdfInheritedPageAttributesPtr inherited)
    : document_(std::move(document)),
      cos_(std::move(cos)),
      dictionary_(std::move(dictionary)),
      inherited_(inherited ? std::move(inherited)
                           : std::make_shared<const PdfInheritedPageAttributes>()) {}

std::optional<PdfRect> PdfPage::rectFromArray(CosDocument& cos, const CosPtr& object) {
    auto array = cosCast<CosArray>(cos.resolve(object));
    // Elements past the fourth are ignored; a non-array or fewer than four elements give none.
    if (!array || array->size() < 4) return std::nullopt;
    double v[4];
    for (size_t i = 0; i < 4; ++i) {
        auto number = cos.resolve(array->at(i))->numberValue();
        // A non-finite coordinate would poison every size and pixel computed from the box.
        if (!number || !std::isfinite(*number)) return std::nullopt;
        v[i] = *number;
    }
    return PdfRect::normalized(v[0], v[1], v[2], v[3]);
}

PdfRect PdfPage::mediaBox() const {
    CosPtr own = cos_->resolve(dictionary_->get("MediaBox"));
    // Only a non-array own entry (missing reads as null) falls back to the inherited box; a
    // malformed own array goes straight to the default.
    CosPtr array = own->isArray() ? own : CosPtr(inherited_->mediaBox);
    if (array) {
        auto rect = rectFromArray(*cos_, array);
        if (rect && rect->hasArea()) return *rect;
    }
    return kDefaultMediaBox;
}

PdfRect PdfPage::cropBox() const {
    PdfRect media = mediaBox();
    CosPtr own = cos_->resolve(dictionary_->get("CropBox"));
    // As in mediaBox, a malformed own array does not fall back to the inherited crop box.
    CosPtr array = own->isArray() ? own : CosPtr(inherited_->cropBox);
    if (!array) return media;
    auto rect = rectFromArray(*cos_, array);
    if (!rect || rect->isEmpty()) return media;
    PdfRect clipped = rect->intersect(media);
    // Disjoint boxes intersect to an inverted rectangle: that is no crop box.
    return clipped.hasArea() ? clipped : media;
}

int PdfPage::rotation() const {
    std::optional<int64_t> value = cosIntegerValue(cos_->resolve(dictionary_->get("Rotate")));
    if (!value) value = inherited_->rotation;
    if (!value) return 0;
    // C++ keeps the sign of %, so -90 gives -90, then 270; 450 gives 90; 100 gives 100 - 10 = 90.
    int64_t r = *value % 360;
    if (r < 0) r += 360;
    return static_cast<int>(r - r % 90);
}

CosDictPtr PdfPage::resources() const {
    if (auto own = cosCast<CosDictionary>(cos_->resolve(dictionary_->get("Resources")))) return own;
    if (inherited_->resources) return inherited_->resources;
    // Built fresh on each call, so entries added to it never reach the page.
    return CosDictionary::make();
}

const std::vector<CosDictPtr>& PdfPage::annotationDictionaries() const {
    CosPtr source;
    try {
        source = cos_->resolve(dictionary_->get("Annots"));
    } catch (const CosParseException&) {
        // An unparsable /Annots reads as absent: the result is empty and cached against the null
        // object.
        source = CosNull::instance();
    }
    auto array = cosCast<CosArray>(source);
    int64_t length = array ? static_cast<int64_t>(array->size()) : 0;
    // The source is compared by pointer, so a different object with the same length still rebuilds
    // the list.
    if (annotationCache_ && source == annotationsSource_ && length == annotationsLength_)
        return *annotationCache_;
    std::vector<CosDictPtr> out;
    if (array) {
        for (const auto& element : *array) {
            try {
                if (auto dict = cosCast<CosDictionary>(cos_->resolve(element)))
                    out.push_back(std::move(dict));
            } catch (const CosParseException&) {
                // A broken element is skipped like any other non-dictionary.
            }
        }
    }
    annotationCache_ = std::move(out);
    annotationsSource_ = source;
    annotationsLength_ = length;
    return *annotationCache_;
}

std::vector<CosStreamPtr> PdfPage::contentStreams() const {
    std::vector<CosStreamPtr> streams;
    CosPtr contents;
    try {
        contents = cos_->resolve(dictionary_->get("Contents"));
    } catch (const CosParseException&) {
        // An unparsable /Contents gives no streams, so the page draws nothing.
        return streams;
    }
    if (auto stream = cosCast<CosStream>(contents)) {
        streams.push_back(std::move(stream));
    } else if (auto array = cosCast<CosArray>(contents)) {
        for (const auto& element : *array) {
            try {
                if (auto s = cosCast<CosStream>(cos_->resolve(element)))
                    streams.push_back(std::move(s));
            } catch (const CosParseException&) {
            }
        }
    }
    return streams;
}

Bytes PdfPage::contentBytes() const {
    std::vector<CosStreamPtr> streams = contentStreams();
    std::vector<Bytes> pieces;
    for (const auto& stream : streams) {
        // A stream that does not decode is skipped (reported); the others still draw.
        pdfReadOrReport([&] { pieces.push_back(cos_->decodeStreamData(stream)); },
                        [&](const std::string& why) {
                            // A direct stream has no reference and is reported under object -1.
                            auto id = stream->reference();
                            cos_->noteProblem(id ? id->number : -1, id ? id->generation : 0,
                                              "content stream cannot be decoded: " + why);
                        });
    }
    // One piece is returned as it is, without copying it into a joined buffer.
    if (pieces.size() == 1) return pieces.front();
    std::vector<uint8_t> out;
    for (const auto& piece : pieces) {
        // Pieces of 10 and 5 bytes need 10, then 1 + 5 more: 16 in all.
        size_t extra = piece.size() + (out.empty() ? 0 : 1);
        // Many references to one large stream must not add up beyond the decode cap.
        if (out.size() + extra > limits::kMaxDecodedStreamBytes) break;
        // The LF keeps a token split across two streams from gluing onto the next one.
        if (!out.empty()) out.push_back('\n');
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return Bytes::adopt(std::move(out));
}

int64_t PdfPage::rawContentLength() const {
    int64_t total = 0;
    for (const auto& stream : contentStreams())
        total += static_cast<int64_t>(stream->data().size());
    return total;
}

}  // namespace chalkor
