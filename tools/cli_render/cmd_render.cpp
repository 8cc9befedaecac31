// chalkor-cli render FILE [-f N] [-l M] [-r DPI | --scale-to PX] [--no-annotations] [-o PREFIX]
//                       [-j N] [--password P] [--bundled-fonts]
// Renders pages to PNG files named like pdftoppm's (PREFIX-1.png, the number zero-padded to the
// width of the page count), through the viewer's path: interpretation into commands, their byte
// encoding and decoding, image decoding for the canvas, and the page renderer.
#include <QGuiApplication>
#include <QThreadPool>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#ifdef __linux__
#include <sys/mman.h>
#endif

#include "pdf_cos/document.h"
#include "pdf_document/document.h"
#include "pdf_document/page.h"
#include "pdf_editor/canvas/canvas_fonts.h"
#include "pdf_editor/canvas/canvas_images.h"
#include "pdf_editor/canvas/page_recording.h"
#include "pdf_editor/canvas/page_renderer.h"
#include "pdf_graphics/command_codec.h"
#include "tools/cli/cli.h"
#include "tools/cli/info.h"
#include "tools/cli/output_file.h"
#include "tools/cli/png_writer.h"
#include "tools/cli/render_command.h"

namespace chalkor::cli {

namespace {

// Render threads: more gain nothing on the machines this runs on and multiply memory.
constexpr int kMaxRenderThreads = 32;

struct RenderJob {
    Bytes bytes;
    std::string password;
    int first = 1, last = 1;
    std::optional<double> dpi;
    std::optional<int> scaleTo;
    bool annotations = true;
    std::string prefix;
    int digits = 1;
};

std::optional<long> parseNumber(const std::optional<std::string>& text, const char* option) {
    if (!text) return std::nullopt;
    char* end = nullptr;
    long v = std::strtol(text->c_str(), &end, 10);
    if (end == text->c_str() || *end != 0)
        throw std::invalid_argument(std::string(option) + " needs a whole number");
    return v;
}

// A page image whose memory the kernel may back with huge pages: a fresh page image otherwise
// costs a fault per 4 KiB, a large share of rendering one page.
QImage pageImage(QSize size) {
#ifdef __linux__
    constexpr size_t kHuge = size_t(2) << 20;
    const size_t bytes = size_t(size.width()) * size_t(size.height()) * 4;
    const size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    if (bytes >= kHuge) {
        void* memory = std::aligned_alloc(kHuge, rounded);
        if (!memory) throw std::bad_alloc();
        // Only advice (if refused, the pages stay small). The partly used last 2 MiB stay small
        // pages, so the image costs no more resident memory than otherwise.
        madvise(memory, bytes / kHuge * kHuge, MADV_HUGEPAGE);
        return QImage(
            static_cast<uchar*>(memory), size.width(), size.height(), size.width() * 4,
            QImage::Format_ARGB32_Premultiplied, [](void* m) { std::free(m); }, memory);
    }
#endif
    return QImage(size, QImage::Format_ARGB32_Premultiplied);
}

// One thread: its own document over the shared immutable bytes (the one already opened, when
// handed over); pages taken from `next`.
void renderPages(const RenderJob& job, std::atomic<int>& next, std::mutex& report,
                 std::atomic<int>& failures, std::shared_ptr<PdfDocument> document) {
    try {
        if (!document) document = PdfDocument::open(job.bytes, job.password);
    } catch (const std::exception& e) {
        std::lock_guard lock(report);
        std::fprintf(stderr, "chalkor-cli: %s\n", e.what());
        failures += job.last - job.first + 1;
        return;
    }
    // One page image and one row buffer for all pages of this thread.
    QImage image;
    std::vector<uint8_t> line;
    for (int number = next++; number <= job.last; number = next++) {
        try {
            const auto& page = *document->page(number - 1);
            PdfPageFrame geometry = PdfPageFrame::of(page);
            double scale = job.dpi ? *job.dpi / 72.0 : 150.0 / 72.0;
            if (job.scaleTo) {
                double longer = std::max(geometry.width(), geometry.height());
                scale = longer > 0 ? *job.scaleTo / longer : 1;
            }
            // Fails before any work when the image would be too large.
            QSize size = pdfPageImageSize(geometry, scale);
            if (image.size() != size) {
                image = QImage();
                image = pageImage(size);
            }
            const size_t problemsBefore = document->cos()->stats().problems.size();
            PdfPageRecording recording = pdfRecordPage(*document, page, job.annotations);
            // The commands cross as bytes, as they do from a render worker.
            PdfCommandEncodeOptions options;
            options.compactStateScopes = true;
            options.document = document->cos().get();
            options.imagePlaceholders = true;
            auto encoded = serializeCommands(recording.commands, options);
            if (!encoded) throw std::runtime_error("page commands could not be encoded");
            PdfCommandList commands = deserializeCommands(Bytes::adopt(std::move(*encoded)));
            std::vector<PdfImageRequestPtr> requests;
            collectImageRequests(commands, requests, /*distinctCells=*/true);
            PdfCanvasImageOptions imageOptions;
            imageOptions.maxImagePixelRatio = scale;
            imageOptions.imageDecodeHeadroom = 1.0;
            PdfCanvasImages images =
                decodeCanvasImages(document->cos().get(), requests, imageOptions);
            pdfRenderPageInto(image, geometry, commands, images, scale);
            // What the page could not draw (a budget that ran out, an image not decoded) is
            // said, as the peers warn; the page is still written.
            const auto& problems = document->cos()->stats().problems;
            if (problems.size() > problemsBefore) {
                std::lock_guard lock(report);
                for (size_t i = problemsBefore; i < problems.size(); ++i)
                    std::fprintf(stderr, "chalkor-cli: page %d: %s\n", number,
                                 problems[i].message.c_str());
            }
            std::string number0 = std::to_string(number);
            if (int(number0.size()) < job.digits)
                number0.insert(0, size_t(job.digits) - number0.size(), '0');
            std::string path = job.prefix + "-" + number0 + ".png";
            // The page is opaque, so premultiplied pixels are the colours.
            const int width = image.width();
            line.resize(size_t(width) * 3);
            Bytes png = encodePngRows(width, image.height(), 3, [&](int row) {
                const auto* px = reinterpret_cast<const uint32_t*>(image.constScanLine(row));
                uint8_t* out = line.data();
                int x = 0;
                if constexpr (std::endian::native == std::endian::little) {
                    // Four pixels into three words: R G B R | G B R G | B R G B.
                    for (; x + 4 <= width; x += 4, out += 12) {
                        const uint32_t p0 = px[x], p1 = px[x + 1], p2 = px[x + 2], p3 = px[x + 3];
                        const uint32_t w[3] = {
                            (p0 >> 16 & 0xFF) | (p0 & 0xFF00) | (p0 & 0xFF) << 16 |
                                (p1 >> 16 & 0xFF) << 24,
                            (p1 >> 8 & 0xFF) | (p1 & 0xFF) << 8 | (p2 >> 16 & 0xFF) << 16 |
                                (p2 >> 8 & 0xFF) << 24,
                            (p2 & 0xFF) | (p3 >> 16 & 0xFF) << 8 | (p3 >> 8 & 0xFF) << 16 |
                                (p3 & 0xFF) << 24,
                        };
                        std::memcpy(out, w, sizeof w);
                    }
                }
                for (; x < width; ++x, out += 3) {
                    const uint32_t p = px[x];
                    out[0] = uint8_t(p >> 16);
                    out[1] = uint8_t(p >> 8);
                    out[2] = uint8_t(p);
                }
                return line.data();
            });
            writeOutputFile(path, png);
        } catch (const std::exception& e) {
            std::lock_guard lock(report);
            std::fprintf(stderr, "chalkor-cli: page %d: %s\n", number, e.what());
            ++failures;
        }
    }
}

int runRender(const Args& args) {
    if (args.positional.size() != 1) return fail("render needs one FILE");
    if (args.option("-r") && args.option("--scale-to"))
        return fail("give -r or --scale-to, not both");
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "chalkor-cli";
    static char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);

