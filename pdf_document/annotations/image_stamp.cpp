// Picture stamps and their crop window, the standard stamp set, stamp metadata and links to
// named destinations.

#include <algorithm>
#include <cmath>

#include "pdf_cos/text.h"
#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/annotations/annotation_writing.h"
#include "pdf_document/annotations/content_writer.h"

namespace chalkor {

using namespace annotation_detail;

namespace {

struct StandardStamp {
    const char* name;
    const char* caption;
};

// The stamp names every conforming reader knows, in the order PDF lists them.
constexpr StandardStamp kStandardStamps[] = {
    {"Approved", "APPROVED"},
    {"Experimental", "EXPERIMENTAL"},
    {"NotApproved", "NOT APPROVED"},
    {"AsIs", "AS IS"},
    {"Expired", "EXPIRED"},
    {"NotForPublicRelease", "NOT FOR PUBLIC RELEASE"},
    {"Confidential", "CONFIDENTIAL"},
    {"Final", "FINAL"},
    {"Sold", "SOLD"},
    {"Departmental", "DEPARTMENTAL"},
    {"ForComment", "FOR COMMENT"},
    {"TopSecret", "TOP SECRET"},
    {"Draft", "DRAFT"},
    {"ForPublicRelease", "FOR PUBLIC RELEASE"},
};

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Clamped to the unit square and ordered; an empty result is the whole picture.
PdfImageCrop normalizedCrop(const PdfImageCrop& c) {
    auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    // NaN and infinities become 0 and other values are clamped to 0..1, and each axis is
    // reordered, so {0.8, 0.2, 0.3, 1.5} becomes {0.3, 0.2, 0.8, 1.0}.
    PdfImageCrop n{std::min(unit(c.x0), unit(c.x1)), std::min(unit(c.y0), unit(c.y1)),
                   std::max(unit(c.x0), unit(c.x1)), std::max(unit(c.y0), unit(c.y1))};
    // A window with zero width or height, such as {1.2, 0, 3, 1} where both x values clamp to 1,
    // comes back as the default crop.
    if (!(n.x1 > n.x0 && n.y1 > n.y0)) return {};
    return n;
}

}  // namespace

namespace annotation_detail {

// Nothing is written for an absent or blank type, or for a tag list with no non-blank entry, and
// only set is called, so an empty spec leaves keys already on the dictionary in place.
void writeStampMetadata(CosDictionary& annotation, const PdfMarkSpec& spec) {
    if (spec.stampType) {
        const std::string type = trimmed(*spec.stampType);
        if (!type.empty()) annotation.set("TarnPdfStampType", CosString::fromText(type));
    }
    auto tags = CosArray::make();
    for (const auto& tag : spec.stampTags)
        if (auto t = trimmed(tag); !t.empty()) tags->push(CosString::fromText(t));
    if (tags->size() > 0) annotation.set("TarnPdfStampTags", tags);
}

}  // namespace annotation_detail

const std::vector<std::string>& pdfStandardStampNames() {
    // The vector is built once, on the first call, in table order; function-local static
    // initialisation is thread-safe in standard C++.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const auto& s : kStandardStamps) out.push_back(s.name);
        return out;
    }();
    return names;
}

std::optional<std::string> pdfStandardStampCaption(const std::string& name) {
    for (const auto& s : kStandardStamps)
        if (name == s.name) return std::string(s.caption);
    return std::nullopt;
}

CosDictPtr PdfAnnotationEditing::addStandardStamp(int page, const PdfRect& rect,
                                                  const std::string& name,
                                                  const PdfMarkSpec& spec) {
    const auto caption = pdfStandardStampCaption(name);
    require(caption.has_value(), "name", "is not a standard stamp name");
    auto dict = addStamp(page, rect, *caption, spec);
    // addStamp draws the caption; /Name then records the standard stamp itself, e.g. "NotApproved"
    // for the drawn "NOT APPROVED".
    dict->set("Name", cosName(name));
    return dict;
}

