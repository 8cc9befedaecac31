// Colour spaces: calibrated spaces against LittleCMS and values worked out separately (Python
// from the formulas, numbers checked in), the fixed CMYK polynomial, Indexed,
// Separation and DeviceN conversions, named lookups and the fallbacks of broken and cyclic
// spaces, ICCBased and the output-intent colour context.

#include "pdf_graphics/color/color_space.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "colour_test_support.h"
#include "pdf_cos/document.h"

#include <lcms2.h>

namespace chalkor {
namespace {

using colour_test::dict;
using colour_test::numbers;
using colour_test::stream;

PdfObjectAccess plain() {
    return {};
}

CosPtr name(const char* n) {
    return cosName(n);
}
CosArrayPtr array(std::initializer_list<CosPtr> items) {
    return CosArray::make(items);
}

void expectColor(PdfColor got, PdfColor want, double tolerance) {
    EXPECT_NEAR(got.r(), want.r(), tolerance) << got.toString() << " vs " << want.toString();
    EXPECT_NEAR(got.g(), want.g(), tolerance) << got.toString() << " vs " << want.toString();
    EXPECT_NEAR(got.b(), want.b(), tolerance) << got.toString() << " vs " << want.toString();
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PdfColorCmyk, MatchesThePolynomial) {
    // Values from evaluating the polynomial coefficients in Python.
    struct {
        double c, m, y, k;
        PdfColor want;
    } table[] = {
        {0, 0, 0, 0, {1, 1, 1}},
        {0, 0, 0, 1, {0.171203804573, 0.182188774242, 0.206022322274}},
        {1, 0, 0, 0, {0, 0.723701791923, 0.947845786052}},
        {0, 1, 0, 0, {0.985168509492, 0.191154150722, 0.601008196851}},
        {0, 0, 1, 0, {1, 0.919909503048, 0.240983791539}},
        {0.2, 0.4, 0.6, 0.1, {0.760049333763, 0.567369700153, 0.404097214868}},
        {1, 1, 1, 1, {0.0238349480398, 0.0245604917119, 0.0467393724566}},
        {0.5, 0.5, 0.5, 0.5, {0.302331295524, 0.282694664435, 0.271360673847}},
        {2, -1, 0, 0, {0, 0.723701791923, 0.947845786052}},  // inputs clamp
    };
    for (const auto& row : table)
        expectColor(PdfColor::cmyk(row.c, row.m, row.y, row.k), row.want, 1e-9);
    // DeviceCMYK without an output intent is exactly this polynomial.
    auto space = PdfColorSpace::parse(plain(), name("DeviceCMYK"));
    double v[4] = {0.2, 0.4, 0.6, 0.1};
    EXPECT_EQ(space->toSrgb(v), PdfColor::cmyk(0.2, 0.4, 0.6, 0.1));
}

TEST(CalibratedSpaces, CalGrayFollowsTheLightnessFormula) {
    // Python: v = max(295.8 * (A^gamma)^(1/3) - 40.8, 0) / 255 with Yw = 1.
    struct {
        double a, gamma, want;
    } table[] = {
        {0.5, 1.0, 0.7606926101415558}, {0.5, 2.2, 0.5377545209276277},
        {0.2, 1.8, 0.2816477137820838}, {1, 1, 1},
        {0.01, 1, 0.08991442404369857}, {0.5, 0.5, 0.7606926101415558}};  // gamma below 1 acts as 1
    for (const auto& row : table) {
        auto space = PdfColorSpace::parse(
            plain(), array({name("CalGray"), dict({{"WhitePoint", numbers({0.9505, 1, 1.089})},
                                                   {"Gamma", cosReal(row.gamma)}})}));
        EXPECT_EQ(space->family(), "CalGray");
        PdfColor c = space->toSrgb(std::vector<double>{row.a});
        expectColor(c, {row.want, row.want, row.want}, 1e-12);
        // The lightness formula approximates the sRGB curve; the true sRGB grey of Y lies close.
        double y = std::pow(row.a, std::max(row.gamma, 1.0));
        double srgb = y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1 / 2.4) - 0.055;
        EXPECT_NEAR(c.r(), srgb, 0.04);
    }
    // A white point with negative Z is invalid: DeviceGray.
    auto broken = PdfColorSpace::parse(
        plain(), array({name("CalGray"), dict({{"WhitePoint", numbers({0.9505, 1, -1})}})}));
    EXPECT_EQ(broken->family(), "DeviceGray");
}

// sRGB of the given values through a LittleCMS transform.
PdfColor lcmsToSrgb(cmsHPROFILE source, cmsUInt32Number format, const double* in) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t =
        cmsCreateTransform(source, format, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC,
                           cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    double out[3] = {0, 0, 0};
    cmsDoTransform(t, in, out, 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(srgb);
    return PdfColor(out[0], out[1], out[2]).clamped();
}

TEST(CalibratedSpaces, CalRgbAgreesWithLittleCms) {
    // CalRGB with the sRGB primaries, D65 white and gamma 2.2, against a LittleCMS profile
    // built from the same primaries, white and gamma.
    const double m[9] = {0.4124, 0.2126, 0.0193, 0.3576, 0.7152, 0.1192, 0.1805, 0.0722, 0.9505};
    auto space = PdfColorSpace::parse(
        plain(), array({name("CalRGB"), dict({{"WhitePoint", numbers({0.9505, 1, 1.089})},
                                              {"Gamma", numbers({2.2, 2.2, 2.2})},
                                              {"Matrix", numbers({m[0], m[1], m[2], m[3], m[4],
                                                                  m[5], m[6], m[7], m[8]})}})}));
    ASSERT_EQ(space->family(), "CalRGB");
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    double worst = 0;
    for (double r : {0.0, 0.25, 0.5, 0.75, 1.0})
        for (double g : {0.0, 0.3, 0.9})
            for (double b : {0.0, 0.6, 1.0}) {
                double in[3] = {r, g, b};
                PdfColor want = lcmsToSrgb(profile, TYPE_RGB_DBL, in);
                PdfColor got = space->toSrgb(in);
                worst = std::max({worst, std::fabs(got.r() - want.r()),
                                  std::fabs(got.g() - want.g()), std::fabs(got.b() - want.b())});
            }
    // The 4-digit matrix given here against LittleCMS's exact primaries.
    EXPECT_LT(worst, 3e-3) << worst;
    cmsCloseProfile(profile);
    cmsFreeToneCurve(gamma);
}

TEST(CalibratedSpaces, LabAgreesWithLittleCms) {
    auto space = PdfColorSpace::parse(
        plain(), array({name("Lab"), dict({{"WhitePoint", numbers({0.9642, 1, 0.8249})},
                                           {"Range", numbers({-128, 127, -128, 127})}})}));
    ASSERT_EQ(space->family(), "Lab");
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);  // D50
    double worst = 0;
    for (double l : {0.0, 20.0, 50.0, 75.0, 100.0})
        for (double a : {-40.0, 0.0, 30.0})
            for (double b : {-50.0, 0.0, 45.0}) {
                double in[3] = {l, a, b};
                PdfColor want = lcmsToSrgb(lab, TYPE_Lab_DBL, in);
                PdfColor got = space->toSrgb(in);
                worst = std::max({worst, std::fabs(got.r() - want.r()),
                                  std::fabs(got.g() - want.g()), std::fabs(got.b() - want.b())});
            }
    // Bradford D50 -> D65 through the equal-energy white equals LittleCMS's direct
    // adaptation; what remains is the 7-digit matrices and the sRGB toe.
    EXPECT_LT(worst, 2e-3) << worst;
    cmsCloseProfile(lab);
    // a and b clamp to the Range.
    double out[3] = {50, 500, 0}, in[3] = {50, 127, 0};
    EXPECT_EQ(space->toSrgb(out), space->toSrgb(in));
}

TEST(IndexedSpace, LooksUpEntriesThroughTheBase) {
    std::string table = {char(255), 0, 0, 0, char(255), 0, 0, 0, char(255)};
    auto space = PdfColorSpace::parse(
        plain(), array({name("Indexed"), name("DeviceRGB"), cosInt(2), CosString::make(table)}));
    ASSERT_EQ(space->family(), "Indexed");
    expectColor(space->toSrgb(std::vector<double>{0}), {1, 0, 0}, 0);
    expectColor(space->toSrgb(std::vector<double>{1.4}), {0, 1, 0}, 0);  // rounds
    expectColor(space->toSrgb(std::vector<double>{300}), {0, 0, 1}, 0);  // clamps to hival
    expectColor(space->toSrgb(std::vector<double>{-5}), {1, 0, 0}, 0);
    const uint8_t sample = 2;
    expectColor(space->toSrgbFromSamples(std::span(&sample, 1)), {0, 0, 1}, 0);

    // hival 255 but only three entries: beyond the data is black; index 300 uses entry 255.
    auto shortTable = PdfColorSpace::parse(
        plain(), array({name("Indexed"), name("DeviceRGB"), cosInt(255), CosString::make(table)}));
    expectColor(shortTable->toSrgb(std::vector<double>{300}), {0, 0, 0}, 0);
    expectColor(shortTable->toSrgb(std::vector<double>{2}), {0, 0, 1}, 0);

    // A CMYK base converts the entry bytes / 255 through the polynomial.
    std::string cmykEntry = {char(51), char(102), char(153), char(0)};
    auto cmyk = PdfColorSpace::parse(
        plain(), array({name("I"), name("DeviceCMYK"), cosInt(0), CosString::make(cmykEntry)}));
    EXPECT_EQ(cmyk->toSrgb(std::vector<double>{0}), PdfColor::cmyk(0.2, 0.4, 0.6, 0));

    // A Lab base reads its entry bytes over L 0..100 and the a, b ranges (not 0..1).
    auto labBase = array({name("Lab"), dict({{"WhitePoint", numbers({0.9642, 1, 0.8249})},
                                             {"Range", numbers({-100, 100, -100, 100})}})});
    std::string labEntry = {char(255), char(0), char(255)};
    auto labIndexed = PdfColorSpace::parse(
        plain(), array({name("Indexed"), labBase, cosInt(0), CosString::make(labEntry)}));
    auto lab = PdfColorSpace::parse(plain(), labBase);
    EXPECT_EQ(labIndexed->toSrgb(std::vector<double>{0}),
              lab->toSrgb(std::vector<double>{100, -100, 100}));

    // Broken forms fall back to DeviceRGB.
    EXPECT_EQ(PdfColorSpace::parse(plain(), array({name("Indexed"), name("DeviceRGB"), cosInt(2)}))
                  ->family(),
              "DeviceRGB");
    EXPECT_EQ(PdfColorSpace::parse(plain(), array({name("Indexed"), name("DeviceRGB"), cosInt(-1),
                                                   CosString::make(table)}))
                  ->family(),
              "DeviceRGB");
}

TEST(TintSpaces, SeparationAndDeviceN) {
    // Separation /Spot with a tint transform t -> (0, t, t, 0) into DeviceCMYK.
    auto tint = dict({{"FunctionType", cosInt(2)},
                      {"Domain", numbers({0, 1})},
                      {"C0", numbers({0, 0, 0, 0})},
                      {"C1", numbers({0, 1, 1, 0})},
                      {"N", cosInt(1)}});
    auto separation = PdfColorSpace::parse(
        plain(), array({name("Separation"), name("Spot"), name("DeviceCMYK"), tint}));
    ASSERT_EQ(separation->family(), "Separation");
    EXPECT_EQ(separation->channels(), 1);
    EXPECT_EQ(separation->toSrgb(std::vector<double>{0.5}), PdfColor::cmyk(0, 0.5, 0.5, 0));
    auto ink = separation->inkColorants(std::vector<double>{0.5});
    ASSERT_TRUE(ink);
    EXPECT_EQ(ink->colorants.spots, std::vector<std::string>{"Spot"});
    EXPECT_EQ(ink->colorants.tints, std::vector<double>{0.5});
    EXPECT_EQ(ink->spotEquivalents[0], (std::array<double, 4>{0, 1, 1, 0}));

    // A DeviceN of spot colours goes through its tint transform (here a calculator: the two
    // tints into RGB as (1 - a, 1 - b, 1)).
    auto calc = stream({{"FunctionType", cosInt(4)},
                        {"Domain", numbers({0, 1, 0, 1})},
                        {"Range", numbers({0, 1, 0, 1, 0, 1})}},
                       "{ 1 exch sub exch 1 exch sub exch 1 }");
    auto spots = PdfColorSpace::parse(
        plain(), array({name("DeviceN"), array({name("A"), name("B")}), name("DeviceRGB"), calc}));
    ASSERT_EQ(spots->family(), "DeviceN");
    expectColor(spots->toSrgb(std::vector<double>{0.25, 0.5}), {0.75, 0.5, 1}, 1e-12);

    // A DeviceN naming a process colorant mixes inks: cyan tint plus the spot's CMYK
    // equivalent (its full tint alone through the transform) times its tint.
    auto mixTint = stream({{"FunctionType", cosInt(4)},
                           {"Domain", numbers({0, 1, 0, 1})},
                           {"Range", numbers({0, 1, 0, 1, 0, 1, 0, 1})}},
                          "{ 0 0.8 mul exch pop exch 0.5 mul 0 3 1 roll 0 }");
    auto mixed =
        PdfColorSpace::parse(plain(), array({name("DeviceN"), array({name("Cyan"), name("Orange")}),
                                             name("DeviceCMYK"), mixTint}));
    ASSERT_EQ(mixed->family(), "DeviceN");
    auto mixedInk = mixed->inkColorants(std::vector<double>{0.4, 0.5});
    ASSERT_TRUE(mixedInk);
    EXPECT_EQ(mixedInk->written, PdfInkColorants::cyan);
    ASSERT_EQ(mixedInk->spotEquivalents.size(), 1u);
    const auto& eq = mixedInk->spotEquivalents[0];
    PdfColor want = PdfColor::cmyk(0.4 + eq[0] * 0.5, eq[1] * 0.5, eq[2] * 0.5, eq[3] * 0.5);
    EXPECT_EQ(mixed->toSrgb(std::vector<double>{0.4, 0.5}), want);

    // Failures: Separation -> DeviceGray, DeviceN -> DeviceRGB.
    EXPECT_EQ(PdfColorSpace::parse(plain(), array({name("Separation"), name("S"), name("DeviceRGB"),
                                                   dict({{"FunctionType", cosInt(7)}})}))
                  ->family(),
              "DeviceGray");
    EXPECT_EQ(
        PdfColorSpace::parse(plain(), array({name("DeviceN"), array({}), name("DeviceRGB"), tint}))
            ->family(),
        "DeviceRGB");
}

TEST(ColorSpaceParsing, NamesFallbacksAndCycles) {
    colour_test::ObjectTable objects;
    auto access = objects.access();
    auto tint = dict({{"FunctionType", cosInt(2)}, {"C0", numbers({1})}, {"C1", numbers({0})}});
    // 10 0 obj: an Indexed space whose base is itself.
    objects.objects[10] = array({name("Indexed"), cosRef(10), cosInt(1), CosString::make("ab")});
    // 11 0 obj: a Separation whose alternate is itself.
    objects.objects[11] = array({name("Separation"), name("S"), cosRef(11), tint});
    auto spaces = dict({
        {"CS0", name("CS0")},      // a name that names itself
        {"Loop1", name("Loop2")},  // two names in a ring
        {"Loop2", name("Loop1")},
        {"Idx", cosRef(10)},
        {"Sep", cosRef(11)},
        {"NBack", array({name("DeviceN"), array({name("X")}), name("NBack"), tint})},
        {"Gray", name("DeviceGray")},
        {"Via", name("Gray")},
        {"Base", array({name("Indexed"), name("Via"), cosInt(0), CosString::make("\x80")})},
    });
    auto resources = dict({{"ColorSpace", spaces}});
    auto parse = [&](CosPtr object) { return PdfColorSpace::parse(access, object, resources); };

    EXPECT_EQ(parse(name("Missing"))->family(), "DeviceRGB");
    EXPECT_EQ(parse(name("CS0"))->family(), "DeviceRGB");
    EXPECT_EQ(parse(name("Loop1"))->family(), "DeviceRGB");
    EXPECT_EQ(parse(name("Idx"))->family(), "DeviceRGB");    // broken Indexed
    EXPECT_EQ(parse(cosRef(11))->family(), "DeviceGray");    // broken Separation
    EXPECT_EQ(parse(name("NBack"))->family(), "DeviceRGB");  // broken DeviceN
    EXPECT_EQ(parse(name("Via"))->family(), "DeviceGray");
    auto indexed = parse(name("Base"));
    ASSERT_EQ(indexed->family(), "Indexed");  // base found through two names
    expectColor(indexed->toSrgb(std::vector<double>{0}), PdfColor::gray(128 / 255.0), 1e-12);

    // Device names and their abbreviations; anything that is not a name or array is gray;
    // an unknown family is gray.
    EXPECT_EQ(parse(name("RGB"))->family(), "DeviceRGB");
    EXPECT_EQ(parse(name("G"))->family(), "DeviceGray");
    EXPECT_EQ(parse(name("CMYK"))->family(), "DeviceCMYK");
    EXPECT_EQ(parse(name("Pattern"))->channels(), 0);
    EXPECT_EQ(parse(cosInt(5))->family(), "DeviceGray");
    EXPECT_EQ(parse(array({name("Frobnicate")}))->family(), "DeviceGray");

    // A long chain of names stops at the depth cap rather than the stack's end.
    auto chain = CosDictionary::make();
    for (int i = 0; i < 5000; ++i)
        chain->set("N" + std::to_string(i), name(("N" + std::to_string(i + 1)).c_str()));
    auto deep = dict({{"ColorSpace", chain}});
    EXPECT_EQ(PdfColorSpace::parse(access, name("N0"), deep)->family(), "DeviceRGB");

    // Parsed arrays are remembered per array object.
    PdfColorSpaceCache cache;
    auto cal = array({name("CalRGB"), dict({{"WhitePoint", numbers({1, 1, 1})}})});
    auto first = PdfColorSpace::parse(access, cal, resources, &cache);
    EXPECT_EQ(PdfColorSpace::parse(access, cal, resources, &cache), first);
}

TEST(IccBasedSpace, ProfilesAndFallbacks) {
    auto srgbBytes = readFile("/usr/share/color/icc/ghostscript/srgb.icc");
    auto prophotoBytes = readFile("/usr/share/color/icc/colord/ProPhotoRGB.icc");
    if (srgbBytes.empty() || prophotoBytes.empty())
        GTEST_SKIP() << "ghostscript or colord-data profiles absent";
    auto iccStream = [](const std::vector<uint8_t>& bytes, int n) {
        return CosStream::make(dict({{"N", cosInt(n)}}), Bytes::copyOf(bytes));
    };
    double v[3] = {0.2, 0.5, 0.9};
    // sRGB-equivalent profile without output intent: the components as they are.
    auto srgb = PdfColorSpace::parse(plain(), array({name("ICCBased"), iccStream(srgbBytes, 3)}));
    EXPECT_EQ(srgb->toSrgb(v), PdfColor(0.2, 0.5, 0.9));
    // ProPhoto: converted through the profile.
    auto prophoto =
        PdfColorSpace::parse(plain(), array({name("ICCBased"), iccStream(prophotoBytes, 3)}));
    auto profile = IccProfile::parse(prophotoBytes);
    EXPECT_EQ(prophoto->toSrgb(v), profile->toSrgb(v));
    EXPECT_NE(prophoto->toSrgb(v), PdfColor(0.2, 0.5, 0.9));
    // N that disagrees with the profile, or a profile that does not parse: by component count.
    auto mismatched =
        PdfColorSpace::parse(plain(), array({name("ICCBased"), iccStream(prophotoBytes, 4)}));
    double four[4] = {0.1, 0.2, 0.3, 0.4};
    EXPECT_EQ(mismatched->toSrgb(four), PdfColor::cmyk(0.1, 0.2, 0.3, 0.4));
    auto garbage = PdfColorSpace::parse(
        plain(), array({name("ICCBased"),
                        CosStream::make(dict({{"N", cosInt(1)}}), Bytes::copyOf("junk"))}));
    EXPECT_EQ(garbage->toSrgb(std::vector<double>{0.3}), PdfColor::gray(0.3));
}

TEST(ColorContext, CmykOutputIntent) {
    auto cmykBytes = readFile("/usr/share/color/icc/ghostscript/default_cmyk.icc");
    if (cmykBytes.empty()) GTEST_SKIP() << "ghostscript profiles absent";
    auto catalog =
        dict({{"OutputIntents",
               array({dict({{"DestOutputProfile",
                             CosStream::make(CosDictionary::make(), Bytes::copyOf("bad"))}}),
                      dict({{"DestOutputProfile", CosStream::make(dict({{"N", cosInt(4)}}),
                                                                  Bytes::copyOf(cmykBytes))}})})}});
    auto context = PdfColorContext::fromCatalog(plain(), catalog);
    ASSERT_TRUE(context->hasCmykOutput());  // the broken first profile is skipped
    auto profile = context->outputProfile();
    double ink[4] = {0.1, 0.7, 0.2, 0.05};
    // Device CMYK goes through the output profile (relative colorimetric).
    auto cmyk = PdfColorSpace::parse(plain(), name("DeviceCMYK"), nullptr, nullptr, context);
    EXPECT_EQ(cmyk->toSrgb(ink), profile->toSrgb(ink, PdfRenderingIntent::relativeColorimetric));
    // Device gray is K = 1 - v through the profile; paper white is not quite (1, 1, 1).
    double kOnly[4] = {0, 0, 0, 0.75};
    EXPECT_EQ(context->deviceGray(0.25),
              profile->toSrgb(kOnly, PdfRenderingIntent::relativeColorimetric));
    // The CMYK search finds an ink mix that renders near the requested colour.
    PdfColor target = profile->toSrgb(ink, PdfRenderingIntent::relativeColorimetric);
    auto found = context->outputCmyk(target);
    PdfColor rendered = profile->toSrgb(found, PdfRenderingIntent::relativeColorimetric);
    expectColor(rendered, target, 0.02);
    // Calibrated colours are soft-proofed: an RGB blue outside the press gamut comes back duller.
    auto cal = PdfColorSpace::parse(
        plain(), array({name("CalRGB"), dict({{"WhitePoint", numbers({0.9505, 1, 1.089})}})}),
        nullptr, nullptr, context);
    PdfColor proofed = cal->toSrgb(std::vector<double>{0, 0, 1});
    auto unproofed = PdfColorSpace::parse(
        plain(), array({name("CalRGB"), dict({{"WhitePoint", numbers({0.9505, 1, 1.089})}})}));
    EXPECT_NE(proofed, unproofed->toSrgb(std::vector<double>{0, 0, 1}));
    EXPECT_GT(proofed.r() + proofed.g(), 0.05);
}

// A small PDF whose catalog names an output intent with the given profile bytes.
Bytes pdfWithOutputIntent(const std::vector<uint8_t>& profile) {
    std::string out = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    auto object = [&](const std::string& body) {
        offsets.push_back(out.size());
        out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R /OutputIntents [3 0 R] >>");
    object("<< /Type /Pages /Kids [] /Count 0 >>");
    object("<< /Type /OutputIntent /S /GTS_PDFX /DestOutputProfile 4 0 R >>");
    object("<< /N 4 /Length " + std::to_string(profile.size()) + " >>\nstream\n" +
           std::string(profile.begin(), profile.end()) + "\nendstream");
    size_t xref = out.size();
    out += "xref\n0 5\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        out += line;
    }
    out += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return Bytes::copyOf(out);
}

TEST(ColorContext, OnePerDocument) {
    auto cmykBytes = readFile("/usr/share/color/icc/ghostscript/default_cmyk.icc");
    if (cmykBytes.empty()) GTEST_SKIP() << "ghostscript profiles absent";
    auto document = CosDocument::open(pdfWithOutputIntent(cmykBytes));
    auto context = PdfColorContext::forDocument(document);
    ASSERT_TRUE(context->hasCmykOutput());
    EXPECT_EQ(PdfColorContext::forDocument(document), context);  // remembered
    auto other = CosDocument::open(pdfWithOutputIntent(cmykBytes));
    EXPECT_NE(PdfColorContext::forDocument(other), context);  // per document
    // The context reads colours through the document's profile: an ICC colour space read
    // through the document's objects converts via output CMYK.
    auto access = PdfObjectAccess::forDocument(document);
    auto space = PdfColorSpace::parse(access, name("DeviceCMYK"), nullptr, nullptr, context);
    double ink[4] = {0, 0, 0, 1};
    EXPECT_EQ(space->toSrgb(ink),
              context->outputProfile()->toSrgb(ink, PdfRenderingIntent::relativeColorimetric));
    // Spots add their CMYK equivalent times their tint to the process tints.
    PdfColorants colorants;
    colorants.c = 0.2;
    colorants.spots = {"Orange"};
    colorants.tints = {0.5};
    EXPECT_EQ(context->colorantsToSrgb(colorants, {{0, 0.6, 1, 0}}),
              context->deviceCmyk(0.2, 0.3, 0.5, 0));
}

}  // namespace
}  // namespace chalkor
