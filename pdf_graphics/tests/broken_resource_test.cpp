// Broken fonts, colour spaces, shadings and CMaps: the page still draws, and each reason reaches
// the document's diagnostics. Running out of memory, program errors and cancellation are never
// turned into "absent".
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf_graphics/cancellation.h"
#include "pdf_graphics/color/color_space.h"
#include "pdf_graphics/color/function.h"
#include "pdf_graphics/fonts/pdf_font.h"
#include "pdf_graphics/null_device.h"
#include "pdf_graphics/shading/shading.h"
#include "pdf_graphics/tests/font_builders.h"
#include "pdf_graphics/tests/interpreter_test_support.h"

namespace chalkor {
namespace {

using test::dictOf;
using test::numbers;
using test::streamOf;
using test::TestPage;

// Data that FlateDecode refuses.
const std::string kBadFlate = "this is not zlib data";

// Builds a stream whose bytes are not zlib data and marks it FlateDecode, so any attempt to decode
// it fails. The extra entries go into the stream dictionary, which lets one helper serve as an ICC
// profile (with N) or a mesh shading (with its shading keys).
CosStreamPtr badFlate(std::initializer_list<std::pair<const char*, CosPtr>> entries = {}) {
    auto s = streamOf(kBadFlate, entries);
    s->dictionary()->set("Filter", cosName("FlateDecode"));
    return s;
}

CosPtr array(std::vector<CosPtr> items) {
    return CosArray::make(std::move(items));
}

CosPtr str(const std::string& s) {
    return CosString::make(s);
}

// A simple font with a Type 1C program whose glyph "A" calls a subroutine with an empty stack.
std::string cffWithBrokenA() {
    test::Charstring notdef, broken;
    // The notdef charstring pushes a width of 500 and ends with endchar (operator 14).
    notdef.type2().ns({500}).op(14);
    // The width 500 and the two rmoveto arguments (operator 21) are consumed. This leaves the
    // stack empty when callsubr (operator 10) looks for its subroutine index, which is the
    // expected "stack underflow".
    broken.type2().ns({500, 10, 10}).op(21).op(10);  // callsubr without an index
    // Glyph "A" comes second in the program, which is why the expected reason names glyph 1 and
    // not glyph 0.
    auto bytes = test::buildCff({{0, notdef}, {34, broken}}, {}, {}, 0, 0);
    return std::string(bytes.begin(), bytes.end());
}

// A simple font named Broken with WinAnsiEncoding. With no descriptor it has no FontDescriptor
// entry, and so no embedded program; the ToUnicode cases use this so that only their CMap can
// fail.
CosDictPtr simpleFont(CosPtr descriptor, const char* subtype = "Type1") {
    auto font = dictOf({{"Type", cosName("Font")},
                        {"Subtype", cosName(subtype)},
                        {"BaseFont", cosName("Broken")},
                        {"Encoding", cosName("WinAnsiEncoding")}});
    if (descriptor) font->set("FontDescriptor", descriptor);
    return font;
}

CosDictPtr descriptorWith(const char* key, CosPtr program, const char* subtype = nullptr) {
    if (subtype) cosCast<CosStream>(program)->dictionary()->set("Subtype", cosName(subtype));
    return dictOf({{"Type", cosName("FontDescriptor")},
                   {"FontName", cosName("Broken")},
                   {"Flags", cosInt(32)},
                   {"FontBBox", numbers({0, 0, 1000, 1000})},
                   {key, program}});
}

// The descendant CIDFontType0 has no FontDescriptor, so the Encoding CMap, and the ToUnicode CMap
// if one is given, are the only parts the cases can break.
CosDictPtr type0With(CosPtr encoding, CosPtr toUnicode = nullptr) {
    auto cid = dictOf({{"Type", cosName("Font")},
                       {"Subtype", cosName("CIDFontType0")},
                       {"BaseFont", cosName("Broken")}});
    auto font = dictOf({{"Type", cosName("Font")},
                        {"Subtype", cosName("Type0")},
                        {"BaseFont", cosName("Broken")},
                        {"Encoding", encoding},
                        {"DescendantFonts", array({cid})}});
    if (toUnicode) font->set("ToUnicode", toUnicode);
    return font;
}

// Wraps the body in the standard CMap resource boilerplate, so each case differs only in the
// mapping blocks it supplies.
CosStreamPtr cmapStream(const std::string& body) {
    return streamOf("/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n" + body +
                    "\nendcmap CMapName currentdict /CMap defineresource pop end end");
}

// One row of the parameterised test: name becomes the test name, and setUp plants the fault and
// returns the content stream that triggers it.
struct BrokenCase {
    const char* name;
    // Adds the broken resource to the page and returns the content that uses it.
    std::function<std::string(TestPage&)> setUp;
    // Text the reason recorded in the diagnostics contains.
    std::string reason;
    // Whether the problem names the broken object (indirect ones only).
    bool namesObject = true;
};

// The space is added through page.add, so the problem can carry an object number. The single
// operand to sc matches the one-component fallbacks and Separation spaces used here.
std::string fillIn(TestPage& page, CosPtr space) {
    page.resource("ColorSpace", "CS0", page.add(std::move(space)));
    return "/CS0 cs 0.5 sc 0 0 10 10 re f";
}

std::string shade(TestPage& page, CosPtr shading) {
    page.resource("Shading", "Sh0", page.add(std::move(shading)));
    return "/Sh0 sh";
}

// Shows "AB" at 12 points. With WinAnsiEncoding, "A" reaches the glyph that cffWithBrokenA makes
// unreadable.
std::string showText(TestPage& page, CosPtr font) {
    page.resource("Font", "F1", page.add(std::move(font)));
    return "BT /F1 12 Tf 10 10 Td (AB) Tj ET";
}

// A function dictionary with a caller-chosen FunctionType. With 2 it is usable, so a shading built
// with it fails only on its other keys; the cases with 5 or 7 expect it to be rejected.
CosDictPtr tint(int functionType) {
    return dictOf({{"FunctionType", cosInt(functionType)},
                   {"Domain", numbers({0, 1})},
                   {"C0", numbers({0})},
                   {"C1", numbers({1})},
                   {"N", cosInt(1)}});
}

const std::vector<BrokenCase>& brokenCases() {
    // Built once on first call; ValuesIn copies the rows when the suite is instantiated.
    static const std::vector<BrokenCase> cases = {
        // Colour spaces.
        {"IndexedNegativeHival",
         [](TestPage& p) {
             // A hival of -1 fails the "at least 0" rule, so the whole space falls back to
             // DeviceRGB even though the lookup string is fine.
             return fillIn(
                 p, array({cosName("Indexed"), cosName("DeviceRGB"), cosInt(-1), str("abc")}));
         },
         "colour space: Indexed hival is not a number of at least 0; using DeviceRGB"},
        {"IndexedLookupUndecodable",
         [](TestPage& p) {
             return fillIn(p, array({cosName("Indexed"), cosName("DeviceRGB"), cosInt(1),
                                     p.add(badFlate())}));
         },
         "colour space: Indexed lookup (using DeviceRGB) cannot be decoded: "},
        {"SeparationWithUnknownFunctionType",
         [](TestPage& p) {
             // The tint function is indirect here, so the function reader reports it under its own
             // number. The next case puts the same dictionary inline and expects the colour-space
             // level message instead.
             return fillIn(p, array({cosName("Separation"), cosName("Spot"), cosName("DeviceGray"),
                                     p.add(tint(7))}));
         },
         "function: unknown FunctionType"},
        {"SeparationTintUnusable",
         [](TestPage& p) {
             return fillIn(p, array({cosName("Separation"), cosName("Spot"), cosName("DeviceGray"),
                                     tint(7)}));
         },
         "colour space: Separation tint transform unusable; using DeviceGray"},
        {"DeviceNCalculatorUnparsable",
         [](TestPage& p) {
             // The calculator program opens a brace that never closes, so parsing fails before any
             // evaluation.
             auto calc = streamOf("{ 1 add ", {{"FunctionType", cosInt(4)},
                                               {"Domain", numbers({0, 1})},
                                               {"Range", numbers({0, 1})}});
             return fillIn(p, array({cosName("DeviceN"), array({cosName("Spot")}),
                                     cosName("DeviceGray"), p.add(calc)}));
         },
         "function: calculator program cannot be parsed"},
        {"IccProfileGarbage",
         [](TestPage& p) {
             // 200 bytes of 'x' are no ICC profile, so the fallback is chosen from N: 3 gives the
             // 3-component device space.
             auto profile = streamOf(std::string(200, 'x'), {{"N", cosInt(3)}});
             return fillIn(p, array({cosName("ICCBased"), p.add(profile)}));
         },
         "colour space: ICC profile unusable; using the 3-component device space"},
        {"IccProfileUndecodable",
         [](TestPage& p) {
             return fillIn(p, array({cosName("ICCBased"), p.add(badFlate({{"N", cosInt(4)}}))}));
         },
         "colour space: ICC profile cannot be decoded: "},
        {"CalRgbWithoutWhitePoint",
         [](TestPage& p) {
             // The dictionary has Gamma but no WhitePoint, which this space needs.
             return fillIn(p, array({cosName("CalRGB"), dictOf({{"Gamma", numbers({1, 1, 1})}})}));
         },
         "colour space: CalRGB without a dictionary with a usable WhitePoint; using DeviceRGB"},
        {"UnknownFamily", [](TestPage& p) { return fillIn(p, array({cosName("Foo")})); },
         "colour space: unknown family /Foo; using DeviceGray"},
        {"NameMissingFromResources", [](TestPage&) { return std::string("/Nowhere cs 1 sc"); },
         "colour space: /Nowhere is not in the resources; using DeviceRGB", false},
        // Shadings.
        {"AxialWithTwoCoords",
         [](TestPage& p) {
             // Only two Coords where an axial shading needs four; tint(2) is a valid function, so
             // Coords is the sole fault.
             return shade(p, dictOf({{"ShadingType", cosInt(2)},
                                     {"ColorSpace", cosName("DeviceGray")},
                                     {"Coords", numbers({0, 0})},
                                     {"Function", tint(2)}}));
         },
         "shading: axial Coords has fewer than 4 numbers"},
        {"RadialWithoutFunction",
         [](TestPage& p) {
             // Six Coords are enough for a radial shading; only Function is absent.
             return shade(p, dictOf({{"ShadingType", cosInt(3)},
                                     {"ColorSpace", cosName("DeviceGray")},
                                     {"Coords", numbers({0, 0, 0, 0, 0, 10})}}));
         },
         "shading: it has no Function"},
        {"AxialFunctionUnusable",
         [](TestPage& p) {
             return shade(p, dictOf({{"ShadingType", cosInt(2)},
                                     {"ColorSpace", cosName("DeviceGray")},
                                     {"Coords", numbers({0, 0, 10, 0})},
                                     {"Function", tint(5)}}));
         },
         "shading: its Function is unusable"},
        {"UnknownShadingType",
         [](TestPage& p) {
             // 9 lies outside the accepted range of 1 to 7.
             return shade(
                 p, dictOf({{"ShadingType", cosInt(9)}, {"ColorSpace", cosName("DeviceGray")}}));
         },
         "shading: ShadingType is not 1 to 7"},
        {"MeshDataUndecodable",
         [](TestPage& p) {
             // All bit widths and a six-number Decode (x range, y range, one gray range) are
             // present, so reading the mesh gets as far as decoding the data, where badFlate
             // fails.
             return shade(p, badFlate({{"ShadingType", cosInt(4)},
                                       {"ColorSpace", cosName("DeviceGray")},
                                       {"BitsPerCoordinate", cosInt(8)},
                                       {"BitsPerComponent", cosInt(8)},
                                       {"BitsPerFlag", cosInt(8)},
                                       {"Decode", numbers({0, 10, 0, 10, 0, 1})}}));
         },
         "shading: mesh data cannot be decoded: "},
        // Fonts.
        {"TrueTypeProgramGarbage",
         [](TestPage& p) {
             // 64 bytes of 'z' are given as FontFile2, so the TrueType reader rejects the program
             // and the message continues with its reason.
             auto program = p.add(streamOf(std::string(64, 'z')));
             return showText(p, simpleFont(descriptorWith("FontFile2", program), "TrueType"));
         },
         "font /Broken: embedded program unusable (TrueType: "},
        {"FontProgramUndecodable",
         [](TestPage& p) {
             return showText(
                 p, simpleFont(descriptorWith("FontFile2", p.add(badFlate())), "TrueType"));
         },
         "font /Broken: FontFile2 cannot be decoded: "},
        {"Type1WithoutEexec",
         [](TestPage& p) {
             // A Type 1 header and FontName with no eexec section after them.
             auto program = p.add(streamOf("%!PS-AdobeFont-1.0: Broken\n/FontName /Broken def\n"));
             return showText(p, simpleFont(descriptorWith("FontFile", program)));
         },
         "Type 1: Type 1 font without eexec section"},
        {"CffGlyphUnreadable",
         [](TestPage& p) {
             auto program = p.add(streamOf(cffWithBrokenA()));
             return showText(p, simpleFont(descriptorWith("FontFile3", program)));
         },
         "font /Broken: glyph unreadable (glyph 1: charstring stack underflow)"},
        // CMaps.
        {"ToUnicodeBlockBrokenOff",
         [](TestPage& p) {
             auto font = simpleFont(nullptr);
             // The first bfchar entry is well formed. The second has a name and a stray number
             // where a destination string belongs, so the block breaks off at that entry.
             font->set("ToUnicode",
                       p.add(cmapStream("1 beginbfchar\n<41> <0041>\n<42> /B.alt 7\nendbfchar")));
             return showText(p, font);
         },
         "font /Broken: ToUnicode CMap: a bfchar block breaks off at a malformed entry"},
        {"ToUnicodeUndecodable",
         [](TestPage& p) {
             auto font = simpleFont(nullptr);
             font->set("ToUnicode", p.add(badFlate()));
             return showText(p, font);
         },
         "font /Broken: ToUnicode CMap cannot be decoded: "},
        {"ToUnicodeMapsNothing",
         [](TestPage& p) {
             auto font = simpleFont(nullptr);
             // A code space range with no mapping blocks, so the CMap parses but maps nothing.
             font->set("ToUnicode", p.add(cmapStream("1 begincodespacerange <00> <FF> "
                                                     "endcodespacerange")));
             return showText(p, font);
         },
         "font /Broken: ToUnicode CMap maps nothing"},
        {"EncodingCMapWithoutCodeSpace",
         [](TestPage& p) {
             // Only a CMapName definition: neither a code space nor any CID mapping.
             return showText(p, type0With(p.add(cmapStream("/CMapName /Empty def"))));
         },
         "font /Broken: Encoding CMap has no code space and no CID mappings"},
        {"EncodingCMapUndecodable",
         [](TestPage& p) { return showText(p, type0With(p.add(badFlate()))); },
         "font /Broken: Encoding CMap cannot be decoded: "},
        {"EncodingCMapEntryCut",
         [](TestPage& p) {
             // Two-byte code space; the second cidrange entry has only a start code, with no end
             // code or CID.
             return showText(p,
                             type0With(p.add(cmapStream("1 begincodespacerange <0000> <FFFF> "
                                                        "endcodespacerange 2 begincidrange <0000> "
                                                        "<00FF> 0 <0100> endcidrange"))));
         },
         "font /Broken: Encoding CMap: a cidrange block breaks off at a malformed entry"},
    };
    return cases;
}

class BrokenResource : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenResource, PageDrawsAndTheReasonIsRecorded) {
    const BrokenCase& c = GetParam();
    TestPage page;
    std::string content = c.setUp(page);
    // An independent rectangle fill is appended, so a fill reaches the device even when the broken
    // resource draws nothing.
    page.build(content + " 0 0 5 5 re f");
    PdfNullDevice device;
    PdfInterpreter interpreter(page.doc, device);
    ASSERT_NO_THROW(interpreter.drawPage(page.page));
    EXPECT_GE(device.counts().fills, 1) << "the rest of the page still draws";
    std::string seen;
    const CosLoadProblem* found = nullptr;
    // Gathers every problem for the failure message and keeps the first containing the reason.
    // Reasons ending in ": " therefore match whatever decoder error follows them.
    for (const auto& p : page.doc->stats().problems) {
        seen += "  " + std::to_string(p.number) + ": " + p.message + "\n";
        if (!found && p.message.find(c.reason) != std::string::npos) found = &p;
    }
    ASSERT_NE(found, nullptr) << "expected \"" << c.reason << "\" among:\n" << seen;
    // Problems about indirect objects carry a positive object number. NameMissingFromResources
    // opts out because no object exists to name.
    if (c.namesObject) {
        EXPECT_GT(found->number, 0) << found->message;
    }
}

// Test names come from BrokenCase::name, so each name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Table, BrokenResource, ::testing::ValuesIn(brokenCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BrokenResourceReport, RepeatedUseIsListedOnce) {
    TestPage page;
    // The unknown family /Foo is used three times in one content stream and drawn twice: six uses,
    // which must yield exactly one listed problem.
    std::string content = fillIn(page, array({cosName("Foo")}));
    page.build(content + " " + content + " " + content);
    PdfNullDevice device;
    PdfInterpreter interpreter(page.doc, device);
    interpreter.drawPage(page.page);
    interpreter.drawPage(page.page);
    int listed = 0;
    for (const auto& p : page.doc->stats().problems)
        if (p.message.find("unknown family /Foo") != std::string::npos) ++listed;
    EXPECT_EQ(listed, 1);
}

