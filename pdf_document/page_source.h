#pragma once
// What the interpreter (pdf_graphics) needs of a page, taken from a PdfPage.

#include "pdf_document/page.h"
#include "pdf_graphics/interpreter.h"

namespace chalkor {

// Resources, boxes, annotation dictionaries and (when withContent) the decoded content.
PdfPageSource pdfPageSource(const PdfPage& page, bool withContent = true);

}  // namespace chalkor
