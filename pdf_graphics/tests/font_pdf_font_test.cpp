// PdfFontInfo on font dictionaries written into small PDF files: encodings and Differences,
// widths, Type 3, Type 0 with W/W2/DW2, embedded CMaps, CJK encodings, legacy GBK names,
// ToUnicode, embedded programs and the fallbacks of broken fonts.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "pdf_cos/document.h"
#include "pdf_cos/document_builder.h"
#include "pdf_graphics/fonts/cjk_cmap.h"
#include "pdf_graphics/fonts/pdf_font.h"
#include "pdf_graphics/fonts/sfnt.h"
#include "pdf_graphics/tests/font_oracle.h"

namespace chalkor {
namespace {

// Reads the whole file as raw bytes. A missing or unreadable file gives an empty buffer, so
// callers either check the path first or check the size afterwards.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    return Bytes::adopt(std::move(data));
}

// Wraps a list of objects in a COS array. Nested arrays for W and W2 are built by calling this
// inside itself.
CosPtr arr(std::vector<CosPtr> items) {
    return CosArray::make(std::move(items));
}
// Whole values become integer objects and all others become reals. For example, 65 gives an
// integer and 250.5 gives a real, so Widths and W entries come out as a PDF writer would store
// them.
CosPtr num(double v) {
    return v == double(int64_t(v)) ? cosInt(int64_t(v)) : cosReal(v);
}
// The default argument is evaluated on each call, so every stream gets its own empty dictionary
// unless the caller passes one, such as a CMap dictionary or an embedded program's Subtype.
CosPtr stream(const std::string& data, CosDictPtr dict = CosDictionary::make()) {
    return CosStream::make(std::move(dict), Bytes::copyOf(data));
}
// Sets the entries in the order they are listed. Callers can still add keys later with set, as the
// CID and symbol tests do.
CosDictPtr dict(std::initializer_list<std::pair<const char*, CosPtr>> entries) {
    auto d = CosDictionary::make();
    for (const auto& [k, v] : entries) d->set(k, v);
    return d;
}

// Keeps the parsed document next to the font read from it, so both live as long as the test uses
// the font.
struct Loaded {
    std::shared_ptr<CosDocument> doc;
    std::shared_ptr<const PdfFontInfo> font;
};

// A small PDF file holding a font dictionary and the objects it refers to.
class FontFile {
public:
    // Adds an object, returning its reference.
    CosPtr add(CosPtr o) { return builder_.add(std::move(o)); }
    // The font dictionary and a catalog are added after any objects already placed with add. The
    // whole builder is then written out and parsed again, and the font is read back from the
    // parsed file by its object number. Every check therefore goes through real PDF parsing rather
    // than the in-memory objects.
    Loaded load(const CosDictPtr& font) {
        auto ref = builder_.add(font);
        auto catalog = builder_.add(dict({{"Type", cosName("Catalog")}}));
        Loaded l;
        l.doc = CosDocument::open(builder_.build(catalog));
        auto d = cosCast<CosDictionary>(l.doc->getObject(ref->objectNumber()));
        l.font = PdfFontInfo::load(*l.doc, d);
        return l;
    }

private:
    CosDocumentBuilder builder_;
};

// Each call uses a fresh file. Type /Font is always present and the caller's entries are added
// after it.
Loaded simpleFont(std::initializer_list<std::pair<const char*, CosPtr>> entries) {
    FontFile f;
    auto d = dict({{"Type", cosName("Font")}});
    for (const auto& [k, v] : entries) d->set(k, v);
    return f.load(d);
}

// Each case builds a Type 1 font with the given Encoding and BaseFont and checks the text for one
// code. With the Differences array [65 /Omega /uni20AC 200 /f_i], code 65 takes Omega, 66 takes
// uni20AC because names run on from the last number, and 200 takes f_i. Every other code keeps its
// MacRoman glyph.
TEST(FontPdfFont, SimpleEncodingsAndDifferences) {
    struct Case {
        CosPtr encoding;
        const char* base;
        uint32_t code;
        const char* text;
    };
    auto diffs =
        dict({{"Type", cosName("Encoding")},
              {"BaseEncoding", cosName("MacRomanEncoding")},
              {"Differences",
               arr({num(65), cosName("Omega"), cosName("uni20AC"), num(200), cosName("f_i")})}});
    // Cases with a null encoding have no Encoding key. The base-14 fonts then use their built-in
    // encodings, and a subset tag such as "ABCDEF+" must not hide the name Symbol. An unknown font
    // gives the code as its own character for 0x41 but no text for the control code 0x10.
    const Case cases[] = {
        {cosName("WinAnsiEncoding"), "Helvetica", 0x80, "\u20AC"},
        {cosName("WinAnsiEncoding"), "Helvetica", 0x41, "A"},
        {cosName("StandardEncoding"), "Helvetica", 0x27, "\u2019"},
        // The real MacRoman table, not the Standard one: 0x8A is a-dieresis.
        {cosName("MacRomanEncoding"), "Helvetica", 0x8A, "\u00E4"},
        {cosName("MacRomanEncoding"), "Helvetica", 0xDB, "\u00A4"},
        {cosName("MacExpertEncoding"), "Helvetica", 0x56, "\uFB00"},
        {diffs, "Helvetica", 0x41, "\u2126"},
        {diffs, "Helvetica", 0x42, "\u20AC"},
        {diffs, "Helvetica", 200, "fi"},
        {diffs, "Helvetica", 0x8A, "\u00E4"},    // base MacRoman under the Differences
        {nullptr, "Helvetica", 0x60, "\u2018"},  // no Encoding: Standard for the base-14
        {nullptr, "Symbol", 0x61, "\u03B1"},
        {nullptr, "ZapfDingbats", 0x21, "\u2701"},
        {nullptr, "ABCDEF+Symbol", 0x44, "\u0394"},
        {nullptr, "SomeFont", 0x41, "A"},  // code itself
        {nullptr, "SomeFont", 0x10, ""},
    };
    // The ternary leaves the Encoding key out altogether for the null cases instead of storing an
    // empty entry.
    for (const auto& c : cases) {
        auto l = c.encoding
                     ? simpleFont({{"Subtype", cosName("Type1")},
                                   {"BaseFont", cosName(c.base)},
                                   {"Encoding", c.encoding}})
                     : simpleFont({{"Subtype", cosName("Type1")}, {"BaseFont", cosName(c.base)}});
        EXPECT_EQ(l.font->charFor(c.code), c.text) << c.base << " code " << c.code;
    }
}

// Built-in metrics are in thousandths of an em and come back scaled by 0.001, so Courier's 600
// gives 0.6. Code 128 names no glyph in Standard, so it falls back to the default of 0.5.
TEST(FontPdfFont, WidthsAndStandardMetrics) {
    auto courier = simpleFont({{"Subtype", cosName("Type1")}, {"BaseFont", cosName("Courier")}});
    EXPECT_DOUBLE_EQ(courier.font->widthOf(32), 0.6);
    EXPECT_DOUBLE_EQ(courier.font->widthOf(200), 0.6);  // Standard 200: dieresis
    EXPECT_DOUBLE_EQ(courier.font->widthOf(128), 0.5);  // no glyph there: the default
    auto helv =
        simpleFont({{"Subtype", cosName("Type1")}, {"BaseFont", cosName("Helvetica-Bold")}});
    EXPECT_DOUBLE_EQ(helv.font->widthOf('A'), 0.722);
    auto times = simpleFont({{"Subtype", cosName("Type1")}, {"BaseFont", cosName("Times-Italic")}});
    EXPECT_DOUBLE_EQ(times.font->widthOf('m'), 0.722);
    // Widths starts at FirstChar 65: code 65 gives 100/1000, code 66 gives 250.5/1000, and code 67
    // is past the array so it takes MissingWidth 333. Flags 34 is the Serif bit (2) plus the
    // Nonsymbolic bit (32), hence serif but not symbolic.
    auto given =
        simpleFont({{"Subtype", cosName("TrueType")},
                    {"BaseFont", cosName("Arial")},
                    {"FirstChar", num(65)},
                    {"Widths", arr({num(100), num(250.5)})},
                    {"FontDescriptor", dict({{"MissingWidth", num(333)}, {"Flags", num(34)}})}});
    EXPECT_DOUBLE_EQ(given.font->widthOf(65), 0.1);
    EXPECT_DOUBLE_EQ(given.font->widthOf(66), 0.2505);
    EXPECT_DOUBLE_EQ(given.font->widthOf(67), 0.333);  // MissingWidth
    EXPECT_TRUE(given.font->serif());
    EXPECT_FALSE(given.font->symbolic());
    // A simple font reads one byte per code, including the high byte 0xFF.
    EXPECT_EQ(given.font->codesOf("AB\xff"), (std::vector<uint32_t>{65, 66, 255}));
}

// Core fonts without Widths take the width of the glyph their encoding names at each code
// (published core-font metrics), not the Standard encoding's glyph at that code.
TEST(FontPdfFont, StandardWidthsFollowTheEncoding) {
    // These Differences replace WinAnsi's quotesingle at 39 with quoteright and the glyph at 200
    // with bullet. The width lookups must follow the new names.
    auto winAnsiDiffs =
        dict({{"BaseEncoding", cosName("WinAnsiEncoding")},
              {"Differences", arr({num(39), cosName("quoteright"), num(200), cosName("bullet")})}});
    struct Case {
        const char* base;
        CosPtr encoding;
        uint32_t code;
        double width;
    };
    // The same code can give different widths under different encodings. For Times-Roman, code 39
    // is quotesingle (0.180) under WinAnsi but quoteright (0.333) under Standard.
    const Case cases[] = {
        {"Times-Roman", cosName("WinAnsiEncoding"), 39, 0.180},    // quotesingle
        {"Times-Roman", cosName("WinAnsiEncoding"), 96, 0.333},    // grave
        {"Times-Roman", cosName("WinAnsiEncoding"), 0xE9, 0.444},  // eacute
        {"Times-Roman", cosName("WinAnsiEncoding"), 0x96, 0.500},  // endash
        {"Times-Roman", cosName("StandardEncoding"), 39, 0.333},   // quoteright
        {"Times-Roman", nullptr, 0xE1, 0.889},                     // Standard: AE
        {"Helvetica", cosName("WinAnsiEncoding"), 39, 0.191},
        {"Helvetica", cosName("WinAnsiEncoding"), 0xFC, 0.556},         // udieresis
        {"Helvetica", nullptr, 39, 0.222},                              // quoteright
        {"Helvetica", winAnsiDiffs, 39, 0.222},                         // quoteright by Differences
        {"Helvetica", winAnsiDiffs, 200, 0.350},                        // bullet by Differences
        {"Helvetica-Bold", cosName("WinAnsiEncoding"), 0xC4, 0.722},    // Adieresis
        {"Times-BoldItalic", cosName("WinAnsiEncoding"), 0x93, 0.500},  // quotedblleft
        {"Courier", cosName("WinAnsiEncoding"), 0xE9, 0.6},
        {"Helvetica", cosName("WinAnsiEncoding"), 65, 0.667},
    };
    // As in the encoding test, null cases omit the Encoding key so the font's built-in encoding
    // applies.
    for (const auto& c : cases) {
        auto l = c.encoding
                     ? simpleFont({{"Subtype", cosName("Type1")},
                                   {"BaseFont", cosName(c.base)},
                                   {"Encoding", c.encoding}})
                     : simpleFont({{"Subtype", cosName("Type1")}, {"BaseFont", cosName(c.base)}});
        EXPECT_DOUBLE_EQ(l.font->widthOf(c.code), c.width) << c.base << " code " << c.code;
    }
}

// The FontMatrix is all zeros, which is degenerate. The width checks below show it is treated as a
// 0.001 scale. The single glyph procedure is reached only through the Differences name "square"
// and the CharProcs entry of the same name.
TEST(FontPdfFont, Type3) {
    FontFile f;
    auto proc = f.add(stream("0 0 m 10 0 l 10 10 l f"));
    auto font = dict({{"Type", cosName("Font")},
                      {"Subtype", cosName("Type3")},
                      {"FontMatrix", arr({num(0), num(0), num(0), num(0), num(0), num(0)})},
                      {"FirstChar", num(65)},
                      {"Widths", arr({num(700)})},
                      {"Encoding", dict({{"Differences", arr({num(65), cosName("square")})}})},
                      {"CharProcs", dict({{"square", proc}})}});
    auto l = f.load(font);
    // Widths has one entry at FirstChar 65, so 700 scales to 0.7.
    EXPECT_DOUBLE_EQ(l.font->widthOf(65), 0.7);  // FontMatrix [0 ...]: scaled by 0.001
    // Code 66 is past Widths. A Type 3 font has no built-in metrics, so the width is 0.
    EXPECT_DOUBLE_EQ(l.font->widthOf(66), 0);    // Type 3 default width
    // Code 66 has no Differences name, so no procedure is found for it.
    EXPECT_TRUE(l.font->type3Procedure(65));
    EXPECT_FALSE(l.font->type3Procedure(66));
    // The font has no Resources entry, yet an empty resource dictionary is still returned.
    EXPECT_TRUE(l.font->type3Resources() && l.font->type3Resources()->empty());
    int drawn = 0;
    // The first callback turns the procedure stream into operators. The second receives those
    // operators, the resources and the glyph matrix. The matrix's a of 0 shows that the zero
    // FontMatrix itself is passed on to drawing. The counter checks that the second callback runs
    // exactly once.
    l.font->renderGlyph<std::string>(
        65, [](const CosStreamPtr&) { return std::string("ops"); },
        [&](const std::string& ops, const CosDictPtr& res, const PdfMatrix& m) {
            EXPECT_EQ(ops, "ops");
            EXPECT_TRUE(res);
            EXPECT_EQ(m.a(), 0);
            ++drawn;
        });
    EXPECT_EQ(drawn, 1);
    // Type 3 glyphs are content streams, not outlines.
    EXPECT_FALSE(l.font->hasOutlines());
}

// Builds a composite font with exactly one descendant. ToUnicode is added only when a stream is
// given.
CosDictPtr type0(CosPtr encoding, CosDictPtr cidFont, CosPtr toUnicode = nullptr) {
    auto d = dict({{"Type", cosName("Font")},
                   {"Subtype", cosName("Type0")},
                   {"BaseFont", cosName("Test")},
                   {"Encoding", std::move(encoding)},
                   {"DescendantFonts", arr({cidFont})}});
    if (toUnicode) d->set("ToUnicode", toUnicode);
    return d;
}
// Starts from a CIDFontType2 with Adobe-Identity-0 system info. The caller's entries are set
// afterwards, so they can replace any of these defaults.
CosDictPtr cidFont(std::initializer_list<std::pair<const char*, CosPtr>> entries) {
    auto d = dict({{"Type", cosName("Font")},
                   {"Subtype", cosName("CIDFontType2")},
                   {"BaseFont", cosName("Test")},
                   {"CIDSystemInfo", dict({{"Registry", CosString::make("Adobe")},
                                           {"Ordering", CosString::make("Identity")},
                                           {"Supplement", num(0)}})}});
    for (const auto& [k, v] : entries) d->set(k, v);
    return d;
}

// W [1 [500 600] 10 12 300] gives CIDs 1 and 2 the widths 500 and 600, and CIDs 10 through 12 the
// width 300. Every other CID takes DW 800. DW2 [900 -1100] sets the default vertical origin y and
// vertical advance. W2 lists CID 1 alone, then the range 20 through 21.
TEST(FontPdfFont, Type0WidthsAndVerticalMetrics) {
    FontFile f;
    auto l = f.load(
        type0(cosName("Identity-V"),
              cidFont({{"DW", num(800)},
                       {"W", arr({num(1), arr({num(500), num(600)}), num(10), num(12), num(300)})},
                       {"DW2", arr({num(900), num(-1100)})},
                       {"W2", arr({num(1), arr({num(-900), num(250), num(880)}), num(20), num(21),
                                   num(-700), num(100), num(800)})}})));
    const auto& font = *l.font;
    EXPECT_TRUE(font.composite());
    EXPECT_TRUE(font.vertical());
    // Identity-V reads two bytes per code, giving 0x0001 and 0x000B. The trailing lone 0x05 byte
    // does not form a code and is dropped.
    EXPECT_EQ(font.codesOf(std::string("\x00\x01\x00\x0b\x05", 5)), (std::vector<uint32_t>{1, 11}));
    const std::pair<uint32_t, double> widths[] = {{1, 0.5},  {2, 0.6},  {3, 0.8},
                                                  {10, 0.3}, {12, 0.3}, {13, 0.8}};
    for (auto [cid, w] : widths) EXPECT_DOUBLE_EQ(font.widthOf(cid), w) << cid;
    // The W2 entry for CID 1 is [-900 250 880]: advance -900, origin (250, 880), which scales to
    // (0.25, 0.88).
    EXPECT_EQ(font.verticalOriginOf(1), (std::pair<double, double>{0.25, 0.88}));
    EXPECT_EQ(font.verticalOriginOf(21), (std::pair<double, double>{0.1, 0.8}));
    // CID 3 has no W2 entry. The origin x is half its DW width of 0.8, and the origin y is DW2's
    // 900 scaled to 0.9.
    EXPECT_EQ(font.verticalOriginOf(3), (std::pair<double, double>{0.4, 0.9}));
    // Unlike the origin, the vertical advance comes back unscaled, in the thousandths of W2 and
    // DW2.
    EXPECT_DOUBLE_EQ(font.verticalAdvanceOf(1), -900);
    EXPECT_DOUBLE_EQ(font.verticalAdvanceOf(3), -1100);
    EXPECT_EQ(font.charFor(1), "");  // composite without mapping
    EXPECT_EQ(font.encodingLabel(), "Identity-V");
}

// The codespace mixes one-byte codes 00 through 7F with two-byte codes 8140 through 9FFC, so the
// lead byte decides the length of each code. The ToUnicode stream declares a single 00 through
// FFFF range, but the code splitting below follows the embedded CMap.
TEST(FontPdfFont, EmbeddedCMapSplitsMixedCodeLengths) {
    const std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
        "/CMapName /Test-Mixed def /CMapType 1 def\n"
        "2 begincodespacerange <00> <7F> <8140> <9FFC> endcodespacerange\n"
        "1 begincidrange <20> <7E> 1 endcidrange\n"
        "2 begincidchar <8140> 633 <8141> 634 endcidchar\n"
        "1 begincidrange <8150> <8160> 700 endcidrange\n"
        "endcmap CMapName currentdict /CMap defineresource pop end end\n";
    const std::string toUnicode =
        "begincmap 1 begincodespacerange <00> <FFFF> endcodespacerange\n"
        "2 beginbfchar <41> <0061> <8140> <3000> endbfchar\n"
        "1 beginbfrange <8150> <8152> <4E00> endbfrange\n"
        "1 beginbfrange <30> <31> [<D83DDE00> <0078>] endbfrange endcmap\n";
    FontFile f;
    auto cmapStream =
        f.add(stream(cmap, dict({{"Type", cosName("CMap")}, {"CMapName", cosName("Test-Mixed")}})));
    auto tu = f.add(stream(toUnicode));
    auto l = f.load(type0(cmapStream,
                          cidFont({{"W", arr({num(33), arr({num(111)}), num(633), arr({num(222)}),
                                              num(701), arr({num(333)})})}}),
                          tu));
    const auto& font = *l.font;
    // The input reads 'A', 81 40, '0', 81 51, 81 40, then FF. FF falls in neither range and is
    // still kept as a one-byte code.
    auto codes = font.codesOf(
        "A\x81\x40"
        "0\x81\x51\x81\x40\xFF");
    EXPECT_EQ(codes, (std::vector<uint32_t>{0x41, 0x8140, 0x30, 0x8151, 0x8140, 0xFF}));
    // The cidrange <20> <7E> starts at CID 1, so 0x41 gives 1 + (0x41 - 0x20) = 34 and 0x40 gives
    // 33. Likewise 0x8151 gives 700 + 1 = 701 in the second range.
    EXPECT_EQ(font.cidOf(0x41), 34u);
    EXPECT_EQ(font.cidOf(0x8140), 633u);
    EXPECT_EQ(font.cidOf(0x8151), 701u);
    // No DW is given, so CID 1 takes the default of 1000, which is 1.0 em.
    EXPECT_DOUBLE_EQ(font.widthOf(0x20), 1.0);    // CID 1 has no W entry: DW
    EXPECT_DOUBLE_EQ(font.widthOf(0x40), 0.111);  // code 0x40 -> CID 33
    EXPECT_DOUBLE_EQ(font.widthOf(0x8140), 0.222);
    EXPECT_DOUBLE_EQ(font.widthOf(0x8151), 0.333);
    EXPECT_EQ(font.charFor(0x41), "a");
    EXPECT_EQ(font.charFor(0x8140), "\u3000");
    // The bfrange <8150> <8152> counts up from U+4E00, so 0x8152 gives U+4E02.
    EXPECT_EQ(font.charFor(0x8152), "\u4E02");
    // The array form of bfrange gives each code its own string. The pair D83D DE00 is one
    // surrogate pair and decodes to U+1F600.
    EXPECT_EQ(font.charFor(0x30), "\U0001F600");
    EXPECT_EQ(font.charFor(0x31), "x");
    EXPECT_EQ(font.encodingLabel(), "Test-Mixed");
}

// Each case names a predefined CMap for a CIDFontType0. The test checks how the bytes are split
// into codes and the text of the first code.
TEST(FontPdfFont, CjkEncodingsByExactName) {
    struct Case {
        const char* encoding;
        std::string bytes;
        std::vector<uint32_t> codes;
        const char* firstText;
    };
    // The UTF-16 case keeps a surrogate pair as a single four-byte code, 0xD83DDE00. CNS-EUC-H
    // still splits two-byte codes but gives no text.
    const Case cases[] = {
        {"UniGB-UCS2-H", "\x4E\x2D\x65\x87", {0x4E2D, 0x6587}, "\u4E2D"},
        {"UniJIS-UTF16-H",
         std::string("\xD8\x3D\xDE\x00\x00\x41", 6),
         {0xD83DDE00, 0x41},
         "\U0001F600"},
        {"GB-EUC-H",
         "\xB0\xA1"
         "A",
         {0xB0A1, 0x41},
         "\u554A"},  // GBK, not EUC-JP
        {"EUC-H",
         "\xB0\xA1"
         "A",
         {0xB0A1, 0x41},
         "\u4E9C"},                                                 // EUC-JP
        {"KSC-EUC-H", "\xB0\xA1", {0xB0A1}, "\uAC00"},              // UHC
        {"90ms-RKSJ-H", "\x88\x9F\xB1", {0x889F, 0xB1}, "\u4E9C"},  // Shift-JIS
        {"ETen-B5-H", "\xA4\x40", {0xA440}, "\u4E00"},              // Big5
        {"CNS-EUC-H", "\xB0\xA1", {0xB0A1}, ""},                    // not a byte CJK map here
    };
    for (const auto& c : cases) {
        FontFile f;
        auto cid = cidFont({});
        cid->set("Subtype", cosName("CIDFontType0"));
        auto l = f.load(type0(cosName(c.encoding), cid));
        EXPECT_EQ(l.font->codesOf(c.bytes), c.codes) << c.encoding;
        // codesOf is called again here on the same bytes, so it must give the same result each
        // time.
        EXPECT_EQ(l.font->charFor(l.font->codesOf(c.bytes)[0]), c.firstText) << c.encoding;
    }
}

// The CJK code pages against iconv: every two-byte code of a few rows of each table.
TEST(FontPdfFont, CjkTablesMatchIconv) {
    // The test is skipped when the iconv command cannot be run at all.
    if (std::system("iconv --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "iconv absent";
    struct Case {
        const char* cmap;
        const char* iconvName;
        std::vector<uint8_t> leads;
    };
    const Case cases[] = {
        {"GBK-EUC-H", "GBK", {0x81, 0xB0, 0xD7, 0xF7}},
        {"EUC-H", "EUC-JP", {0xA4, 0xB0, 0xE0}},
        {"90ms-RKSJ-H", "CP932", {0x82, 0x88, 0x98, 0xE0}},
        {"ETen-B5-H", "CP950", {0xA4, 0xB0, 0xC9}},
        {"KSCms-UHC-H", "CP949", {0x81, 0xB0, 0xC8}},
    };
    for (const auto& c : cases) {
        auto cmap = CjkCmap::forName(c.cmap);
        ASSERT_TRUE(cmap) << c.cmap;
        std::vector<uint32_t> codes;
        // Trail bytes run from 0x40 to 0xFE without 0x7F, giving 190 codes per lead byte. For
        // example, GBK's four lead bytes give 760 codes.
        for (uint8_t lead : c.leads)
            for (int trail = 0x40; trail <= 0xFE; ++trail)
                if (trail != 0x7F) codes.push_back(uint32_t(lead) << 8 | uint32_t(trail));
        // One iconv run per table: a line per code ("-c" empties the lines iconv cannot map;
        // a line feed is never a trail byte in these encodings).
        char path[] = "/tmp/chalkor-cjk-XXXXXX";
        // mkstemp fills in the X's and opens a new file. The file is unlinked once iconv's output
        // has been read.
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        std::string input;
        for (uint32_t code : codes) {
            input.push_back(char(code >> 8));
            input.push_back(char(code & 0xFF));
            input.push_back('\n');
        }
        // Each code is written as its two bytes followed by a line feed, so every output line
        // matches exactly one code.
        ASSERT_EQ(write(fd, input.data(), input.size()), ssize_t(input.size()));
        close(fd);
        std::string cmd = std::string("iconv -c -f ") + c.iconvName + " -t UTF-8 " + path;
        std::string output;
        // If popen fails, the output stays empty and the line-count assertion below fails.
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
            pclose(p);
        }
        unlink(path);
        std::vector<std::string> lines;
        // Each line feed ends one line. Because the input ends with a line feed, no empty entry is
        // added after the last line, so the count matches the number of codes.
        for (size_t start = 0; start < output.size();) {
            size_t nl = output.find('\n', start);
            if (nl == std::string::npos) nl = output.size();
            lines.push_back(output.substr(start, nl - start));
            start = nl + 1;
        }
        ASSERT_EQ(lines.size(), codes.size()) << c.cmap;
        int compared = 0, mismatches = 0;
        for (size_t i = 0; i < codes.size(); ++i) {
            // No character in iconv's table: "-c" leaves the line empty or keeps a stray
            // single byte of the dropped pair.
            if (lines[i].empty() || uint8_t(lines[i][0]) < 0xC4) continue;
            ++compared;
            std::string ours = cmap->unicodeOf(codes[i]);
            // Every mismatch is counted, but only the first five per table are reported.
            if (ours != lines[i] && ++mismatches <= 5)
                ADD_FAILURE() << c.cmap << " code " << std::hex << codes[i] << ": " << ours
                              << " vs " << lines[i];
        }
        // At least 50 comparisons must happen, so a table whose every line was skipped still
        // fails.
        EXPECT_GT(compared, 50) << c.cmap;
    }
}

// A TrueType font whose BaseFont is made only of high bytes is treated as legacy GBK. Its
// high-byte pairs then read as two-byte codes.
TEST(FontPdfFont, LegacyGbkNames) {
    auto l = simpleFont({{"Subtype", cosName("TrueType")},
                         {"BaseFont", cosName("\xCB\xCE\xCC\xE5")},
                         {"FirstChar", num(32)},
                         {"Widths", arr({num(500)})}});
    EXPECT_TRUE(l.font->legacyGbk());
    auto codes = l.font->codesOf("\xB2\xBF \xB7\xC0");
    EXPECT_EQ(codes, (std::vector<uint32_t>{0xB2BF, 0xB7C0}));
    EXPECT_EQ(l.font->charFor(0xB2BF), "\u90E8");
    // Widths covers only code 32. A two-byte code takes the default 0.5 for each of its bytes,
    // giving 1.0.
    EXPECT_DOUBLE_EQ(l.font->widthOf(0xB2BF), 1.0);  // default 0.5 for each byte
    // ASCII stays one byte per code. A final 0xFF with no trail byte stays a one-byte code.
    EXPECT_EQ(l.font->codesOf("a\xFF"), (std::vector<uint32_t>{'a', 0xFF}));
}

// The same font dictionary is tried with four kinds of embedded program: TrueType in FontFile2,
// Type 1 in FontFile, a bare CFF table as Type1C, and a whole OpenType file in FontFile3.
TEST(FontPdfFont, EmbeddedProgramsGiveOutlines) {
    const std::string ttf = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    const std::string t1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
    const std::string otf = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
    if (!test::fileExists(ttf) || !test::fileExists(t1) || !test::fileExists(otf))
        GTEST_SKIP() << "DejaVu or URW fonts absent";
    struct Case {
        const char* subtype;
        const char* key;
        Bytes program;
        const char* fileSubtype;
    };
    // The table tag "CFF " ends in a space, because sfnt tags are four bytes long.
    SfntFile sfnt = SfntFile::parse(readFile(otf));
    const Case cases[] = {
        {"TrueType", "FontFile2", readFile(ttf), nullptr},
        {"Type1", "FontFile", readFile(t1), nullptr},
        {"Type1", "FontFile3", sfnt.tableBytes("CFF "), "Type1C"},
        {"Type1", "FontFile3", readFile(otf), "OpenType"},
    };
    for (const auto& c : cases) {
        FontFile f;
        auto sd = CosDictionary::make();
        if (c.fileSubtype) sd->set("Subtype", cosName(c.fileSubtype));
        auto program = f.add(CosStream::make(sd, c.program));
        // Flags 32 marks the font as nonsymbolic. No Widths entry is given, so widths must come
        // from the embedded program.
        auto l = f.load(dict({{"Type", cosName("Font")},
                              {"Subtype", cosName(c.subtype)},
                              {"BaseFont", cosName("ABCDEF+Embedded")},
                              {"Encoding", cosName("WinAnsiEncoding")},
                              {"FontDescriptor", dict({{"Flags", num(32)}, {c.key, program}})}}));
        SCOPED_TRACE(std::string(c.key) + " " + (c.fileSubtype ? c.fileSubtype : ""));
        ASSERT_TRUE(l.font->hasOutlines());
        auto a = l.font->outlineFor('A');
        ASSERT_TRUE(a);
        EXPECT_FALSE(a->isEmpty());
        // Widths come from the program when the dictionary has none.
        EXPECT_GT(l.font->widthOf('A'), 0.6);
        EXPECT_LT(l.font->widthOf('A'), 0.75);
        EXPECT_TRUE(l.font->outlineFor(0x80));  // Euro through WinAnsi
        // The space glyph may have no outline or an empty one, but it must not have a visible
        // outline.
        EXPECT_FALSE(l.font->outlineFor(' ') && !l.font->outlineFor(' ')->isEmpty());
    }
}

// The FontFile2 stream holds no font program, and the ToUnicode stream stops inside a bfrange.
// Loading must still succeed.
TEST(FontPdfFont, BrokenFontsFallBack) {
    FontFile f;
    auto junk = f.add(stream("this is no font program"));
    auto badToUnicode = f.add(stream("beginbfchar <41> <0042> endbfchar beginbfrange <"));
    auto l = f.load(dict({{"Type", cosName("Font")},
                          {"Subtype", cosName("TrueType")},
                          {"BaseFont", cosName("Broken")},
                          {"ToUnicode", badToUnicode},
                          {"FontDescriptor", dict({{"FontFile2", junk}})}}));
    EXPECT_FALSE(l.font->hasOutlines());
    // The bfchar mapping 41 to 0042 was read before the broken range and is kept.
    EXPECT_EQ(l.font->charFor(0x41), "B");  // entries read before the damage are kept
    EXPECT_DOUBLE_EQ(l.font->widthOf(0x41), 0.5);
    EXPECT_FALSE(l.font->outlineFor(0x41));
    // A null dictionary gives the Helvetica fallback, with its built-in 0.667 width for 'A'.
    auto fb = PdfFontInfo::loadOrFallback(*l.doc, nullptr);
    EXPECT_EQ(fb->baseName().value_or(""), "Helvetica");
    EXPECT_DOUBLE_EQ(fb->widthOf('A'), 0.667);
    // A Type 0 font without descendants still gives codes and default widths.
    FontFile g;
    // A Type 0 font with no DescendantFonts and no Encoding still splits codes two bytes at a
    // time. The lone trailing 0x03 is dropped, and codes take the default width of 1000.
    auto l2 = g.load(dict({{"Type", cosName("Font")}, {"Subtype", cosName("Type0")}}));
    EXPECT_EQ(l2.font->codesOf("\x01\x02\x03"), (std::vector<uint32_t>{0x0102}));
    EXPECT_DOUBLE_EQ(l2.font->widthOf(0x0102), 1.0);
}

}  // namespace
}  // namespace chalkor