// ---- failures that are not broken data ----

enum class Thrown { badAlloc, logicError, cancelled, parseError };

// parseError stands for broken data that may be absorbed and reported. The other three kinds must
// propagate unchanged.
void throwAs(Thrown kind) {
    switch (kind) {
        case Thrown::badAlloc:
            throw std::bad_alloc();
        case Thrown::logicError:
            throw std::logic_error("bug");
        case Thrown::cancelled:
            throw PdfCancelledException();
        case Thrown::parseError:
            throw CosParseException("broken on purpose");
    }
}

// Readers of colour spaces, functions and shadings over objects in memory, with a decoder that
// fails as asked.
struct FailingAccess {
    explicit FailingAccess(Thrown kind) {
        // The return after throwAs keeps every path of the lambda returning Bytes; it is never
        // reached.
        access.decodeData = [kind](const CosStreamPtr&) -> Bytes {
            throwAs(kind);
            return Bytes();
        };
        // Captures this, so the struct must stay where it was built. A copy's access would still
        // push into the original's reported vector.
        access.report = [this](const CosPtr&, const std::string& message) {
            reported.push_back(message);
        };
    }
    PdfObjectAccess access;
    std::vector<std::string> reported;
};

struct Reader {
    const char* name;
    std::function<void(const PdfObjectAccess&)> read;
};

