// chalkor-cli images FILE [--json] [--extract DIR] [--password P]
// Lists every image drawn on every page, in drawing order, with the columns of a
// `pdfimages -list`, and writes the decoded images as PNG files.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>

#include "pdf_cos/filters/filters.h"
#include "pdf_document/document.h"
#include "pdf_document/page_source.h"
#include "pdf_graphics/failure.h"
#include "pdf_graphics/geometry.h"
#include "pdf_graphics/image/image_decoder.h"
#include "pdf_graphics/interpreter.h"
#include "pdf_graphics/null_device.h"
#include "pdf_graphics/render_command.h"
#include "pdf_graphics/replay.h"
#include "tools/cli/info.h"
#include "tools/cli/output_file.h"
#include "tools/cli/png_writer.h"

namespace chalkor::cli {

namespace {

// Images listed for one page: each row is kept until printed, so forms drawing forms that draw
// an image must not fill memory with rows.
constexpr int64_t kMaxListedImagesPerPage = int64_t(1) << 16;

// The page's work budget ran out: the rest of the page is not listed.
struct WalkBudgetExceeded : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Listed {
    int page = 0;
    int number = 0;
    std::string type;  // image, stencil, smask, mask
    int64_t width = 0, height = 0;
    std::string color;
    int components = 0;
    int bits = 0;
    std::string encoding;
    bool interpolate = false;
    std::optional<CosObjectId> reference;  // none for inline images
    double xppi = 0, yppi = 0;
    int64_t size = 0;
    double ratio = -1;
    CosStreamPtr stream;  // the image (for masks: the image that owns them)
    CosDictPtr resources;
};

// Receives the images the interpreter draws; everything else is dropped. A tiled cell's images
// are listed once per page however often its pattern fills there (a pattern filled 26 times
// holds its images once), where a replay per fill listed them once per fill.
class ImageSink final : public PdfNullDevice, public PdfTiledCellSink {
public:
    std::function<void(const PdfImageRequestPtr&)> onImage;
    // Cells already listed on this page, by the identity of their command list and of the
    // pattern's images (a cell recorded again for each fill lists the same streams).
    void startPage() {
        listedCells_.clear();
        cellImages_.clear();
        depth_ = 0;
    }
    void drawImage(const PdfImageRequestPtr& request) override {
        PdfNullDevice::drawImage(request);
        onImage(request);
    }
    // Soft-mask groups are not listed.
    void endSoftMasked(const PdfRect&, const PdfDrawMaskFn&, bool, double, double,
                       double) override {}
    PdfTiledCellSink* tiledCellSink() override { return this; }
    void drawTiledCell(const std::shared_ptr<const PdfDrawTiledCellCommand>& command) override {
        if (!command->commands || !listedCells_.insert(command->commands.get()).second) return;
        ++depth_;
        struct Leave {
            int& depth;
            ~Leave() { --depth; }
        } leave{depth_};
        replayCommands(*command->commands, *this);
    }
    // Inside a cell, an image stream listed from a cell of this page before is not listed again.
    bool firstInCells(const PdfImageRequestPtr& request) {
        if (depth_ == 0 || !request->stream) return true;
        return cellImages_.insert(request->stream.get()).second;
    }

private:
    std::set<const void*> listedCells_;
    std::set<const void*> cellImages_;
    int depth_ = 0;
};

class ImageLister {
public:
    ImageLister(CosDocument& cos, PdfImageContext context) : cos_(cos), ctx_(std::move(context)) {}

    std::vector<Listed> list(PdfDocument& doc) {
        const auto& pages = doc.pages();
        ImageSink sink;
        PdfInterpreterOptions options;
        options.scanImagesOnly = true;
        // pdfimages lists what a file holds, hidden optional content included.
        options.ignoreOptionalContent = true;
        options.resolveOverprint = false;
        PdfInterpreter interpreter(doc.cos(), sink, options);
        for (size_t i = 0; i < pages.size(); ++i) {
            page_ = int(i) + 1;
            PdfPageSource source;
            try {
                source = pdfPageSource(*pages[i]);
            } catch (const std::exception& e) {
                pdfRethrowIfFatal();
                problem(std::string("page not listed: ") + e.what());
                continue;
            }
            sink.startPage();
            sink.onImage = [&](const PdfImageRequestPtr& r) {
                if (!sink.firstInCells(r)) return;
                add(r->stream, r->reference, source.resources, r->transform, r->inlineImage);
            };
            listedOnPage_ = 0;
            try {
                interpreter.drawPage(source);
            } catch (const std::exception& e) {
                // A page the interpreter gives up on lists what it drew so far.
                pdfRethrowIfFatal();
                problem(std::string("content not listed to the end: ") + e.what());
            }
            try {
                interpreter.drawAnnotations(source);
            } catch (const std::exception& e) {
                pdfRethrowIfFatal();
                problem(std::string("annotation appearances not listed: ") + e.what());
            }
        }
        return std::move(out_);
    }

