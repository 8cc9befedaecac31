// ICC profiles against LittleCMS (linked into the tests only): profiles shipped by Debian
// packages (ghostscript, colord-data, icc-profiles-free) converted to sRGB by both, plus
// lut8 and lutAtoB tables built here and read by both. Hostile profiles must not crash or
// allocate beyond their tags.

#include "pdf_graphics/color/icc_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

#include <lcms2.h>

namespace chalkor {
namespace {

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Inputs spread over the device space: a grid plus pseudo-random points.
std::vector<std::vector<double>> samplePoints(int channels) {
    std::vector<std::vector<double>> points;
    const int steps = channels == 4 ? 4 : 6;
    int total = 1;
    for (int i = 0; i < channels; ++i) total *= steps;
    for (int n = 0; n < total; ++n) {
        std::vector<double> p;
        int rest = n;
        for (int i = 0; i < channels; ++i) {
            p.push_back((rest % steps) / double(steps - 1));
            rest /= steps;
        }
        points.push_back(p);
    }
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    for (int n = 0; n < 300; ++n) {
        std::vector<double> p;
        for (int i = 0; i < channels; ++i) p.push_back(u(rng));
        points.push_back(p);
    }
    return points;
}

// Type signature of a tag, or "" when absent.
std::string tagType(const std::vector<uint8_t>& p, const char* sig) {
    auto u32 = [&](size_t at) {
        return (uint32_t(p[at]) << 24) | (uint32_t(p[at + 1]) << 16) | (uint32_t(p[at + 2]) << 8) |
               p[at + 3];
    };
    uint32_t count = u32(128);
    for (uint32_t i = 0; i < count && 144 + 12 * i <= p.size(); ++i) {
        size_t at = 132 + 12 * size_t(i);
        if (std::equal(sig, sig + 4, p.begin() + long(at))) {
            size_t offset = u32(at + 4);
            if (offset + 4 <= p.size())
                return std::string(p.begin() + long(offset), p.begin() + long(offset) + 4);
        }
    }
    return "";
}

double srgbDecode(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

struct Difference {
    double encoded = 0;  // sRGB values
    double linear = 0;   // the same in linear light
};

// Largest channel difference between our sRGB and LittleCMS's over the sample points
// (relative colorimetric, no black point compensation, unoptimised double pipeline).
Difference maxDifferenceToLcms(const std::vector<uint8_t>& bytes, const IccProfile& ours) {
    cmsHPROFILE source = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    EXPECT_TRUE(source);
    if (!source) return {1e9, 1e9};
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    int channels = ours.channels();
    cmsUInt32Number format = channels == 1   ? TYPE_GRAY_DBL
                             : channels == 3 ? TYPE_RGB_DBL
                                             : TYPE_CMYK_DBL;
    cmsHTRANSFORM transform =
        cmsCreateTransform(source, format, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC,
                           cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    EXPECT_TRUE(transform);
    Difference worst;
    if (transform) {
        for (const auto& p : samplePoints(channels)) {
            double in[4];
            // LittleCMS takes CMYK doubles as percentages.
            for (int i = 0; i < channels; ++i)
                in[i] = channels == 4 ? p[size_t(i)] * 100 : p[size_t(i)];
            double out[3];
            cmsDoTransform(transform, in, out, 1);
            PdfColor c = ours.toSrgb(p, PdfRenderingIntent::relativeColorimetric);
            double mine[3] = {c.r(), c.g(), c.b()};
            for (int k = 0; k < 3; ++k) {
                double theirs = std::clamp(out[k], 0.0, 1.0);
                worst.encoded = std::max(worst.encoded, std::fabs(mine[k] - theirs));
                worst.linear =
                    std::max(worst.linear, std::fabs(srgbDecode(mine[k]) - srgbDecode(theirs)));
            }
        }
        cmsDeleteTransform(transform);
    }
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    return worst;
}

struct PackagedProfile {
    const char* path;
    const char* what;
    bool lut;
};

TEST(IccProfile, AgreesWithLittleCmsOnPackagedProfiles) {
    const PackagedProfile profiles[] = {
        {"/usr/share/color/icc/ghostscript/default_gray.icc", "grey, 1024-entry curve", false},
        {"/usr/share/color/icc/ghostscript/ps_gray.icc", "grey, v4 gamma", false},
        {"/usr/share/color/icc/ghostscript/srgb.icc", "sRGB, v2 table curves", false},
        {"/usr/share/color/icc/colord/sRGB.icc", "sRGB, v4 parametric curves", false},
        {"/usr/share/color/icc/colord/ProPhotoRGB.icc", "ProPhoto (wide gamut), v4", false},
        {"/usr/share/color/icc/colord/AdobeRGB1998.icc", "Adobe RGB compatible, v4", false},
        {"/usr/share/color/icc/ghostscript/a98.icc", "Adobe RGB compatible, v2 gamma", false},
        {"/usr/share/color/icc/compatibleWithAdobeRGB1998.icc", "icc-profiles-free Adobe RGB",
         false},
        {"/usr/share/color/icc/ghostscript/scrgb.icc", "identity curves", false},
        {"/usr/share/color/icc/ghostscript/default_cmyk.icc", "CMYK lut16, Lab PCS, v2", true},
        {"/usr/share/color/icc/ghostscript/ps_cmyk.icc", "CMYK lut16, XYZ PCS, v4", true},
    };
    int checked = 0;
    for (const auto& entry : profiles) {
        SCOPED_TRACE(std::string(entry.path) + " (" + entry.what + ")");
        auto bytes = readFile(entry.path);
        if (bytes.empty()) continue;
        auto profile = IccProfile::parse(bytes);
        ASSERT_TRUE(profile);
        EXPECT_EQ(profile->isLutBased(), entry.lut);
        Difference worst = maxDifferenceToLcms(bytes, *profile);
        if (entry.lut) {
            EXPECT_LT(worst.encoded, 1.0 / 255);
        } else {
            // Our PCS -> sRGB matrix is the fixed Bradford one; LittleCMS derives its own from
            // the sRGB primaries. They differ by about 1e-4, which the steep start of the sRGB
            // curve turns into up to 2e-3 on channels near 0 (red of pure green, say).
            EXPECT_LT(worst.linear, 1e-3);
            EXPECT_LT(worst.encoded, 2.5e-3);
        }
        ++checked;
    }
    if (checked < 6)
        GTEST_SKIP() << "only " << checked
                     << " packaged profiles found (install ghostscript, colord-data, "
                        "icc-profiles-free)";
}

// The fuzz seeds are small profiles built by fuzz/seeds/make_colour_seeds.py: grey gamma,
// matrix RGB with table and parametric curves, lut16 (Lab PCS), lut8 and lutAtoB CMYK.
TEST(IccProfile, SeedProfilesAgreeWithLittleCms) {
    const char* names[] = {"gray_gamma.icc",     "rgb_matrix_table.icc", "rgb_parametric.icc",
                           "cmyk_lut16_lab.icc", "cmyk_lut8.icc",        "cmyk_lutatob.icc"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        auto bytes = readFile(std::string(CHALKOR_SOURCE_DIR) + "/fuzz/seeds/fuzz_icc/" + name);
        ASSERT_FALSE(bytes.empty());
        auto profile = IccProfile::parse(bytes);
        ASSERT_TRUE(profile);
        Difference worst = maxDifferenceToLcms(bytes, *profile);
        EXPECT_LT(profile->isLutBased() ? worst.encoded : worst.linear,
                  profile->isLutBased() ? 1.0 / 255 : 1e-3);
    }
}

// A lut8 CMYK -> Lab table written here by hand (LittleCMS writes only lut16 for v2), then
// read by both.
std::vector<uint8_t> handMadeLut8Profile() {
    const int inputs = 4, outputs = 3, grid = 3;
    std::vector<uint8_t> tag = {'m', 'f', 't', '1', 0, 0, 0, 0, inputs, outputs, grid, 0};
    const int32_t identity[9] = {65536, 0, 0, 0, 65536, 0, 0, 0, 65536};
    for (int32_t v : identity)
        for (int s = 24; s >= 0; s -= 8) tag.push_back(uint8_t(uint32_t(v) >> s));
    for (int c = 0; c < inputs; ++c)  // input curves: a mild gamma
        for (int i = 0; i < 256; ++i)
            tag.push_back(uint8_t(std::lround(255 * std::pow(i / 255.0, 1.2))));
    std::mt19937 rng(11);
    int cells = grid * grid * grid * grid;
    for (int n = 0; n < cells; ++n) {
        int ink = n % 3 + (n / 3) % 3 + (n / 9) % 3 + (n / 27) % 3;
        tag.push_back(uint8_t(std::max(0, 255 - ink * 30 - int(rng() % 7))));  // L falls with ink
        tag.push_back(uint8_t(128 + int(rng() % 40) - 20));
        tag.push_back(uint8_t(128 + int(rng() % 40) - 20));
    }
    for (int c = 0; c < outputs; ++c)
        for (int i = 0; i < 256; ++i) tag.push_back(uint8_t(i));
    while (tag.size() % 4) tag.push_back(0);

    std::vector<uint8_t> p(128, 0);
    auto put32 = [&](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + size_t(k)] = uint8_t(v >> (24 - 8 * k));
    };
    auto sig = [&](size_t at, const char* s) { std::copy(s, s + 4, p.begin() + long(at)); };
    p[8] = 2;
    p[9] = 0x10;
    sig(12, "prtr");
    sig(16, "CMYK");
    sig(20, "Lab ");
    sig(36, "acsp");
    put32(p, 68, 0x0000F6D6);  // illuminant D50
    put32(p, 72, 0x00010000);
    put32(p, 76, 0x0000D32D);
    // tag table: A2B0 -> the table, wtpt -> D50
    std::vector<uint8_t> table(4 + 2 * 12, 0);
    put32(table, 0, 2);
    uint32_t tagStart = 128 + uint32_t(table.size());
    std::vector<uint8_t> wtpt = {'X',  'Y',  'Z', ' ', 0, 0, 0, 0, 0,    0,
                                 0xF6, 0xD6, 0,   1,   0, 0, 0, 0, 0xD3, 0x2D};
    std::copy_n("A2B0", 4, table.begin() + 4);
    put32(table, 8, tagStart);
    put32(table, 12, uint32_t(tag.size()));
    std::copy_n("wtpt", 4, table.begin() + 16);
    put32(table, 20, tagStart + uint32_t(tag.size()));
    put32(table, 24, uint32_t(wtpt.size()));
    p.insert(p.end(), table.begin(), table.end());
    p.insert(p.end(), tag.begin(), tag.end());
    p.insert(p.end(), wtpt.begin(), wtpt.end());
    put32(p, 0, uint32_t(p.size()));
    return p;
}

TEST(IccProfile, Lut8AgreesWithLittleCms) {
    auto bytes = handMadeLut8Profile();
    auto profile = IccProfile::parse(bytes);
    ASSERT_TRUE(profile);
    EXPECT_TRUE(profile->isLutBased());
    EXPECT_LT(maxDifferenceToLcms(bytes, *profile).encoded, 1.0 / 255);
}

// A v4 CMYK profile whose A2B0 LittleCMS writes as lutAtoB (A curves, CLUT, B curves).
std::vector<uint8_t> lcmsLutAtoBProfile() {
    cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(h, 4.3);
    cmsSetDeviceClass(h, cmsSigOutputClass);
    cmsSetColorSpace(h, cmsSigCmykData);
    cmsSetPCS(h, cmsSigLabData);
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
    cmsToneCurve* a[4];
    for (int i = 0; i < 4; ++i) a[i] = cmsBuildGamma(nullptr, 1.0 + 0.2 * i);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, a));
    const cmsUInt32Number grid = 5;
    std::vector<cmsUInt16Number> clut;
    std::mt19937 rng(5);
    for (cmsUInt32Number n = 0; n < grid * grid * grid * grid; ++n) {
        int ink = int(n % 5 + (n / 5) % 5 + (n / 25) % 5 + (n / 125) % 5);
        clut.push_back(cmsUInt16Number(std::max(0, 65535 - ink * 4000 - int(rng() % 500))));
        clut.push_back(cmsUInt16Number(32896 + int(rng() % 8000) - 4000));
        clut.push_back(cmsUInt16Number(32896 + int(rng() % 8000) - 4000));
    }
    cmsPipelineInsertStage(lut, cmsAT_END,
                           cmsStageAllocCLut16bit(nullptr, grid, 4, 3, clut.data()));
    cmsToneCurve* b[3];
    for (int i = 0; i < 3; ++i) b[i] = cmsBuildGamma(nullptr, 1.0);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, b));
    cmsWriteTag(h, cmsSigAToB0Tag, lut);
    cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(h, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(h, bytes.data(), &size);
    cmsPipelineFree(lut);
    for (auto* c : a) cmsFreeToneCurve(c);
    for (auto* c : b) cmsFreeToneCurve(c);
    cmsCloseProfile(h);
    return bytes;
}

