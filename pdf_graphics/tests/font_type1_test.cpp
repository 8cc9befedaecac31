// Type 1 parsing (PFA and PFB, eexec, seac, flex) against FreeType on the URW base-35 fonts.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "pdf_graphics/fonts/type1.h"
#include "pdf_graphics/tests/font_oracle.h"

namespace chalkor {
namespace {

// Reads the whole file as binary; a missing file gives an empty buffer.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    return Bytes::adopt(std::move(data));
}

// Returns how many glyphs were compared and adds FreeType's composite glyphs to accented; checking
// stops after five failures.
int compareType1(const std::string& path, int& accented) {
    test::FtLibrary lib;
    test::FtFace ft(lib, path);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions that return
    // void.
    EXPECT_TRUE(ft);
    if (!ft) return 0;
    auto font = Type1Font::parse(readFile(path));
    EXPECT_EQ(font->glyphNames().size(), size_t(ft.get()->num_glyphs));
    // One millionth of the em in glyph units: a font matrix of 0.001 gives 1e-6 / 0.001 = 0.001.
    double tol = 1e-6 / font->fontMatrix()[0];
    int failures = 0, compared = 0;
    for (int gid = 0; gid < ft.get()->num_glyphs && failures < 5; ++gid) {
        char name[128];
        FT_Get_Glyph_Name(ft.get(), FT_UInt(gid), name, sizeof name);
        // This font is looked up by glyph name, so every name FreeType reports must exist here.
        EXPECT_TRUE(font->hasGlyph(name)) << name;
        // seac glyphs load as composites when FreeType does not recurse.
        if (FT_Load_Glyph(ft.get(), FT_UInt(gid), FT_LOAD_NO_SCALE | FT_LOAD_NO_RECURSE) == 0 &&
            ft.get()->glyph->format == FT_GLYPH_FORMAT_COMPOSITE)
            ++accented;
        // A glyph FreeType cannot load counts as a failure and is skipped.
        if (!test::ftLoad(ft.get(), unsigned(gid))) {
            ADD_FAILURE() << "FreeType refused " << name;
            ++failures;
            continue;
        }
        std::string diff = test::compareOutlines(test::normalise(font->outline(name).get()),
                                                 test::ftOutline(ft.get()), tol);
        if (!diff.empty()) {
            ADD_FAILURE() << path << " " << name << ": " << diff;
            ++failures;
        }
        // A missing width reads -1 and is reported as a mismatch.
        double adv = font->advanceWidth(name).value_or(-1);
        // Unlike the TrueType test, advances are allowed the same tolerance as outlines.
        if (std::abs(adv - ft.get()->glyph->metrics.horiAdvance) > tol) {
            ADD_FAILURE() << path << " " << name << " advance " << adv << " vs "
                          << ft.get()->glyph->metrics.horiAdvance;
            ++failures;
        }
        ++compared;
    }
    return compared;
}

TEST(FontType1, EveryUrwGlyphMatchesFreeType) {
    const std::string dir = "/usr/share/fonts/type1/urw-base35/";
    if (!test::fileExists(dir)) GTEST_SKIP() << "fonts-urw-base35 is not installed";
    int fonts = 0, accented = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        // Only the .t1 files in this directory are parsed.
        if (entry.path().extension() != ".t1") continue;
        // Each font must yield at least one compared glyph.
        EXPECT_GT(compareType1(entry.path().string(), accented), 0);
        ++fonts;
    }
    // Expects the full base-35 set.
    EXPECT_EQ(fonts, 35);
    // These fonts spell accented glyphs out; seac is covered by the hand-built fonts of
    // font_charstring_test.cpp.
    (void)accented;
}

// The X11 copies are PFB files: segment headers instead of one text.
TEST(FontType1, PfbMatchesPfa) {
    const std::string pfb = "/usr/share/fonts/X11/Type1/NimbusSans-Regular.pfb";
    const std::string pfa = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
    if (!test::fileExists(pfb) || !test::fileExists(pfa)) GTEST_SKIP() << "URW fonts absent";
    auto a = Type1Font::parse(readFile(pfa));
    auto b = Type1Font::parse(readFile(pfb));
    // Both forms must list the same glyphs in the same order.
    ASSERT_EQ(a->glyphNames(), b->glyphNames());
    for (const char* name : {"A", "Aacute", "ccedilla", "ampersand"}) {
        // Tolerance 0: the PFB and PFA outlines must be identical.
        EXPECT_EQ(test::compareOutlines(test::normalise(a->outline(name).get()),
                                        test::normalise(b->outline(name).get()), 0),
                  "")
            << name;
    }
    // Code 65 in the font's encoding names glyph A.
    EXPECT_EQ(a->encoding()[65], "A");
    EXPECT_EQ(a->fontName(), "NimbusSans-Regular");
}

}  // namespace
}  // namespace chalkor
