/*
 * Any of the hidden, read-only or locked bits blocks the eraser; a negative filter passes every
 * ink; otherwise the RGB bits must match, and ink without a colour fails.
 */
#include "pdf_editor/editing/eraser_rules.h"

#include "pdf_document/annotations/annotation.h"

namespace chalkor {

bool pdfEraserMayCut(const PdfAnnotation& annotation, int64_t colorFilter) {
    using namespace pdf_eraser_flags;
    if (annotation.flags() & (hidden | readOnly | locked)) return false;
    if (colorFilter < 0) return true;
    const auto color = annotation.color();
    return color && (*color & 0xFFFFFF) == (colorFilter & 0xFFFFFF);
}

}  // namespace chalkor
