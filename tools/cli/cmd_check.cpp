// chalkor-cli check FILE [--password P]: loads every object and decodes every stream, then
// runs every page through the interpreter as the renderer does, drawing nothing: the fonts the
// pages use load (with their glyphs), the images they draw decode, and what is broken is listed
// with its page. Each page's work is bounded by the interpreter's operation budget.
// Exit code 0 when the file is sound, 2 when problems were found, 1 when it cannot be opened.
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <unordered_set>

#include "pdf_cos/xref.h"
#include "pdf_document/document.h"
#include "pdf_document/page.h"
#include "pdf_document/page_source.h"
#include "pdf_graphics/failure.h"
#include "pdf_graphics/fonts/pdf_font.h"
#include "pdf_graphics/image/image_decoder.h"
#include "pdf_graphics/interpreter.h"
#include "pdf_graphics/null_device.h"
#include "pdf_graphics/render_command.h"
#include "pdf_graphics/replay.h"
#include "tools/cli/info.h"

namespace chalkor::cli {

namespace {

// Images are decoded at most this many pixels on their longer side (larger ones scaled while
// decoding, as the renderer does for a page on screen): every byte of their data is still read.
constexpr int kCheckedImageSide = 2048;

// Receives what the interpreter draws and keeps only the images; tiled cells are replayed once
// so that the images of patterns are checked too.
class CheckDevice final : public PdfNullDevice, public PdfTiledCellSink {
public:
    std::function<void(const PdfImageRequestPtr&)> onImage;
    void drawImage(const PdfImageRequestPtr& request) override {
        PdfNullDevice::drawImage(request);
        if (onImage) onImage(request);
    }
    PdfTiledCellSink* tiledCellSink() override { return this; }
    void drawTiledCell(const std::shared_ptr<const PdfDrawTiledCellCommand>& command) override {
        replayCommands(*command->commands, *this);
    }
};

// Decodes one image the way the canvas does (through the engine's decoder); its problems go
// to the document's diagnostics.
void checkImage(CosDocument& doc, const PdfImageContext& context, const PdfImageRequest& request) {
    const CosStreamPtr& stream = request.stream;
    if (!stream || !stream->dictionary()) return;
    auto note = [&](const std::string& message) {
        auto id = request.reference;
        doc.noteProblem(id ? id->number : -1, id ? id->generation : 0, "image: " + message);
    };
    try {
        const CosDictionary& dict = *stream->dictionary();
        auto side = [&](const char* key, const char* abbreviation) {
            CosPtr v = dict.get(key);
            if (!v) v = dict.get(abbreviation);
            return cosIntegerValue(doc.resolve(v)).value_or(0);
        };
        int64_t width = side("Width", "W"), height = side("Height", "H");
        if (width <= 0 || height <= 0) {
            note("no usable Width and Height");
            return;
        }
        std::optional<PdfDecodedPixels> pixels;
        if (width <= kCheckedImageSide && height <= kCheckedImageSide) {
            pixels = decodePdfImagePixels(context, stream, request.luminosity);
        } else {
            double scale = double(kCheckedImageSide) / double(std::max(width, height));
            int w = std::max(1, int(std::lround(double(width) * scale)));
            int h = std::max(1, int(std::lround(double(height) * scale)));
            pixels = decodePdfImage(context, stream, w, h, request.luminosity);
        }
        // A refusal has already reported its reason through the context.
        (void)pixels;
    } catch (const std::bad_alloc&) {
        note("not decoded: out of memory");
    } catch (const std::exception& e) {
        pdfRethrowIfFatal();
        note(std::string("not decoded: ") + e.what());
    }
}

// Runs every page (content and annotation appearances) through the interpreter. Returns the
// problems of each page, "page N: ..." in page order.
std::vector<std::string> checkPages(const std::shared_ptr<CosDocument>& cos) {
    std::vector<std::string> out;
    auto pdf = PdfDocument::fromCos(cos);
    std::vector<PdfPagePtr> pages;
    const size_t beforeWalk = cos->stats().problems.size();
    try {
        pages = pdf->pages();
    } catch (const std::exception& e) {
        pdfRethrowIfFatal();
        out.push_back(std::string("pages not checked: ") + e.what());
        return out;
    }
    // What the walk of the page tree met (loops, a tree replaced by the page objects found).
    for (size_t k = beforeWalk; k < cos->stats().problems.size(); ++k) {
        const CosLoadProblem& p = cos->stats().problems[k];
        out.push_back(p.number < 0 ? p.message
                                   : "object " + std::to_string(p.number) + " " +
                                         std::to_string(p.generation) + ": " + p.message);
    }
    PdfImageContext imageContext = pdfImageContext(*cos);
    CheckDevice device;
    PdfInterpreter interpreter(cos, device, PdfInterpreterOptions{});
    std::set<CosObjectId> decoded;
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::string page = "page " + std::to_string(i + 1) + ": ";
        const size_t first = cos->stats().problems.size();
        std::vector<std::string> own;
        // Runs one part of the page; when it gives up, the reason is listed and the rest of the
        // page is still checked.
        auto attempt = [&](const char* what, auto&& body) {
            try {
                body();
                return true;
            } catch (const std::bad_alloc&) {
                own.push_back(std::string(what) + ": out of memory");
            } catch (const std::exception& e) {
                pdfRethrowIfFatal();
                own.push_back(std::string(what) + ": " + e.what());
            }
            return false;
        };
        PdfPageSource source;
        if (!attempt("page not checked", [&] { source = pdfPageSource(*pages[i]); })) {
            for (const auto& p : own) out.push_back(page + p);
            continue;
        }
        device.onImage = [&](const PdfImageRequestPtr& request) {
            // An image object drawn again (on this page or another) was checked already.
            if (request->reference && !decoded.insert(*request->reference).second) return;
            PdfImageContext context = imageContext;
            context.resources = source.resources;
            checkImage(*cos, context, *request);
        };
        // Fonts the page declares, used or not (the content below loads the used ones with
        // their glyphs).
        attempt("fonts not checked", [&] {
            CosPtr entry = source.resources ? source.resources->get("Font") : nullptr;
            if (auto fonts = cosCast<CosDictionary>(entry ? cos->resolve(entry) : nullptr))
                for (const auto& [name, value] : *fonts)
                    if (auto dict = cosCast<CosDictionary>(cos->resolve(value)))
                        PdfFontInfo::loadOrFallback(*cos, dict);
        });
        attempt("content not checked to the end", [&] { interpreter.drawPage(source); });
        attempt("annotation appearances not checked to the end",
                [&] { interpreter.drawAnnotations(source); });
        const auto& recorded = cos->stats().problems;
        for (size_t k = first; k < recorded.size(); ++k) {
            const auto& p = recorded[k];
            out.push_back(page + (p.number < 0
                                      ? p.message
                                      : "object " + std::to_string(p.number) + " " +
                                            std::to_string(p.generation) + ": " + p.message));
        }
        for (const auto& p : own) out.push_back(page + p);
    }
    return out;
}

// Image codecs that the object layer leaves to the image decoders.
std::optional<std::string> imageCodecIn(CosDocument& doc, const CosStream& stream) {
    if (!stream.dictionary()) return std::nullopt;
    CosPtr filter = doc.resolve(stream.dictionary()->get("Filter"));
    std::vector<CosPtr> names;
    if (auto array = cosCast<CosArray>(filter)) {
        for (const auto& item : *array) names.push_back(doc.resolve(item));
    } else {
        names.push_back(filter);
    }
    for (const auto& n : names) {
        auto name = cosNameValue(n);
        if (name && (*name == "DCTDecode" || *name == "DCT" || *name == "JPXDecode" ||
                     *name == "JBIG2Decode"))
            return name;
    }
    return std::nullopt;
}

int runCheck(const Args& args) {
    if (args.positional.size() != 1) return fail("usage: check FILE [--password P]");
    std::shared_ptr<CosDocument> doc;
    try {
        doc = openInputDocument(args.positional[0], args);
    } catch (const std::exception& e) {
        return fail(std::string("cannot open: ") + e.what());
    }
    std::vector<std::string> problems;
    if (doc->wasRepaired())
        problems.push_back(
            "cross-reference rebuilt by scanning the file" +
            (doc->recoveryReason().empty() ? std::string() : " (" + doc->recoveryReason() + ")"));
    try {
        doc->catalog();
    } catch (const std::exception& e) {
        problems.push_back(e.what());
    }

    std::unordered_set<int64_t> objectStreams;
    for (const auto& [number, entry] : doc->xref())
        if (entry.type == CosXrefEntryType::compressed) objectStreams.insert(entry.streamNumber);

    size_t objects = 0, streams = 0;
    int64_t highest = -1;
    // Copy: loading may add object-stream entries in a repaired document.
    std::vector<std::pair<int64_t, CosXrefEntry>> entries(doc->xref().begin(), doc->xref().end());
    for (const auto& [number, entry] : entries) {
        if (entry.type == CosXrefEntryType::free) continue;
        highest = std::max(highest, number);
        ++objects;
        int64_t generation = entry.type == CosXrefEntryType::inUse ? entry.generation : 0;
        CosPtr object = doc->getObject(number, generation);
        auto stream = cosCast<CosStream>(object);
        if (!stream || objectStreams.count(number)) continue;
        ++streams;
        try {
            doc->decodeStreamData(stream, imageCodecIn(*doc, *stream));
        } catch (const std::exception& e) {
            problems.push_back("object " + std::to_string(number) + " " +
                               std::to_string(generation) +
                               ": stream cannot be decoded: " + e.what());
        }
    }
    for (const auto& p : doc->stats().problems)
        problems.push_back(p.number < 0 ? p.message
                                        : "object " + std::to_string(p.number) + " " +
                                              std::to_string(p.generation) + ": " + p.message);
    // Problems met while loading what the pages use are recorded after this point.
    for (auto& p : checkPages(doc)) problems.push_back(std::move(p));
    if (doc->stats().problemCount > doc->stats().problems.size())
        problems.push_back(
            std::to_string(doc->stats().problemCount - doc->stats().problems.size()) +
            " more object problems not listed");
    int64_t size = doc->declaredSize();
    if (!doc->wasRepaired() && highest >= size)
        problems.push_back("trailer /Size " + std::to_string(size) +
                           " is not above the highest object number " + std::to_string(highest));

    for (const auto& p : problems) std::printf("problem: %s\n", p.c_str());
    std::printf("%zu objects, %zu streams decoded, %zu problem%s\n", objects, streams,
                problems.size(), problems.size() == 1 ? "" : "s");
    return problems.empty() ? 0 : 2;
}

const bool registered = registerCommand({
    "check",
    "check FILE [--password P]   load every object, decode every stream, load every page's "
    "fonts and images, list problems",
    {"--password"},
    runCheck,
});

}  // namespace
}  // namespace chalkor::cli