    // What was left out, one line each ("page 3: ...").
    const std::vector<std::string>& problems() const { return problems_; }

private:
    void problem(const std::string& text) {
        problems_.push_back("page " + std::to_string(page_) + ": " + text);
    }

    CosPtr deref(const CosPtr& o) { return ctx_.access.deref(o); }

    static std::string encodingOf(const std::vector<std::string>& filters) {
        if (filters.empty()) return "image";
        const std::string& f = filters.back();
        if (f == "DCTDecode" || f == "DCT") return "jpeg";
        if (f == "JPXDecode") return "jpx";
        if (f == "JBIG2Decode") return "jbig2";
        if (f == "CCITTFaxDecode" || f == "CCF") return "ccitt";
        return "image";
    }

    void fill(Listed& e, const CosStreamPtr& s, const PdfMatrix& ctm, bool inlineImage) {
        auto d = s->dictionary();
        e.width = cosIntegerValue(deref(d->get("Width"))).value_or(0);
        e.height = cosIntegerValue(deref(d->get("Height"))).value_or(0);
        e.encoding = encodingOf(pdfImageFilters(ctx_, *d));
        auto interp = cosCast<CosBoolean>(deref(d->get("Interpolate")));
        e.interpolate = interp && interp->value();
        const double sw = std::hypot(ctm.a(), ctm.b()), sh = std::hypot(ctm.c(), ctm.d());
        e.xppi = sw > 0 ? std::fabs(double(e.width) * 72.0 / sw) : 0;
        e.yppi = sh > 0 ? std::fabs(double(e.height) * 72.0 / sh) : 0;
        e.size = inlineImage ? 0 : int64_t(s->data().size());
        // Sizes come from the file: in floating point, a product cannot overflow.
        const double raw =
            double(e.width) * double(e.height) * double(e.components) * double(e.bits) / 8;
        e.ratio = raw >= 1 ? 100.0 * double(e.size) / raw : -1;
    }

    void add(const CosStreamPtr& stream, std::optional<CosObjectId> reference,
             const CosDictPtr& resources, const PdfMatrix& ctm, bool inlineImage) {
        auto d = stream->dictionary();
        if (++listedOnPage_ > kMaxListedImagesPerPage)
            throw WalkBudgetExceeded("more than " + std::to_string(kMaxListedImagesPerPage) +
                                     " images drawn");
        Listed e;
        e.page = page_;
        e.number = next_++;
        e.reference = reference;
        e.stream = stream;
        e.resources = resources;
        auto imageMask = cosCast<CosBoolean>(deref(d->get("ImageMask")));
        if (imageMask && imageMask->value()) {
            e.type = "stencil";
            e.color = "-";
            e.components = 1;
            e.bits = 1;
        } else {
            e.type = "image";
            PdfImageContext ctx = ctx_;
            ctx.resources = resources;
            CosPtr cs = d->get("ColorSpace");
            auto model = pdfImageColorModel(ctx, cs ? cs : cosName("DeviceGray"));
            std::string kind = model ? model->kind : "-";
            if (kind == "calrgb") kind = "rgb";
            if (kind == "calgray") kind = "gray";
            e.color = kind;
            e.components = model ? model->channels : 0;
            e.bits = int(cosIntegerValue(deref(d->get("BitsPerComponent"))).value_or(0));
            // A JPEG 2000 image without /ColorSpace takes the colour of its own data.
            if (encodingOf(pdfImageFilters(ctx_, *d)) == "jpx" && !cs) {
                e.color = "-";
                e.components = 0;
            }
        }
        fill(e, stream, ctm, inlineImage);
        out_.push_back(e);
        if (e.type != "image") return;
        for (const char* key : {"SMask", "Mask"}) {
            auto mask = cosCast<CosStream>(deref(d->get(key)));
            if (!mask || !mask->dictionary()) continue;
            Listed m;
            m.page = page_;
            m.number = next_++;
            m.reference = reference;
            m.stream = stream;
            m.resources = resources;
            m.type = key == std::string("SMask") ? "smask" : "mask";
            m.color = m.type == "smask" ? "gray" : "-";
            m.components = 1;
            m.bits = int(cosIntegerValue(deref(mask->dictionary()->get("BitsPerComponent")))
                             .value_or(m.type == "mask" ? 1 : 8));
            fill(m, mask, ctm, inlineImage);
            out_.push_back(m);
        }
    }

