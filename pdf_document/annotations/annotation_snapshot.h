#pragma once
// Detached copies of annotations for the clipboards: captured from a private, read-only opening
// of one revision's bytes (so later edits of the source never reach them), and pasted into any
// document through the object layer's cross-document copy, which brings along only what the
// annotation itself uses.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf_document/annotations/annotation.h"
#include "pdf_document/annotations/editor.h"

namespace chalkor {

struct PdfAnnotationSnapshot {
    std::shared_ptr<PdfDocument> holder;  // never edited
    CosDictPtr dictionary;                // an annotation of holder
    std::string subtype;
    PdfRect rect;
    int rotation = 0;  // of the source page: 0, 90, 180 or 270

    // Popup, Widget and Link annotations are not captured.
    static std::optional<PdfAnnotationSnapshot> capture(const std::shared_ptr<PdfDocument>& holder,
                                                        int page, int index);
};

// Pastes the snapshot at the end of the page's /Annots, moved by offset (page points) and its
// appearance turned by (page rotation − snapshot rotation); the source's page links, popup,
// reply link, structure and layer keys stay behind, and a new /NM is given.
CosDictPtr pdfPasteAnnotationSnapshot(PdfEditor& editor, int page,
                                      const PdfAnnotationSnapshot& snapshot, PdfPoint offset);

}  // namespace chalkor