PdfImageCrop pdfImageStampCrop(const PdfAnnotation& annotation) {
    auto& cos = *annotation.document()->cos();
    auto list = cosCast<CosArray>(cos.resolve(annotation.dictionary()->get("TarnPdfImageCrop")));
    if (!list || list->size() != 4) return {};
    double v[4];
    for (size_t i = 0; i < 4; ++i) {
        auto n = cos.resolve(list->at(i));
        // Each of the four entries may be a real or an integer; any other type, or a non-finite
        // value, makes the stored crop read as the default.
        if (auto r = cosCast<CosReal>(n))
            v[i] = r->value();
        else if (auto k = cosCast<CosInteger>(n))
            v[i] = double(k->value());
        else
            return {};
        if (!std::isfinite(v[i])) return {};
    }
    // Inverted or zero-size windows are refused here, and normalizedCrop then only clamps, so
    // [-0.5, 0, 0.5, 1] reads as [0, 0, 0.5, 1].
    if (!(v[2] > v[0] && v[3] > v[1])) return {};
    return normalizedCrop({v[0], v[1], v[2], v[3]});
}

PdfRect pdfImageStampRect(const PdfEmbeddableImage& image, PdfPoint center, double maxWidth,
                          double maxHeight) {
    const double w = image.uprightWidth(), h = image.uprightHeight();
    // The smaller ratio meets both limits and keeps the aspect: a 400 x 200 picture in 100 x 100
    // gets s = 0.25, a 100 x 50 rectangle centred on the point.
    const double s = std::min(maxWidth / w, maxHeight / h);
    return PdfRect(center.x - w * s / 2, center.y - h * s / 2, center.x + w * s / 2,
                   center.y + h * s / 2);
}

CosStreamPtr PdfAnnotationEditing::imageStampAppearance(const PdfRect& rect, const CosPtr& image,
                                                        const PdfImageCrop& window, int rotation,
                                                        double opacity) {
    ContentWriter w;
    opacity = std::clamp(opacity, 0.0, 1.0);
    // The transparency state is only referenced below opacity 1, matching the resources chosen at
    // the end; the value was clamped to 0..1 first.
    if (opacity < 1) w.extGState();
    const PdfRect box = beginTurn(w, rect, rotation);
    const double bw = box.width(), bh = box.height();
    w.save();
    if (window.isWhole()) {
        w.concatMatrix(bw, 0, 0, bh, box.left(), box.bottom());
    } else {
        const double cw = window.x1 - window.x0, ch = window.y1 - window.y0;
        w.rect(box.left(), box.bottom(), bw, bh).clip();
        // The picture is scaled by 1/cw and 1/ch and shifted so the window's lower-left lands on
        // the box corner: with x0 = 0.25, x1 = 0.75 and bw = 100, the scale is 200 and the shift
        // is left - 50, putting 0.25 at left and 0.75 at left + 100, while the clip hides the
        // rest.
        w.concatMatrix(bw / cw, 0, 0, bh / ch, box.left() - window.x0 * bw / cw,
                       box.bottom() - window.y0 * bh / ch);
    }
    w.drawXObject("Img0").restore();
    endTurn(w, rotation);
    auto resources = opacity < 1 ? opacityResources(opacity, false) : CosDictionary::make();
    auto xobjects = CosDictionary::make();
    // cropImageStamp looks the picture up again under this same resource name, so the two must
    // stay in step.
    xobjects->set("Img0", image);
    resources->set("XObject", xobjects);
    return appearance(rect, w.takeBytes(), resources, false);
}