    CosDocument& cos_;
    PdfImageContext ctx_;
    int page_ = 0;
    int next_ = 0;
    int64_t listedOnPage_ = 0;
    std::vector<std::string> problems_;
    std::vector<Listed> out_;
};

std::string sizeText(int64_t size) {
    char buf[32];
    if (size <= 9999) {
        std::snprintf(buf, sizeof buf, "%4lldB", static_cast<long long>(size));
        return buf;
    }
    double d = double(size) / 1024.0;
    const char* unit = "K";
    if (d > 9999) {
        d /= 1024.0;
        unit = "M";
    }
    std::snprintf(buf, sizeof buf, d < 99.95 ? "%4.1f%s" : "%4.0f%s", d, unit);
    return buf;
}

std::string ratioText(double ratio) {
    char buf[32];
    if (ratio < 0) return "  -";
    std::snprintf(buf, sizeof buf, ratio > 9.9 ? "%3.0f%%" : "%3.1f%%", ratio);
    return buf;
}

std::string ppiText(double ppi) {
    char buf[32];
    std::snprintf(buf, sizeof buf, ppi < 1.0 ? "%5.3f" : "%5.0f", ppi);
    return buf;
}

// Writes one listed entry as a PNG; false when it cannot be decoded.
bool extract(const PdfImageContext& base, const Listed& e, const std::string& dir) {
    PdfImageContext ctx = base;
    ctx.resources = e.resources;
    // A codec's reason for refusing the data is shown with the image's number.
    ctx.reportProblem = [&base, &e](const CosStreamPtr& stream, const std::string& message) {
        std::fprintf(stderr, "chalkor-cli: image %d: %s\n", e.number, message.c_str());
        base.report(stream, message);
    };
    char name[32];
    std::snprintf(name, sizeof name, "img-%03d.png", e.number);
    const std::string path = (std::filesystem::path(dir) / name).string();
    if (e.type == "smask" || e.type == "mask") {
        auto mask = e.type == "smask" ? pdfImageSoftMask(ctx, *e.stream->dictionary())
                                      : pdfImageStencilMask(ctx, *e.stream->dictionary());
        if (!mask) return false;
        writeOutputFile(path, encodePng(mask->width, mask->height, 1, mask->values));
        return true;
    }
    auto pixels = decodePdfImagePixels(ctx, e.stream);
    if (!pixels) return false;
    // PNG alpha is straight: undo the premultiplication; opaque images are written as RGB.
    bool opaque = true;
    std::vector<uint8_t>& px = pixels->bytes;
    for (size_t i = 0; i < px.size(); i += 4) {
        unsigned a = px[i + 3];
        if (a == 255) continue;
        opaque = false;
        for (int c = 0; c < 3; ++c)
            px[i + size_t(c)] =
                a ? uint8_t(std::min(255u, (px[i + size_t(c)] * 255u + a / 2) / a)) : 0;
        if (e.type == "stencil") px[i] = px[i + 1] = px[i + 2] = 0;
    }
    if (e.type == "stencil")
        for (size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 1] = px[i + 2] = 0;
    if (opaque) {
        std::vector<uint8_t> rgb;
        rgb.reserve(px.size() / 4 * 3);
        for (size_t i = 0; i < px.size(); i += 4)
            rgb.insert(rgb.end(), {px[i], px[i + 1], px[i + 2]});
        writeOutputFile(path, encodePng(pixels->width, pixels->height, 3, rgb));
    } else {
        writeOutputFile(path, encodePng(pixels->width, pixels->height, 4, px));
    }
    return true;
}

int runImages(const Args& args) {
    if (args.positional.size() != 1)
        return fail("usage: images FILE [--json] [--extract DIR] [--password P]");
    std::shared_ptr<PdfDocument> doc;
    try {
        doc = PdfDocument::fromCos(openInputDocument(args.positional[0], args));
    } catch (const std::exception& e) {
        return fail(std::string("cannot open: ") + e.what());
    }
    PdfImageContext ctx = pdfImageContext(*doc->cos());
    std::vector<Listed> images;
    std::vector<std::string> problems;
    const size_t listStart = doc->cos()->stats().problems.size();
    try {
        ImageLister lister(*doc->cos(), ctx);
        images = lister.list(*doc);
        problems = lister.problems();
        // What the interpreter skipped or gave up on while walking the pages.
        const auto& walked = doc->cos()->stats().problems;
        for (size_t k = listStart; k < walked.size(); ++k) problems.push_back(walked[k].message);
    } catch (const std::bad_alloc&) {
        return fail("cannot list the pages: out of memory");
    } catch (const std::exception& e) {
        return fail(std::string("cannot list the pages: ") + e.what());
    }
    const size_t knownProblems = doc->cos()->stats().problems.size();
    auto extractDir = args.option("--extract");
    int failed = 0;
    if (extractDir) {
        std::error_code ec;
        std::filesystem::create_directories(*extractDir, ec);
        for (const auto& e : images) {
            // Why an image does not decode goes to the document and, here, to the user.
            std::vector<std::string> reasons;
            PdfImageContext imageCtx = ctx;
            imageCtx.reportProblem = [&](const CosStreamPtr& stream, const std::string& message) {
                if (ctx.reportProblem) ctx.reportProblem(stream, message);
                reasons.push_back(message);
            };
            try {
                if (!extract(imageCtx, e, *extractDir)) {
                    ++failed;
                    for (const auto& r : reasons)
                        std::fprintf(stderr, "chalkor-cli: image %d: %s\n", e.number, r.c_str());
                }
            } catch (const std::bad_alloc&) {
                std::fprintf(stderr, "chalkor-cli: image %d: out of memory\n", e.number);
                ++failed;
            } catch (const std::exception& ex) {
                pdfRethrowIfFatal();
                std::fprintf(stderr, "chalkor-cli: image %d: %s\n", e.number, ex.what());
                ++failed;
            }
        }
    }
    if (args.has("--json")) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& e : images) {
            nlohmann::json j = {
                {"page", e.page},          {"num", e.number},    {"type", e.type},
                {"width", e.width},        {"height", e.height}, {"color", e.color},
                {"comp", e.components},    {"bpc", e.bits},      {"enc", e.encoding},
                {"interp", e.interpolate}, {"xppi", e.xppi},     {"yppi", e.yppi},
                {"size", e.size}};
            j["object"] =
                e.reference ? nlohmann::json(e.reference->number) : nlohmann::json(nullptr);
            j["generation"] =
                e.reference ? nlohmann::json(e.reference->generation) : nlohmann::json(nullptr);
            j["ratio"] = e.ratio >= 0 ? nlohmann::json(e.ratio) : nlohmann::json(nullptr);
            list.push_back(std::move(j));
        }
        std::printf("%s\n", list.dump(2).c_str());
    } else {
        std::printf(
            "page   num  type   width height color comp bpc  enc interp  object ID x-ppi y-ppi "
            "size ratio\n");
        std::printf(
            "--------------------------------------------------------------------------------------"
            "------\n");
        for (const auto& e : images) {
            std::string object = e.reference ? [&] {
                char b[32];
                std::snprintf(b, sizeof b, "%7lld %2lld", static_cast<long long>(e.reference->number),
                              static_cast<long long>(e.reference->generation));
                return std::string(b);
            }()
                                             : std::string("[inline]  ");
            std::printf("%4d %5d %-7s %5lld %5lld  %-5s%4d %3d  %-5s  %-3s  %s %s %s %s %s\n",
                        e.page, e.number, e.type.c_str(), static_cast<long long>(e.width),
                        static_cast<long long>(e.height), e.color.c_str(), e.components, e.bits,
                        e.encoding.c_str(), e.interpolate ? "yes" : "no", object.c_str(),
                        ppiText(e.xppi).c_str(), ppiText(e.yppi).c_str(), sizeText(e.size).c_str(),
                        ratioText(e.ratio).c_str());
        }
    }
    // Reasons the image decoders gave while extracting.
    const auto& recorded = doc->cos()->stats().problems;
    for (size_t k = knownProblems; k < recorded.size(); ++k)
        if (recorded[k].number < 0) problems.push_back(recorded[k].message);
    for (const auto& p : problems) std::fprintf(stderr, "chalkor-cli: problem: %s\n", p.c_str());
    if (failed) std::fprintf(stderr, "chalkor-cli: %d image(s) could not be decoded\n", failed);
    // A listing that left something out, or images not written, is not a success.
    return failed || !problems.empty() ? 2 : 0;
}

const bool registered = registerCommand({
    "images",
    "images FILE [--json] [--extract DIR] [--password P]   list images like pdfimages -list; "
    "write them as PNG",
    {"--password", "--extract"},
    runImages,
});

}  // namespace

}  // namespace chalkor::cli
