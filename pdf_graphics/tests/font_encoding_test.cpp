// Encoding tables and glyph lists against independent data: ICU's code pages for WinAnsi and
// MacRoman, the X11 encoding files for Standard, Symbol and ZapfDingbats, ghostscript's
// MacExpert vector and glyph list, and the glyph names and cmaps of the URW OpenType fonts.

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <zlib.h>

#include <fstream>
#include <map>
#include <sstream>

#include "pdf_graphics/fonts/encodings.h"
#include "pdf_graphics/fonts/glyph_list.h"
#include "pdf_graphics/tests/font_oracle.h"

namespace chalkor {
namespace {

std::string utf8(char32_t cp) {
    std::string s;
    appendUtf8(s, cp);
    return s;
}

// The code page's character for each byte, or 0 when ICU maps it to nothing.
std::array<char32_t, 256> icuCodePage(const char* name) {
    std::array<char32_t, 256> out{};
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(name, &status);
    if (U_FAILURE(status)) return out;
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    for (int c = 0; c < 256; ++c) {
        char in = char(c);
        UChar buf[4];
        status = U_ZERO_ERROR;
        int32_t n = ucnv_toUChars(conv, buf, 4, &in, 1, &status);
        if (U_SUCCESS(status) && n == 1) out[size_t(c)] = buf[0];
    }
    ucnv_close(conv);
    return out;
}

// "code name" lines of an X11 encoding file (gzip).
std::map<int, std::string> x11Encoding(const std::string& path) {
    std::map<int, std::string> out;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return out;
    char line[256];
    while (gzgets(f, line, sizeof line)) {
        if (std::string(line).rfind("ENDMAPPING", 0) == 0) break;  // the PostScript names only
        std::istringstream in(line);
        std::string code, name;
        if (!(in >> code >> name) || code.empty() || !isdigit(uint8_t(code[0]))) continue;
        out[int(std::stol(code, nullptr, 0))] = name;
    }
    gzclose(f);
    return out;
}

TEST(FontEncoding, CodePagesMatchIcu) {
    struct Case {
        PdfBaseEncoding encoding;
        const char* icuName;
        std::map<int, std::string> aliases;  // where the PDF table names another character
    };
    const Case cases[] = {
        {PdfBaseEncoding::winAnsi, "windows-1252", {{0xA0, " "}, {0xAD, "-"}}},
        // 0xCA is the no-break space named "space"; 0xDB stays the currency sign of the
        // original code page (ICU has the euro);
        // Omega and Delta are the AGL's letter-like forms.
        {PdfBaseEncoding::macRoman,
         "macintosh",
         {{0xCA, " "}, {0xDB, "\u00A4"}, {0xBD, "\u2126"}, {0xC6, "\u2206"}}},
    };
    for (const auto& c : cases) {
        auto icu = icuCodePage(c.icuName);
        ASSERT_EQ(icu['A'], U'A') << c.icuName << " converter missing";
        const auto& table = encodingTable(c.encoding);
        for (int code = 32; code < 256; ++code) {
            SCOPED_TRACE(std::string(c.icuName) + " code " + std::to_string(code));
            std::string ours = unicodeOfGlyphName(table[size_t(code)]);
            auto alias = c.aliases.find(code);
            if (alias != c.aliases.end()) {
                EXPECT_EQ(ours, alias->second);
            } else if (icu[size_t(code)] < 0xA0 && icu[size_t(code)] > 0x7E) {
                // Control characters: the PDF tables leave these codes undefined.
                EXPECT_EQ(ours, "") << table[size_t(code)];
            } else {
                EXPECT_EQ(ours, utf8(icu[size_t(code)])) << table[size_t(code)];
            }
        }
    }
}

TEST(FontEncoding, FontEncodingsMatchX11Files) {
    const std::string dir = "/usr/share/fonts/X11/encodings/";
    if (!test::fileExists(dir + "adobe-standard.enc.gz")) GTEST_SKIP() << "X11 encodings absent";
    const std::pair<PdfBaseEncoding, const char*> cases[] = {
        {PdfBaseEncoding::standard, "adobe-standard.enc.gz"},
        {PdfBaseEncoding::symbol, "adobe-symbol.enc.gz"},
        {PdfBaseEncoding::zapfDingbats, "adobe-dingbats.enc.gz"},
    };
    for (const auto& [encoding, file] : cases) {
        auto x11 = x11Encoding(dir + file);
        ASSERT_GT(x11.size(), 100u) << file;
        const auto& table = encodingTable(encoding);
        for (int code = 0; code < 256; ++code) {
            auto it = x11.find(code);
            std::string expected = it == x11.end() ? "" : it->second;
            // The Symbol table of PDF 1.3 and later adds the euro at 0xA0.
            if (encoding == PdfBaseEncoding::symbol && code == 0xA0 && expected.empty()) continue;
            // ZapfDingbats 0x80-0x8D (the ornament parentheses) came with PDF 1.3's table.
            if (encoding == PdfBaseEncoding::zapfDingbats && code >= 0x80 && code <= 0x8D &&
                expected.empty())
                continue;
            EXPECT_EQ(table[size_t(code)], expected) << file << " code " << code;
        }
    }
}

TEST(FontEncoding, MacExpertMatchesGhostscriptVector) {
    std::string path;
    for (const auto& e : std::filesystem::directory_iterator("/usr/share/ghostscript")) {
        std::string p = e.path().string() + "/Resource/Init/gs_mex_e.ps";
        if (test::fileExists(p)) path = p;
    }
    if (path.empty()) GTEST_SKIP() << "ghostscript resource files absent";
    std::ifstream in(path);
    std::string word, all;
    bool started = false;
    std::vector<std::string> names;
    while (in >> word) {
        if (word == "/MacExpertEncoding") {
            started = true;
            continue;
        }
        if (!started) continue;
        if (word[0] == '%') {
            std::getline(in, word);
            continue;
        }
        if (word[0] != '/') break;
        names.push_back(word.substr(1) == ".notdef" ? "" : word.substr(1));
    }
    ASSERT_EQ(names.size(), 256u);
    const auto& table = encodingTable(PdfBaseEncoding::macExpert);
    for (int code = 0; code < 256; ++code)
        EXPECT_EQ(table[size_t(code)], names[size_t(code)]) << code;
}

TEST(FontGlyphList, MatchesGhostscriptList) {
    std::string path;
    for (const auto& e : std::filesystem::directory_iterator("/usr/share/ghostscript")) {
        std::string p = e.path().string() + "/Resource/Init/gs_agl.ps";
        if (test::fileExists(p)) path = p;
    }
    if (path.empty()) GTEST_SKIP() << "ghostscript resource files absent";
    std::ifstream in(path);
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        if (line == "/ReverseAdobeGlyphList mark") break;
        size_t sp = line.find(" 16#");
        if (line.empty() || line[0] != '/' || sp == std::string::npos) continue;
        std::string name = line.substr(1, sp - 1);
        char32_t cp = char32_t(std::stoul(line.substr(sp + 4), nullptr, 16));
        std::u32string ours = glyphListLookup(name);
        ASSERT_FALSE(ours.empty()) << name;
        EXPECT_EQ(ours[0], cp) << name;
        ++checked;
    }
    EXPECT_GT(checked, 4000);
}

TEST(FontGlyphList, NamingRules) {
    const std::pair<const char*, const char*> cases[] = {
        {"A", "A"},
        {"Aacute", "\u00C1"},
        {"uni20AC", "\u20AC"},
        {"uni0041030A", "A\u030A"},
        {"u1F600", "\U0001F600"},
        {"uni20ac", ""},  // lower-case digits are not a uni name
        {"uniD800", ""},  // surrogates are no characters
        {"f_f_i", "ffi"},
        {"A.sc", "A"},
        {"a1", ""},
        {"", ""},
        {"dalethatafpatah", "\u05D3\u05B2"},
    };
    for (const auto& [name, text] : cases) EXPECT_EQ(unicodeOfGlyphName(name), text) << name;
    EXPECT_EQ(unicodeOfGlyphName("a1", true), "\u2701");
    EXPECT_EQ(unicodeOfGlyphName("a191", true), "\u27BE");
}

TEST(FontGlyphList, AgreesWithUrwFontCmaps) {
    const std::string dir = "/usr/share/fonts/opentype/urw-base35/";
    if (!test::fileExists(dir)) GTEST_SKIP() << "fonts-urw-base35 absent";
    test::FtLibrary lib;
    int checked = 0;
    for (const char* file :
         {"NimbusSans-Regular.otf", "NimbusRoman-Regular.otf", "C059-Roman.otf"}) {
        test::FtFace face(lib, dir + file);
        ASSERT_TRUE(face);
        FT_UInt gid = 0;
        FT_ULong code = FT_Get_First_Char(face.get(), &gid);
        while (gid != 0) {
            char name[128];
            FT_Get_Glyph_Name(face.get(), gid, name, sizeof name);
            std::u32string listed = glyphListLookup(name);
            // A glyph reached by several characters matches one of them.
            if (listed.size() == 1 && code < 0xE000) {
                std::string ours = unicodeOfGlyphName(name);
                FT_UInt back = FT_Get_Char_Index(face.get(), FT_ULong(listed[0]));
                EXPECT_EQ(back, gid) << file << " " << name << " U+" << std::hex << code;
                ++checked;
            }
            code = FT_Get_Next_Char(face.get(), code, &gid);
        }
    }
    EXPECT_GT(checked, 500);
}

}  // namespace
}  // namespace chalkor
