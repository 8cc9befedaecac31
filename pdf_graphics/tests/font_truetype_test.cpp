// TrueType parsing against FreeType, on the installed DejaVu fonts (composites included), and
// on small hand-made fonts for the edge cases.

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>

#include "pdf_graphics/fonts/font_data.h"
#include "pdf_graphics/fonts/truetype.h"
#include "pdf_graphics/tests/font_oracle.h"

namespace chalkor {
namespace {

using test::compareOutlines;
using test::normalise;

// Reads the whole file as binary and hands the buffer to Bytes through adopt; a file that cannot
// be opened gives an empty buffer, because a failed stream yields an empty iterator range.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    return Bytes::adopt(std::move(data));
}

const char* kDejaVuDir = "/usr/share/fonts/truetype/dejavu/";

// A TrueType font from glyph records (glyf entries), with long loca offsets.
Bytes buildTrueType(const std::vector<std::string>& glyphs) {
    // Appends the low `bytes` bytes of v, most significant first, so be(out, 0x0102, 2) appends
    // 0x01 then 0x02.
    auto be = [](std::string& out, uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) out += char((v >> (8 * i)) & 0xFF);
    };
    std::string glyf, loca;
    for (const auto& g : glyphs) {
        // Each loca entry is the start of its glyph in glyf, written before the glyph is appended.
        be(loca, glyf.size(), 4);
        glyf += g;
        // Pads each record to an even length so every glyph starts on an even offset; records of 5
        // and 4 bytes give loca 0, 6, 10.
        if (glyf.size() % 2) glyf += '\0';
    }
    // The extra final entry closes the last glyph, so glyph i spans loca[i] to loca[i+1] and loca
    // has one entry more than there are glyphs.
    be(loca, glyf.size(), 4);
    std::string head;
    // head: version, fontRevision, a zero checkSumAdjustment and the fixed magic number the format
    // requires.
    be(head, 0x00010000, 4), be(head, 0x00010000, 4), be(head, 0, 4), be(head, 0x5F0F3CF5, 4);
    // flags 0, unitsPerEm 1000, then zeroed 8-byte created and modified dates.
    be(head, 0, 2), be(head, 1000, 2), be(head, 0, 8), be(head, 0, 8);
    // Bounding box 0,0 to 1000,1000, then macStyle, lowestRecPPEM and fontDirectionHint.
    for (int v : {0, 0, 1000, 1000, 0, 8, 2}) be(head, uint16_t(v), 2);
    be(head, 1, 2), be(head, 0, 2);  // long loca offsets, glyph data format
    std::string maxp;
    // maxp version 0.5 holds only the version and numGlyphs, so no other glyph limits need
    // writing.
    be(maxp, 0x00005000, 4), be(maxp, glyphs.size(), 2);
    std::string hhea;
    be(hhea, 0x00010000, 4);
    // hhea: the 15 fields between version and numberOfHMetrics, all zero; the table comes to 36
    // bytes.
    for (int i = 0; i < 15; ++i) be(hhea, 0, 2);
    be(hhea, 1, 2);  // numberOfHMetrics
    std::string hmtx;
    // The single hmtx entry is advance 1000 with lsb 0; with one long metric, every glyph takes
    // its advance from this entry.
    be(hmtx, 1000, 2), be(hmtx, 0, 2);
    // Tags are listed in ascending order, the order a table directory is kept in.
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"glyf", glyf}, {"head", head}, {"hhea", hhea},
        {"hmtx", hmtx}, {"loca", loca}, {"maxp", maxp}};
    std::string out;
    // Offset table: sfnt version 1.0, table count, and zero searchRange, entrySelector and
    // rangeShift.
    be(out, 0x00010000, 4), be(out, tables.size(), 2), be(out, 0, 6);
    // Table data begins after the 12-byte header and 16 bytes per directory record: 12 + 16 * 6 =
    // 108.
    size_t offset = 12 + 16 * tables.size();
    std::string body;
    for (const auto& [tag, data] : tables) {
        out += tag;
        // Checksum 0, offset, and the unpadded length; body is padded afterwards so the next table
        // starts on a 4-byte boundary.
        be(out, 0, 4), be(out, offset + body.size(), 4), be(out, data.size(), 4);
        body += data;
        while (body.size() % 4) body += '\0';
    }
    return Bytes::copyOf(out + body);
}

// A composite glyph record: each component is (glyph, dx, dy).
std::string composite(const std::vector<std::array<int, 3>>& parts) {
    std::string g;
    // Appends v as 16 bits, most significant first; negative values wrap through uint16_t, so -1
    // becomes 0xFF 0xFF.
    auto be16 = [&](int v) {
        g += char((uint16_t(v) >> 8) & 0xFF);
        g += char(uint16_t(v) & 0xFF);
    };
    // numberOfContours -1 marks a composite record; the box is 0,0 to 1000,1000.
    for (int v : {-1, 0, 0, 1000, 1000}) be16(v);
    for (size_t i = 0; i < parts.size(); ++i) {
        // 0x0001 makes both arguments 16-bit words, and 0x0020 goes on every component except the
        // last, which ends the list.
        be16(0x0001 | (i + 1 < parts.size() ? 0x0020 : 0));  // word arguments, more components
        be16(parts[i][0]), be16(parts[i][1]), be16(parts[i][2]);
    }
    return g;
}

