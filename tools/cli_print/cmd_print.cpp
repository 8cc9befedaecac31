// chalkor-cli print FILE -o OUT.pdf [-r DPI] [-f N] [-l M] [--password P]
// Writes the print snapshot of a document: an image-only PDF with one page per page of FILE,
// each the page rendered with its annotations over white (as `render` draws it) at DPI
// (200 by default), embedded as a baseline JPEG on a page of the original's size.
#include <QGuiApplication>
#include <cmath>
#include <cstdlib>

#include "pdf_document/document.h"
#include "pdf_editor/canvas/canvas_fonts.h"
#include "pdf_editor/canvas/canvas_images.h"
#include "pdf_editor/printing/print_raster.h"
#include "tools/cli/cli.h"
#include "tools/cli/info.h"
#include "tools/cli/output_file.h"
#include "tools/cli/render_command.h"

namespace chalkor::cli {

namespace {

std::optional<long> wholeNumber(const std::optional<std::string>& text, const char* option) {
    if (!text) return std::nullopt;
    char* end = nullptr;
    long v = std::strtol(text->c_str(), &end, 10);
    if (end == text->c_str() || *end != 0)
        throw std::invalid_argument(std::string(option) + " needs a whole number");
    return v;
}

int runPrint(const Args& args) {
    if (args.positional.size() != 1) return fail("print needs one FILE");
    auto out = args.option("-o");
    if (!out) return fail("print needs -o OUT.pdf");
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "chalkor-cli";
    static char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);

    Bytes bytes = readInputFile(args.positional[0]);
    auto document = PdfDocument::open(bytes, args.option("--password").value_or(""));
    const long count = long(document->pages().size());
    if (count == 0) return fail("This document has no pages to print.");
    PdfPrintRasterRequest request;
    if (auto r = args.option("-r")) {
        char* end = nullptr;
        double dpi = std::strtod(r->c_str(), &end);
        if (end == r->c_str() || *end != 0 || !(dpi > 0) || !std::isfinite(dpi))
            return fail("-r needs a positive resolution");
        request.dpi = dpi;
    }
    const long first = std::max(1L, wholeNumber(args.option("-f"), "-f").value_or(1));
    const long last = std::min(count, wholeNumber(args.option("-l"), "-l").value_or(count));
    if (first > last) return fail("no pages in the range");
    request.first = int(first - 1);
    request.last = int(last - 1);
    Bytes pdf = rasterizePdfForPrinting(*document, request);
    writeOutputFile(*out, pdf);
    document.reset();
    pdfReleaseCanvasFontCaches();
    pdfClearCanvasImageCache();
    return 0;
}

const bool registered = registerCommand({"print", kPrintUsage, printValueOptions(), runPrint});

}  // namespace

}  // namespace chalkor::cli