// Each reader builds its own object from a stream of "x" with no Filter, so the injected
// decodeData is the only way its data can fail.
const std::vector<Reader>& readers() {
    static const std::vector<Reader> list = {
        {"IccColourSpace",
         [](const PdfObjectAccess& a) {
             PdfColorSpace::parse(a, array({cosName("ICCBased"), streamOf("x")}), nullptr);
         }},
        {"IndexedLookup",
         [](const PdfObjectAccess& a) {
             PdfColorSpace::parse(
                 a, array({cosName("Indexed"), cosName("DeviceRGB"), cosInt(1), streamOf("x")}),
                 nullptr);
         }},
        {"SampledFunction",
         [](const PdfObjectAccess& a) {
             PdfFunction::parse(a, streamOf("x", {{"FunctionType", cosInt(0)},
                                                  {"Domain", numbers({0, 1})},
                                                  {"Range", numbers({0, 1})},
                                                  {"Size", numbers({2})},
                                                  {"BitsPerSample", cosInt(8)}}));
         }},
        {"MeshShading",
         [](const PdfObjectAccess& a) {
             auto mesh = streamOf("x", {{"ShadingType", cosInt(4)},
                                        {"ColorSpace", cosName("DeviceGray")},
                                        {"BitsPerCoordinate", cosInt(8)},
                                        {"BitsPerComponent", cosInt(8)},
                                        {"BitsPerFlag", cosInt(8)},
                                        {"Decode", numbers({0, 1, 0, 1, 0, 1})}});
             // toMesh is called so the mesh stream data is actually needed, reaching the failing
             // decoder.
             PdfShading::parse(a, mesh)->toMesh(PdfMatrix());
         }},
    };
    return list;
}