namespace chalkor {
namespace {

// A simple TrueType font with only a (3, 0) cmap: code 0x41 reaches the glyph of U+F041.
TEST(FontPdfFont, SymbolCmapTakesF000Codes) {
    // The fixture path is built from the CHALKOR_SOURCE_DIR macro. If the file is missing, the
    // buffer comes back empty and the size check stops the test.
    Bytes program =
        readFile(std::string(CHALKOR_SOURCE_DIR) + "/pdf_graphics/tests/data/symbol-cmap.ttf");
    ASSERT_GT(program.size(), 100u);
    // Flags 4 is the Symbolic bit and 32 is the Nonsymbolic bit. Both must give the same glyph,
    // because the (3, 0) cmap decides the lookup.
    for (int flags : {4, 32}) {  // symbolic or not: the (3, 0) table decides
        FontFile f;
        auto file = f.add(CosStream::make(CosDictionary::make(), program));
        auto l =
            f.load(dict({{"Type", cosName("Font")},
                         {"Subtype", cosName("TrueType")},
                         {"BaseFont", cosName("SymbolFixture")},
                         {"FontDescriptor", dict({{"Flags", num(flags)}, {"FontFile2", file}})}}));
        auto a = l.font->outlineFor(0x41);
        ASSERT_TRUE(a) << flags;
        // The triangle: three corners, in em units.
        std::vector<std::pair<double, double>> points;
        // Walks the outline with its cursor and keeps the point of every verb except close. The
        // result is just the triangle's corners.
        for (auto c = a->cursor(); c.moveNext();)
            if (c.verb() != PdfPathVerb::close) points.emplace_back(c.x(), c.y());
        EXPECT_EQ(points, (std::vector<std::pair<double, double>>{{0, 0}, {0.5, 0}, {0.25, 0.5}}));
        EXPECT_DOUBLE_EQ(l.font->widthOf(0x41), 0.75);  // hmtx through the same glyph
        EXPECT_DOUBLE_EQ(l.font->widthOf(0x42), 0.599609375);
        // Code 0x43 reaches no glyph with an outline.
        EXPECT_FALSE(l.font->outlineFor(0x43));
    }
}

}  // namespace
}  // namespace chalkor

