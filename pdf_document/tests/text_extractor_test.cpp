/*
 * Builds small one-page PDFs in memory and checks PdfTextExtractor against them: page text
 * (invisible text included), search hits and positions, reflow with an image between blocks, and
 * the cap on text runs per page. buildPdf writes numbered objects and records each one's byte
 * offset for a classic cross-reference table, so the parser can find every object. onePage fixes
 * the object numbers: content 4, font 5, image 6, tiling pattern 7. kResources refers to those
 * numbers, so the two must change together.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "pdf_cos/bytes.h"
#include "pdf_document/document.h"
#include "pdf_document/text_extractor.h"
#include "pdf_graphics/limits.h"

namespace chalkor {
namespace {

// Objects 1..n; object 1 is the catalog.
Bytes buildPdf(const std::vector<std::string>& bodies) {
    std::string out = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < bodies.size(); ++i) {
        // Record the offset before the "N 0 obj" header, because each xref entry must point at
        // that header.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    size_t xref = out.size();
    // The subsection covers objects 0 to n, so it has n + 1 entries; entry 0 is the head of the
    // free list, with generation 65535.
    out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        std::string digits = std::to_string(offset);
        // Each entry must be exactly 20 bytes, so the offset is zero-padded to ten digits: offset
        // 9 becomes "0000000009".
        out += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    // startxref holds the byte offset of the "xref" keyword, which was taken before the table was
    // appended.
    out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return Bytes::copyOf(std::string_view(out));
}

// /Length counts only the data bytes; the newline before endstream is not part of the stream.
std::string stream(const std::string& dictionary, const std::string& data) {
    return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

const std::string kFont =
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";

std::shared_ptr<PdfDocument> onePage(const std::string& content, const std::string& resources) {
    return PdfDocument::open(buildPdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources +
            " /Contents 4 0 R >>",
        stream("", content),
        kFont,
        stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
               "/BitsPerComponent 8",
               std::string(4, '\x80')),
        // A tiling pattern whose 2 x 2 cell shows one letter.
        stream("/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 2 2] "
               "/XStep 2 /YStep 2 /Resources << /Font << /F1 5 0 R >> >>",
               "BT /F1 1 Tf 0 0 Td (x) Tj ET"),
    }));
}

const std::string kResources =
    "<< /Font << /F1 5 0 R >> /XObject << /Im1 6 0 R >> /Pattern << /P1 7 0 R >> >>";

TEST(TextExtractor, PageTextThroughTheInterpreter) {
    // The second block uses render mode 3 (3 Tr), which paints nothing but must still come out as
    // text.
    auto doc = onePage(
        "BT /F1 12 Tf 72 720 Td (Hello World) Tj 0 -20 Td (second line) Tj ET "
        "BT /F1 12 Tf 3 Tr 72 600 Td (hidden layer) Tj ET",
        kResources);
    PdfPageText page = PdfTextExtractor::extract(doc, 0);
    // Invisible text (scanned pages' text layers) is page text too.
    EXPECT_EQ(page.text(), u"Hello World\nsecond line\nhidden layer");
    ASSERT_EQ(page.runs().size(), 3u);
    EXPECT_NEAR(page.runs()[0].bounds.left(), 72, 1e-6);
    ASSERT_TRUE(page.runs()[0].charOffsets.has_value());
    // "World" begins at index 6 of "Hello World", after the five letters and the space.
    auto matches = page.findAll(u"world", false, false, true);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].start, 6u);
    // The hit's rectangle must start to the right of the run's origin at 72 plus two 12-point ems,
    // so the rectangle comes from the glyph positions and not from the run's start.
    EXPECT_GT(matches[0].rects[0].left(), 72 + 12 * 2);
    // A point just left of the first run's origin maps to text position 0.
    EXPECT_EQ(page.positionNear(71, 725), 0);
    // The document has one page, so index 1 is out of range.
    EXPECT_THROW(PdfTextExtractor::extract(doc, 1), std::out_of_range);
}

TEST(TextExtractor, ReflowCollectsImages) {
    auto doc = onePage(
        "BT /F1 12 Tf 72 720 Td (Above the picture.) Tj ET "
        "q 200 0 0 100 72 600 cm /Im1 Do Q "
        "BT /F1 12 Tf 72 560 Td (Below the picture.) Tj ET",
        kResources);
    // One extractor serves both calls; the device is reset between them.
    PdfTextExtractor extractor(doc);
    PdfReflowPage page = extractor.reflowPage(0);
    // Items come in drawing order: block, image, block.
    ASSERT_EQ(page.items.size(), 3u);
    EXPECT_EQ(std::get<PdfReflowBlock>(page.items[0]).text, u"Above the picture.");
    EXPECT_TRUE(std::holds_alternative<PdfReflowImage>(page.items[1]));
    EXPECT_EQ(std::get<PdfReflowBlock>(page.items[2]).text, u"Below the picture.");
    // The same extractor then reads plain text without images.
    EXPECT_EQ(extractor.extract(0).text(), u"Above the picture.\nBelow the picture.");
}

// Each fill covers 300 × 200 = 60,000 cells of 2 × 2, one letter per cell.
TEST(TextExtractor, TiledTextStopsAtTheRunCapWithAProblem) {
    // 600 x 400 units of 2 x 2 cells: 60,000 letters, each its own run; three such fills
    // exceed the cap on runs per page.
    auto doc = onePage(
        "/Pattern cs /P1 scn 0 0 600 400 re f 0 0 600 400 re f 0 0 600 400 re f "
        "0 0 600 400 re f",
        kResources);
    PdfPageText page = PdfTextExtractor::extract(doc, 0);
    // Runs stop at exactly the cap instead of failing the page.
    EXPECT_EQ(page.runs().size(), limits::kMaxTextRunsPerPage);
    // Hitting the cap yields a single problem, not one per dropped run.
    ASSERT_EQ(page.problems().size(), 1u);
    bool reported = false;
    // PdfTextExtractor::run also passes the page's problems on to the document, so the message
    // shows up in the cos statistics.
    for (const auto& p : doc->cos()->stats().problems)
        reported = reported || p.message.find("Text runs past") != std::string::npos;
    EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace chalkor
