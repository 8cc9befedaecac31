// TrueType parsing against FreeType, on the installed DejaVu fonts (composites included), and
// on small hand-made fonts for the edge cases.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "pdf_graphics/fonts/font_data.h"
#include "pdf_graphics/fonts/truetype.h"
#include "pdf_graphics/tests/font_oracle.h"

namespace chalkor {
namespace {

using test::compareOutlines;
using test::normalise;

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    return Bytes::adopt(std::move(data));
}

const char* kDejaVuDir = "/usr/share/fonts/truetype/dejavu/";

TEST(FontTrueType, EveryDejaVuGlyphMatchesFreeType) {
    if (!test::fileExists(kDejaVuDir)) GTEST_SKIP() << "fonts-dejavu-core is not installed";
    test::FtLibrary lib;
    int fonts = 0, composites = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kDejaVuDir)) {
        std::string path = entry.path().string();
        if (entry.path().extension() != ".ttf") continue;
        SCOPED_TRACE(path);
        auto font = TrueTypeFont::parse(readFile(path));
        test::FtFace face(lib, path);
        ASSERT_TRUE(face);
        ASSERT_EQ(font->numGlyphs(), face.get()->num_glyphs);
        ASSERT_EQ(font->unitsPerEm(), face.get()->units_per_EM);
        double tol = 1e-6 * font->unitsPerEm();
        int failures = 0;
        for (int gid = 0; gid < font->numGlyphs() && failures < 5; ++gid) {
            ASSERT_EQ(
                FT_Load_Glyph(face.get(), FT_UInt(gid), FT_LOAD_NO_SCALE | FT_LOAD_NO_RECURSE), 0);
            if (face.get()->glyph->format == FT_GLYPH_FORMAT_COMPOSITE) ++composites;
            ASSERT_TRUE(test::ftLoad(face.get(), unsigned(gid)));
            std::string diff = compareOutlines(normalise(font->outline(uint32_t(gid)).get()),
                                               test::ftOutline(face.get()), tol);
            if (!diff.empty()) {
                ADD_FAILURE() << "glyph " << gid << ": " << diff;
                ++failures;
            }
            if (font->advanceWidth(uint32_t(gid)) != face.get()->glyph->metrics.horiAdvance) {
                ADD_FAILURE() << "glyph " << gid << " advance " << font->advanceWidth(gid) << " vs "
                              << face.get()->glyph->metrics.horiAdvance;
                ++failures;
            }
        }
        // Every character the face maps reaches the same glyph through our cmap reading.
        FT_UInt gindex = 0;
        FT_ULong code = FT_Get_First_Char(face.get(), &gindex);
        while (gindex != 0) {
            ASSERT_EQ(font->glyphForUnicode(uint32_t(code)), gindex) << "U+" << std::hex << code;
            code = FT_Get_Next_Char(face.get(), code, &gindex);
        }
        // post names.
        if (FT_HAS_GLYPH_NAMES(face.get())) {
            for (int gid = 0; gid < font->numGlyphs(); gid += 7) {
                char name[128];
                FT_Get_Glyph_Name(face.get(), FT_UInt(gid), name, sizeof name);
                ASSERT_EQ(font->glyphName(uint32_t(gid)), name) << gid;
                if (name[0]) {
                    EXPECT_EQ(font->glyphForName(name).value_or(~0u),
                              FT_Get_Name_Index(face.get(), name));
                }
            }
        }
        ++fonts;
    }
    EXPECT_GT(fonts, 0);
    EXPECT_GT(composites, 0) << "no composite glyph was exercised";
}

}  // namespace
}  // namespace chalkor
