// Every annotation kind the editor creates, on plain and rotated pages whose crop box does not
// start at the origin: pdftoppm and mutool draw it, in its colour, and nothing outside /Rect.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include "pdf_cos/document_builder.h"
#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/tests/oracle_tools.h"

namespace chalkor {
namespace {

using namespace test_oracles;

// Media box 0 0 612 792, crop box 40 30 572 752: offsets on both axes.
const PdfRect kCrop(40, 30, 572, 752);

// Builds a one-page document with the offset crop box; /Rotate is written only when rotation is
// nonzero.
Bytes rotatedPage(int rotation) {
    CosDocumentBuilder b;
    auto root = CosDictionary::make();
    // The page-tree root is registered first, so its reference can be the page's /Parent and the
    // catalog's /Pages.
    auto rootRef = b.add(root);
    auto page = CosDictionary::make();
    page->set("Type", cosName("Page"));
    page->set("Parent", rootRef);
    page->set("MediaBox", CosArray::make({cosInt(0), cosInt(0), cosInt(612), cosInt(792)}));
    page->set("CropBox", CosArray::make({cosInt(40), cosInt(30), cosInt(572), cosInt(752)}));
    if (rotation) page->set("Rotate", cosInt(rotation));
    root->set("Type", cosName("Pages"));
    root->set("Kids", CosArray::make({b.add(page)}));
    root->set("Count", cosInt(1));
    auto catalog = CosDictionary::make();
    catalog->set("Type", cosName("Catalog"));
    catalog->set("Pages", rootRef);
    return b.build(b.add(catalog));
}

// The user-space point under the centre of pixel (px, py) of a 72 dpi rendering.
PdfPoint userPoint(int rotation, int px, int py) {
    // Uses the pixel centre: at rotation 0, pixel (0, 0) maps to (40.5, 751.5); at 90 it maps to
    // (40.5, 30.5).
    const double dx = px + 0.5, dy = py + 0.5;
    switch (rotation) {
        // Each case undoes the page turn: a 90 turn makes image x run along user y, starting from
        // the crop box's bottom.
        case 90:
            return {kCrop.left() + dy, kCrop.bottom() + dx};
        case 180:
            return {kCrop.right() - dx, kCrop.bottom() + dy};
        case 270:
            return {kCrop.right() - dy, kCrop.top() - dx};
        default:
            return {kCrop.left() + dx, kCrop.top() - dy};
    }
}

// Reads a CJK font from a fixed system path; it returns null when the file is absent, so callers
// can skip.
std::shared_ptr<PdfEmbeddedFont> droidFont() {
    std::ifstream in("/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", std::ios::binary);
    if (!in) return nullptr;
    std::stringstream ss;
    ss << in.rdbuf();
    return PdfEmbeddedFont::parse(Bytes::copyOf(std::string_view(ss.str())));
}

// Components 16, 80 and 192, split out again when pixels are matched against this colour.
constexpr int kColor = 0x1050C0;

struct KindCase {
    const char* name;
    std::function<void(PdfAnnotationEditing&)> add;
};

// One case per annotation kind; each lambda captures the styles and font by value and adds to page
// 0, so that page's first annotation is the one under test.
std::vector<KindCase> kinds(const std::shared_ptr<PdfEmbeddedFont>& cjk) {
    PdfAnnotationStyleSpec s;
    s.color = kColor;
    s.width = 3;
    PdfMarkSpec m;
    m.color = kColor;
    return {
        {"ink",
         [=](auto& e) {
             e.addInk(0, {{{100, 200}, {200, 300}, {300, 220}}}, s);
         }},
        {"line",
         [=](auto& e) {
             e.addLine(0, {100, 200}, {300, 400}, s, PdfLineEnding::circle,
                       PdfLineEnding::closedArrow);
         }},
        {"polyline",
         [=](auto& e) {
             e.addPolyLine(0, {{100, 200}, {200, 400}, {300, 250}}, s, PdfLineEnding::none,
                           PdfLineEnding::openArrow);
         }},
        {"polygon",
         [=](auto& e) {
             e.addPolygon(0, {{100, 200}, {300, 220}, {200, 400}}, s);
         }},
        {"cloud",
         [=](auto& e) {
             e.addPolygon(0, {{100, 200}, {300, 220}, {200, 400}}, s, true);
         }},
        {"square", [=](auto& e) { e.addSquare(0, PdfRect(100, 200, 300, 350), s, 12); }},
        {"circle", [=](auto& e) { e.addCircle(0, PdfRect(100, 200, 300, 350), s); }},
        {"highlight",
         [=](auto& e) {
             e.addTextMarkup(0, "Highlight",
                             {PdfRect(100, 500, 400, 514), PdfRect(100, 480, 300, 494)}, s);
         }},
        {"underline",
         [=](auto& e) { e.addTextMarkup(0, "Underline", {PdfRect(100, 500, 400, 540)}, s); }},
        {"strikeout",
         [=](auto& e) { e.addTextMarkup(0, "StrikeOut", {PdfRect(100, 500, 400, 540)}, s); }},
        {"squiggly",
         [=](auto& e) { e.addTextMarkup(0, "Squiggly", {PdfRect(100, 500, 400, 540)}, s); }},
        {"freetext",
         [=](auto& e) {
             PdfFreeTextSpec t;
             t.text = "Board notes";
             t.textColor = kColor;
             t.fontSize = 20;
             t.borderColor = kColor;
             t.borderWidth = 1;
             e.addFreeText(0, PdfRect(100, 600, 350, 660), t);
         }},
        {"freetext-cjk",
         [=](auto& e) {
             PdfFreeTextSpec t;
             t.text = "\xE6\x95\x99\xE5\xAE\xA4";  // 教室
             t.textColor = kColor;
             t.fontSize = 28;
             t.fallbackFonts = {cjk};
             t.rotation = 90;
             e.addFreeText(0, PdfRect(100, 400, 160, 560), t);
         }},
        {"callout",
         [=](auto& e) {
             PdfFreeTextSpec t;
             t.text = "Look";
             t.textColor = kColor;
             t.fontSize = 18;
             t.borderColor = kColor;
             t.borderWidth = 2;
             e.addCallout(0, PdfRect(300, 500, 420, 540), {200, 300}, t);
         }},
        {"note",
         [=](auto& e) {
             e.addNote(0, {150, 700}, "a note", m);
         }},
        {"stamp", [=](auto& e) { e.addStamp(0, PdfRect(300, 600, 500, 660), "APPROVED", m); }},
        {"check", [=](auto& e) { e.addCheckMark(0, PdfRect(400, 300, 460, 360), m); }},
    };
}

TEST(AnnotationRender, EveryKindOnRotatedPagesStaysInsideItsRect) {
    // Skips when any of the three readers is missing.
    for (const char* tool : {"qpdf", "pdftoppm", "mutool"})
        if (!hasTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/deps.sh)";
    auto cjk = droidFont();
    if (!cjk) GTEST_SKIP() << "fonts-droid-fallback is not installed (scripts/deps.sh)";
    for (int rotation : {0, 90, 180, 270}) {
        ScratchDir dir("annot-render");
        // Each rotation gets blank-page renderings from both readers, which serve as the baseline
        // for every kind.
        const Bytes blank = rotatedPage(rotation);
        const std::string blankPdf = dir.write("blank.pdf", blank);
        const Raster basePoppler = pdftoppm(dir, blankPdf, 1, 72);
        const Raster baseMupdf = mutool(dir, blankPdf, 1, 72);
        ASSERT_FALSE(basePoppler.rgb.empty());
        for (const auto& kind : kinds(cjk)) {
            SCOPED_TRACE(std::string(kind.name) + " on a page turned " + std::to_string(rotation));
            auto doc = PdfDocument::open(blank);
            PdfEditor editor(doc);
            PdfAnnotationEditing editing(editor);
            kind.add(editing);
            const std::string pdf = dir.write(std::string(kind.name) + ".pdf", editor.save());
            EXPECT_EQ(run("qpdf --check " + quoted(pdf) + " >/dev/null").status, 0);
            // Reopens the saved bytes to read the /Rect the editor actually wrote.
            const PdfRect rect = pdfPageAnnotations(PdfDocument::open(editor.save()), 0)[0].rect();
            // Notes on turned pages get a looser check, applied only for pdftoppm, below.
            const bool noRotateNote = std::string(kind.name) == "note" && rotation != 0;
            for (const auto& [reader, base, drawn] :
                 {std::tuple{"pdftoppm", &basePoppler, pdftoppm(dir, pdf, 1, 72)},
                  std::tuple{"mutool", &baseMupdf, mutool(dir, pdf, 1, 72)}}) {
                SCOPED_TRACE(reader);
                ASSERT_EQ(drawn.width, base->width);
                ASSERT_EQ(drawn.height, base->height);
                int changed = 0, outside = 0, inColour = 0;
                for (int y = 0; y < drawn.height; ++y)
                    for (int x = 0; x < drawn.width; ++x) {
                        const unsigned char* a = drawn.at(x, y);
                        const unsigned char* b = base->at(x, y);
                        // A summed channel difference under 24 counts as unchanged, which absorbs
                        // small rendering differences.
                        if (std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) <
                            24)
                            continue;
                        ++changed;
                        // Maps the changed pixel back to user space to compare it with /Rect.
                        const PdfPoint p = userPoint(rotation, x, y);
                        // Poppler draws notes upright on turned pages (no-rotate, as ISO
                        // 32000 lets readers treat them), pinned at the rect's top-left corner:
                        // there they must stay within the note's size of that corner.
                        if (noRotateNote && std::string(reader) == "pdftoppm") {
                            // The pixel must lie within 30 pt of the rect's top-left corner.
                            if (std::hypot(p.x - rect.left(), p.y - rect.top()) > 30) ++outside;
                        } else if (p.x < rect.left() - 1 || p.x > rect.right() + 1 ||
                                   p.y < rect.bottom() - 1 || p.y > rect.top() + 1) {
                            // Anti-aliasing may spill half a pixel past the edge.
                            ++outside;
                        }
                        const int r = kColor >> 16, g = (kColor >> 8) & 255, bl = kColor & 255;
                        // Counts pixels close to kColor, with a summed channel difference under
                        // 60.
                        if (std::abs(a[0] - r) + std::abs(a[1] - g) + std::abs(a[2] - bl) < 60)
                            ++inColour;
                    }
                // At least 30 pixels must change, none may fall outside the rect, and more than 10
                // must be near the annotation colour.
                EXPECT_GT(changed, 30);
                EXPECT_EQ(outside, 0);
                EXPECT_GT(inColour, 10);
            }
        }
    }
}

// Where two strokes of one translucent ink cross, the colour is that of a single stroke.
TEST(AnnotationRender, TranslucentInkDoesNotDarkenWhereItCrosses) {
    if (!hasTool("pdftoppm") || !hasTool("mutool"))
        GTEST_SKIP() << "pdftoppm or mutool is not installed (scripts/deps.sh)";
    ScratchDir dir("ink-overlap");
    const Bytes blank = rotatedPage(0);
    auto doc = PdfDocument::open(blank);
    PdfEditor editor(doc);
    PdfAnnotationStyleSpec s;
    s.color = 0xFF0000;
    s.width = 12;
    s.opacity = 0.5;
    PdfAnnotationEditing(editor).addInk(
        0, {{{100, 300}, {300, 300}}, {{200, 200}, {200, 400}}, {{120, 310}, {180, 290}}}, s);
    const std::string pdf = dir.write("ink.pdf", editor.save());
    for (const Raster& r : {pdftoppm(dir, pdf, 1, 72), mutool(dir, pdf, 1, 72)}) {
        ASSERT_FALSE(r.rgb.empty());
        // 72 dpi, crop box origin (40, 30): user (x, y) is pixel (x − 40, 752 − y).
        const unsigned char* single = r.at(250 - 40, 752 - 300);
        const unsigned char* crossing = r.at(200 - 40, 752 - 300);
        const unsigned char* triple = r.at(150 - 40, 752 - 300);
        // Red at 0.5 over white gives R near 255 and G near 128.
        EXPECT_GT(single[0], 240);
        EXPECT_NEAR(single[1], 128, 20);
        for (const unsigned char* p : {crossing, triple})
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], single[c], 6);
    }
}

