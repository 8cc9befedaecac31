/*
 * Captures one page annotation as a snapshot: its dictionary, subtype, rect and the page rotation
 * rounded down to a quarter turn. Pasting builds a shallow copy of the dictionary without the
 * kLeftBehind keys. The rest is copied from the holder's object layer into the editor's updater
 * and appended to the target page. The copy is then moved by the offset and, when it is rotatable,
 * turned by the rotation difference between the target and source pages.
 */
#include "pdf_document/annotations/annotation_snapshot.h"

#include <cmath>

#include "pdf_cos/object_copy.h"
#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/page.h"
#include "pdf_document/pages/page_editing.h"

namespace chalkor {

namespace {

// Brings any angle, negative ones included, into 0..359 and then rounds down to a multiple of 90.
// For example, -90 gives (-90 % 360 + 360) % 360 = 270, and 135 gives 90.
int quarterTurns(int degrees) {
    return ((degrees % 360) + 360) % 360 / 90 * 90;
}

}  // namespace

std::optional<PdfAnnotationSnapshot> PdfAnnotationSnapshot::capture(
    const std::shared_ptr<PdfDocument>& holder, int page, int index) {
    // A page or index out of range yields no snapshot instead of throwing.
    if (page < 0 || page >= holder->pageCount()) return std::nullopt;
    auto list = pdfPageAnnotations(holder, page);
    if (index < 0 || size_t(index) >= list.size()) return std::nullopt;
    const PdfAnnotation& a = list[size_t(index)];
    // Any of these three subtypes makes capture return nullopt.
    if (a.subtype() == "Popup" || a.subtype() == "Widget" || a.subtype() == "Link")
        return std::nullopt;
    PdfAnnotationSnapshot s;
    s.holder = holder;
    s.dictionary = a.dictionary();
    s.subtype = a.subtype();
    s.rect = a.rect();
    // The rotation is stored normalised so that paste can take a plain difference with the target
    // page.
    s.rotation = quarterTurns(holder->page(page)->rotation());
    return s;
}

CosDictPtr pdfPasteAnnotationSnapshot(PdfEditor& editor, int page,
                                      const PdfAnnotationSnapshot& snapshot, PdfPoint offset) {
    static const char* const kLeftBehind[] = {"P",  "Popup", "Parent", "IRT",
                                              "RT", "NM",    "OC",     "StructParent"};
    // Only top-level keys are filtered here; nested objects are left to the copier.
    auto shallow = CosDictionary::make();
    for (const auto& [key, value] : snapshot.dictionary->entries()) {
        bool skip = false;
        // Linear scan over the eight names; skip becomes true as soon as one matches.
        for (const char* k : kLeftBehind) skip = skip || key == k;
        if (!skip) shallow->set(key, value);
    }
    // Nothing that leads back into the source's page tree comes along.
    const CosCopyOptions options = pdfCopyLeavingPagesBehind(snapshot.holder.get());
    CosObjectCopier copier(snapshot.holder->cos(), editor.updater(), options);
    auto copied = cosCast<CosDictionary>(copier.copy(shallow));
    if (!copied) throw std::logic_error("an annotation dictionary copies as a dictionary");
    PdfAnnotationEditing editing(editor);
    editing.appendAnnotation(page, copied);
    // The move happens before the turn, so the rotation acts on the annotation that has already
    // been offset.
    if (offset.x != 0 || offset.y != 0) editing.moveAnnotation(page, copied, offset.x, offset.y);
    // The result lies in 0..270. For example, a snapshot from a 90° page pasted onto a 0° page
    // gives quarterTurns(-90) = 270.
    const int turn = quarterTurns(editor.document()->page(page)->rotation() - snapshot.rotation);
    // Annotations whose behaviour is not rotatable keep the appearance they were copied with.
    if (turn != 0 && PdfAnnotation(editor.document(), copied).behavior().rotatable)
        editing.rotateAnnotation(page, copied, turn);
    return copied;
}

}  // namespace chalkor