TEST(IccProfile, LutAtoBAgreesWithLittleCms) {
    auto bytes = lcmsLutAtoBProfile();
    ASSERT_GT(bytes.size(), 132u);
    EXPECT_EQ(tagType(bytes, "A2B0"), "mAB ");
    auto profile = IccProfile::parse(bytes);
    ASSERT_TRUE(profile);
    EXPECT_TRUE(profile->isLutBased());
    EXPECT_LT(maxDifferenceToLcms(bytes, *profile).encoded, 1.0 / 255);
}

TEST(IccProfile, SrgbEquivalenceAndFastPath) {
    auto srgb = readFile("/usr/share/color/icc/ghostscript/srgb.icc");
    auto prophoto = readFile("/usr/share/color/icc/colord/ProPhotoRGB.icc");
    if (srgb.empty() || prophoto.empty())
        GTEST_SKIP() << "ghostscript or colord-data profiles absent";
    auto a = IccProfile::parse(srgb);
    auto b = IccProfile::parse(prophoto);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->isSrgbEquivalent());
    EXPECT_FALSE(b->isSrgbEquivalent());
    // The 8-bit table path of a matrix profile stays within a fraction of a step of the
    // exact conversion.
    for (int v = 0; v < 256; v += 15) {
        uint8_t s[3] = {uint8_t(v), uint8_t(255 - v), uint8_t(v / 2)};
        double d[3] = {s[0] / 255.0, s[1] / 255.0, s[2] / 255.0};
        PdfColor fast = b->toSrgbFromSamples(s);
        PdfColor exact = b->toSrgb(d);
        EXPECT_NEAR(fast.r(), exact.r(), 0.5 / 255);
        EXPECT_NEAR(fast.g(), exact.g(), 0.5 / 255);
        EXPECT_NEAR(fast.b(), exact.b(), 0.5 / 255);
    }
}