namespace chalkor {
namespace {

// A CID TrueType font: glyphs through CIDToGIDMap (or the CID itself), widths from W and DW
// only, never from the program's hmtx.
TEST(FontPdfFont, CidTrueTypeGlyphsAndWidths) {
    // Without a CIDToGIDMap, each CID is used directly as the glyph index. Code A is then the
    // glyph number itself, so both branches reach the same glyph.
    const std::string ttf = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!test::fileExists(ttf)) GTEST_SKIP() << "DejaVu absent";
    auto tt = TrueTypeFont::parse(readFile(ttf));
    uint32_t gidA = tt->glyphForUnicode('A'), gidB = tt->glyphForUnicode('B');
    // CID 1 -> glyph of 'A', CID 2 -> glyph of 'B'.
    std::string map{0, 0, char(gidA >> 8), char(gidA & 0xFF), char(gidB >> 8), char(gidB & 0xFF)};
    for (bool withMap : {false, true}) {
        FontFile f;
        auto file = f.add(CosStream::make(CosDictionary::make(), readFile(ttf)));
        // DW 1000 sets the default width and W gives CID 2 a width of 640. The program's own
        // advances must not be used.
        auto cid = cidFont({{"DW", num(1000)},
                            {"W", arr({num(2), arr({num(640)})})},
                            {"FontDescriptor", dict({{"Flags", num(32)}, {"FontFile2", file}})}});
        // Only the mapped case adds a CIDToGIDMap stream.
        if (withMap) cid->set("CIDToGIDMap", f.add(stream(map)));
        auto l = f.load(type0(cosName("Identity-H"), cid));
        const auto& font = *l.font;
        uint32_t codeA = withMap ? 1 : gidA;
        auto path = font.outlineFor(codeA);
        ASSERT_TRUE(path) << withMap;
        // The expected outline is the program's glyph scaled by 1/2048 into em units. Only the
        // segment counts are compared.
        auto expected =
            glyphOutlineToPath(*tt->outline(gidA), PdfMatrix(1.0 / 2048, 0, 0, 1.0 / 2048, 0, 0));
        EXPECT_EQ(path->segmentCount(), expected.segmentCount());
        // Both branches expect DW's 1.0, not the program's advance for 'A'.
        EXPECT_DOUBLE_EQ(font.widthOf(codeA), withMap ? 1.0 : 1.0);  // DW, not hmtx
        if (withMap) {
            EXPECT_DOUBLE_EQ(font.widthOf(2), 0.64);
            // The map covers only CIDs 0 through 2. CID 7 falls back to glyph 0, which has no
            // outline.
            EXPECT_FALSE(font.outlineFor(7));  // beyond the map: glyph 0, no outline
        }
    }
}

}  // namespace
}  // namespace chalkor
