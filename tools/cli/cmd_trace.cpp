// chalkor-cli trace FILE [-f N] [-l M] [--glyphs] [--no-annotations] [--password P]
// Every device call of the pages as indented text: paths with their segments, clips, fills,
// strokes, text runs (with --glyphs, one line per glyph), images with their matrices, groups and
// masks. The page's annotations follow its content.
#include <cstdio>
#include <exception>
#include <string>

#include "pdf_document/document.h"
#include "pdf_document/page_source.h"
#include "pdf_graphics/interpreter.h"
#include "pdf_graphics/trace_device.h"
#include "tools/cli/info.h"

namespace chalkor::cli {

namespace {

// Returns nullopt when the option is absent or std::stoi throws, so the caller's default applies.
// stoi reads a leading number, so "3x" gives 3.
std::optional<int> pageNumber(const Args& args, const std::string& name) {
    auto value = args.option(name);
    if (!value) return std::nullopt;
    try {
        return std::stoi(*value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

int runTrace(const Args& args) {
    if (args.positional.size() != 1)
        return fail("usage: trace FILE [-f N] [-l M] [--glyphs] [--no-annotations] [--password P]");
    std::shared_ptr<PdfDocument> doc;
    int count = 0;
    try {
        doc = PdfDocument::fromCos(openInputDocument(args.positional[0], args));
        count = doc->pageCount();
    } catch (const std::exception& e) {
        return fail(std::string("cannot open: ") + e.what());
    }
    // Page numbers are 1-based and clamped to 1..count; for example, -f 0 -l 99 on 5 pages traces
    // pages 1 to 5. A first past last traces nothing.
    const int first = std::max(1, pageNumber(args, "-f").value_or(1));
    const int last = std::min(count, pageNumber(args, "-l").value_or(count));
    PdfTraceDevice::Options options;
    options.glyphs = args.has("--glyphs");
    int failed = 0;
    for (int number = first; number <= last; ++number) {
        // A new device for each page, so its text holds only that page's calls.
        PdfTraceDevice device(options);
        std::string error;
        try {
            auto page = doc->page(number - 1);
            PdfPageSource source = pdfPageSource(*page);
            PdfInterpreter interpreter(doc->cos(), device);
            interpreter.drawPage(source);
            // Annotations are drawn after the page content, only when the page has some and
            // --no-annotations is absent.
            if (!args.has("--no-annotations") && !source.annotations.empty())
                interpreter.drawAnnotations(source);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // The trace is printed even after an error, showing the calls made up to the failure.
        std::printf("page %d\n%s", number, device.text().c_str());
        if (!error.empty()) {
            std::printf("error %s\n", error.c_str());
            ++failed;
        }
    }
    // Problems the object layer recorded while reading are listed after all pages. They do not
    // affect the exit code.
    for (const auto& problem : doc->cos()->stats().problems)
        std::fprintf(stderr, "chalkor-cli: object %lld %lld: %s\n",
                     static_cast<long long>(problem.number),
                     static_cast<long long>(problem.generation), problem.message.c_str());
    return failed ? 1 : 0;
}

const bool registered = registerCommand({
    "trace",
    "trace FILE [-f N] [-l M] [--glyphs] [--no-annotations] [--password P]   every device call "
    "of the pages as indented text",
    {"--password", "-f", "-l"},
    runTrace,
});

}  // namespace

}  // namespace chalkor::cli
