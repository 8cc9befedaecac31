// Text: render modes and clipping by glyph outlines with an embedded TrueType font, the UTF-8 to
// UTF-16 conversion of the runs, and character offsets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pdf_graphics/interpreter.h"
#include "pdf_graphics/recording_device.h"
#include "pdf_graphics/tests/interpreter_test_support.h"
#include "pdf_graphics/text_run.h"

namespace chalkor {
namespace {

using test::dictOf;
using test::numbers;
using test::streamOf;
using test::TestPage;

// Fixed system path; each test that needs the font skips when this file cannot be opened.
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A simple TrueType font embedding DejaVu Sans, or null when the file is missing.
CosPtr embeddedFont(TestPage& page) {
    std::ifstream in(kDejaVu, std::ios::binary);
    if (!in) return nullptr;
    // The whole font program, read byte for byte.
    std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Length1 is the length of the embedded TrueType program, which here equals its byte count
    // because the stream has no filter.
    auto file = page.add(streamOf(program, {{"Length1", cosInt(int64_t(program.size()))}}));
    auto descriptor = page.add(dictOf({{"Type", cosName("FontDescriptor")},
                                       {"FontName", cosName("DejaVuSans")},
                                       {"Flags", cosInt(32)},
                                       {"FontBBox", numbers({-1021, -463, 1793, 1232})},
                                       {"FontFile2", file}}));
    // Only codes 65 and 66 (A and B) get widths, which covers the strings these tests draw.
    return page.add(dictOf({{"Type", cosName("Font")},
                            {"Subtype", cosName("TrueType")},
                            {"BaseFont", cosName("DejaVuSans")},
                            {"FirstChar", cosInt(65)},
                            {"LastChar", cosInt(66)},
                            {"Widths", numbers({684, 686})},
                            {"Encoding", cosName("WinAnsiEncoding")},
                            {"FontDescriptor", descriptor}}));
}

// One expectation per text render mode passed to Tr. Modes 3 and 7 are invisible, and modes 4 to 7
// add the text to the clip. The stroke-only modes 1 and 5 report the blue stroke colour, while all
// others report the red fill colour.
struct ModeCase {
    int mode;
    bool invisible;
    bool clips;
    const char* color;  // the run's colour: fill red, stroke blue
};

const ModeCase kModes[] = {
    {0, false, false, "rgb(1 0 0)"}, {1, false, false, "rgb(0 0 1)"},
    {2, false, false, "rgb(1 0 0)"}, {3, true, false, "rgb(1 0 0)"},
    {4, false, true, "rgb(1 0 0)"},  {5, false, true, "rgb(0 0 1)"},
    {6, false, true, "rgb(1 0 0)"},  {7, true, true, "rgb(1 0 0)"},
};

// Each mode gets a fresh page so no state carries between cases; a missing font skips the whole
// test at the first mode.
TEST(InterpreterText, EveryRenderModeWithOutlines) {
    for (const auto& c : kModes) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        TestPage page;
        CosPtr font = embeddedFont(page);
        if (!font) GTEST_SKIP() << "DejaVuSans.ttf not found at " << kDejaVu;
        page.resource("Font", "F", font);
        // rg sets the fill to red and RG sets the stroke to blue before the text. The rectangle
        // after ET gives the trace a later fill to order the clip against.
        page.build("1 0 0 rg 0 0 1 RG BT /F 10 Tf " + std::to_string(c.mode) +
                   " Tr 5 5 Td (AB) Tj ET 0 0 1 1 re f");
        std::string trace = page.trace();
        auto text = trace.find("text \"AB\"");
        ASSERT_NE(text, std::string::npos) << trace;
        // Cuts out the trace line of the text run; when no newline follows it, substr stops at the
        // end of the string.
        std::string line = trace.substr(text, trace.find('\n', text) - text);
        EXPECT_EQ(line.find("invisible") != std::string::npos, c.invisible) << line;
        EXPECT_NE(line.find(std::string("color=") + c.color), std::string::npos) << line;
        EXPECT_NE(line.find("glyphs=2"), std::string::npos) << line;
        // Searching from the text line finds only a clip that follows the run.
        auto clip = trace.find("clip nonzero", text);
        EXPECT_EQ(clip != std::string::npos, c.clips) << trace;
        // The clip comes at ET, before the rectangle after it.
        if (c.clips) {
            EXPECT_LT(clip, trace.find("fill nonzero")) << trace;
        }
    }
}

TEST(InterpreterText, ClipByTextUsesTheGlyphOutlinesInPageSpace) {
    TestPage page;
    CosPtr font = embeddedFont(page);
    if (!font) GTEST_SKIP() << "DejaVuSans.ttf not found at " << kDejaVu;
    page.resource("Font", "F", font);
    // At size 100 one em is 100 units and Td puts the origin at (10, 20), so the expected bounds
    // are about 11 to 77 across and 20 to 93 up.
    page.build("BT /F 100 Tf 7 Tr 10 20 Td (A) Tj ET");
    RecordingPdfDevice device;
    PdfInterpreter interpreter(page.doc, device);
    interpreter.drawPage(page.page);
    const PdfClipPathCommand* clip = nullptr;
    // Keeps the last clip command, which for this content is the one made at ET.
    for (const auto& c : device.commands())
        if (auto cp = c->as<PdfClipPathCommand>()) clip = cp;
    ASSERT_NE(clip, nullptr);
    PdfRect b = clip->path.controlBounds();
    // DejaVu's "A" spans about 0.01 ... 0.67 em wide and 0 ... 0.73 em high.
    EXPECT_NEAR(b.left(), 10 + 1, 2);
    EXPECT_NEAR(b.right(), 10 + 67, 3);
    EXPECT_NEAR(b.bottom(), 20, 1);
    EXPECT_NEAR(b.top(), 20 + 73, 2);
}

struct Utf16Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

// Each lone surrogate written in UTF-8 as three bytes becomes one replacement, and an encoded pair
// is not joined into an astral character. Truncated, overlong and out-of-range sequences give one
// replacement per byte, as in the four for F4 90 80 80. Literals are split where the next letter
// is a hex digit, so that \x80 and b stay separate characters instead of forming one escape.
const Utf16Case kUtf16[] = {
    {"ascii", "Ab", u"Ab"},
    {"two and three bytes", "\xc3\xa9\xe2\x82\xac", u"\u00e9\u20ac"},
    {"astral pair", "\xf0\x9d\x90\x80", u"\xd835\xdc00"},
    {"lone high surrogate",
     "a\xed\xa0\x80"
     "b",
     u"a\ufffd"
     "b"},
    {"lone low surrogate", "\xed\xb0\x80", u"\ufffd"},
    {"encoded pair stays two replacements", "\xed\xa0\xb5\xed\xb0\x80", u"\ufffd\ufffd"},
    {"stray continuation",
     "\x80"
     "a",
     u"\ufffd"
     "a"},
    {"truncated sequence", "\xe2\x82", u"\ufffd\ufffd"},
    {"overlong", "\xc0\xaf", u"\ufffd\ufffd"},
    {"beyond U+10FFFF", "\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
};

TEST(PdfUtf16, ConversionTable) {
    for (const auto& c : kUtf16) EXPECT_EQ(pdfUtf16FromUtf8(c.utf8), c.utf16) << c.name;
}

TEST(InterpreterText, OffsetsIndexEveryUtf16Unit) {
    TestPage page;
    // Code 65 maps to an astral character, 66 to a lone surrogate, 67 to two letters.
    auto toUnicode =
        page.add(streamOf("/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                          "1 begincodespacerange <00> <FF> endcodespacerange\n"
                          "3 beginbfchar <41> <D835DC00> <42> <D800> <43> <00660069> endbfchar\n"
                          "endcmap CMapName currentdict /CMap defineresource pop end end"));
    // A Type1 font with a ToUnicode map and no Widths or font file.
    page.resource("Font", "F",
                  page.add(dictOf({{"Type", cosName("Font")},
                                   {"Subtype", cosName("Type1")},
                                   {"BaseFont", cosName("Helvetica")},
                                   {"ToUnicode", toUnicode}})));
    // One Tj with codes 0x41, 0x42 and 0x43 makes a single run covering all three mappings.
    page.build("BT /F 10 Tf (ABC) Tj ET");
    RecordingPdfDevice device;
    PdfInterpreter interpreter(page.doc, device);
    interpreter.drawPage(page.page);
    const PdfTextRun* run = nullptr;
    for (const auto& c : device.commands())
        if (auto t = c->as<PdfDrawTextCommand>()) run = t->run.get();
    ASSERT_NE(run, nullptr);
    // The pair stays as two UTF-16 units, the lone surrogate becomes U+FFFD and the third code
    // gives two letters: five units in all.
    EXPECT_EQ(run->text,
              u"\xd835\xdc00\ufffd"
              "fi");
    ASSERT_TRUE(run->charOffsets);
    // One offset per UTF-16 unit plus a final one, so six for the five units here, including both
    // halves of the pair.
    ASSERT_EQ(run->charOffsets->size(), run->text.size() + 1);
    for (size_t i = 1; i < run->charOffsets->size(); ++i)
        EXPECT_LE((*run->charOffsets)[i - 1], (*run->charOffsets)[i]);
    // The last offset equals the run's full advance, and the loop above requires that offsets
    // never decrease.
    EXPECT_DOUBLE_EQ(run->charOffsets->back(), run->advance);
}

}  // namespace
}  // namespace chalkor
