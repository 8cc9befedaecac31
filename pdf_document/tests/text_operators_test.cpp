// The text-state operators (word and character spacing, horizontal scaling, leading, rise, the
// quote operators, TJ adjustments) move glyphs where mutool puts them: every character of
// `mutool draw -F stext` must find a glyph origin of ours at its place.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pdf_document/document.h"
#include "pdf_document/page_source.h"
#include "pdf_document/tests/mutool_chars.h"
#include "pdf_document/tests/oracle_tools.h"
#include "pdf_graphics/interpreter.h"

namespace chalkor {
namespace {

// Origins agree to this fraction of the font size: mutool keeps widths in thousandths of an em.
constexpr double kOriginEmTolerance = 0.02;

// One 300 x 200 page showing `content` with Helvetica as /F1 (not embedded: both sides take the
// standard widths).
std::string onePage(const std::string& content) {
    // Object 4 is the content stream, and the font lives inline in the page's resources, so only
    // four objects are needed.
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 << "
        "/Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> >> >> "
        "/Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream"};
    std::string out = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        // The 20-byte entry plus the terminating null fits in 24 bytes; %010zu pads the offset to
        // ten digits.
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

// name labels the case in failure output through SCOPED_TRACE; content is the page's content
// stream.
struct TextCase {
    const char* name;
    const char* content;
};

// In the quote case, ' moves to the next line and then shows the string; " first sets word spacing
// 10 and character spacing 1, and the ' after it keeps those values.
const TextCase kCases[] = {
    {"plain", "BT /F1 16 Tf 10 150 Td (Go on a big trip) Tj ET"},
    {"word spacing", "BT /F1 16 Tf 12 Tw 10 150 Td (Go on a big trip) Tj ET"},
    {"negative word spacing", "BT /F1 16 Tf -4 Tw 10 150 Td (Go on a big trip) Tj ET"},
    {"character spacing", "BT /F1 16 Tf 3 Tc 10 150 Td (Go on a big trip) Tj ET"},
    {"character and word spacing", "BT /F1 16 Tf 2 Tc 8 Tw 10 150 Td (Go on a big trip) Tj ET"},
    {"horizontal scaling", "BT /F1 16 Tf 140 Tz 10 150 Td (Go on a big trip) Tj ET"},
    {"scaling applies to the spacings",
     "BT /F1 16 Tf 60 Tz 5 Tw 2 Tc 10 150 Td (Go on a big trip) Tj ET"},
    {"leading and next line",
     "BT /F1 14 Tf 18 TL 10 150 Td (first) Tj T* (second) Tj T* "
     "(third) Tj ET"},
    {"quote operators",
     "BT /F1 14 Tf 16 TL 10 170 Td (first line) Tj (second line) ' "
     "10 1 (third with spacing) \" (fourth keeps it) ' ET"},
    {"rise",
     "BT /F1 16 Tf 10 150 Td (Go on ) Tj 6 Ts (a big) Tj -4 Ts ( trip) Tj 0 Ts "
     "( home) Tj ET"},
    {"TJ adjustments with word spacing",
     "BT /F1 16 Tf 6 Tw 10 150 Td [(A) -500 (V) 300 (A) (  spaced out) -1000 (x)] TJ ET"},
    // Word spacing applies to the single-byte code 32 only, not to a no-break space (code 160).
    {"word spacing skips other spaces", "BT /F1 16 Tf 15 Tw 10 150 Td (a\240b c\240d e) Tj ET"},
    {"rotated text matrix",
     "BT /F1 18 Tf 4 Tw 1 Tc 0.866 0.5 -0.5 0.866 60 40 Tm "
     "(Turned words go) Tj ET"},
    {"matrix and spacing under a scaled CTM",
     "q 1.5 0 0 0.8 10 20 cm BT /F1 12 Tf 7 Tw 3 Tc 0 100 Td (scaled page text) Tj ET Q"},
};

// Each case writes the PDF for mutool, draws the same bytes through our interpreter into a
// GlyphCollector, and then needs every mutool character to match a glyph origin of ours.
TEST(InterpreterTextOperators, GlyphOriginsMatchMutool) {
    // Without mutool there is nothing to compare against, so the test is skipped rather than
    // failed.
    if (!test_oracles::hasTool("mutool")) GTEST_SKIP() << "mutool is not installed";
    test_oracles::ScratchDir dir("text-operators");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = onePage(c.content);
        const std::string path = dir.write("text.pdf", Bytes::copyOf(std::string_view(bytes)));
        auto doc = PdfDocument::open(Bytes::copyOf(std::string_view(bytes)));
        auto page = doc->page(0);
        test_mutool::GlyphCollector ours(page->cropBox());
        PdfInterpreter(doc->cos(), ours).drawPage(pdfPageSource(*page));
        auto theirs = test_mutool::mutoolChars(path, 1);
        ASSERT_FALSE(theirs.empty()) << "mutool found no characters";
        int unmatched = 0;
        for (const auto& t : theirs) {
            // The tolerance scales with the character's size: at 16 points it is 0.32 pt.
            const double tol = kOriginEmTolerance * t.size;
            test_mutool::Char* best = nullptr;
            // The first unused origin within tolerance is taken. Marking it used keeps one glyph
            // from answering for two characters, such as repeated letters close together.
            for (auto& o : ours.chars)
                if (!o.used && std::fabs(o.x - t.x) <= tol && std::fabs(o.y - t.y) <= tol) {
                    best = &o;
                    break;
                }
            if (best) {
                best->used = true;
                continue;
            }
            // The nearest distance is measured over all glyphs, used ones included, and serves
            // only the failure message.
            double nearest = INFINITY;
            for (const auto& o : ours.chars)
                nearest = std::min(nearest, std::hypot(o.x - t.x, o.y - t.y));
            // Only the first three misses are printed per case, but every miss is counted.
            if (unmatched++ < 3)
                ADD_FAILURE() << "mutool's character at (" << t.x << ", " << t.y
                              << ") has no glyph of ours within " << tol << " pt (nearest "
                              << nearest << " pt)";
        }
        EXPECT_EQ(unmatched, 0) << "of " << theirs.size() << " characters";
    }
}

}  // namespace
}  // namespace chalkor
