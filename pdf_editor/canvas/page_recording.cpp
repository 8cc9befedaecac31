#include "pdf_editor/canvas/page_recording.h"

#include "pdf_document/document.h"
#include "pdf_graphics/recording_device.h"

namespace chalkor {

bool pdfCanRecordPages() {
    return false;
}

PdfPageRecording pdfRecordPage(PdfDocument&, const PdfPage&, bool, const PdfCancellationToken*) {
    PdfPageRecording recording;
    recording.warnings.push_back("no content interpreter in this build: page drawn empty");
    return recording;
}

}  // namespace chalkor