// pikepdf reads every key of every annotation the editor writes, with the same values.
TEST(AnnotationRender, EveryKeyReadsBackThroughPikepdf) {
    if (run("/usr/bin/python3 -c 'import pikepdf' 2>/dev/null").status != 0)
        GTEST_SKIP() << "pikepdf is not installed (scripts/deps.sh)";
    auto cjk = droidFont();
    if (!cjk) GTEST_SKIP() << "fonts-droid-fallback is not installed (scripts/deps.sh)";
    ScratchDir dir("pikepdf-keys");
    auto doc = PdfDocument::open(rotatedPage(90));
    PdfEditor editor(doc);
    PdfAnnotationEditing editing(editor);
    // 17 kinds plus two links give the 19 annotations counted at the end.
    for (const auto& kind : kinds(cjk)) kind.add(editing);
    editing.addLinkToUri(0, PdfRect(10, 10, 50, 30), "https://example.org/");
    editing.addLinkToDestination(0, PdfRect(60, 10, 90, 30), 0, 700.0);
    const Bytes saved = editor.save();
    const std::string pdf = dir.write("all.pdf", saved);
    // One line per annotation: every key with a plain rendering of its value.
    const char* script = R"PY(
import sys, pikepdf
def plain(v):
    if isinstance(v, pikepdf.Array):
        return "[" + " ".join(plain(x) for x in v) + "]"
    if isinstance(v, pikepdf.Dictionary):
        return "<<" + " ".join(k + " " + plain(v[k]) for k in sorted(v.keys())) + ">>"
    if isinstance(v, pikepdf.Name):
        return str(v)
    if isinstance(v, pikepdf.String):
        return "(" + bytes(v).hex() + ")"
    if isinstance(v, bool):
        return "true" if v else "false"
    try:
        f = float(v)
        return ("%.4f" % f).rstrip("0").rstrip(".")
    except Exception:
        return "?"
pdf = pikepdf.open(sys.argv[1])
for a in pdf.pages[0].obj.Annots:
    print(" ".join(k + " " + ("ref" if k in ("/AP", "/P", "/Dest") else plain(a[k]))
                   for k in sorted(a.keys())))
)PY";
    // The Python script prints /AP, /P and /Dest as "ref", so object numbers do not have to agree.
    std::ofstream(dir / "keys.py") << script;
    auto listed = run("/usr/bin/python3 " + quoted((dir / "keys.py").string()) + " " + quoted(pdf));
    ASSERT_EQ(listed.status, 0);
    // The same rendering from our side.
    std::function<std::string(const CosPtr&)> plain = [&](const CosPtr& raw) -> std::string {
        auto v = doc->cos()->resolve(raw);
        if (auto a = cosCast<CosArray>(v)) {
            std::string out = "[";
            for (size_t i = 0; i < a->size(); ++i) out += (i ? " " : "") + plain(a->at(i));
            return out + "]";
        }
        if (auto d = cosCast<CosDictionary>(v)) {
            std::vector<std::string> keys;
            for (const auto& [k, x] : d->entries()) keys.push_back(k);
            std::sort(keys.begin(), keys.end());
            std::string out = "<<";
            for (size_t i = 0; i < keys.size(); ++i)
                out += (i ? " /" : "/") + keys[i] + " " + plain(d->get(keys[i]));
            return out + ">>";
        }
        if (auto n = cosCast<CosName>(v)) return "/" + n->value();
        if (auto s = cosCast<CosString>(v)) {
            std::string hex;
            static const char* digits = "0123456789abcdef";
            for (unsigned char c : s->bytes()) {
                hex += digits[c >> 4];
                hex += digits[c & 15];
            }
            return "(" + hex + ")";
        }
        if (v && v->kind() == CosKind::boolean)
            return cosCast<CosBoolean>(v)->value() ? "true" : "false";
        if (auto x = v ? v->numberValue() : std::nullopt) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.4f", *x);
            std::string out = buf;
            while (out.back() == '0') out.pop_back();
            if (out.back() == '.') out.pop_back();
            return out == "-0" ? "0" : out;
        }
        return "?";
    };
    auto reread = PdfDocument::open(saved);
    // The lambda captures doc by reference, so it must resolve references in the reopened document
    // that the annotations come from.
    doc = reread;
    std::string ours;
    for (const auto& a : pdfPageAnnotations(reread, 0)) {
        std::vector<std::string> keys;
        for (const auto& [k, x] : a.dictionary()->entries()) keys.push_back(k);
        std::sort(keys.begin(), keys.end());
        for (size_t i = 0; i < keys.size(); ++i) {
            const std::string& k = keys[i];
            ours += (i ? " /" : "/") + k + " " +
                    (k == "AP" || k == "P" || k == "Dest" ? "ref" : plain(a.dictionary()->get(k)));
        }
        ours += "\n";
    }
    // Both sides must produce the same text, one line per annotation.
    EXPECT_EQ(listed.output, ours);
    EXPECT_EQ(std::count(ours.begin(), ours.end(), '\n'), 19);
}

}  // namespace
}  // namespace chalkor
