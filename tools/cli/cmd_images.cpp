// chalkor-cli images FILE [--json] [--extract DIR] [--password P]
// Lists every image drawn on every page, in drawing order, with the columns of a
// `pdfimages -list`, and writes the decoded images as PNG files.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <unordered_set>

#include "pdf_cos/filters/filters.h"
#include "pdf_cos/lexer.h"
#include "pdf_cos/limits.h"
#include "pdf_cos/parser.h"
#include "pdf_document/document.h"
#include "pdf_graphics/geometry.h"
#include "pdf_graphics/image/image_decoder.h"
#include "tools/cli/info.h"
#include "tools/cli/output_file.h"
#include "tools/cli/png_writer.h"

namespace chalkor::cli {

namespace {

// Forms inside forms: real files nest a few levels; the cap keeps a hostile file finite.
constexpr int kMaxFormDepth = 32;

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

class ImageLister {
public:
    ImageLister(CosDocument& cos, PdfImageContext context) : cos_(cos), ctx_(std::move(context)) {}

    std::vector<Listed> list(PdfDocument& doc) {
        const auto& pages = doc.pages();
        for (size_t i = 0; i < pages.size(); ++i) {
            page_ = int(i) + 1;
            const auto& page = pages[i];
            try {
                walk(page->contentBytes(), page->resources(), PdfMatrix(), 0);
            } catch (const std::exception&) {
                // A broken content stream ends that page's listing, as it ends its drawing.
            }
            for (const auto& annot : page->annotationDictionaries()) {
                try {
                    annotation(annot, page->resources());
                } catch (const std::exception&) {
                }
            }
        }
        return std::move(out_);
    }

private:
    CosPtr deref(const CosPtr& o) { return ctx_.access.deref(o); }

    void annotation(const CosDictPtr& annot, const CosDictPtr& pageResources) {
        auto flags = cosIntegerValue(deref(annot->get("F")));
        if (flags && (*flags & (2 | 32))) return;  // hidden, or not for the screen
        auto ap = cosCast<CosDictionary>(deref(annot->get("AP")));
        if (!ap) return;
        CosPtr normal = deref(ap->get("N"));
        auto form = cosCast<CosStream>(normal);
        if (!form) {
            auto states = cosCast<CosDictionary>(normal);
            auto state = cosNameValue(deref(annot->get("AS")));
            if (!states || !state) return;
            form = cosCast<CosStream>(deref(states->get(*state)));
        }
        if (!form || !form->dictionary()) return;
        auto rect = PdfPage::rectFromArray(cos_, annot->get("Rect"));
        auto bbox = PdfPage::rectFromArray(cos_, form->dictionary()->get("BBox"));
        if (!rect || !bbox) return;
        PdfMatrix m = matrixOf(form->dictionary()->get("Matrix"));
        // The form's box, transformed by its matrix, is fitted onto the annotation rectangle.
        double xs[4], ys[4];
        const double cx[4] = {bbox->left(), bbox->right(), bbox->right(), bbox->left()};
        const double cy[4] = {bbox->bottom(), bbox->bottom(), bbox->top(), bbox->top()};
        for (int k = 0; k < 4; ++k) {
            auto p = m.apply(cx[k], cy[k]);
            xs[k] = p.x;
            ys[k] = p.y;
        }
        double x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
        double y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
        if (x1 - x0 <= 0 || y1 - y0 <= 0) return;
        double sx = (rect->right() - rect->left()) / (x1 - x0);
        double sy = (rect->top() - rect->bottom()) / (y1 - y0);
        PdfMatrix fit(sx, 0, 0, sy, rect->left() - x0 * sx, rect->bottom() - y0 * sy);
        drawForm(form, pageResources, fit, 0, /*formMatrixApplied=*/false);
    }

    PdfMatrix matrixOf(const CosPtr& object) {
        auto a = cosCast<CosArray>(deref(object));
        if (!a || a->size() < 6) return PdfMatrix();
        double v[6];
        for (int i = 0; i < 6; ++i) {
            auto n = cosNumberValue(deref(a->at(size_t(i))));
            if (!n) return PdfMatrix();
            v[i] = *n;
        }
        return PdfMatrix(v[0], v[1], v[2], v[3], v[4], v[5]);
    }

