// Notes, text stamps, check marks and links.

#include <cmath>

#include "pdf_cos/text.h"
#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/annotations/annotation_writing.h"
#include "pdf_document/annotations/content_writer.h"

namespace chalkor {

using namespace annotation_detail;

namespace annotation_detail {

// beginTurn treats any value other than 0, 90 and 180 as 270, so other rotations are rejected
// first; opacity is only checked for being finite.
void requireMark(const PdfMarkSpec& spec) {
    require(std::isfinite(spec.opacity), "opacity", "must be finite");
    require(
        spec.rotation == 0 || spec.rotation == 90 || spec.rotation == 180 || spec.rotation == 270,
        "rotation", "must be 0, 90, 180 or 270");
}

// Turns the content about the rect's centre and returns the box to draw in before the turn. For 90
// and 270 the width and height swap about the same centre, so the turned drawing fills the rect.
// E.g. a 40 x 20 rect centred at (50, 50) gives a box from (40, 30) to (60, 70). Each call must be
// matched by endTurn with the same rotation, which restores the saved state.
PdfRect beginTurn(ContentWriter& w, const PdfRect& rect, int rotation) {
    const double cx = (rect.left() + rect.right()) / 2, cy = (rect.bottom() + rect.top()) / 2;
    if (rotation == 0) return rect;
    w.save();
    // 90 is counter-clockwise, mapping (x, y) to (cx + cy - y, cy - cx + x); the last branch is
    // the matching clockwise quarter turn.
    if (rotation == 90)
        w.concatMatrix(0, 1, -1, 0, cx + cy, cy - cx);
    else if (rotation == 180)
        w.concatMatrix(-1, 0, 0, -1, 2 * cx, 2 * cy);
    else
        w.concatMatrix(0, -1, 1, 0, cx - cy, cx + cy);
    // A half turn keeps the shape, so the rect itself is the drawing box.
    if (rotation == 180) return rect;
    return PdfRect(cx - rect.height() / 2, cy - rect.width() / 2, cx + rect.height() / 2,
                   cy + rect.width() / 2);
}

void endTurn(ContentWriter& w, int rotation) {
    if (rotation != 0) w.restore();
}

}  // namespace annotation_detail

// The rounded square uses the box's smaller side at its top-left, and the rules sit at fixed
// offsets of 6, 10 and 14 points below the top.
CosStreamPtr PdfAnnotationEditing::noteAppearance(const PdfRect& rect, const PdfMarkSpec& spec) {
    ContentWriter w;
    const PdfRect box = beginTurn(w, rect, spec.rotation);
    const double s = std::min(box.width(), box.height());
    const double x = box.left(), top = box.top();
    w.fillColor(spec.color).strokeColor(0x404040).lineWidth(1);
    w.roundedRect(x + 1, top - s + 1, s - 2, s - 2, 2).fillAndStroke();
    w.strokeColor(0x606060).lineWidth(1);
    for (double y : {top - 6, top - 10, top - 14}) w.moveTo(x + 4, y).lineTo(x + s - 4, y).stroke();
    endTurn(w, spec.rotation);
    return styledAppearance(rect, w.text(), spec.opacity);
}

CosStreamPtr PdfAnnotationEditing::stampAppearance(const PdfRect& rect, const std::string& text,
                                                   const PdfMarkSpec& spec) {
    // Stamps are drawn in Helvetica-Bold: characters it cannot show become spaces.
    std::u16string shown;
    for (char32_t c : text::decodeUtf8(text)) shown += c <= 255 ? char16_t(c) : u' ';
    ContentWriter w;
    const PdfRect box = beginTurn(w, rect, spec.rotation);
    const double x = box.left(), y = box.bottom(), bw = box.width(), bh = box.height();
    const double unitWidth = pdfStandardFontMeasure(PdfStandardFont::helveticaBold, shown, 1);
    // The size starts at 72% of the height less 12 points and shrinks to fit the width less 12.
    // E.g. a 100 x 40 box gives 20.16; text measuring 5 per point (100.8 wide) drops to 88 / 5 =
    // 17.6. A zero unit width skips the shrink and avoids a division by zero.
    double g = std::max(0.0, (bh - 12) * 0.72);
    if (unitWidth * g > bw - 12 && unitWidth > 0) g = std::max(0.0, (bw - 12) / unitWidth);
    w.strokeColor(spec.color).lineWidth(2).roundedRect(x + 1, y + 1, bw - 2, bh - 2, 4).stroke();
    w.beginText().font("HelvB", g).fillColor(spec.color);
    // Centres the text horizontally by its measured width and vertically by a band of 0.718 times
    // the size above the baseline.
    w.textAt(x + (bw - unitWidth * g) / 2, y + (bh - 0.718 * g) / 2).showText(shown).endText();
    endTurn(w, spec.rotation);
    auto ap = styledAppearance(rect, w.text(), spec.opacity);
    // The font resource is added after styledAppearance, which may already have written
    // /Resources; HelvB must match the name used in the content, and each stamp adds a new font
    // object.
    auto resources = cosCast<CosDictionary>(ap->dictionary()->get("Resources"));
    if (!resources) {
        resources = CosDictionary::make();
        ap->dictionary()->set("Resources", resources);
    }
    auto fonts = CosDictionary::make();
    fonts->set("HelvB", editor_.updater().addObject(
                            pdfStandardFontDictionary(PdfStandardFont::helveticaBold)));
    resources->set("Font", fonts);
    return ap;
}

// The tick is drawn in a square of the box's smaller side, centred in the box, with a stroke width
// of 16% of that side.
CosStreamPtr PdfAnnotationEditing::checkAppearance(const PdfRect& rect, const PdfMarkSpec& spec) {
    ContentWriter w;
    const PdfRect box = beginTurn(w, rect, spec.rotation);
    const double s = std::min(box.width(), box.height());
    const double x0 = (box.left() + box.right() - s) / 2, y0 = (box.bottom() + box.top() - s) / 2;
    w.strokeColor(spec.color).lineWidth(0.16 * s).roundLines();
    w.moveTo(x0 + 0.18 * s, y0 + 0.5 * s)
        .lineTo(x0 + 0.42 * s, y0 + 0.26 * s)
        .lineTo(x0 + 0.82 * s, y0 + 0.74 * s)
        .stroke();
    endTurn(w, spec.rotation);
    return styledAppearance(rect, w.text(), spec.opacity);
}

CosDictPtr PdfAnnotationEditing::addNote(int page, PdfPoint anchor, const std::string& text,
                                         const PdfMarkSpec& spec) {
    requireFinite(anchor);
    requireMark(spec);
    currentAnnots(page);
    const PdfRect rect(anchor.x, anchor.y - 20, anchor.x + 20, anchor.y);
    PdfAnnotationStyleSpec style;
    style.color = spec.color;
    style.author = spec.author;
    // Only colour and author go to envelope, so spec.opacity reaches the appearance alone.
    auto dict = envelope("Text", rect, style);
    dict->set("Contents", CosString::fromText(text));
    dict->set("Name", cosName("Comment"));
    // /Rotate is written only for a turned mark; the appearance is already drawn turned by
    // beginTurn.
    if (spec.rotation != 0) dict->set("Rotate", cosInt(spec.rotation));
    return addAnnotation(page, dict, noteAppearance(rect, spec), spec.name);
}

CosDictPtr PdfAnnotationEditing::addStamp(int page, const PdfRect& rect, const std::string& text,
                                          const PdfMarkSpec& spec) {
    require(rect.isFinite() && rect.hasArea(), "rect", "must have positive width and height");
    requireMark(spec);
    currentAnnots(page);
    PdfAnnotationStyleSpec style;
    style.color = spec.color;
    style.author = spec.author;
    auto dict = envelope("Stamp", rect, style);
    dict->set("Contents", CosString::fromText(text));
    if (spec.rotation != 0) dict->set("Rotate", cosInt(spec.rotation));
    writeStampMetadata(*dict, spec);
    return addAnnotation(page, dict, stampAppearance(rect, text, spec), spec.name);
}

CosDictPtr PdfAnnotationEditing::addCheckMark(int page, const PdfRect& rect,
                                              const PdfMarkSpec& spec) {
    require(rect.isFinite() && rect.hasArea(), "rect", "must have positive width and height");
    requireMark(spec);
    currentAnnots(page);
    PdfAnnotationStyleSpec style;
    style.color = spec.color;
    style.author = spec.author;
    // Stored as a Stamp annotation with /Name /Check, drawn by checkAppearance.
    auto dict = envelope("Stamp", rect, style);
    dict->set("Name", cosName("Check"));
    if (spec.rotation != 0) dict->set("Rotate", cosInt(spec.rotation));
    return addAnnotation(page, dict, checkAppearance(rect, spec), spec.name);
}

CosDictPtr PdfAnnotationEditing::addLinkToUri(int page, const PdfRect& rect,
                                              const std::string& uri) {
    // Only emptiness is checked; the URI is not parsed.
    require(!uri.empty(), "uri", "is empty");
    auto action = CosDictionary::make();
    action->set("S", cosName("URI"));
    action->set("URI", CosString::make(uri));
    return addLink(page, rect, "A", action);
}

CosDictPtr PdfAnnotationEditing::addLink(int page, const PdfRect& rect, const char* key,
                                         const CosPtr& target) {
    require(rect.isFinite() && rect.hasArea(), "rect", "must have positive width and height");
    currentAnnots(page);
    // Passing false keeps envelope from writing a colour, and the zero /Border removes the frame.
    auto dict = envelope("Link", rect, {}, false);
    dict->set("Border", CosArray::make({cosInt(0), cosInt(0), cosInt(0)}));
    dict->set(key, target);
    // Links show nothing themselves; the empty appearance keeps every reader from inventing one.
    return addAnnotation(page, dict, appearance(rect, Bytes(), nullptr, false), std::nullopt);
}

CosDictPtr PdfAnnotationEditing::addLinkToDestination(int page, const PdfRect& rect, int targetPage,
                                                      std::optional<double> top) {
    require(rect.isFinite() && rect.hasArea(), "rect", "must have positive width and height");
    require(!top || std::isfinite(*top), "top", "must be finite");
    currentAnnots(page);
    const int count = editor_.document()->pageCount();
    // The target index throws std::out_of_range, not invalid_argument like the other checks.
    if (targetPage < 0 || targetPage >= count) throw std::out_of_range("targetPage");
    auto target = editor_.document()->page(targetPage)->dictionary();
    // The destination names the target page by indirect reference, so a page dictionary without an
    // object number of its own cannot be linked.
    auto id = editor_.cos().referenceTo(target);
    require(id.has_value(), "targetPage", "has no object of its own");
    auto dest = CosArray::make({CosReference::make(id->number, id->generation)});
    // With top this gives [page /XYZ null top null], leaving left and zoom unchanged; without it,
    // [page /Fit].
    if (top) {
        dest->push(cosName("XYZ"));
        dest->push(cosNull());
        dest->push(num(*top));
        dest->push(cosNull());
    } else {
        dest->push(cosName("Fit"));
    }
    return addLink(page, rect, "Dest", dest);
}

}  // namespace chalkor
