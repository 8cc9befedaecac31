// Content streams against the trace device: tables of content bytes with the calls they must
// give, each run with the numeric fast path on and off.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <string>

#include "pdf_cos/content_parser.h"
#include "pdf_graphics/interpreter.h"
#include "pdf_graphics/limits.h"
#include "pdf_graphics/null_device.h"
#include "pdf_graphics/tests/interpreter_test_support.h"

namespace chalkor {
namespace {

using test::dictOf;
using test::numbers;
using test::streamOf;
using test::TestPage;

// Runs the same page twice, fast path first and general path second. It records a failure if the
// two traces differ, but still returns the fast-path text so the caller's comparison against the
// expected trace also runs. Options are taken by value, so forcing numericFastPath here leaves the
// caller's struct unchanged.
std::string traceBoth(TestPage& page, PdfInterpreterOptions options = {}) {
    options.numericFastPath = true;
    std::string fast = page.trace(options);
    options.numericFastPath = false;
    std::string general = page.trace(options);
    EXPECT_EQ(fast, general) << "fast path and general path differ";
    return fast;
}

// One table row. The name becomes the gtest case name through the name generator below. The
// content goes to the page as its raw bytes. The expected text is the whole trace, nested two
// spaces deeper for each open save.
struct ContentCase {
    const char* name;
    const char* content;
    const char* expected;
};

// Content that needs no resources.
const ContentCase kPlainCases[] = {
    {"fill", "0 0 m 10 0 l 10 10 l h f",
     "save\n  fill nonzero rgb(0 0 0) alpha=1 : M 0 0 L 10 0 L 10 10 Z\nrestore\n"},
    {"ctm and colour", "1 0 0 rg 2 0 0 2 5 5 cm 0 0 1 1 re f",
     "save\n  fill nonzero rgb(1 0 0) alpha=1 : M 5 5 L 7 5 L 7 7 L 5 7 Z\nrestore\n"},
    {"curves v and y", "0 0 m 1 1 2 2 v 3 3 4 4 y S",
     "save\n  stroke rgb(0 0 0) width=1 cap=0 join=0 miter=10 dash=[] phase=0 alpha=1 : "
     "M 0 0 C 0 0 1 1 2 2 C 3 3 4 4 4 4\nrestore\n"},
    {"q Q restores colour", "q 0.5 g Q 0 0 1 1 re f",
     "save\n  save\n  restore\n  fill nonzero rgb(0 0 0) alpha=1 : M 0 0 L 1 0 L 1 1 L 0 1 Z\n"
     "restore\n"},
    {"surplus Q is ignored", "Q Q 1 g 0 0 1 1 re f",
     "save\n  fill nonzero rgb(1 1 1) alpha=1 : M 0 0 L 1 0 L 1 1 L 0 1 Z\nrestore\n"},
    {"surplus q closed at the end", "q q 0 0 1 1 re f",
     "save\n  save\n    save\n      fill nonzero rgb(0 0 0) alpha=1 : M 0 0 L 1 0 L 1 1 L 0 1 Z\n"
     "    restore\n  restore\nrestore\n"},
    {"stroke state scales with the ctm", "2 0 0 2 0 0 cm 3 w 1 J 2 j 5 M [2 1] 1 d 0 0 m 1 0 l S",
     "save\n  stroke rgb(0 0 0) width=6 cap=1 join=2 miter=5 dash=[4 2] phase=2 alpha=1 : "
     "M 0 0 L 2 0\nrestore\n"},
    {"clip after paint", "0 0 5 5 re W f 1 1 m 2 2 l S",
     "save\n  fill nonzero rgb(0 0 0) alpha=1 : M 0 0 L 5 0 L 5 5 L 0 5 Z\n"
     "  clip nonzero : M 0 0 L 5 0 L 5 5 L 0 5 Z\n"
     "  stroke rgb(0 0 0) width=1 cap=0 join=0 miter=10 dash=[] phase=0 alpha=1 : M 1 1 L 2 2\n"
     "restore\n"},
    {"W n with an empty path sets no clip", "W n 0 0 1 1 re f",
     "save\n  fill nonzero rgb(0 0 0) alpha=1 : M 0 0 L 1 0 L 1 1 L 0 1 Z\nrestore\n"},
    {"even-odd clip", "0 0 5 5 re W* n",
     "save\n  clip evenodd : M 0 0 L 5 0 L 5 5 L 0 5 Z\nrestore\n"},
    {"cmyk and gray", "0 0 0 0 k 0.25 G 0 0 1 1 re B",
     "save\n  fill nonzero rgb(1 1 1) alpha=1 : M 0 0 L 1 0 L 1 1 L 0 1 Z\n"
     "  stroke rgb(0.25 0.25 0.25) width=1 cap=0 join=0 miter=10 dash=[] phase=0 alpha=1 : "
     "M 0 0 L 1 0 L 1 1 L 0 1 Z\nrestore\n"},
    {"unknown operators are skipped", "foo 1 2 bar 0 0 1 1 re f",
     "save\n  fill nonzero rgb(0 0 0) alpha=1 : M 0 0 L 1 0 L 1 1 L 0 1 Z\nrestore\n"},
    {"syntax error mid-page: before and after are drawn", "0 0 1 1 re f >> ) 1 0 0 rg 2 2 1 1 re f",
     "save\n  fill nonzero rgb(0 0 0) alpha=1 : M 0 0 L 1 0 L 1 1 L 0 1 Z\n"
     "  fill nonzero rgb(1 0 0) alpha=1 : M 2 2 L 3 2 L 3 3 L 2 3 Z\nrestore\n"},
    {"unterminated dictionary operand drops its operation",
     "0 0 1 1 re f /Tag << /A 1 BDC 2 2 1 1 re f",
     "save\n  fill nonzero rgb(0 0 0) alpha=1 : M 0 0 L 1 0 L 1 1 L 0 1 Z\n"
     "  fill nonzero rgb(0 0 0) alpha=1 : M 2 2 L 3 2 L 3 3 L 2 3 Z\nrestore\n"},
    {"missing operands read as 0", "1 re 5 m f",
     "save\n  fill nonzero rgb(0 0 0) alpha=1 : M 1 0 L 1 0 L 1 0 L 1 0 Z M 5 0\nrestore\n"},
    {"surplus operands: an operator takes the ones nearest to it", "9 9 1 0 0 rg 7 8 0 0 1 1 re f",
     "save\n  fill nonzero rgb(1 0 0) alpha=1 : M 0 0 L 1 0 L 1 1 L 0 1 Z\nrestore\n"},
    {"missing resources are no-ops", "/X Do /G gs /S sh /P cs 0 0 1 1 re f",
     "save\n  fill nonzero rgb(0 0 0) alpha=1 : M 0 0 L 1 0 L 1 1 L 0 1 Z\nrestore\n"},
    {"EMC without BMC is ignored", "EMC EMC /T BMC 0 0 1 1 re f EMC",
     "save\n  fill nonzero rgb(0 0 0) alpha=1 : M 0 0 L 1 0 L 1 1 L 0 1 Z\nrestore\n"},
    {"inline image", "q 10 0 0 20 1 2 cm BI /W 2 /H 1 /BPC 8 /CS /G ID \x01\x02 EI Q",
     "save\n  save\n    image inline 2x1 matrix=[10 0 0 20 1 2] alpha=1\n  restore\nrestore\n"},
    {"inline image data holding EI", "BI /W 4 /H 1 /BPC 8 /CS /G ID aEIb EI 0 0 1 1 re f",
     "save\n  image inline 4x1 matrix=[1 0 0 1 0 0] alpha=1\n"
     "  fill nonzero rgb(0 0 0) alpha=1 : M 0 0 L 1 0 L 1 1 L 0 1 Z\nrestore\n"},
    {"inline image whose EI is missing runs to the end",
     "0 0 1 1 re f BI /W 2 /H 1 /BPC 8 ID \x01\x02\n",
     "save\n  fill nonzero rgb(0 0 0) alpha=1 : M 0 0 L 1 0 L 1 1 L 0 1 Z\n"
     "  image inline 2x1 matrix=[1 0 0 1 0 0] alpha=1\nrestore\n"},
    {"subpaths of no length reach the device (round caps draw them as dots)",
     "1 J 4 w 1 1 m 1 1 l 2 2 m 2 2 2 2 2 2 c 3 3 m h 4 4 0 0 re S 5 5 m S",
     "save\n  stroke rgb(0 0 0) width=4 cap=1 join=0 miter=10 dash=[] phase=0 alpha=1 : "
     "M 1 1 L 1 1 M 2 2 C 2 2 2 2 2 2 M 3 3 Z M 4 4 L 4 4 L 4 4 L 4 4 Z\n"
     "  stroke rgb(0 0 0) width=4 cap=1 join=0 miter=10 dash=[] phase=0 alpha=1 : M 5 5\n"
     "restore\n"},
    {"stencil inline image takes the fill colour", "0 0 1 rg BI /W 8 /H 1 /IM true ID \xff EI",
     "save\n  image inline 8x1 stencil rgb(0 0 1) matrix=[1 0 0 1 0 0] alpha=1\nrestore\n"},
};

// Worked rows from the table. For "stroke state scales with the ctm", the 2x cm doubles width 3 to
// 6, dash [2 1] to [4 2] and phase 1 to 2. For "surplus operands", rg takes the three operands 1 0
// 0 nearest it and re takes 0 0 1 1, so 9 9 and 7 8 have no effect on the trace.
class PlainContent : public ::testing::TestWithParam<ContentCase> {};

// Cases needing no resources only build the content and compare. For "missing operands read as 0",
// "1 re" becomes a rectangle at x=1 with the other three operands 0, so every corner is (1, 0),
// and "5 m" starts a lone subpath at (5, 0).
TEST_P(PlainContent, DrawsTheExpectedCalls) {
    TestPage page;
    page.build(GetParam().content);
    // The trace always opens with a page-level save and ends with its restore. This holds even for
    // content with surplus Q, because the table shows unmatched Q ignored and unmatched q closed
    // at the end.
    EXPECT_EQ(traceBoth(page), GetParam().expected);
}

// Test names may hold only letters, digits and underscores, so every other character of the row
// name becomes '_'. For example, "q Q restores colour" becomes q_Q_restores_colour.
INSTANTIATE_TEST_SUITE_P(Table, PlainContent, ::testing::ValuesIn(kPlainCases),
                         [](const auto& info) {
                             std::string n;
                             for (const char* p = info.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// Like ContentCase, but setup runs before build so the content can name fonts, XObjects, patterns
// and other resources that the lambda registered on the page.
struct ResourceCase {
    const char* name;
    std::function<void(TestPage&)> setup;
    const char* content;
    const char* expected;
};

// Type1 Helvetica with no Widths array, yet the traces give it widths. In the tables, "Hi" at size
// 12 has advance 0.944, so the next run starts at x = 10 + 0.944 * 12 = 21.328. With 2 Tc, " H"
// advances 1 + 2 * 2 / 12 = 1.3333, the character spacing being divided by the font size for each
// of its two glyphs.
CosPtr helvetica() {
    // In the TJ case, -1000 moves the next string by 1000 / 1000 * 10 = 10 after the first H's
    // 7.22, so the second run starts at 17.22.
    return dictOf({{"Type", cosName("Font")},
                   {"Subtype", cosName("Type1")},
                   {"BaseFont", cosName("Helvetica")}});
}

// Builds a form XObject with a 10 x 10 BBox. The extra entries are written after the base
// dictionary, so a caller can add Matrix, Resources or Group, and a duplicate key replaces the
// base value.
CosPtr form(TestPage& p, const std::string& content,
            std::initializer_list<std::pair<const char*, CosPtr>> extra = {}) {
    auto s = streamOf(content, {{"Type", cosName("XObject")},
                                {"Subtype", cosName("Form")},
                                {"BBox", numbers({0, 0, 10, 10})}});
    // Structured bindings over the initializer list. Each pair is a key name and an object set
    // directly into the stream's dictionary.
    for (const auto& [k, v] : extra) s->dictionary()->set(k, v);
    // What add returns is stored as the resource value, so each resource entry points at the
    // registered stream.
    return p.add(s);
}

// Axial shading from (0,0) to (10,0). A type 2 function with N 1 runs from red C0 to blue C1 over
// the domain 0 to 1. The traces show it as from=rgb(1 0 0) to=rgb(0 0 1).
CosPtr axialShading() {
    return dictOf({{"ShadingType", cosInt(2)},
                   {"ColorSpace", cosName("DeviceRGB")},
                   {"Coords", numbers({0, 0, 10, 0})},
                   {"Function", dictOf({{"FunctionType", cosInt(2)},
                                        {"Domain", numbers({0, 1})},
                                        {"C0", numbers({1, 0, 0})},
                                        {"C1", numbers({0, 0, 1})},
                                        {"N", cosInt(1)}})}});
}

// Page depth 0, then forms at depths 1 ... 16, each clipped to its box; the page goes on after.
const std::string kSelfDrawingForm = [] {
    // Builds the expected trace for the self-drawing form instead of writing it out. Each form
    // level i adds a save at indent 2i and its BBox clip one level deeper. For i = 1 that gives "
    // save" followed by "    clip ...".
    std::string s = "save\n";
    // The loop runs exactly up to the nesting cap, so one save/clip pair per allowed level
    // appears. The /F Do inside the deepest form produces nothing.
    const int forms = limits::kMaxContentNesting;
    for (int i = 1; i <= forms; ++i) {
        s += std::string(size_t(i) * 2, ' ') + "save\n";
        s += std::string(size_t(i) * 2 + 2, ' ') + "clip nonzero : M 0 0 L 1 0 L 1 1 L 0 1 Z\n";
    }
    // Restores close in reverse, from the deepest indent back out to 2, mirroring the saves above.
    for (int i = forms; i >= 1; --i) s += std::string(size_t(i) * 2, ' ') + "restore\n";
    // The page's own fill after /F Do still appears at indent 2. Hitting the cap stops only the
    // recursion, not the rest of the page.
    return s + "  fill nonzero rgb(0 0 0) alpha=1 : M 0 0 L 1 0 L 1 1 L 0 1 Z\nrestore\n";
}();

// Each row's setup lambda registers its resources, then the content runs. The expected text
// includes form-level saves and BBox clips in the form's transformed space.
const ResourceCase kResourceCases[] = {
    {"form with matrix and bbox clip",
     [](TestPage& p) {
         // Worked example: Matrix [2 0 0 2 5 5] maps the BBox 0..10 to 5..25, giving the clip, and
         // maps the 0..1 fill square to 5..7.
         p.resource("XObject", "F",
                    form(p, "0 0 1 1 re f", {{"Matrix", numbers({2, 0, 0, 2, 5, 5})}}));
     },
     "/F Do",
     "save\n  save\n    clip nonzero : M 5 5 L 25 5 L 25 25 L 5 25 Z\n"
     "    fill nonzero rgb(0 0 0) alpha=1 : M 5 5 L 7 5 L 7 7 L 5 7 Z\n  restore\nrestore\n"},
    {"surplus Q in a form cannot pop the caller's state",
     [](TestPage& p) { p.resource("XObject", "F", form(p, "Q Q 0 0 1 1 re f q")); },
     "1 0 0 rg /F Do 0 0 2 2 re f",
     "save\n  save\n    clip nonzero : M 0 0 L 10 0 L 10 10 L 0 10 Z\n"
     "    fill nonzero rgb(1 0 0) alpha=1 : M 0 0 L 1 0 L 1 1 L 0 1 Z\n    save\n    restore\n"
     "  restore\n  fill nonzero rgb(1 0 0) alpha=1 : M 0 0 L 2 0 L 2 2 L 0 2 Z\nrestore\n"},
    {"form that draws itself stops at the depth cap",
     [](TestPage& p) {
         // Object 1 is this form; it names itself.
         auto s =
             streamOf("/F Do", {{"Subtype", cosName("Form")}, {"BBox", numbers({0, 0, 1, 1})}});
         // Resources are set after streamOf, so the form's own dictionary can name object 1 as /F
         // and the form keeps drawing itself.
         s->dictionary()->set("Resources", dictOf({{"XObject", dictOf({{"F", cosRef(1)}})}}));
         // The same stream is also the page's /F, so the page's Do enters at depth 1.
         p.resource("XObject", "F", p.add(s));
     },
     "/F Do 0 0 1 1 re f", kSelfDrawingForm.c_str()},
    {"transparency group with alpha",
     [](TestPage& p) {
         // ca is the fill alpha. In the trace it is carried by the group (alpha=0.5) while the
         // fill inside the group reports alpha=1.
         p.resource("ExtGState", "A", dictOf({{"ca", cosReal(0.5)}}));
         // /I true makes the group isolated=1. No /K gives knockout=0. The group's bounds are the
         // form's BBox 0..10.
         p.resource(
             "XObject", "F",
             form(p, "0 0 1 1 re f",
                  {{"Group", dictOf({{"S", cosName("Transparency")}, {"I", cosBool(true)}})}}));
     },
     "/A gs /F Do",
     "save\n  save\n    group isolated=1 knockout=0 alpha=0.5 bounds=[0 0 10 10]\n"
     "      clip nonzero : M 0 0 L 10 0 L 10 10 L 0 10 Z\n"
     "      fill nonzero rgb(0 0 0) alpha=1 : M 0 0 L 1 0 L 1 1 L 0 1 Z\n    endGroup\n"
     "  restore\nrestore\n"},
    {"soft mask ends at Q",
     [](TestPage& p) {
         // The transparency-group form used as the mask's G. Its white fill is drawn inside the
         // mask block, after the masked content.
         auto group =
             form(p, "1 g 0 0 5 5 re f", {{"Group", dictOf({{"S", cosName("Transparency")}})}});
         // BC [1 1 1] appears as backdrop=1. The soft mask stays in force only until the Q that
         // restores the state, so the 2 2 square after Q is drawn outside softMasked.
         p.resource("ExtGState", "M",
                    dictOf({{"SMask", dictOf({{"S", cosName("Luminosity")},
                                              {"G", group},
                                              {"BC", numbers({1, 1, 1})}})}}));
     },
     "q /M gs 0 0 1 1 re f Q 2 2 1 1 re f",
     "save\n  save\n    softMasked\n      fill nonzero rgb(0 0 0) alpha=1 : M 0 0 L 1 0 L 1 1 L 0 "
     "1 Z\n"
     "      mask luminosity backdrop=1 transfer=0+1v bounds=[0 0 100 100]\n"
     "        save\n          clip nonzero : M 0 0 L 10 0 L 10 10 L 0 10 Z\n"
     "          fill nonzero rgb(1 1 1) alpha=1 : M 0 0 L 5 0 L 5 5 L 0 5 Z\n"
     "        restore\n    endSoftMasked\n  restore\n"
     "  fill nonzero rgb(0 0 0) alpha=1 : M 2 2 L 3 2 L 3 3 L 2 3 Z\nrestore\n"},
    {"extgstate line parameters and font",
     [](TestPage& p) {
         // Each ExtGState line entry lands on the stroke: LW width 3, LC cap 1, LJ join 2, ML
         // miter 4, and D [[1 2] 1] as dash [1 2] with phase 1. CA 0.25 is the stroke alpha. The
         // Font array [font size] selects Helvetica at size 10 for the later Tj, with no Tf.
         p.resource("ExtGState", "L",
                    dictOf({{"LW", cosInt(3)},
                            {"LC", cosInt(1)},
                            {"LJ", cosInt(2)},
                            {"ML", cosInt(4)},
                            {"D", CosArray::make({numbers({1, 2}), cosInt(1)})},
                            {"CA", cosReal(0.25)},
                            {"Font", CosArray::make({p.add(helvetica()), cosInt(10)})}}));
     },
     "/L gs 0 0 m 1 0 l S BT (H) Tj ET",
     "save\n  stroke rgb(0 0 0) width=3 cap=1 join=2 miter=4 dash=[1 2] phase=1 alpha=0.25 : "
     "M 0 0 L 1 0\n  text \"H\" font=Helvetica size=10 matrix=[10 0 0 10 0 0] color=rgb(0 0 0) "
     "advance=0.722 offsets=2\nrestore\n"},
    {"blend mode is set and restored",
     [](TestPage& p) {
         // The blend mode is set on gs and set back to Normal when Q restores the saved state. So
         // the trace shows both blend calls between the inner save and restore.
         p.resource("ExtGState", "B", dictOf({{"BM", cosName("Multiply")}}));
     },
     "q /B gs Q", "save\n  save\n    blend Multiply\n    blend Normal\n  restore\nrestore\n"},
    {"text with Helvetica metrics",
     [](TestPage& p) { p.resource("Font", "F1", p.add(helvetica())); },
     "BT /F1 12 Tf 10 20 Td (Hi) Tj 2 Tc ( H) Tj ET",
     "save\n  text \"Hi\" font=Helvetica size=12 matrix=[12 0 0 12 10 20] color=rgb(0 0 0) "
     "advance=0.944 offsets=3\n"
     "  text \" H\" font=Helvetica size=12 matrix=[12 0 0 12 21.328 20] color=rgb(0 0 0) "
     "advance=1.3333 offsets=3\nrestore\n"},
    {"Tj with two strings shows the last",
     [](TestPage& p) { p.resource("Font", "F1", p.add(helvetica())); },
     "BT /F1 10 Tf /F9 (Six ) (H) Tj ET",
     "save\n  text \"H\" font=Helvetica size=10 matrix=[10 0 0 10 0 0] color=rgb(0 0 0) "
     "advance=0.722 offsets=2\nrestore\n"},
    {"unknown font name draws with Helvetica metrics", [](TestPage&) {}, "BT /Nope 10 Tf (H) Tj ET",
     "save\n  text \"H\" font=Helvetica size=10 matrix=[10 0 0 10 0 0] color=rgb(0 0 0) "
     "advance=0.722 offsets=2\nrestore\n"},
    {"Tz 0 sends the run without offsets and does not move",
     [](TestPage& p) { p.resource("Font", "F1", p.add(helvetica())); },
     "BT /F1 10 Tf 0 Tz (H) Tj (i) Tj ET",
     "save\n  text \"H\" font=Helvetica size=10 matrix=[0 0 0 10 0 0] color=rgb(0 0 0) advance=0\n"
     "  text \"i\" font=Helvetica size=10 matrix=[0 0 0 10 0 0] color=rgb(0 0 0) advance=0\n"
     "restore\n"},
    {"TJ kerning and mode 3 invisible run",
     [](TestPage& p) { p.resource("Font", "F1", p.add(helvetica())); },
     "BT /F1 10 Tf 3 Tr [(H) -1000 (H)] TJ ET",
     "save\n  text \"H\" font=Helvetica size=10 matrix=[10 0 0 10 0 0] color=rgb(0 0 0) unfilled "
     "invisible advance=0.722 offsets=2\n  text \"H\" font=Helvetica size=10 "
     "matrix=[10 0 0 10 17.22 0] color=rgb(0 0 0) unfilled invisible advance=0.722 "
     "offsets=2\nrestore\n"},
    {"marked content ids reach the runs",
     [](TestPage& p) {
         // For the first run, the MCID comes from the inline BDC dictionary (3). For the second,
         // "/P /P BDC" uses tag P and looks up the properties name P among the Properties
         // resources, giving mcid 7.
         p.resource("Font", "F1", p.add(helvetica()));
         p.resource("Properties", "P", dictOf({{"MCID", cosInt(7)}}));
     },
     "/Span <</MCID 3>> BDC BT /F1 10 Tf (a) Tj ET EMC /P /P BDC BT /F1 10 Tf (b) Tj ET EMC",
     "save\n  text \"a\" font=Helvetica size=10 matrix=[10 0 0 10 0 0] color=rgb(0 0 0) "
     "advance=0.556 offsets=2 mcid=3\n  text \"b\" font=Helvetica size=10 matrix=[10 0 0 10 0 0] "
     "color=rgb(0 0 0) advance=0.556 offsets=2 mcid=7\nrestore\n"},
    {"shading operator over the page",
     [](TestPage& p) { p.resource("Shading", "S", axialShading()); }, "/S sh",
     "save\n  fillGradient nonzero axial stops=33 matrix=[1 0 0 1 0 0] from=rgb(1 0 0) "
     "to=rgb(0 0 1) alpha=1 : M 0 0 L 100 0 L 100 100 L 0 100 Z\nrestore\n"},
    {"shading pattern fill in the page's space",
     [](TestPage& p) {
         // The pattern's own Matrix [1 0 0 1 5 0] is used as the gradient matrix unchanged, even
         // though cm scales by 2. Only the filled path is transformed by the CTM, from 0..1 to
         // 0..2.
         p.resource("Pattern", "P",
                    dictOf({{"PatternType", cosInt(2)},
                            {"Shading", axialShading()},
                            {"Matrix", numbers({1, 0, 0, 1, 5, 0})}}));
     },
     "2 0 0 2 0 0 cm /Pattern cs /P scn 0 0 1 1 re f",
     "save\n  fillGradient nonzero axial stops=33 matrix=[1 0 0 1 5 0] from=rgb(1 0 0) "
     "to=rgb(0 0 1) alpha=1 : M 0 0 L 2 0 L 2 2 L 0 2 Z\nrestore\n"},
    {"pattern space of a form is the form's space",
     [](TestPage& p) {
         // The pattern is defined in the form's Resources and selected inside the form. The
         // gradient matrix therefore picks up the form Matrix [3 0 0 3 0 0], and the clip covers
         // 0..30.
         p.resource("XObject", "F",
                    form(p, "/Pattern cs /P scn 0 0 1 1 re f",
                         {{"Matrix", numbers({3, 0, 0, 3, 0, 0})},
                          {"Resources",
                           dictOf({{"Pattern",
                                    dictOf({{"P", dictOf({{"PatternType", cosInt(2)},
                                                          {"Shading", axialShading()}})}})}})}}));
     },
     "/F Do",
     "save\n  save\n    clip nonzero : M 0 0 L 30 0 L 30 30 L 0 30 Z\n"
     "    fillGradient nonzero axial stops=33 matrix=[3 0 0 3 0 0] from=rgb(1 0 0) "
     "to=rgb(0 0 1) alpha=1 : M 0 0 L 3 0 L 3 3 L 0 3 Z\n  restore\nrestore\n"},
    {"pattern selected on the page keeps the page's space inside a form",
     [](TestPage& p) {
         // The same pattern registered on the page instead. Selected before Do, it keeps the
         // page's identity matrix inside the form, while the form's path is still scaled to 0..3.
         p.resource("Pattern", "P",
                    dictOf({{"PatternType", cosInt(2)}, {"Shading", axialShading()}}));
         p.resource("XObject", "F",
                    form(p, "0 0 1 1 re f", {{"Matrix", numbers({3, 0, 0, 3, 0, 0})}}));
     },
     "/Pattern cs /P scn /F Do",
     "save\n  save\n    clip nonzero : M 0 0 L 30 0 L 30 30 L 0 30 Z\n"
     "    fillGradient nonzero axial stops=33 matrix=[1 0 0 1 0 0] from=rgb(1 0 0) "
     "to=rgb(0 0 1) alpha=1 : M 0 0 L 3 0 L 3 3 L 0 3 Z\n  restore\nrestore\n"},
    {"tiling pattern with few cells runs each cell",
     [](TestPage& p) {
         // Coloured tiling pattern with step 100 over a 2-unit fill area. The trace shows the
         // fill's clip, then one tiledCell with cells=9 starting at (-100,-100). The cell's
         // content is drawn once inside its own BBox clip.
         p.resource("Pattern", "T",
                    p.add(streamOf("0 0 1 rg 0 0 1 1 re f", {{"PatternType", cosInt(1)},
                                                             {"PaintType", cosInt(1)},
                                                             {"TilingType", cosInt(1)},
                                                             {"BBox", numbers({0, 0, 10, 10})},
                                                             {"XStep", cosInt(100)},
                                                             {"YStep", cosInt(100)}})));
     },
     "/Pattern cs /T scn 1 1 2 2 re f",
     "save\n  save\n    clip nonzero : M 1 1 L 3 1 L 3 3 L 1 3 Z\n"
     "    tiledCell cells=9 first=-100,-100\n      save\n"
     "        clip nonzero : M 0 0 L 10 0 L 10 10 L 0 10 Z\n"
     "        fill nonzero rgb(0 0 1) alpha=1 : M 0 0 L 1 0 L 1 1 L 0 1 Z\n      restore\n"
     "    endTiledCell\n  restore\nrestore\n"},
    {"tiling pattern with many cells records one cell",
     [](TestPage& p) {
         // Step 2 over a 10-unit area gives cells=49 starting at (-2,-2). It is still a single
         // recorded cell bracketed by tiledCell and endTiledCell.
         p.resource("Pattern", "T",
                    p.add(streamOf("0 0 1 rg 0 0 1 1 re f", {{"PatternType", cosInt(1)},
                                                             {"PaintType", cosInt(1)},
                                                             {"TilingType", cosInt(1)},
                                                             {"BBox", numbers({0, 0, 2, 2})},
                                                             {"XStep", cosInt(2)},
                                                             {"YStep", cosInt(2)}})));
     },
     "/Pattern cs /T scn 0 0 10 10 re f",
     "save\n  save\n    clip nonzero : M 0 0 L 10 0 L 10 10 L 0 10 Z\n"
     "    tiledCell cells=49 first=-2,-2\n      save\n"
     "        clip nonzero : M 0 0 L 2 0 L 2 2 L 0 2 Z\n"
     "        fill nonzero rgb(0 0 1) alpha=1 : M 0 0 L 1 0 L 1 1 L 0 1 Z\n      restore\n"
     "    endTiledCell\n  restore\nrestore\n"},
    {"optional content: hidden OCG hides, OCMD with VE",
     [](TestPage& p) {
         // Two optional content groups. The default configuration lists off under OFF, so on stays
         // visible.
         auto on = p.add(dictOf({{"Type", cosName("OCG")}, {"Name", CosString::make("on")}}));
         auto off = p.add(dictOf({{"Type", cosName("OCG")}, {"Name", CosString::make("off")}}));
         // OCProperties lives on the catalog, not in the page resources. So visibility is decided
         // from the document's default configuration.
         p.catalogEntry("OCProperties", dictOf({{"OCGs", CosArray::make({on, off})},
                                                {"D", dictOf({{"OFF", CosArray::make({off})}})}}));
         // Content under /Off is dropped entirely, including its W n clip. The later fills show no
         // clip.
         p.resource("Properties", "Off", off);
         p.resource("Properties", "On", on);
         // VE [Not off] is true because off is hidden, so the green square is drawn.
         p.resource(
             "Properties", "NotOff",
             dictOf({{"Type", cosName("OCMD")}, {"VE", CosArray::make({cosName("Not"), off})}}));
         // AllOn over on and off is false because off is hidden, so the last square does not
         // appear in the trace.
         p.resource("Properties", "AllOn",
                    dictOf({{"Type", cosName("OCMD")},
                            {"OCGs", CosArray::make({on, off})},
                            {"P", cosName("AllOn")}}));
     },
     "/OC /Off BDC 0 0 1 1 re f 0 0 5 5 re W n EMC /OC /On BDC 1 0 0 rg 0 0 2 2 re f EMC "
     "/OC /NotOff BDC 0 1 0 rg 0 0 3 3 re f EMC /OC /AllOn BDC 0 0 4 4 re f EMC",
     "save\n  fill nonzero rgb(1 0 0) alpha=1 : M 0 0 L 2 0 L 2 2 L 0 2 Z\n"
     "  fill nonzero rgb(0 1 0) alpha=1 : M 0 0 L 3 0 L 3 3 L 0 3 Z\nrestore\n"},
    {"image xobject with its reference",
     [](TestPage& p) {
         // The trace names an image XObject by the object reference that add gave it ("1 0 R"),
         // where inline images are reported as "inline". The 50x cm becomes the image matrix.
         p.resource("XObject", "I",
                    p.add(streamOf("\x01\x02\x03\x04", {{"Subtype", cosName("Image")},
                                                        {"Width", cosInt(2)},
                                                        {"Height", cosInt(2)},
                                                        {"BitsPerComponent", cosInt(8)},
                                                        {"ColorSpace", cosName("DeviceGray")}})));
     },
     "q 50 0 0 50 0 0 cm /I Do Q",
     "save\n  save\n    image 1 0 R 2x2 matrix=[50 0 0 50 0 0] alpha=1\n  restore\nrestore\n"},
    {"type 3 glyphs run their procedures",
     [](TestPage& p) {
         // Glyph procedure: d1 declares width 500 and a 0..500 box, then fills that box. Through
         // FontMatrix 0.001 and size 10, the box becomes 5 x 5 units at the text origin (20, 30).
         auto proc = p.add(streamOf("500 0 0 0 500 500 d1 0 0 500 500 re f"));
         // Differences maps code 65 to /sq, so each "A" runs the sq procedure. Widths 500 * 0.001
         // gives an advance of 0.5 per glyph, which is advance=1 for "AA". The second glyph is
         // placed 5 units along, as first=5,0.
         auto font = dictOf(
             {{"Type", cosName("Font")},
              {"Subtype", cosName("Type3")},
              {"FontBBox", numbers({0, 0, 500, 500})},
              {"FontMatrix", numbers({0.001, 0, 0, 0.001, 0, 0})},
              {"CharProcs", dictOf({{"sq", proc}})},
              {"Encoding", dictOf({{"Differences", CosArray::make({cosInt(65), cosName("sq")})}})},
              {"FirstChar", cosInt(65)},
              {"LastChar", cosInt(65)},
              {"Widths", numbers({500})}});
         // The trace shows font=- for this font, not a base font name. It has glyphs=2 where the
         // Helvetica runs show offsets.
         p.resource("Font", "T", p.add(font));
     },
     "BT 1 0 0 rg /T 10 Tf 20 30 Td (AA) Tj ET",
     // Recorded once, then placed by offset (the trace device takes tiled cells).
     "save\n  tiledCell cells=1 first=0,0\n    save\n"
     "      fill nonzero rgb(1 0 0) alpha=1 : M 20 30 L 25 30 L 25 35 L 20 35 Z\n"
     "    restore\n  endTiledCell\n  tiledCell cells=1 first=5,0\n    save\n"
     "      fill nonzero rgb(1 0 0) alpha=1 : M 20 30 L 25 30 L 25 35 L 20 35 Z\n"
     "    restore\n  endTiledCell\n  text \"AA\" font=- size=10 matrix=[10 0 0 10 20 30] "
     "color=rgb(1 0 0) advance=1 glyphs=2\nrestore\n"},
};

// Same pattern as PlainContent, with a setup step before the content is built.
class ResourceContent : public ::testing::TestWithParam<ResourceCase> {};

TEST_P(ResourceContent, DrawsTheExpectedCalls) {
    TestPage page;
    // Setup must come before build so the resources exist when the page is assembled.
    GetParam().setup(page);
    page.build(GetParam().content);
    EXPECT_EQ(traceBoth(page), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ResourceContent, ::testing::ValuesIn(kResourceCases),
                         [](const auto& info) {
                             std::string n;
                             for (const char* p = info.param.name; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

// The stray ">>" is one syntax error. Drawing goes on around it, and the error is counted in the
// per-trace stats and logged as a document problem.
TEST(PdfInterpreter, SyntaxErrorsAreReportedInTheDiagnostics) {
    TestPage page;
    page.build("0 0 1 1 re f >> 2 2 1 1 re f");
    // trace() with default options fills lastStats. Its returned text is not checked here.
    page.trace();
    EXPECT_EQ(page.lastStats.syntaxErrors, 1);
    bool found = false;
    // Problems are collected on the document, so the search looks for the message text across all
    // of them.
    for (const auto& p : page.doc->stats().problems)
        if (p.message.find("syntax error") != std::string::npos) found = true;
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace chalkor

namespace chalkor {
namespace {

// 10 x 10 form used as an annotation appearance. The annotation Rect then decides its placement.
CosPtr appearance(TestPage& p, const std::string& content) {
    return p.add(streamOf(content, {{"Type", cosName("XObject")},
                                    {"Subtype", cosName("Form")},
                                    {"BBox", numbers({0, 0, 10, 10})}}));
}

// Worked example: Rect [30 40 50 80] is 20 x 40, so the 10 x 10 appearance is scaled by 2 and 4
// and moved to (30, 40). Its 0..10 fill becomes 30..50 by 40..80, and the clip is the same
// rectangle.
TEST(InterpreterAnnotations, NormalAppearancesFitTheirRectangles) {
    TestPage page;
    auto ap = appearance(page, "1 0 0 rg 0 0 10 10 re f");
    auto on = appearance(page, "0 0 1 rg 0 0 5 5 re f");
    // Drawn: a plain appearance fitted from 10 x 10 onto 20 x 40 at (30, 40).
    page.annotation(page.add(dictOf({{"Subtype", cosName("Square")},
                                     {"Rect", numbers({30, 40, 50, 80})},
                                     {"AP", dictOf({{"N", ap}})}})));
    // Drawn: the /AS state of a state dictionary.
    page.annotation(page.add(dictOf({{"Subtype", cosName("Widget")},
                                     {"Rect", numbers({0, 0, 10, 10})},
                                     {"AS", cosName("On")},
                                     {"AP", dictOf({{"N", dictOf({{"On", on}, {"Off", ap}})}})}})));
    // Skipped: hidden, no-view, a popup, a reply.
    page.annotation(page.add(dictOf({{"Subtype", cosName("Square")},
                                     {"F", cosInt(2)},
                                     {"Rect", numbers({0, 0, 10, 10})},
                                     {"AP", dictOf({{"N", ap}})}})));
    // F 2 and F 32 are the Hidden and NoView flag bits, and each of those annotations is left out.
    page.annotation(page.add(dictOf({{"Subtype", cosName("Square")},
                                     {"F", cosInt(32)},
                                     {"Rect", numbers({0, 0, 10, 10})},
                                     {"AP", dictOf({{"N", ap}})}})));
    page.annotation(page.add(dictOf({{"Subtype", cosName("Popup")},
                                     {"Rect", numbers({0, 0, 10, 10})},
                                     {"AP", dictOf({{"N", ap}})}})));
    page.annotation(page.add(dictOf({{"Subtype", cosName("Text")},
                                     {"IRT", cosRef(1)},
                                     {"Rect", numbers({0, 0, 10, 10})},
                                     {"AP", dictOf({{"N", ap}})}})));
    // Empty page content. drawAnnotations draws only the annotations, each in its own
    // save/restore, inside one outer save/restore.
    page.build("");
    PdfTraceDevice device;
    PdfInterpreter interpreter(page.doc, device);
    interpreter.drawAnnotations(page.page);
    EXPECT_EQ(device.text(),
              "save\n  save\n    save\n      clip nonzero : M 30 40 L 50 40 L 50 80 L 30 80 Z\n"
              "      fill nonzero rgb(1 0 0) alpha=1 : M 30 40 L 50 40 L 50 80 L 30 80 Z\n"
              "    restore\n  restore\n  save\n    save\n"
              "      clip nonzero : M 0 0 L 10 0 L 10 10 L 0 10 Z\n"
              "      fill nonzero rgb(0 0 1) alpha=1 : M 0 0 L 5 0 L 5 5 L 0 5 Z\n"
              "    restore\n  restore\nrestore\n");
    // Excluded subtypes and the skip predicate.
    PdfTraceDevice none;
    PdfInterpreter second(page.doc, none);
    // Two filters: the excluded subtype list removes the Square, and the predicate returning true
    // for Widget skips it. Nothing is drawn but the outer save and restore.
    second.drawAnnotations(page.page, {"Square"}, [](const CosDictPtr& a) {
        return cosNameValue(a->get("Subtype")) == "Widget";
    });
    EXPECT_EQ(none.text(), "save\nrestore\n");
}

// Annotations with no AP are built from their dictionary entries. A 2-wide BS border is inset by
// half its width, so Rect 10..30 by 10..20 gives 11..29 by 11..19. The IC interior fill comes
// before the C stroke.
TEST(InterpreterAnnotations, ShapesWithoutAppearanceAreDrawnFromTheirEntries) {
    TestPage page;
    page.annotation(page.add(dictOf({{"Subtype", cosName("Square")},
                                     {"Rect", numbers({10, 10, 30, 20})},
                                     {"BS", dictOf({{"W", cosInt(2)}})},
                                     {"C", numbers({0, 0, 1})},
                                     {"IC", numbers({1, 0, 0})}})));
    // A one-component C [0] is gray and traces as rgb(0 0 0). CA 0.5 becomes the stroke alpha. The
    // ink list becomes an open polyline with no Z.
    page.annotation(
        page.add(dictOf({{"Subtype", cosName("Ink")},
                         {"Rect", numbers({0, 0, 10, 5})},
                         {"C", numbers({0})},
                         {"CA", cosReal(0.5)},
                         {"InkList", CosArray::make({numbers({0, 0, 5, 5, 10, 0})})}})));
    // Fill colour without stroke colour: only the fill.
    page.annotation(page.add(dictOf({{"Subtype", cosName("Polygon")},
                                     {"Rect", numbers({0, 0, 10, 10})},
                                     {"IC", numbers({0, 1, 0})},
                                     {"Vertices", numbers({0, 0, 10, 0, 5, 8})}})));
    // Unsupported kinds draw nothing.
    page.annotation(page.add(dictOf({{"Subtype", cosName("Caret")},
                                     {"Rect", numbers({0, 0, 10, 10})},
                                     {"C", numbers({1, 0, 0})}})));
    // The Caret still gets its own save and restore, with nothing between them.
    page.build("");
    PdfTraceDevice device;
    PdfInterpreter interpreter(page.doc, device);
    interpreter.drawAnnotations(page.page);
    EXPECT_EQ(device.text(),
              "save\n  save\n"
              "    fill nonzero rgb(1 0 0) alpha=1 : M 11 11 L 29 11 L 29 19 L 11 19 Z\n"
              "    stroke rgb(0 0 1) width=2 cap=0 join=0 miter=10 dash=[] phase=0 alpha=1 : "
              "M 11 11 L 29 11 L 29 19 L 11 19 Z\n  restore\n  save\n"
              "    stroke rgb(0 0 0) width=1 cap=0 join=0 miter=10 dash=[] phase=0 alpha=0.5 : "
              "M 0 0 L 5 5 L 10 0\n  restore\n  save\n"
              "    fill nonzero rgb(0 1 0) alpha=1 : M 0 0 L 10 0 L 5 8 Z\n  restore\n"
              "  save\n  restore\nrestore\n");
}

// A highlight without appearance multiplies with the page (the marked text stays readable) and
// rounds its ends outward by a quarter of the quad height in control points; the page's blend
// mode comes back afterwards.
TEST(InterpreterAnnotations, HighlightWithoutAppearanceMultiplies) {
    // QuadPoints are in the order top-left, top-right, bottom-left, bottom-right. The quad is 20
    // high, so the curve controls sit 20 / 4 = 5 beyond each end, at x 55 and 5.
    TestPage page;
    page.annotation(page.add(dictOf({{"Subtype", cosName("Highlight")},
                                     {"Rect", numbers({10, 10, 50, 30})},
                                     {"C", numbers({1, 1, 0})},
                                     {"QuadPoints", numbers({10, 30, 50, 30, 10, 10, 50, 10})}})));
    page.build("");
    PdfTraceDevice device;
    PdfInterpreter interpreter(page.doc, device);
    interpreter.drawAnnotations(page.page);
    // The fill is wrapped in blend Multiply, then blend Normal, so the page's blend mode is back
    // in force for later drawing.
    EXPECT_EQ(device.text(),
              "save\n  save\n    blend Multiply\n"
              "    fill nonzero rgb(1 1 0) alpha=1 : M 10 10 L 50 10 C 55 10 55 30 50 30 "
              "L 10 30 C 5 30 5 10 10 10 Z\n"
              "    blend Normal\n  restore\nrestore\n");
}

// Form fields without an appearance for their state show the frame of their appearance
// characteristics; one with an appearance draws only that.
TEST(InterpreterAnnotations, WidgetsWithoutAppearanceShowTheirFrame) {
    // Widgets fall back to MK when no appearance matches AS. The first widget's gray BG [0.5]
    // fills the full Rect, and its BC border of width 2 is inset to 11..29 by 11..19.
    TestPage page;
    auto ap = appearance(page, "0 0 1 rg 0 0 10 10 re f");
    // No appearance: background and a 2-wide border inset by half its width.
    page.annotation(
        page.add(dictOf({{"Subtype", cosName("Widget")},
                         {"Rect", numbers({10, 10, 30, 20})},
                         {"BS", dictOf({{"W", cosInt(2)}})},
                         {"MK", dictOf({{"BC", numbers({1, 0, 0})}, {"BG", numbers({0.5})}})}})));
    // A check box whose state Off has no appearance: the border at the default width 1.
    page.annotation(page.add(dictOf({{"Subtype", cosName("Widget")},
                                     {"Rect", numbers({0, 0, 10, 10})},
                                     {"AS", cosName("Off")},
                                     {"AP", dictOf({{"N", dictOf({{"Yes", ap}})}})},
                                     {"MK", dictOf({{"BC", numbers({1, 0, 0})}})}})));
    // Underline style: only the bottom edge.
    page.annotation(page.add(dictOf({{"Subtype", cosName("Widget")},
                                     {"Rect", numbers({0, 0, 10, 4})},
                                     {"BS", dictOf({{"W", cosInt(1)}, {"S", cosName("U")}})},
                                     {"MK", dictOf({{"BC", numbers({0, 0, 1})}})}})));
    page.build("");
    PdfTraceDevice device;
    PdfInterpreter interpreter(page.doc, device);
    interpreter.drawAnnotations(page.page);
    // The check box's border uses width 1 inset by 0.5 and has no fill because MK has no BG. The
    // underline style strokes only the bottom edge, from 0.5 to 9.5 at y 0.5.
    EXPECT_EQ(device.text(),
              "save\n  save\n"
              "    fill nonzero rgb(0.5 0.5 0.5) alpha=1 : M 10 10 L 30 10 L 30 20 L 10 20 Z\n"
              "    stroke rgb(1 0 0) width=2 cap=0 join=0 miter=10 dash=[] phase=0 alpha=1 : "
              "M 11 11 L 29 11 L 29 19 L 11 19 Z\n  restore\n  save\n"
              "    stroke rgb(1 0 0) width=1 cap=0 join=0 miter=10 dash=[] phase=0 alpha=1 : "
              "M 0.5 0.5 L 9.5 0.5 L 9.5 9.5 L 0.5 9.5 Z\n  restore\n  save\n"
              "    stroke rgb(0 0 1) width=1 cap=0 join=0 miter=10 dash=[] phase=0 alpha=1 : "
              "M 0.5 0.5 L 9.5 0.5\n  restore\nrestore\n");
}

// Replaces every fill with green and drops strokes.
class GreenHook final : public PdfOverprintHook {
public:
    // Only the stroking flag is read. In the declaring case of the overprint test, the stroke is
    // missing from the trace altogether, so returning nullopt here removes the stroke rather than
    // keeping its colour.
    std::optional<PdfColor> substitute(bool stroking, const PdfColor&,
                                       const std::optional<PdfInkColorants>&, bool, int) override {
        if (stroking) return std::nullopt;
        return PdfColor(0, 1, 0);
    }
};

// Collects fill paths; no tiled-cell capability, so recorded glyphs come through translation.
class FillPaths final : public PdfNullDevice {
public:
    // Fill paths in the order the interpreter sends them.
    std::vector<std::string> paths;
    void fillPath(const PdfPath& path, const PdfColor& c, PdfFillRule r, double a) override {
        // The base device still handles the call, then the path's text form is kept for
        // comparison.
        PdfNullDevice::fillPath(path, c, r, a);
        paths.push_back(path.toString());
    }
};

// drawPageOperations with the already-parsed operations must produce the same device calls as
// drawPage on the bytes.
TEST(PdfInterpreter, ParsedOperationsDrawLikeTheirBytes) {
    TestPage page;
    page.resource("Font", "F", page.add(helvetica()));
    page.build("q 1 0 0 rg 0 0 5 5 re f Q BT /F 10 Tf (Hi) Tj ET BI /W 1 /H 1 /BPC 8 ID x EI");
    PdfTraceDevice fromBytes, fromOperations;
    PdfInterpreter a(page.doc, fromBytes), b(page.doc, fromOperations);
    a.drawPage(page.page);
    b.drawPageOperations(page.page, ContentStreamParser::parse(page.page.content));
    EXPECT_EQ(fromOperations.text(), fromBytes.text());
    // Makes sure the compared trace really includes the inline image, so BI/ID/EI handling is part
    // of the comparison.
    EXPECT_NE(fromBytes.text().find("image inline"), std::string::npos);
}

// FillPaths has no tiled-cell support, so each recorded glyph arrives as its own fill. After 20 30
// Td, the four 5-wide glyphs sit at x 20, 25, 30 and 35, one after another even across the colour
// change.
TEST(InterpreterType3, RecordedGlyphsReplayAtTheirPlaces) {
    TestPage page;
    auto proc = page.add(streamOf("500 0 0 0 500 500 d1 0 0 500 500 re f"));
    page.resource(
        "Font", "T",
        page.add(dictOf(
            {{"Type", cosName("Font")},
             {"Subtype", cosName("Type3")},
             {"FontBBox", numbers({0, 0, 500, 500})},
             {"FontMatrix", numbers({0.001, 0, 0, 0.001, 0, 0})},
             {"CharProcs", dictOf({{"sq", proc}})},
             {"Encoding", dictOf({{"Differences", CosArray::make({cosInt(65), cosName("sq")})}})},
             {"FirstChar", cosInt(65)},
             {"LastChar", cosInt(65)},
             {"Widths", numbers({500})}})));
    // Three glyphs, then a colour change: a new recording at the new colour.
    page.build("BT /T 10 Tf 20 30 Td (AAA) Tj 1 0 0 rg (A) Tj ET");
    FillPaths device;
    PdfInterpreter interpreter(page.doc, device);
    interpreter.drawPage(page.page);
    // Four paths for four glyphs. Only the geometry is checked here, not the new red colour.
    ASSERT_EQ(device.paths.size(), 4u);
    EXPECT_EQ(device.paths[0], PdfPath::fromRect(PdfRect(20, 30, 25, 35)).toString());
    EXPECT_EQ(device.paths[1], PdfPath::fromRect(PdfRect(25, 30, 30, 35)).toString());
    EXPECT_EQ(device.paths[2], PdfPath::fromRect(PdfRect(30, 30, 35, 35)).toString());
    EXPECT_EQ(device.paths[3], PdfPath::fromRect(PdfRect(35, 30, 40, 35)).toString());
}

// Runs once with OP false and once with OP true, both with OPM 1 and the same hook.
TEST(InterpreterOverprint, PagesThatDeclareOverprintPaintThroughTheHook) {
    for (bool declares : {false, true}) {
        TestPage page;
        page.resource("ExtGState", "O", dictOf({{"OP", cosBool(declares)}, {"OPM", cosInt(1)}}));
        page.build("/O gs 1 0 0 rg 0 0 1 1 re B");
        PdfInterpreterOptions options;
        // The hook factory receives a rectangle and returns a fresh GreenHook each time it is
        // called.
        options.overprintHook = [](const PdfRect&) { return std::make_unique<GreenHook>(); };
        std::string trace = page.trace(options);
        // Only when overprint is declared does the hook take effect: the fill turns green and the
        // stroke is dropped. With OP false, the red fill and black stroke come through unchanged.
        if (declares) {
            EXPECT_EQ(trace,
                      "save\n  overprint fill=1 stroke=1 mode=1\n"
                      "  fill nonzero rgb(0 1 0) alpha=1 : M 0 0 L 1 0 L 1 1 L 0 1 Z\nrestore\n");
        } else {
            EXPECT_EQ(trace,
                      "save\n  overprint fill=0 stroke=0 mode=1\n"
                      "  fill nonzero rgb(1 0 0) alpha=1 : M 0 0 L 1 0 L 1 1 L 0 1 Z\n"
                      "  stroke rgb(0 0 0) width=1 cap=0 join=0 miter=10 dash=[] phase=0 "
                      "alpha=1 : M 0 0 L 1 0 L 1 1 L 0 1 Z\nrestore\n");
        }
    }
}

// No BC in the mask dictionary, so the trace shows backdrop=0. The masked page fill is drawn
// first, then the mask group's content.
TEST(InterpreterSoftMask, LuminosityGroupsTurnColoursToGray) {
    TestPage page;
    auto group = page.add(streamOf("1 0 0 rg 0 0 5 5 re f 0 0 0 1 k 0 0 1 1 re f",
                                   {{"Subtype", cosName("Form")},
                                    {"BBox", numbers({0, 0, 10, 10})},
                                    {"Group", dictOf({{"S", cosName("Transparency")}})}}));
    page.resource("ExtGState", "M",
                  dictOf({{"SMask", dictOf({{"S", cosName("Luminosity")}, {"G", group}})}}));
    // The page's fill is the masked content inside softMasked.
    page.build("/M gs 0 0 1 1 re f");
    // Red becomes its luminance 0.3; CMYK black becomes 1 - min(1, K) = 0.
    EXPECT_EQ(page.trace(),
              "save\n  softMasked\n"
              "    fill nonzero rgb(0 0 0) alpha=1 : M 0 0 L 1 0 L 1 1 L 0 1 Z\n"
              "    mask luminosity backdrop=0 transfer=0+1v bounds=[0 0 100 100]\n"
              "      save\n        clip nonzero : M 0 0 L 10 0 L 10 10 L 0 10 Z\n"
              "        fill nonzero rgb(0.3 0.3 0.3) alpha=1 : M 0 0 L 5 0 L 5 5 L 0 5 Z\n"
              "        fill nonzero rgb(0 0 0) alpha=1 : M 0 0 L 1 0 L 1 1 L 0 1 Z\n"
              "      restore\n  endSoftMasked\nrestore\n");
}

}  // namespace
}  // namespace chalkor
