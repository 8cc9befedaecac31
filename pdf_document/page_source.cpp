/*
 * Collects a page's reference, resources, boxes and annotation dictionaries for the interpreter.
 */
#include "pdf_document/page_source.h"

namespace chalkor {

PdfPageSource pdfPageSource(const PdfPage& page, bool withContent) {
    PdfPageSource source;
    source.dictionary = page.dictionary();
    source.reference = page.cos()->referenceTo(page.dictionary());
    source.resources = page.resources();
    source.mediaBox = page.mediaBox();
    source.cropBox = page.cropBox();
    source.annotations = page.annotationDictionaries();
    // Without content, no stream is decoded.
    if (withContent) source.content = page.contentBytes();
    return source;
}

}  // namespace chalkor