    void drawForm(const CosStreamPtr& form, const CosDictPtr& parentResources, const PdfMatrix& ctm,
                  int depth, bool formMatrixApplied = false) {
        if (depth >= kMaxFormDepth || visiting_.count(form.get())) return;
        auto dict = form->dictionary();
        auto resources = cosCast<CosDictionary>(deref(dict->get("Resources")));
        PdfMatrix m = matrixOf(dict->get("Matrix"));
        visiting_.insert(form.get());
        try {
            walk(cos_.decodeStreamData(form), resources ? resources : parentResources,
                 formMatrixApplied ? ctm : m.concat(ctm), depth + 1);
        } catch (const std::exception&) {
        }
        visiting_.erase(form.get());
    }

    void walk(const Bytes& content, const CosDictPtr& resources, PdfMatrix ctm, int depth) {
        chain_.push_back(resources);
        struct Pop {
            std::vector<CosDictPtr>& chain;
            ~Pop() { chain.pop_back(); }
        } pop{chain_};
        CosLexer lexer(content);
        std::vector<PdfMatrix> stack;
        std::vector<double> numbers;
        std::optional<std::string> lastName;
        int nesting = 0;
        CosTokenBuffer token;
        for (;;) {
            lexer.nextToken(token);
            switch (token.type()) {
                case CosTokenType::eof:
                    return;
                case CosTokenType::integer:
                case CosTokenType::real:
                    if (!nesting) numbers.push_back(token.realValue());
                    continue;
                case CosTokenType::name:
                    if (!nesting) lastName = std::string(token.text());
                    continue;
                case CosTokenType::arrayOpen:
                case CosTokenType::dictOpen:
                    ++nesting;
                    continue;
                case CosTokenType::arrayClose:
                case CosTokenType::dictClose:
                    if (nesting) --nesting;
                    continue;
                case CosTokenType::string:
                case CosTokenType::hexString:
                    continue;
                case CosTokenType::keyword:
                    break;
            }
            const std::string_view op = token.text();
            if (op == "q") {
                if (stack.size() < 4096) stack.push_back(ctm);
            } else if (op == "Q") {
                if (!stack.empty()) {
                    ctm = stack.back();
                    stack.pop_back();
                }
            } else if (op == "cm" && numbers.size() >= 6) {
                const double* n = numbers.data() + numbers.size() - 6;
                ctm = PdfMatrix(n[0], n[1], n[2], n[3], n[4], n[5]).concat(ctm);
            } else if (op == "Do" && lastName) {
                xobject(*lastName, resources, ctm, depth);
            } else if (op == "BI") {
                inlineImage(lexer, resources, ctm);
            }
            numbers.clear();
            lastName.reset();
            nesting = 0;
        }
    }

    void xobject(const std::string& name, const CosDictPtr& resources, const PdfMatrix& ctm, int depth) {
        // Names missing from a form's resources are looked up in the resources around it.
        CosStreamPtr stream;
        for (auto it = chain_.rbegin(); it != chain_.rend() && !stream; ++it) {
            if (!*it) continue;
            auto xobjects = cosCast<CosDictionary>(deref((*it)->get("XObject")));
            if (xobjects) stream = cosCast<CosStream>(deref(xobjects->get(name)));
        }
        if (!stream || !stream->dictionary()) return;
        auto subtype = cosNameValue(deref(stream->dictionary()->get("Subtype")));
        if (subtype == "Image") {
            add(stream, cos_.referenceTo(stream), resources, ctm, false);
        } else if (subtype == "Form") {
            drawForm(stream, resources, ctm, depth);
        }
    }

    void inlineImage(CosLexer& lexer, const CosDictPtr& resources, const PdfMatrix& ctm) {
        static const std::pair<const char*, const char*> kKeys[] = {
            {"W", "Width"}, {"H", "Height"}, {"BPC", "BitsPerComponent"}, {"CS", "ColorSpace"},
            {"F", "Filter"}, {"DP", "DecodeParms"}, {"IM", "ImageMask"}, {"I", "Interpolate"},
            {"D", "Decode"}, {"L", "Length"}};
        auto dict = CosDictionary::make();
        const Bytes& bytes = lexer.bytes();
        for (;;) {
            CosParser parser(bytes, lexer.offset);
            const CosToken& key = parser.peekToken();
            if (key.isKeyword("ID")) {
                parser.nextToken();
                lexer.offset = parser.position();
                break;
            }
            if (!key.is(CosTokenType::name)) return;  // malformed: skip the image
            std::string name(key.text());
            parser.nextToken();
            CosPtr value = parser.parseObject();
            lexer.offset = parser.position();
            for (const auto& [shortName, longName] : kKeys)
                if (name == shortName) name = longName;
            dict->set(name, value);
        }
        // One whitespace byte follows ID; the data runs to whitespace, "EI", whitespace.
        size_t start = size_t(lexer.offset);
        if (start < bytes.size() && CosLexer::isWhitespace(bytes[start])) ++start;
        size_t end = start;
        for (; end + 2 <= bytes.size(); ++end) {
            if (bytes[end] == 'E' && bytes[end + 1] == 'I' &&
                (end == start || CosLexer::isWhitespace(bytes[end - 1])) &&
                (end + 2 == bytes.size() || CosLexer::isWhitespace(bytes[end + 2]) ||
                 CosLexer::isDelimiter(bytes[end + 2])))
                break;
        }
        if (end + 2 > bytes.size()) end = bytes.size();
        size_t dataEnd = end;
        if (dataEnd > start && CosLexer::isWhitespace(bytes[dataEnd - 1])) --dataEnd;
        lexer.offset = int64_t(std::min(end + 2, bytes.size()));
        auto stream = CosStream::make(dict, bytes.slice(start, dataEnd - start));
        add(stream, std::nullopt, resources, ctm, true);
    }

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
        const int64_t raw = e.width * e.height * e.components * e.bits / 8;
        e.ratio = raw > 0 ? 100.0 * double(e.size) / double(raw) : -1;
    }

