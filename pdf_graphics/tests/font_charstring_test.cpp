// Hand-built Type 1 and CFF fonts that exercise what the installed fonts do not: seac and the
// four-argument endchar, flex (othersubrs and the Type 2 flex operators), subroutines with
// their bias, hint masks, arithmetic, and the width rules. Each glyph is compared with FreeType
// and the caps on hostile charstrings are checked directly.

#include <gtest/gtest.h>

#include "pdf_graphics/fonts/cff.h"
#include "pdf_graphics/fonts/type1.h"
#include "pdf_graphics/tests/font_builders.h"
#include "pdf_graphics/tests/font_oracle.h"

namespace chalkor {
namespace {

using test::Charstring;

// Type 1 operator codes.
enum : int {
    kHsbw = 13,
    kRmoveto = 21,
    kRlineto = 5,
    kRrcurveto = 8,
    kVhcurveto = 30,
    kHvcurveto = 31,
    kClosepath = 9,
    kCallsubr = 10,
    kReturn = 11,
    kEndchar = 14,
    // Escaped operators are 1200 plus the second byte, which is how Charstring::op writes them.
    kSeac = 1206,
    kSbw = 1207,
    kDiv = 1212,
    kCallothersubr = 1216,
    kPop = 1217,
    kSetcurrentpoint = 1233,
    kHlineto = 6,
    kVlineto = 7,
    kHmoveto = 22,
    kVmoveto = 4
};

// Subr 1 starts a flex, subr 2 records each flex point, and subr 0 ends it: it passes three values
// to othersubr 0, pops two results and applies them with setcurrentpoint. Subr 3 only returns.
// Subr 4 draws a 100-unit vertical line for glyph C.
std::vector<Charstring> standardFlexSubrs() {
    std::vector<Charstring> s(5);
    s[0].ns({3, 0}).op(kCallothersubr).op(kPop).op(kPop).op(kSetcurrentpoint).op(kReturn);
    s[1].ns({0, 1}).op(kCallothersubr).op(kReturn);
    s[2].ns({0, 2}).op(kCallothersubr).op(kReturn);
    s[3].op(kReturn);
    s[4].ns({0, 100}).op(kRlineto).op(kReturn);
    return s;
}

// The order of this vector becomes the CharStrings order, which the Type 1 test checks through
// glyphNames.
std::vector<std::pair<std::string, Charstring>> type1Glyphs() {
    std::vector<std::pair<std::string, Charstring>> g;
    Charstring notdef, a, acute, aacute, b, c, d;
    notdef.ns({0, 500}).op(kHsbw).op(kEndchar);
    // A has sidebearing 20 and width 600, and two closed contours: a triangle, then a curved
    // shape.
    a.ns({20, 600}).op(kHsbw).ns({0, 0}).op(kRmoveto).ns({280, 700}).op(kRlineto);
    a.ns({280, -700}).op(kRlineto).op(kClosepath).ns({-200, 100}).op(kRmoveto);
    a.ns({50, 0, 50, 50, 0, 50}).op(kRrcurveto).ns({0, 40, -60, 30}).op(kVhcurveto);
    a.ns({-20, 0, -10, -30}).op(kHvcurveto).op(kClosepath).op(kEndchar);
    acute.ns({50, 300}).op(kHsbw).ns({0, 600}).op(kRmoveto).ns({100, 100}).op(kRlineto);
    acute.ns({50, -30}).op(kRlineto).op(kClosepath).op(kEndchar);
    // seac with asb 20, accent offset (150, 100), base code 65 and accent code 194, read through
    // StandardEncoding. The width stays 600, from this glyph's own hsbw.
    aacute.ns({20, 600}).op(kHsbw).ns({20, 150, 100, 65, 194}).op(kSeac);
    // Flex through othersubrs 1, 2 and 0.
    b.ns({0, 700}).op(kHsbw).ns({0, 0}).op(kRmoveto).ns({100, 0}).op(kRlineto);
    // The seven moves that follow, each registered by subr 2, give the flex its reference point
    // and six curve points.
    b.n(1).op(kCallsubr);
    for (auto [dx, dy] : std::vector<std::pair<int, int>>{
             {100, 20}, {-50, 0}, {30, 10}, {20, 0}, {20, 0}, {30, -10}, {50, -20}}) {
        b.ns({double(dx), double(dy)}).op(kRmoveto).n(2).op(kCallsubr);
    }
    // From (100, 0) the seven moves sum to (200, 0), so subr 0 receives height 50 and end point
    // (300, 0).
    b.ns({50, 300, 0, 0}).op(kCallsubr).ns({0, 300}).op(kRlineto).ns({-300, 0}).op(kRlineto);
    b.op(kClosepath).op(kEndchar);
    // Subroutine calls, div, the h/v operators.
    c.ns({10, 500}).op(kHsbw).ns({100, 0}).op(kRmoveto).n(4).op(kCallsubr);
    // 300 2 div leaves 150, so with the 0 pushed next the rlineto moves by (150, 0).
    c.ns({300, 2}).op(kDiv).n(0).op(kRlineto).n(4).op(kCallsubr).n(-50).op(kHlineto);
    c.n(-40).op(kVlineto).op(kClosepath).n(30).op(kHmoveto).n(20).op(kVmoveto);
    c.ns({10, 10}).op(kRlineto).op(kEndchar);
    // sbw with sidebearing (30, 0) and width (640, 0), followed by a zero-length rlineto as an
    // edge case.
    d.ns({30, 0, 640, 0}).op(kSbw).ns({10, 10}).op(kRmoveto).ns({0, 0}).op(kRlineto);
    d.ns({100, 0}).op(kRlineto).ns({0, 100}).op(kRlineto).op(kClosepath).op(kEndchar);
    g = {{".notdef", notdef},
         {"A", a},
         {"acute", acute},
         {"Aacute", aacute},
         {"B", b},
         {"C", c},
         {"D", d}};
    return g;
}

// Type 2 operator codes.
enum : int {
    kT2Rmoveto = 21,
    kT2Hmoveto = 22,
    kT2Vmoveto = 4,
    kT2Rlineto = 5,
    kT2Hlineto = 6,
    kT2Vlineto = 7,
    kT2Rrcurveto = 8,
    kT2Endchar = 14,
    kT2Hstemhm = 18,
    kT2Vstemhm = 23,
    kT2Hintmask = 19,
    kT2Callsubr = 10,
    kT2Callgsubr = 29,
    kT2Return = 11,
    kT2Hhcurveto = 27,
    kT2Vvcurveto = 26,
    kT2Hvcurveto = 31,
    kT2Vhcurveto = 30,
    kT2Rcurveline = 24,
    kT2Rlinecurve = 25,
    kT2Flex = 1235,
    kT2Hflex = 1234,
    kT2Hflex1 = 1236,
    kT2Flex1 = 1237,
    kT2Add = 1210,
    kT2Mul = 1224,
    kT2Dup = 1227,
    kT2Exch = 1228,
    kT2Hstem = 1
};

// Each pair is a SID and its charstring, and the vector order is the GID order. SID 171 is at GID
// 3, which the accent test reads back as "Aacute".
std::vector<std::pair<int, Charstring>> cffGlyphs() {
    auto cs = [] { return Charstring().type2(); };
    Charstring notdef = cs(), a = cs(), acute = cs(), aacute = cs(), b = cs(), c = cs(), d = cs();
    notdef.op(kT2Endchar);
    // With three operands, the first is the width: 100 plus nominalWidthX 500 gives the 600 the
    // test expects.
    a.ns({100, 0, 0}).op(kT2Rmoveto).ns({280, 700, 280, -700}).op(kT2Rlineto);
    a.ns({-200, 100}).op(kT2Rmoveto).ns({50, 0, 50, 50, 0, 50}).op(kT2Rrcurveto);
    // Nine operands: two curves, with the last value as the final dx of the second curve.
    a.ns({0, 40, -60, 30, -20, 0, -10, -30, 5}).op(kT2Vhcurveto).op(kT2Endchar);
    // Two horizontal stems and one vertical stem make three hints, so the hintmask needs one mask
    // byte, supplied by raw.
    acute.ns({10, 20, 30, 5}).op(kT2Hstemhm).ns({30, 40}).op(kT2Vstemhm).op(kT2Hintmask);
    acute.raw({0xC0}).ns({0, 600}).op(kT2Rmoveto).ns({100, 100, 50, -30}).op(kT2Rlineto);
    acute.op(kT2Endchar);
    aacute.ns({40, 150, 100, 65, 194}).op(kT2Endchar);  // width, then accent composition
    b.ns({0, 0}).op(kT2Rmoveto).n(100).op(kT2Hlineto);
    // Thirteen operands: six coordinate pairs for two curves, then flex depth 50.
    b.ns({100, 20, -50, 0, 30, 10, 20, 0, 20, 0, 30, -10, 50}).op(kT2Flex);
    b.ns({50, 10, 20, 30, 40, 20, 60}).op(kT2Hflex);
    b.ns({10, 10, 20, 20, 30, 40, 10, -5, 30}).op(kT2Hflex1);
    b.ns({10, 5, 10, 5, 10, 5, 10, -5, 10, -5, 20}).op(kT2Flex1);
    b.ns({0, 300, -300}).op(kT2Vlineto).op(kT2Endchar);
    // Subroutines (bias 107), arithmetic and the remaining curve operators; 16.16 numbers.
    c.n(-7).op(kT2Hmoveto).n(-107).op(kT2Callsubr).n(-107).op(kT2Callgsubr);
    // 2 3 add leaves 5 and 10 mul leaves 50. Pushing 0 and exchanging leaves 0 50, so the rlineto
    // moves by (0, 50).
    c.ns({2, 3}).op(kT2Add).n(10).op(kT2Mul).n(0).op(kT2Exch).op(kT2Rlineto);
    // An odd operand count puts dy1 = 5 first, before the horizontal curve values.
    c.ns({5, 10, 20, 30, 40, 50, 10, 20, 30}).op(kT2Hhcurveto);
    c.ns({5, 10, 20, 30, 40}).op(kT2Vvcurveto);
    c.ns({10, 20, 30, 40, 50, 60, 15, 25}).op(kT2Rcurveline);
    c.ns({15, 25, 10, 20, 30, 40, 50, 60}).op(kT2Rlinecurve);
    c.ns({10, 20, 30, 40, 50, 60, 70, 80, 90}).op(kT2Hvcurveto);
    c.op(kT2Endchar);
    d.n(50).op(kT2Vmoveto).ns({100, 100}).op(kT2Vlineto).op(kT2Endchar);  // default width
    return {{0, notdef}, {34, a}, {125, acute}, {171, aacute}, {35, b}, {36, c}, {37, d}};
}

// 16.16 fixed operands: FreeType rounds unscaled CFF points to whole units, so this glyph is
// checked against the exact values instead.
TEST(FontCharstring, CffFixedPointOperands) {
    // Fractional values take the 16.16 encoding in Charstring::n.
    Charstring g = Charstring().type2(), nd = Charstring().type2();
    nd.op(kT2Endchar);
    g.ns({1.5, -2.25}).op(kT2Rmoveto).ns({10.5, 20.75}).op(kT2Rlineto).op(kT2Endchar);
    auto data = test::buildCff({{0, nd}, {34, g}}, {}, {}, 0, 0);
    auto font = CffFont::parse(Bytes::copyOf(std::span<const uint8_t>(data)));
    auto o = font->outline(1);
    ASSERT_TRUE(o);
    // The end point is (1.5 + 10.5, -2.25 + 20.75), which is (12, 18.5).
    EXPECT_EQ(o->coords(), (std::vector<double>{1.5, -2.25, 12, 18.5}));
}

// FreeType loads the same bytes from memory, and each name is looked up as a FreeType glyph index.
// FT_Get_Name_Index also returns 0 when a name is not found, so only .notdef may map to 0. data
// must outlive the face.
template <class Font, class OutlineFn, class AdvanceFn>
void compareMemoryFont(const std::vector<uint8_t>& data, const std::vector<std::string>& names,
                       OutlineFn outlineOf, AdvanceFn advanceOf) {
    test::FtLibrary lib;
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Memory_Face(lib.get(), data.data(), FT_Long(data.size()), 0, &face), 0);
    for (size_t gid = 0; gid < names.size(); ++gid) {
        SCOPED_TRACE(names[gid]);
        FT_UInt index = FT_Get_Name_Index(face, names[gid].c_str());
        if (names[gid] == ".notdef") index = 0;
        ASSERT_TRUE(index != 0 || names[gid] == ".notdef");
        ASSERT_TRUE(test::ftLoad(face, index));
        EXPECT_EQ(
            test::compareOutlines(test::normalise(outlineOf(gid)), test::ftOutline(face), 1e-3),
            "");
        EXPECT_NEAR(advanceOf(gid), face->glyph->metrics.horiAdvance, 1e-3);
    }
    FT_Done_Face(face);
}

TEST(FontCharstring, Type1SeacFlexSubrsMatchFreeType) {
    auto data = test::buildType1(type1Glyphs(), standardFlexSubrs());
    auto font = Type1Font::parse(Bytes::copyOf(std::span<const uint8_t>(data)));
    std::vector<std::string> names;
    for (auto& [n, cs] : type1Glyphs()) names.push_back(n);
    ASSERT_EQ(font->glyphNames(), names);
    // The composed glyph holds both parts; its width is its own.
    auto composed = font->outline("Aacute");
    ASSERT_TRUE(composed);
    // Three contours: the two of A plus the one of the accent.
    EXPECT_EQ(test::normalise(composed.get()).size(), 3u);
    EXPECT_EQ(font->advanceWidth("Aacute").value_or(0), 600);
    compareMemoryFont<Type1Font>(
        data, names, [&](size_t i) { return font->outline(names[i]).get(); },
        [&](size_t i) { return font->advanceWidth(names[i]).value_or(-1); });
}

TEST(FontCharstring, CffAccentFlexSubrsWidthsMatchFreeType) {
    std::vector<Charstring> local(1), global(1);
    local[0] = Charstring().type2();
    local[0].ns({0, 100}).op(kT2Rlineto).op(kT2Return);
    global[0] = Charstring().type2();
    global[0].ns({50, 0}).op(kT2Rlineto).op(kT2Return);
    auto glyphs = cffGlyphs();
    // defaultWidthX is 321 and nominalWidthX is 500.
    auto data = test::buildCff(glyphs, local, global, 321, 500);
    auto font = CffFont::parse(Bytes::copyOf(std::span<const uint8_t>(data)));
    ASSERT_EQ(font->numGlyphs(), int(glyphs.size()));
    EXPECT_EQ(font->glyphName(3), "Aacute");
    EXPECT_FALSE(font->isCidKeyed());
    // Widths: nominalWidthX + the charstring's, or defaultWidthX without one.
    EXPECT_EQ(font->advanceWidth(1), 600);
    // 500 plus the 40 that endchar takes as the width gives 540. Glyph 6 has no width operand, so
    // it takes the default of 321.
    EXPECT_EQ(font->advanceWidth(3), 540);
    EXPECT_EQ(font->advanceWidth(6), 321);
    EXPECT_EQ(test::normalise(font->outline(3).get()).size(), 3u);
    // Standard encoding through the charset names.
    EXPECT_EQ(font->encoding().at(65), 1u);
    EXPECT_EQ(font->encoding().at(194), 2u);
    std::vector<std::string> names;
    for (int g = 0; g < font->numGlyphs(); ++g)
        names.push_back(g == 0 ? ".notdef" : font->glyphName(uint32_t(g)));
    compareMemoryFont<CffFont>(
        data, names, [&](size_t i) { return font->outline(uint32_t(i)).get(); },
        [&](size_t i) { return font->advanceWidth(uint32_t(i)); });
}

// Hostile charstrings end cleanly: endless recursion, deep accents, stack overflows, hint
// masks past the end.
TEST(FontCharstring, HostileCharstringsAreBounded) {
    auto cs = [] { return Charstring().type2(); };
    // A local subroutine that calls itself forever.
    std::vector<Charstring> local(1, cs());
    // With bias 107, -107 is subr 0, so the subroutine calls itself on every pass.
    local[0].ns({0, 10}).op(kT2Rlineto).n(-107).op(kT2Callsubr).op(kT2Return);
    Charstring recursive = cs(), overflow = cs(), mask = cs(), selfAccent = cs(), ok = cs();
    recursive.ns({0, 0}).op(kT2Rmoveto).n(-107).op(kT2Callsubr).op(kT2Endchar);
    // Sixty operands before endchar exceed the argument stack limit the parser enforces.
    for (int i = 0; i < 60; ++i) overflow.n(1);
    overflow.op(kT2Endchar);
    // Three stems need one mask byte after hintmask, but the charstring ends there.
    mask.ns({1, 2, 3, 4, 5, 6}).op(kT2Hstemhm).op(kT2Hintmask);  // mask bytes missing
    // Four operands: no width, offset (0, 0), and base and accent both code 65, which resolves to
    // GID 1, this same glyph.
    selfAccent.ns({0, 0, 65, 65}).op(kT2Endchar);                // "A" composed of "A"
    ok.ns({0, 0}).op(kT2Rmoveto).ns({10, 10}).op(kT2Rlineto).op(kT2Endchar);
    auto data = test::buildCff(
        {{0, ok}, {34, selfAccent}, {35, recursive}, {36, overflow}, {37, mask}}, local, {}, 0, 0);
    auto font = CffFont::parse(Bytes::copyOf(std::span<const uint8_t>(data)));
    EXPECT_TRUE(font->outline(0));
    // Recursion stops at the nesting cap, keeping the lines drawn so far.
    auto rec = font->outline(2);
    ASSERT_TRUE(rec);
    // Each pass of the subroutine adds one line, so the cap is reached well before 20 points.
    EXPECT_LE(rec->pointCount(), 20u);
    EXPECT_FALSE(font->outline(3));  // operand stack overflow: no outline
    EXPECT_FALSE(font->outline(4));  // hint mask past the end: no outline
    auto self = font->outline(1);    // composition does not recurse
    EXPECT_TRUE(self == nullptr || self->pointCount() < 10);

    // Type 1: a subroutine calling itself, and seac naming itself.
    std::vector<Charstring> subrs(1);
    // Subr 0 calls itself, so glyph B recurses until the parser stops it.
    subrs[0].ns({0, 10}).op(kRlineto).n(0).op(kCallsubr).op(kReturn);
    Charstring t1rec, t1self, nd;
    nd.ns({0, 500}).op(kHsbw).op(kEndchar);
    t1rec.ns({0, 500}).op(kHsbw).ns({0, 0}).op(kRmoveto).n(0).op(kCallsubr).op(kEndchar);
    // Base and accent both name code 65, which is this same glyph "A", and the test expects no
    // outline.
    t1self.ns({0, 500}).op(kHsbw).ns({0, 0, 0, 65, 65}).op(kSeac);
    auto t1 = test::buildType1({{".notdef", nd}, {"A", t1self}, {"B", t1rec}}, subrs);
    auto font1 = Type1Font::parse(Bytes::copyOf(std::span<const uint8_t>(t1)));
    auto r1 = font1->outline("B");
    ASSERT_TRUE(r1);
    EXPECT_LE(r1->pointCount(), 40u);
    EXPECT_FALSE(font1->outline("A"));
}

// Each input must throw FontFormatException from both parsers. The four-byte string is the CFF
// header that buildCff writes, with nothing after it.
TEST(FontCharstring, MalformedProgramsAreRejected) {
    for (const std::string& junk :
         {std::string(), std::string("\x01\x00\x04\x04", 4),
          std::string("%!PS-AdobeFont-1.0\neexec\n"), std::string("\x80\x01\xff\xff\xff\x7f", 6)}) {
        Bytes b = Bytes::copyOf(junk);
        EXPECT_THROW(CffFont::parse(b), FontFormatException);
        EXPECT_THROW(Type1Font::parse(b), FontFormatException);
    }
}

}  // namespace
}  // namespace chalkor
