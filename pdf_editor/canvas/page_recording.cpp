/*
 * Records one page into render commands: an interpreter over the document's objects, honouring the
 * caller's cancellation token, draws the page content and optionally its annotations into a
 * recording device.
 */
#include "pdf_editor/canvas/page_recording.h"

#include "pdf_document/document.h"
#include "pdf_document/page_source.h"
#include "pdf_graphics/interpreter.h"
#include "pdf_graphics/recording_device.h"

namespace chalkor {

bool pdfCanRecordPages() {
    return true;
}

PdfPageRecording pdfRecordPage(PdfDocument& document, const PdfPage& page, bool annotations,
                               const PdfCancellationToken* cancel) {
    PdfPageRecording recording;
    RecordingPdfDevice device;
    PdfInterpreterOptions options;
    options.cancellation = cancel;
    PdfInterpreter interpreter(document.cos(), device, options);
    PdfPageSource source = pdfPageSource(page);
    interpreter.drawPage(source);
    // Annotations are drawn after the content, so their commands follow the page's in the list.
    if (annotations) interpreter.drawAnnotations(source);
    recording.commands = device.takeCommands();
    return recording;
}

}  // namespace chalkor