CosDictPtr PdfAnnotationEditing::addImageStamp(int page, const PdfRect& rect,
                                               const PdfEmbeddableImage& image,
                                               const PdfMarkSpec& spec) {
    require(rect.isFinite() && rect.hasArea(), "rect", "must have positive width and height");
    requireMark(spec);
    require(image.width > 0 && image.height > 0 && image.dictionary, "image", "is empty");
    currentAnnots(page);
    // Each new object goes through the updater and the lambda returns what addObject gives back;
    // toXObject receives it too, for any objects the image itself adds.
    auto add = [this](CosPtr o) { return editor_.updater().addObject(std::move(o)); };
    CosPtr picture = add(image.toXObject(add));
    if (image.orientation != 1) {
        // A unit-square form turns the samples upright, so that the appearance (and a crop of
        // it) works on the picture as it is seen.
        const PdfMatrix m = image.orientationMatrix();
        ContentWriter f;
        f.concatMatrix(m.a(), m.b(), m.c(), m.d(), m.e(), m.f()).drawXObject("Im0");
        auto resources = CosDictionary::make();
        auto xobjects = CosDictionary::make();
        xobjects->set("Im0", picture);
        resources->set("XObject", xobjects);
        // The wrapper form replaces the raw image, so the appearance and any later crop address
        // the form, which still spans the unit square.
        picture = add(appearance(PdfRect(0, 0, 1, 1), f.takeBytes(), resources, false));
    }
    PdfAnnotationStyleSpec style;
    style.author = spec.author;
    style.opacity = spec.opacity;
    auto dict = envelope("Stamp", rect, style, false);
    dict->set("TarnPdfImageStamp", cosBool(true));
    if (spec.rotation != 0) dict->set("Rotate", cosInt(spec.rotation));
    writeStampMetadata(*dict, spec);
    // The first appearance uses the default window, so the whole picture shows until
    // cropImageStamp is called.
    return addAnnotation(page, dict,
                         imageStampAppearance(rect, picture, {}, spec.rotation, spec.opacity),
                         spec.name);
}

bool PdfAnnotationEditing::cropImageStamp(int page, const CosDictPtr& annotation,
                                          const PdfImageCrop& window, const PdfRect& rect) {
    require(rect.isFinite() && rect.hasArea(), "rect", "must have positive width and height");
    indexOnPage(page, annotation);
    const PdfAnnotation a(editor_.document(), annotation);
    // A non-picture stamp, a missing normal appearance or a missing Img0 entry returns false
    // without touching the annotation.
    if (!a.isImageStamp()) return false;
    auto& cos = editor_.cos();
    auto ap = a.normalAppearance();
    if (!ap) return false;
    auto resources = cosCast<CosDictionary>(cos.resolve(ap->dictionary()->get("Resources")));
    auto xobjects =
        resources ? cosCast<CosDictionary>(cos.resolve(resources->get("XObject"))) : nullptr;
    // Reusing the current appearance's picture works for repeated crops because that appearance
    // always draws the full Img0 object and only clips it, so each new window is measured against
    // the whole picture, not the last crop.
    const CosPtr picture = xobjects ? xobjects->get("Img0") : nullptr;
    if (!picture) return false;
    const PdfImageCrop crop = normalizedCrop(window);
    // The default window removes the stored crop, so pdfImageStampCrop reads it as whole again.
    if (crop.isWhole())
        annotation->remove("TarnPdfImageCrop");
    else
        annotation->set("TarnPdfImageCrop",
                        CosArray::make({CosReal::make(crop.x0), CosReal::make(crop.y0),
                                        CosReal::make(crop.x1), CosReal::make(crop.y1)}));
    int rotation = 0;
    if (auto r = cosCast<CosInteger>(cos.resolve(annotation->get("Rotate"))))
        rotation = int(((r->value() % 360) + 360) % 360);
    if (rotation % 90) rotation = 0;
    double opacity = 1;
    // /CA may be a real or an integer and defaults to 1; imageStampAppearance clamps it to 0..1.
    if (auto ca = cos.resolve(annotation->get("CA"))) {
        if (auto r = cosCast<CosReal>(ca)) opacity = r->value();
        if (auto k = cosCast<CosInteger>(ca)) opacity = double(k->value());
    }
    if (!std::isfinite(opacity)) opacity = 1;
    annotation->set("Rect", rectArray(rect));
    setAppearance(annotation, imageStampAppearance(rect, picture, crop, rotation, opacity));
    markAnnotationChanged(page, annotation);
    editor_.recordAnnotationPage(page);
    return true;
}

CosDictPtr PdfAnnotationEditing::addLinkToNamedDestination(int page, const PdfRect& rect,
                                                           const std::string& name) {
    require(!name.empty(), "name", "is empty");
    auto action = CosDictionary::make();
    action->set("S", cosName("GoTo"));
    // The destination is stored as a string, which fromDestination resolves through
    // pdfNamedDestination when the link is read back.
    action->set("D", CosString::make(name));
    return addLink(page, rect, "A", action);
}

}  // namespace chalkor