TEST(IccProfile, BlackPointsOfACmykProfile) {
    auto bytes = readFile("/usr/share/color/icc/ghostscript/default_cmyk.icc");
    if (bytes.empty()) GTEST_SKIP() << "ghostscript profiles absent";
    auto p = IccProfile::parse(bytes);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->hasReverse());
    // Rich black on paper is dark but not zero; the destination black comes back through the
    // reverse table and lies near it.
    EXPECT_GT(p->sourceBlackPoint()[1], 0.0);
    EXPECT_LT(p->sourceBlackPoint()[1], 0.1);
    EXPECT_NEAR(p->destinationBlackPoint()[1], p->sourceBlackPoint()[1], 0.03);
    // Round trip of a mid grey through B2A and A2B.
    PdfXyz grey = IccProfile::labToXyz(50, 0, 0);
    auto cmyk = p->fromPcs(grey, PdfRenderingIntent::relativeColorimetric);
    ASSERT_EQ(cmyk.size(), 4u);
    auto back = IccProfile::xyzToLab(p->toPcs(cmyk, PdfRenderingIntent::relativeColorimetric));
    EXPECT_NEAR(back[0], 50, 2.0);
}

TEST(IccProfile, RejectsMalformedInput) {
    auto base = readFile("/usr/share/color/icc/ghostscript/default_cmyk.icc");
    if (base.empty()) GTEST_SKIP() << "ghostscript profiles absent";
    EXPECT_FALSE(IccProfile::parse(std::vector<uint8_t>(base.begin(), base.begin() + 131)));
    // Unsupported data space and PCS.
    auto wrongSpace = base;
    std::copy_n("HSV ", 4, wrongSpace.begin() + 16);
    EXPECT_FALSE(IccProfile::parse(wrongSpace));
    // Every truncation either parses or is refused; none reads past the end (ASan run).
    for (size_t cut = 132; cut < base.size(); cut += 997) {
        std::vector<uint8_t> truncated(base.begin(), base.begin() + long(cut));
        auto p = IccProfile::parse(truncated);
        if (p) {
            double v[4] = {0.2, 0.4, 0.6, 0.8};
            (void)p->toSrgb(v);
        }
    }
    // A lut16 whose grid claims more entries than the tag holds (12^4 x 3 x 2 bytes, within
    // the entry cap) is refused before allocating; so is every table, so no profile remains.
    auto bloated = base;
    uint32_t count =
        (uint32_t(bloated[128]) << 24) | (bloated[129] << 16) | (bloated[130] << 8) | bloated[131];
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = 132 + 12 * i;
        size_t offset = (size_t(bloated[at + 4]) << 24) | (bloated[at + 5] << 16) |
                        (bloated[at + 6] << 8) | bloated[at + 7];
        if (offset + 12 < bloated.size() &&
            (std::equal(bloated.begin() + long(offset), bloated.begin() + long(offset) + 3, "mft")))
            bloated[offset + 10] = 12;
    }
    EXPECT_FALSE(IccProfile::parse(bloated));
}

}  // namespace
}  // namespace chalkor
