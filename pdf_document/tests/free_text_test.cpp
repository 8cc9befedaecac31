// Free text boxes: the fonts chosen for each script, the embedded subset, the dictionary keys,
// and what other readers draw and extract.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/tests/letter_pages.h"
#include "pdf_document/tests/oracle_tools.h"

namespace chalkor {
namespace {

using namespace test_oracles;

// When these files are absent, loadFont returns null and the tests that need them skip.
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kDroid = "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf";

// Returns null only when the file cannot be opened. Parse failures surface as exceptions from
// PdfEmbeddedFont::parse.
std::shared_ptr<PdfEmbeddedFont> loadFont(const char* path, const char* resource) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::stringstream ss;
    ss << in.rdbuf();
    return PdfEmbeddedFont::parse(Bytes::copyOf(std::string_view(ss.str())), resource);
}

// Undoes the stream's filters, so the appearance content can be searched as text.
std::string decoded(const std::shared_ptr<PdfDocument>& doc, const CosStreamPtr& s) {
    return doc->cos()->decodeStreamData(s).toString();
}

// Turns each run of whitespace into one space and drops leading and trailing space, so "\n a\t\tb
// \n" becomes "a b". This lets extracted text be compared with the source however a tool breaks
// lines.
std::string collapseSpace(const std::string& s) {
    std::string out;
    for (char c : s) {
        const bool space = c == ' ' || c == '\n' || c == '\f' || c == '\r' || c == '\t';
        if (space) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

TEST(FreeText, LatinTextUsesTheStandardFont) {
    auto doc = PdfDocument::open(test_documents::letterPages(1));
    PdfEditor editor(doc);
    PdfFreeTextSpec spec;
    // UTF-8 é. The appearance stream below must carry it as the single byte \xE9.
    spec.text = "Caf\xC3\xA9 au lait";
    spec.textColor = 0x0000FF;
    spec.fontSize = 14;
    PdfAnnotationEditing(editor).addFreeText(0, PdfRect(100, 600, 300, 650), spec);
    auto again = PdfDocument::open(editor.save());
    auto a = pdfPageAnnotations(again, 0).at(0);
    EXPECT_EQ(a.subtype(), "FreeText");
    EXPECT_EQ(a.contents(), spec.text);
    auto dict = a.dictionary();
    EXPECT_EQ(cosCast<CosString>(dict->get("DA"))->bytes(), "0 0 1 rg /Helv 14 Tf");
    EXPECT_EQ(cosIntegerValue(dict->get("Q")), 0);
    // No fill: /C is not the text colour.
    EXPECT_FALSE(dict->get("C"));
    const std::string ap = decoded(again, a.normalAppearance());
    // 16.8 is 1.2 times the 14-point size.
    EXPECT_NE(ap.find("/Helv 14 Tf\n16.8 TL\n0 0 1 rg\n"), std::string::npos) << ap;
    EXPECT_NE(ap.find("(Caf\xE9 au lait) Tj"), std::string::npos) << ap;
    // First baseline: top − padding − ascent (718/1000 × 14).
    EXPECT_NE(ap.find("103 636.948 Td"), std::string::npos) << ap;
    auto& cos = *again->cos();
    auto res =
        cosCast<CosDictionary>(cos.resolve(a.normalAppearance()->dictionary()->get("Resources")));
    auto fonts = cosCast<CosDictionary>(cos.resolve(res->get("Font")));
    auto helv = cosCast<CosDictionary>(cos.resolve(fonts->get("Helv")));
    ASSERT_TRUE(helv);
    EXPECT_EQ(cosNameValue(helv->get("Encoding")), "WinAnsiEncoding");
    // The standard font is written with WinAnsiEncoding and an explicit 224-entry /Widths array.
    EXPECT_EQ(cosCast<CosArray>(helv->get("Widths"))->size(), 224u);
}

TEST(FreeText, FillBorderAlignmentAndWrapping) {
    auto doc = PdfDocument::open(test_documents::letterPages(1));
    PdfEditor editor(doc);
    PdfFreeTextSpec spec;
    spec.text = "one\r\ntwo Supercalifragilisticexpialidocious";
    spec.fill = 0xFFFF00;
    spec.borderColor = 0xFF0000;
    spec.borderWidth = 2;
    spec.alignment = 1;
    spec.lineSpacing = 1.5;
    PdfAnnotationEditing(editor).addFreeText(0, PdfRect(100, 500, 160, 600), spec);
    auto again = PdfDocument::open(editor.save());
    auto a = pdfPageAnnotations(again, 0).at(0);
    auto dict = a.dictionary();
    // With a fill set, the annotation colour is the fill, not the text colour.
    EXPECT_EQ(a.color(), 0xFFFF00);
    // The text colour comes first, then the border colour as RG; the size defaults to 12.
    EXPECT_EQ(cosCast<CosString>(dict->get("DA"))->bytes(), "0 0 0 rg 1 0 0 RG /Helv 12 Tf");
    EXPECT_EQ(cosIntegerValue(dict->get("Q")), 1);
    EXPECT_EQ(a.borderWidth(), 2);
    // Line spacing 1.5 is written because it was set; character spacing was left unset and is
    // absent.
    EXPECT_TRUE(dict->get("LineSpacing"));
    EXPECT_FALSE(dict->get("CharSpacing"));
    const std::string ap = decoded(again, a.normalAppearance());
    // A carriage return and line feed break the line; the long word stays whole on its own line.
    EXPECT_NE(ap.find("(one) Tj"), std::string::npos) << ap;
    EXPECT_NE(ap.find("(two) Tj"), std::string::npos) << ap;
    // The box is 60 points wide, narrower than this word, which is still drawn unbroken.
    EXPECT_NE(ap.find("(Supercalifragilisticexpialidocious) Tj"), std::string::npos) << ap;
    // The yellow fill covers the whole rect: origin 100,500, size 60 by 100.
    EXPECT_NE(ap.find("1 1 0 rg\n100 500 60 100 re\nf\n"), std::string::npos) << ap;
    // The stroke is inset by half the 2-point width so the line stays inside the rect: 100 + 1,
    // 500 + 1, 60 − 2, 100 − 2.
    EXPECT_NE(ap.find("1 0 0 RG\n2 w\n101 501 58 98 re\nS\n"), std::string::npos) << ap;
}

TEST(FreeText, TextNoFontCoversIsRefusedAndNothingIsWritten) {
    auto doc = PdfDocument::open(test_documents::letterPages(1));
    PdfEditor editor(doc);
    PdfFreeTextSpec spec;
    spec.text = "\xCE\xB1\xCE\xB2";  // αβ, no fallback font given
    EXPECT_THROW(PdfAnnotationEditing(editor).addFreeText(0, PdfRect(0, 0, 100, 100), spec),
                 std::invalid_argument);
    spec.text = "x";
    // A rect of zero width is refused even though the text is now covered.
    EXPECT_THROW(PdfAnnotationEditing(editor).addFreeText(0, PdfRect(0, 0, 0, 100), spec),
                 std::invalid_argument);
    // A rotation of 45 is refused on a rect that is otherwise valid.
    spec.rotation = 45;
    EXPECT_THROW(PdfAnnotationEditing(editor).addFreeText(0, PdfRect(0, 0, 10, 100), spec),
                 std::invalid_argument);
    // Each refusal comes before any write, so the editor stays unmodified.
    EXPECT_FALSE(editor.hasChanges());
}

TEST(FreeText, FontFilesThatCannotBeEmbeddedAreNamed) {
    const std::vector<std::pair<std::string, std::string>> table = {
        {std::string("abc"), "not a font (too short)"},
        {std::string("wOFF") + std::string(40, '\0'), "WOFF fonts are not supported"},
        {std::string("ttcf") + std::string(40, '\0'), "TrueType collections (.ttc)"},
        {std::string("GIF89a") + std::string(40, '\0'), "unrecognized font format"},
    };
    // Every entry must throw invalid_argument with its message. A parse that returns instead
    // records a failure that names the expected message.
    for (const auto& [bytes, message] : table) {
        try {
            PdfEmbeddedFont::parse(Bytes::copyOf(std::string_view(bytes)));
            ADD_FAILURE() << message;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

struct ScriptCase {
    const char* script;
    const char* text;  // UTF-8
    // What mutool extracts when it differs: it lists right-to-left text in display order.
    const char* mutoolText = nullptr;
};

// pdftotext wraps right-to-left lines in embedding marks (U+202A…U+202E).
std::string withoutBidiMarks(std::string s) {
    for (const char* mark :
         {"\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE"})
        for (size_t at; (at = s.find(mark)) != std::string::npos;) s.erase(at, 3);
    return s;
}

// Each script through the embedded subset: the right glyphs drawn by two readers, and the text
// extracted back as it was written.
TEST(FreeText, EveryScriptRendersAndExtracts) {
    // Any one missing tool skips the whole test.
    for (const char* tool : {"qpdf", "pdftotext", "pdftoppm", "mutool"})
        if (!hasTool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/deps.sh)";
    auto dejavu = loadFont(kDejaVu, "F0");
    auto droid = loadFont(kDroid, "F1");
    if (!dejavu || !droid) GTEST_SKIP() << "fonts-dejavu-core or fonts-droid-fallback missing";
    const std::vector<ScriptCase> table = {
        {"Latin",
         "\xC5\x81\xC3\xB3"
         "d\xC5\xBA \xE2\x82\xAC 5"},  // Łódź € 5
        {"Greek", "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1"},  // Καλημέρα
        {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80"},
        {"Arabic", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",  // مرحبا
         "\xD8\xA7\xD8\xA8\xD8\xAD\xD8\xB1\xD9\x85"},
        {"CJK", "\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C"},  // 你好世界
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.script);
        // A fresh document and directory for each script, so that one case's fonts and files
        // cannot leak into the next.
        ScratchDir dir("freetext");
        auto doc = PdfDocument::open(test_documents::letterPages(1));
        PdfEditor editor(doc);
        PdfFreeTextSpec spec;
        spec.text = c.text;
        spec.fontSize = 24;
        spec.fallbackFonts = {dejavu, droid};
        const PdfRect rect(100, 500, 400, 560);
        PdfAnnotationEditing(editor).addFreeText(0, rect, spec);
        const std::string pdf = dir.write("t.pdf", editor.save());
        EXPECT_EQ(run("qpdf --check " + quoted(pdf) + " >/dev/null").status, 0);
        auto text = run("pdftotext -q " + quoted(pdf) + " -");
        // Spacing and bidi marks are normalised before the extracted text is compared byte for
        // byte with the input.
        EXPECT_EQ(withoutBidiMarks(collapseSpace(text.output)), c.text);
        auto mu = run("mutool draw -q -F txt " + quoted(pdf) + " 2>/dev/null");
        EXPECT_EQ(collapseSpace(mu.output), c.mutoolText ? c.mutoolText : c.text);
        // Ink only inside the rect, and some there (72 dpi: one pixel per point, y flipped).
        for (const Raster& r : {pdftoppm(dir, pdf, 1, 72), mutool(dir, pdf, 1, 72)}) {
            // 612 pixels wide confirms 72 dpi on a 612 × 792 page.
            ASSERT_EQ(r.width, 612);
            int inside = 0, outside = 0;
            for (int y = 0; y < r.height; ++y)
                for (int x = 0; x < r.width; ++x) {
                    if (!r.ink(x, y)) continue;
                    // Row 0's centre maps to PDF y 791.5, because raster rows run top-down and PDF
                    // y runs bottom-up.
                    const double px = x + 0.5, py = 792 - (y + 0.5);
                    (rect.contains(px, py) ? inside : outside)++;
                }
            // More than 40 inked pixels inside shows that glyphs were really drawn, not just that
            // nothing leaked.
            EXPECT_GT(inside, 40);
            EXPECT_EQ(outside, 0);
        }
        // The embedded program is a subset: far smaller than the font file.
        auto again = PdfDocument::open(editor.save());
        auto a = pdfPageAnnotations(again, 0).at(0);
        auto& cos = *again->cos();
        auto res = cosCast<CosDictionary>(
            cos.resolve(a.normalAppearance()->dictionary()->get("Resources")));
        auto fonts = cosCast<CosDictionary>(cos.resolve(res->get("Font")));
        ASSERT_TRUE(fonts);
        // Takes the first /Font entry and expects a composite font built from an embedded face.
        auto font = cosCast<CosDictionary>(cos.resolve(fonts->begin()->second));
        ASSERT_TRUE(font);
        EXPECT_EQ(cosNameValue(font->get("Subtype")), "Type0");
        EXPECT_EQ(cosNameValue(font->get("Encoding")), "Identity-H");
        auto descendant = cosCast<CosDictionary>(
            cos.resolve(cosCast<CosArray>(cos.resolve(font->get("DescendantFonts")))->at(0)));
        EXPECT_EQ(cosNameValue(descendant->get("Subtype")), "CIDFontType2");
        auto descriptor = cosCast<CosDictionary>(cos.resolve(descendant->get("FontDescriptor")));
        auto file = cosCast<CosStream>(cos.resolve(descriptor->get("FontFile2")));
        ASSERT_TRUE(file);
        // Both the decoded program and the stored stream must stay under these limits.
        EXPECT_LT(cos.decodeStreamData(file).size(), 400'000u);
        EXPECT_LT(file->data().size(), 60'000u);
    }
}

// No one face has Greek, Arabic and Chinese: each paragraph takes the first face that has its
// characters, Latin ones the standard font, and every one of them reads back.
TEST(FreeText, LinesInScriptsNoOneFontCoversTakeAFontEach) {
    auto dejavu = loadFont(kDejaVu, "F0");
    auto droid = loadFont(kDroid, "F1");
    if (!dejavu || !droid) GTEST_SKIP() << "fonts-dejavu-core or fonts-droid-fallback missing";
    ScratchDir dir("freetext-mixed");
    auto doc = PdfDocument::open(test_documents::letterPages(1));
    PdfEditor editor(doc);
    PdfFreeTextSpec spec;
    const std::vector<std::string> lines = {
        "Hello board", "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1",
        "\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96\xE7\x95\x8C"};
    // Newlines make each script its own paragraph, so each can take its own font.
    spec.text = lines[0] + "\n" + lines[1] + "\n" + lines[2];
    spec.fontSize = 18;
    spec.fallbackFonts = {dejavu, droid};
    PdfAnnotationEditing(editor).addFreeText(0, PdfRect(100, 400, 400, 560), spec);
    const std::string pdf = dir.write("t.pdf", editor.save());
    EXPECT_EQ(run("qpdf --check " + quoted(pdf) + " >/dev/null").status, 0);
    const std::string text = run("pdftotext -q " + quoted(pdf) + " -").output;
    for (const auto& line : lines) EXPECT_NE(text.find(line), std::string::npos) << text;
    auto again = PdfDocument::open(editor.save());
    auto a = pdfPageAnnotations(again, 0).at(0);
    auto& cos = *again->cos();
    auto res =
        cosCast<CosDictionary>(cos.resolve(a.normalAppearance()->dictionary()->get("Resources")));
    auto fonts = cosCast<CosDictionary>(cos.resolve(res->get("Font")));
    ASSERT_TRUE(fonts);
    // Latin, Greek and Chinese each add one resource: the standard font, DejaVu and Droid.
    EXPECT_EQ(fonts->size(), 3u) << "the standard font, DejaVu and Droid";
    // Text that has no face at all is still refused.
    spec.text = "\xF0\x9F\x9C\x81";  // an alchemical symbol
    // The same editor refuses text that neither fallback face covers, even after a successful add.
    EXPECT_THROW(PdfAnnotationEditing(editor).addFreeText(0, PdfRect(100, 100, 300, 200), spec),
                 std::invalid_argument);
}

// Rich free text: runs keep their style through /RC, and poppler and mupdf draw each run in its
// colour; the text reads back whole.
TEST(FreeText, RichRunsRoundTripThroughRcAndDrawInTheirColours) {
    ScratchDir dir("freetext-rich");
    auto doc = PdfDocument::open(test_documents::letterPages(1));
    PdfEditor editor(doc);
    std::vector<PdfFreeTextRun> runs(3);
    runs[0].text = "Bold ";
    runs[0].font = PdfStandardFont::helveticaBold;
    runs[0].size = 24;
    // Markup characters, quotes and a newline test escaping in /RC and line breaking in the
    // appearance.
    runs[1].text = "red <x> & \"q\"\n";
    runs[1].size = 24;
    runs[1].color = 0xE53935;
    runs[1].underline = true;
    runs[2].text = "plain";
    runs[2].font = PdfStandardFont::timesItalic;
    runs[2].size = 18;
    PdfFreeTextSpec box;
    const PdfRect rect(100, 500, 500, 600);
    ASSERT_TRUE(PdfAnnotationEditing(editor).addFreeTextRich(0, rect, runs, box));
    const Bytes saved = editor.save();
    const std::string pdf = dir.write("t.pdf", saved);
    EXPECT_EQ(run("qpdf --check " + quoted(pdf) + " >/dev/null").status, 0);
    auto again = PdfDocument::open(saved);
    auto a = pdfPageAnnotations(again, 0).at(0);
    // The plain /Contents is the runs' texts joined with no separator.
    EXPECT_EQ(a.contents(), "Bold red <x> & \"q\"\nplain");
    ASSERT_TRUE(a.richContent());
    // XML escapes, with the newline written as a character reference.
    EXPECT_NE(a.richContent()->find("&lt;x&gt; &amp; &quot;q&quot;&#10;"), std::string::npos);
    // The default font, size and colour passed here apply wherever the markup leaves them
    // unstated.
    const auto back = parseFreeTextRichContent(*a.richContent(), PdfStandardFont::helvetica, 12, 0);
    ASSERT_EQ(back.size(), runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(back[i].text, runs[i].text);
        EXPECT_EQ(back[i].font, runs[i].font);
        EXPECT_EQ(back[i].size, runs[i].size);
        EXPECT_EQ(back[i].color, runs[i].color);
        EXPECT_EQ(back[i].underline, runs[i].underline);
    }
    // Weights and styles written by other producers.
    const auto other = parseFreeTextRichContent(
        "<body><p><span style=\"font-weight:700;font-family:Helvetica\">a</span>"
        "<span style=\"font-style:oblique;color:#00ff00\">b</span><span></span></p></body>",
        PdfStandardFont::helvetica, 10, 0x123456);
    ASSERT_EQ(other.size(), 2u);
    EXPECT_EQ(other[0].font, PdfStandardFont::helveticaBold);
    EXPECT_EQ(other[0].color, 0x123456);
    EXPECT_EQ(other[1].font, PdfStandardFont::helveticaOblique);
    EXPECT_EQ(other[1].color, 0x00FF00);

    const std::string text = run("pdftotext -q " + quoted(pdf) + " -").output;
    EXPECT_NE(text.find("Bold red <x> & \"q\""), std::string::npos) << text;
    EXPECT_NE(text.find("plain"), std::string::npos) << text;
    // Red ink on the first line, right of the bold word; none of it in the bold word.
    for (const Raster& r : {pdftoppm(dir, pdf, 1, 72), mutool(dir, pdf, 1, 72)}) {
        int red = 0, redInBold = 0;
        // Rows 192 to 231 cover PDF y from 600 down to 561, the top 40 points of the rect, where
        // the first line sits.
        for (int y = 792 - 600; y < 792 - 560; ++y)
            for (int x = 100; x < 500; ++x) {
                const unsigned char* p = r.at(x, y);
                // A loose match for 0xE53935 (229, 57, 53). Columns left of 160 are counted as the
                // bold word's.
                if (p[0] > 180 && p[1] < 120 && p[2] < 120) (x < 160 ? redInBold : red)++;
            }
        EXPECT_GT(red, 30);
        EXPECT_EQ(redInBold, 0);
    }
}

// Damaged font files: parsing and embedding either work or refuse with a reason, never crash.
TEST(FreeText, DamagedFontFilesAreRefusedOrEmbedded) {
    std::ifstream in(kDejaVu, std::ios::binary);
    if (!in) GTEST_SKIP() << "fonts-dejavu-core is not installed (scripts/deps.sh)";
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string good = ss.str();
    std::vector<std::string> damaged;
    // The cuts fall inside the header, early in the tables, a third of the way in, and just short
    // of the end.
    for (size_t cut : {size_t(24), size_t(300), good.size() / 3, good.size() - 7})
        damaged.push_back(good.substr(0, cut));
    uint32_t seed = 1;
    for (int round = 0; round < 12; ++round) {
        std::string bad = good;
        // Scribble over the table directory and the start of the tables.
        for (int k = 0; k < 40; ++k) {
            // A fixed-seed linear congruential step, so every run scribbles the same bytes.
            seed = seed * 1103515245u + 12345u;
            // Keeps the first 12 bytes and overwrites offsets 12 to 2011 with each step's top
            // byte.
            bad[12 + (seed >> 8) % 2000] = char(seed >> 24);
        }
        damaged.push_back(bad);
    }
    int refused = 0;
    for (const auto& bytes : damaged) {
        try {
            // Parsing, encoding and building the resource may each refuse. Any exception other
            // than invalid_argument fails the test.
            auto font = PdfEmbeddedFont::parse(Bytes::copyOf(std::string_view(bytes)));
            font->encode(U"Abc \u03b1\u0416");
            auto doc = PdfDocument::open(test_documents::letterPages(1));
            PdfEditor editor(doc);
            font->buildResource(editor.updater());
        } catch (const std::invalid_argument&) {
            ++refused;
        }
    }
    // Of the 16 damaged inputs (4 cuts and 12 scribbles), more than 4 must be refused.
    EXPECT_GT(refused, 4);
}

}  // namespace
}  // namespace chalkor
