/*
 * Draws pages through one interpreter bound to a text-extraction device and turns what the device
 * recorded into PdfPageText or a reflowed page. The constructor builds the device and interpreter
 * once; each run resets the device and then draws the page, and its annotations when asked. Runs,
 * images and problems from one call are therefore replaced by the next call, and reflowPage reads
 * the device's images straight after its own run. Problems found on a page are also noted in the
 * document under the page's object number.
 */
#include "pdf_document/text_extractor.h"

#include "pdf_document/page_source.h"
#include "pdf_graphics/interpreter.h"
#include "pdf_graphics/text/text_extraction_device.h"

namespace chalkor {

PdfTextExtractor::PdfTextExtractor(std::shared_ptr<PdfDocument> document)
    : document_(std::move(document)), device_(std::make_unique<PdfTextExtractionDevice>()) {
    PdfInterpreterOptions options;
    options.resolveOverprint = false;
    // Per-character offsets let runs map text positions to glyphs; search rectangles and
    // positionNear rely on them.
    options.collectCharOffsets = true;
    interpreter_ = std::make_unique<PdfInterpreter>(document_->cos(), *device_, options);
}

PdfTextExtractor::~PdfTextExtractor() = default;

PdfPageText PdfTextExtractor::run(int pageIndex, bool collectImages, bool annotations) {
    PdfPagePtr page = document_->page(pageIndex);
    // Resetting first keeps runs and images from the previous page out of this one; collectImages
    // is set only for reflow.
    device_->reset(collectImages);
    PdfPageSource source = pdfPageSource(*page);
    interpreter_->drawPage(source);
    if (annotations) interpreter_->drawAnnotations(source);
    PdfPageText text = PdfPageText::fromRuns(pageIndex, device_->runs(), device_->problems());
    if (!text.problems().empty()) {
        // The page dictionary may not be an indirect object; then the problem is noted under
        // object 0, generation 0.
        auto reference = document_->cos()->referenceTo(page->dictionary());
        for (const auto& problem : text.problems())
            document_->cos()->noteProblem(reference ? reference->number : 0,
                                          reference ? reference->generation : 0, problem);
    }
    return text;
}

PdfPageText PdfTextExtractor::extract(int pageIndex) {
    return run(pageIndex, false, false);
}

PdfPageText PdfTextExtractor::extractWithAnnotations(int pageIndex) {
    return run(pageIndex, false, true);
}

PdfReflowPage PdfTextExtractor::reflowPage(int pageIndex) {
    PdfPageText text = run(pageIndex, true, false);
    // The images are the ones the device collected during the run just above, and they are read
    // before any other call can reset it.
    return PdfTextReflower::reflow(text, device_->images());
}

}  // namespace chalkor