    void add(const CosStreamPtr& stream, std::optional<CosObjectId> reference,
             const CosDictPtr& resources, const PdfMatrix& ctm, bool inlineImage) {
        auto d = stream->dictionary();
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
    std::vector<Listed> out_;
    std::unordered_set<const CosObject*> visiting_;
    std::vector<CosDictPtr> chain_;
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
        for (int c = 0; c < 3; ++c) px[i + size_t(c)] = a ? uint8_t(std::min(255u, (px[i + size_t(c)] * 255u + a / 2) / a)) : 0;
        if (e.type == "stencil") px[i] = px[i + 1] = px[i + 2] = 0;
    }
    if (e.type == "stencil")
        for (size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 1] = px[i + 2] = 0;
    if (opaque) {
        std::vector<uint8_t> rgb;
        rgb.reserve(px.size() / 4 * 3);
        for (size_t i = 0; i < px.size(); i += 4) rgb.insert(rgb.end(), {px[i], px[i + 1], px[i + 2]});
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
    try {
        images = ImageLister(*doc->cos(), ctx).list(*doc);
    } catch (const std::exception& e) {
        return fail(std::string("cannot list the pages: ") + e.what());
    }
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
            } catch (const std::exception& ex) {
                std::fprintf(stderr, "chalkor-cli: image %d: %s\n", e.number, ex.what());
                ++failed;
            }
        }
    }
    if (args.has("--json")) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& e : images) {
            nlohmann::json j = {{"page", e.page},         {"num", e.number},
                                {"type", e.type},         {"width", e.width},
                                {"height", e.height},     {"color", e.color},
                                {"comp", e.components},   {"bpc", e.bits},
                                {"enc", e.encoding},      {"interp", e.interpolate},
                                {"xppi", e.xppi},         {"yppi", e.yppi},
                                {"size", e.size}};
            j["object"] = e.reference ? nlohmann::json(e.reference->number) : nlohmann::json(nullptr);
            j["generation"] = e.reference ? nlohmann::json(e.reference->generation) : nlohmann::json(nullptr);
            j["ratio"] = e.ratio >= 0 ? nlohmann::json(e.ratio) : nlohmann::json(nullptr);
            list.push_back(std::move(j));
        }
        std::printf("%s\n", list.dump(2).c_str());
    } else {
        std::printf("page   num  type   width height color comp bpc  enc interp  object ID x-ppi y-ppi size ratio\n");
        std::printf("--------------------------------------------------------------------------------------------\n");
        for (const auto& e : images) {
            std::string object = e.reference ? [&] {
                char b[32];
                std::snprintf(b, sizeof b, "%7lld %2lld", static_cast<long long>(e.reference->number),
                              static_cast<long long>(e.reference->generation));
                return std::string(b);
            }()
                                             : std::string("[inline]  ");
            std::printf("%4d %5d %-7s %5lld %5lld  %-5s%4d %3d  %-5s  %-3s  %s %s %s %s %s\n", e.page,
                        e.number, e.type.c_str(), static_cast<long long>(e.width),
                        static_cast<long long>(e.height), e.color.c_str(), e.components, e.bits,
                        e.encoding.c_str(), e.interpolate ? "yes" : "no", object.c_str(),
                        ppiText(e.xppi).c_str(), ppiText(e.yppi).c_str(), sizeText(e.size).c_str(),
                        ratioText(e.ratio).c_str());
        }
    }
    if (failed) std::fprintf(stderr, "chalkor-cli: %d image(s) could not be decoded\n", failed);
    return 0;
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