// A one-contour triangle.
std::string triangle() {
    std::string g;
    auto be16 = [&](int v) {
        g += char((uint16_t(v) >> 8) & 0xFF);
        g += char(uint16_t(v) & 0xFF);
    };
    // endPtsOfContours[0] = 2 means the single contour has three points.
    for (int v : {1, 0, 0, 500, 500, 2, 0}) be16(v);  // contours, box, end point 2, no hints
    // With both short-vector bits clear, each coordinate is a signed 16-bit delta from the
    // previous point.
    g += std::string(3, char(0x01));                  // on-curve, word coordinates
    // The deltas 0, 500, -250 give absolute x 0, 500, 250; with y 0, 0, 500 the points are (0,0),
    // (500,0), (250,500).
    for (int x : {0, 500, -250}) be16(x);
    for (int y : {0, 0, 500}) be16(y);
    return g;
}

TEST(FontTrueType, CompositeWorkIsBudgetedPerGlyph) {
    // Glyph 0 refers to itself 60 times: nesting alone would allow 60^5 visits. Glyph 1 is an
    // ordinary composite of the triangle (glyph 2) twice, nested one level more by glyph 3.
    std::vector<std::array<int, 3>> selfReferences;
    // Sixty components all name glyph 0, the glyph being built.
    for (int k = 0; k < 60; ++k) selfReferences.push_back({0, k, k});
    auto font = TrueTypeFont::parse(
        buildTrueType({composite(selfReferences), composite({{2, 0, 0}, {2, 600, 0}}), triangle(),
                       composite({{1, 0, 0}, {1, 0, 600}})}));
    // The self-referencing glyph is expected to give no outline at all.
    EXPECT_EQ(font->outline(0), nullptr);
    auto pair = font->outline(1);
    ASSERT_TRUE(pair);
    auto four = font->outline(3);
    ASSERT_TRUE(four);
    // Glyph 3 places glyph 1 twice, so its normalised outline should have exactly twice the
    // entries of glyph 1.
    EXPECT_EQ(normalise(four.get()).size(), 2 * normalise(pair.get()).size());
}

TEST(FontTrueType, EveryDejaVuGlyphMatchesFreeType) {
    // Skips rather than fails on machines without the fonts.
    if (!test::fileExists(kDejaVuDir)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    test::FtLibrary lib;
    int fonts = 0, composites = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kDejaVuDir)) {
        std::string path = entry.path().string();
        if (entry.path().extension() != ".ttf") continue;
        // Every failure below is reported with the font path.
        SCOPED_TRACE(path);
        auto font = TrueTypeFont::parse(readFile(path));
        test::FtFace face(lib, path);
        ASSERT_TRUE(face);
        // Glyph count and em size must agree before any per-glyph comparison means anything.
        ASSERT_EQ(font->numGlyphs(), face.get()->num_glyphs);
        ASSERT_EQ(font->unitsPerEm(), face.get()->units_per_EM);
        // The tolerance scales with the em; at 1000 units per em it is 0.001 units.
        double tol = 1e-6 * font->unitsPerEm();
        int failures = 0;
        // Stops a font after five failures so one bad font cannot flood the output.
        for (int gid = 0; gid < font->numGlyphs() && failures < 5; ++gid) {
            // The unscaled, non-recursive load leaves composites in composite format; it serves
            // only to count them.
            ASSERT_EQ(
                FT_Load_Glyph(face.get(), FT_UInt(gid), FT_LOAD_NO_SCALE | FT_LOAD_NO_RECURSE), 0);
            if (face.get()->glyph->format == FT_GLYPH_FORMAT_COMPOSITE) ++composites;
            // The outline comparison reads the face only after ftLoad, not after the non-recursive
            // load above.
            ASSERT_TRUE(test::ftLoad(face.get(), unsigned(gid)));
            std::string diff = compareOutlines(normalise(font->outline(uint32_t(gid)).get()),
                                               test::ftOutline(face.get()), tol);
            if (!diff.empty()) {
                ADD_FAILURE() << "glyph " << gid << ": " << diff;
                ++failures;
            }
            // Advances are compared exactly, with no tolerance, unlike outlines.
            if (font->advanceWidth(uint32_t(gid)) != face.get()->glyph->metrics.horiAdvance) {
                ADD_FAILURE() << "glyph " << gid << " advance " << font->advanceWidth(gid) << " vs "
                              << face.get()->glyph->metrics.horiAdvance;
                ++failures;
            }
        }
        // Every character the face maps reaches the same glyph through our cmap reading.
        FT_UInt gindex = 0;
        FT_ULong code = FT_Get_First_Char(face.get(), &gindex);
        // FreeType returns glyph index 0 once no mapped character remains, which ends the walk.
        while (gindex != 0) {
            ASSERT_EQ(font->glyphForUnicode(uint32_t(code)), gindex) << "U+" << std::hex << code;
            code = FT_Get_Next_Char(face.get(), code, &gindex);
        }
        // post names.
        if (FT_HAS_GLYPH_NAMES(face.get())) {
            // Checks every seventh glyph.
            for (int gid = 0; gid < font->numGlyphs(); gid += 7) {
                char name[128];
                FT_Get_Glyph_Name(face.get(), FT_UInt(gid), name, sizeof name);
                // Names must match even when FreeType returns an empty one.
                ASSERT_EQ(font->glyphName(uint32_t(gid)), name) << gid;
                if (name[0]) {
                    // value_or(~0u) makes a name we fail to find unequal to any index FreeType
                    // returns.
                    EXPECT_EQ(font->glyphForName(name).value_or(~0u),
                              FT_Get_Name_Index(face.get(), name));
                }
            }
        }
        ++fonts;
    }
    // Guards against a directory holding no .ttf files, which would otherwise pass vacuously.
    EXPECT_GT(fonts, 0);
    EXPECT_GT(composites, 0) << "no composite glyph was exercised";
}

}  // namespace
}  // namespace chalkor
