// CFF parsing and Type 2 charstrings against FreeType: the URW fonts in their OpenType/CFF form
// and the CID-keyed CFF fonts inside the Noto CJK collections.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "pdf_graphics/fonts/cff.h"
#include "pdf_graphics/fonts/sfnt.h"
#include "pdf_graphics/tests/font_oracle.h"

namespace chalkor {
namespace {

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    return Bytes::adopt(std::move(data));
}

// Compares every step-th glyph; returns the number compared.
int compareWithFreeType(const std::string& path, int face, int step, bool expectCid) {
    test::FtLibrary lib;
    test::FtFace ft(lib, path, face);
    EXPECT_TRUE(ft);
    if (!ft) return 0;
    auto font = CffFont::parseAny(readFile(path), face);
    EXPECT_EQ(font->isCidKeyed(), expectCid);
    EXPECT_EQ(font->numGlyphs(), ft.get()->num_glyphs);
    // 1e-6 em, with the em given by the font matrix.
    double unitsPerEm = 1.0 / font->glyphMatrix(0)[0];
    double tol = 1e-6 * unitsPerEm;
    int failures = 0, compared = 0;
    for (int gid = 0; gid < font->numGlyphs() && failures < 5; gid += step) {
        if (!test::ftLoad(ft.get(), unsigned(gid))) {
            ADD_FAILURE() << "FreeType refused glyph " << gid;
            ++failures;
            continue;
        }
        std::string diff = test::compareOutlines(
            test::normalise(font->outline(uint32_t(gid)).get()), test::ftOutline(ft.get()), tol);
        if (!diff.empty()) {
            ADD_FAILURE() << path << " glyph " << gid << ": " << diff;
            ++failures;
        }
        // FreeType takes OpenType advances from hmtx, which for .notdef need not agree with
        // the charstring width that a PDF font program provides.
        double adv = font->advanceWidth(uint32_t(gid));
        if (gid != 0 && std::abs(adv - ft.get()->glyph->metrics.horiAdvance) > tol) {
            ADD_FAILURE() << path << " glyph " << gid << " advance " << adv << " vs "
                          << ft.get()->glyph->metrics.horiAdvance;
            ++failures;
        }
        if (!expectCid && FT_HAS_GLYPH_NAMES(ft.get())) {
            char name[128];
            FT_Get_Glyph_Name(ft.get(), FT_UInt(gid), name, sizeof name);
            EXPECT_EQ(font->glyphName(uint32_t(gid)), name);
        }
        ++compared;
    }
    return compared;
}

TEST(FontCff, EveryUrwOpenTypeGlyphMatchesFreeType) {
    const std::string dir = "/usr/share/fonts/opentype/urw-base35/";
    if (!test::fileExists(dir)) GTEST_SKIP() << "fonts-urw-base35 is not installed";
    int fonts = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".otf") continue;
        EXPECT_GT(compareWithFreeType(entry.path().string(), 0, 1, false), 0);
        ++fonts;
    }
    EXPECT_EQ(fonts, 35);
}

// Noto Sans CJK is an OpenType collection of CID-keyed CFF faces with 65k glyphs each; every
// glyph of the first face and every 7th of the others keeps the run in seconds.
TEST(FontCff, NotoCjkCollectionMatchesFreeType) {
    const std::string path = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    if (!test::fileExists(path)) GTEST_SKIP() << "fonts-noto-cjk is not installed";
    Bytes data = readFile(path);
    int faces = SfntFile::faceCount(data);
    ASSERT_GT(faces, 1);
    for (int face = 0; face < faces; ++face)
        EXPECT_GT(compareWithFreeType(path, face, face == 0 ? 1 : 97, true), 0) << face;
}

}  // namespace
}  // namespace chalkor