// Each fatal kind gets a fresh FailingAccess in its own block and must escape with its exact type.
// A parse error instead must be swallowed and reported as "cannot be decoded: " followed by the
// exception's type name and message.
TEST(BrokenResourceFatal, ColourFunctionAndShadingReadersLetFatalFailuresThrough) {
    for (const Reader& r : readers()) {
        SCOPED_TRACE(r.name);
        {
            FailingAccess f(Thrown::badAlloc);
            EXPECT_THROW(r.read(f.access), std::bad_alloc);
        }
        {
            FailingAccess f(Thrown::logicError);
            EXPECT_THROW(r.read(f.access), std::logic_error);
        }
        {
            FailingAccess f(Thrown::cancelled);
            EXPECT_THROW(r.read(f.access), PdfCancelledException);
        }
        FailingAccess f(Thrown::parseError);
        EXPECT_NO_THROW(r.read(f.access));
        ASSERT_FALSE(f.reported.empty());
        EXPECT_NE(
            f.reported.front().find("cannot be decoded: CosParseException: broken on purpose"),
            std::string::npos)
            << f.reported.front();
    }
}

// Restores the font loader's decoder when a test ends.
struct FontDecoderScope {
    // The decoder hook is static and shared by every font load. Each scope replaces it, and the
    // destructor resets it to nullptr, so scopes must not overlap and every test must leave it
    // cleared.
    explicit FontDecoderScope(Thrown kind) {
        PdfFontInfo::setStreamDecoderForTesting([kind](CosDocument&, const CosStreamPtr&) -> Bytes {
            throwAs(kind);
            return Bytes();
        });
    }
    ~FontDecoderScope() { PdfFontInfo::setStreamDecoderForTesting(nullptr); }
};