    RenderJob job;
    job.bytes = readInputFile(args.positional[0]);
    job.password = args.option("--password").value_or("");
    auto document = PdfDocument::open(job.bytes, job.password);
    int count = document->pageCount();
    if (count == 0) return fail("the document has no pages");
    job.first = int(parseNumber(args.option("-f"), "-f").value_or(1));
    job.last = int(parseNumber(args.option("-l"), "-l").value_or(count));
    job.first = std::max(job.first, 1);
    job.last = std::min(job.last, count);
    if (job.first > job.last) return fail("no pages in the range");
    if (auto r = args.option("-r")) {
        char* end = nullptr;
        double dpi = std::strtod(r->c_str(), &end);
        if (end == r->c_str() || *end != 0 || !(dpi > 0) || !std::isfinite(dpi))
            return fail("-r needs a positive resolution");
        job.dpi = dpi;
    }
    if (auto s = parseNumber(args.option("--scale-to"), "--scale-to")) {
        if (*s <= 0) return fail("--scale-to needs a positive size");
        job.scaleTo = int(*s);
    }
    job.annotations = !args.has("--no-annotations");
    // The same pixels on every machine, whatever fonts it has installed.
    if (args.has("--bundled-fonts")) pdfSetPreferInstalledFaces(false);
    job.prefix =
        args.option("-o").value_or(std::filesystem::path(args.positional[0]).stem().string());
    job.digits = int(std::to_string(count).size());
    long threads = parseNumber(args.option("-j"), "-j").value_or(1);
    threads = std::clamp<long>(threads, 1, std::min(kMaxRenderThreads, job.last - job.first + 1));
    if (!pdfCanRecordPages())
        std::fprintf(stderr,
                     "chalkor-cli: no content interpreter in this build; pages are "
                     "drawn empty\n");

    std::atomic<int> next{job.first};
    std::atomic<int> failures{0};
    std::mutex report;
    // Qt's raster engine splits large fills and image conversions across its global thread pool
    // unless the caller is one of that pool's threads. Rendering on that pool keeps -j N at N
    // threads of work and saves a hand-off per large fill.
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(int(threads));
    // The first thread takes over the document opened above; the others open their own.
    for (long i = 0; i < threads; ++i)
        pool->start([&, opened = i == 0 ? std::move(document) : nullptr]() mutable {
            try {
                renderPages(job, next, report, failures, std::move(opened));
            } catch (const std::exception& e) {
                std::lock_guard lock(report);
                std::fprintf(stderr, "chalkor-cli: %s\n", e.what());
                ++failures;
            }
            // Pool threads outlive the application object: their caches go while it exists.
            pdfReleaseCanvasFontCaches();
            pdfClearCanvasImageCache();
        });
    pool->waitForDone();
    return failures > 0 ? 1 : 0;
}

const bool registered = registerCommand({"render", kRenderUsage, renderValueOptions(), runRender});

}  // namespace

}  // namespace chalkor::cli
