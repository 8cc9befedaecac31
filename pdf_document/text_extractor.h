#pragma once
// Page text and reflow of a document's pages: interprets a page with a device that draws
// nothing and assembles what it collected (PdfPageText, PdfTextReflower). One extractor per
// thread and document; it keeps one interpreter, so fonts and forms are parsed once for all
// pages it reads.

#include <memory>

#include "pdf_document/document.h"
#include "pdf_graphics/text/page_text.h"
#include "pdf_graphics/text/recorded_text.h"
#include "pdf_graphics/text/reflow.h"

namespace chalkor {

class PdfInterpreter;
class PdfTextExtractionDevice;

class PdfTextExtractor {
public:
    explicit PdfTextExtractor(std::shared_ptr<PdfDocument> document);
    ~PdfTextExtractor();
    PdfTextExtractor(const PdfTextExtractor&) = delete;
    PdfTextExtractor& operator=(const PdfTextExtractor&) = delete;

    // The page's own content (annotations are not included). Throws std::out_of_range for a
    // page that does not exist; damaged content is tolerated by the interpreter. Problems (a
    // run cap reached) go to the page text and the document's diagnostics.
    PdfPageText extract(int pageIndex);
    // The page's content followed by its annotations' appearances (as viewers that print
    // form fields show them).
    PdfPageText extractWithAnnotations(int pageIndex);
    // The page text reflowed with the images the page draws.
    PdfReflowPage reflowPage(int pageIndex);

    static PdfPageText extract(const std::shared_ptr<PdfDocument>& document, int pageIndex) {
        return PdfTextExtractor(document).extract(pageIndex);
    }
    // The same assembly from a render worker's capture, without interpreting the page again.
    static PdfPageText fromRecordedText(const PdfRecordedText& recorded, int pageIndex) {
        return recorded.pageText(pageIndex);
    }

private:
    PdfPageText run(int pageIndex, bool collectImages, bool annotations);

    std::shared_ptr<PdfDocument> document_;
    std::unique_ptr<PdfTextExtractionDevice> device_;
    std::unique_ptr<PdfInterpreter> interpreter_;
};

}  // namespace chalkor