TEST(BrokenResourceFatal, FontLoadingLetsFatalFailuresThrough) {
    TestPage page;
    auto program = page.add(streamOf(cffWithBrokenA()));
    auto fontRef = page.add(simpleFont(descriptorWith("FontFile3", program)));
    // Empty content: the page only has to exist so the font reference can be resolved through the
    // document.
    page.build("");
    auto font = cosCast<CosDictionary>(page.doc->resolve(fontRef));
    ASSERT_TRUE(font);
    {
        FontDecoderScope scope(Thrown::badAlloc);
        EXPECT_THROW(PdfFontInfo::loadOrFallback(*page.doc, font), std::bad_alloc);
    }
    {
        FontDecoderScope scope(Thrown::logicError);
        EXPECT_THROW(PdfFontInfo::loadOrFallback(*page.doc, font), std::logic_error);
    }
    {
        FontDecoderScope scope(Thrown::cancelled);
        EXPECT_THROW(PdfFontInfo::loadOrFallback(*page.doc, font), PdfCancelledException);
    }
    // This last scope lives until the test ends, so the default decoder is restored only after the
    // problem list is checked.
    FontDecoderScope scope(Thrown::parseError);
    auto loaded = PdfFontInfo::loadOrFallback(*page.doc, font);
    ASSERT_TRUE(loaded);
    // On a parse error loadOrFallback still returns a font, but one without glyph outlines, and
    // the exact message is recorded in the document's problems.
    EXPECT_FALSE(loaded->hasOutlines());
    bool reported = false;
    for (const auto& p : page.doc->stats().problems)
        reported = reported || p.message ==
                                   "font /Broken: FontFile3 cannot be decoded: CosParseException: "
                                   "broken on purpose";
    EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace chalkor
