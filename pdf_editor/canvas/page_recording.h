#pragma once
// Records a page (its content, and its annotations when asked) into render commands through
// the content interpreter, as a render worker does before encoding them.

#include <string>

#include "pdf_graphics/cancellation.h"
#include "pdf_graphics/render_command.h"

namespace chalkor {

class PdfDocument;
class PdfPage;

struct PdfPageRecording {
    PdfCommandList commands;
    // Problems the interpreter met (broken resources, skipped operators), for diagnostics.
    std::vector<std::string> warnings;
};

// False while this build has no content interpreter: pages then record as empty.
bool pdfCanRecordPages();

PdfPageRecording pdfRecordPage(PdfDocument& document, const PdfPage& page, bool annotations,
                               const PdfCancellationToken* cancel = nullptr);

}  // namespace chalkor
