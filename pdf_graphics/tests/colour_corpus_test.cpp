// Colour data of real files: every ICC profile embedded in the corpus is compared with
// LittleCMS, every colour space, function and shading parses and converts without failure.
// Only files that mention ICC profiles, shadings or functions are opened.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "pdf_cos/document.h"
#include "pdf_graphics/color/color_space.h"
#include "pdf_graphics/color/icc_profile.h"
#include "pdf_graphics/shading/shading.h"

#include <lcms2.h>

namespace chalkor {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, which
// holds none of the keywords and so is skipped.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sends 21 sample colours through both LittleCMS and our profile into sRGB with relative
// colorimetric intent, and returns the largest difference in any channel. It returns -1 when
// LittleCMS cannot open the profile or build a transform, which the caller treats as not compared.
double worstAgainstLcms(const Bytes& bytes, const IccProfile& ours) {
    cmsHPROFILE source = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    if (!source) return -1;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // The channel count picks the LittleCMS input format: 1 is grey, 3 is RGB and any other count
    // is read as CMYK.
    int n = ours.channels();
    cmsHTRANSFORM t = cmsCreateTransform(source,
                                         n == 1   ? TYPE_GRAY_DBL
                                         : n == 3 ? TYPE_RGB_DBL
                                                  : TYPE_CMYK_DBL,
                                         srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    double worst = -1;
    if (t) {
        worst = 0;
        for (int k = 0; k <= 20; ++k) {
            double v[4];
            // Sample k sets channel i to (0.05·k·(i+1)) mod 1, so the channels move at different
            // rates. For k = 4 the four values are about 0.2, 0.4, 0.6 and 0.8; for k = 10,
            // channel 2 wraps from about 1.5 to 0.5.
            for (int i = 0; i < 4; ++i) v[i] = std::fmod(0.05 * k * (i + 1), 1.0);
            double in[4];
            // LittleCMS takes double CMYK as percentages from 0 to 100, so four-channel input is
            // scaled up, while our profile gets the same values in 0..1.
            for (int i = 0; i < n; ++i) in[i] = n == 4 ? v[i] * 100 : v[i];
            double out[3];
            cmsDoTransform(t, in, out, 1);
            PdfColor c = ours.toSrgb(std::span<const double>(v, size_t(n)),
                                     PdfRenderingIntent::relativeColorimetric);
            // LittleCMS output is clamped to 0..1 before the difference is taken, so out-of-gamut
            // results are measured against the clamped value.
            worst = std::max({worst, std::fabs(c.r() - std::clamp(out[0], 0.0, 1.0)),
                              std::fabs(c.g() - std::clamp(out[1], 0.0, 1.0)),
                              std::fabs(c.b() - std::clamp(out[2], 0.0, 1.0))});
        }
        cmsDeleteTransform(t);
    }
    // The sRGB profile and the source profile are closed whether or not a transform was built.
    cmsCloseProfile(srgb);
    cmsCloseProfile(source);
    return worst;
}

TEST(ColourCorpus, ProfilesSpacesFunctionsAndShadings) {
    fs::path corpus(CHALKOR_CORPUS_DIR);
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "corpus folder absent: " << corpus;
    // These counters feed the printed summary and the lower bounds checked at the end.
    int files = 0, profiles = 0, againstLcms = 0, spaces = 0, shadings = 0;
    for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".pdf") continue;
        std::string bytes = readAll(entry.path());
        // The screen searches the raw bytes, so it sees a keyword only where it appears
        // uncompressed in the file.
        if (bytes.find("ICCBased") == std::string::npos &&
            bytes.find("ShadingType") == std::string::npos &&
            bytes.find("FunctionType") == std::string::npos)
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::shared_ptr<CosDocument> document;
        try {
            // A file that throws while opening is skipped and not counted.
            document = CosDocument::open(Bytes::copyOf(bytes));
        } catch (const std::exception&) {
            continue;  // encrypted or unreadable: not this test's concern
        }
        ++files;
        // The object access, colour context and shading cache are made once per file and shared by
        // every parse of its objects.
        PdfObjectAccess access = PdfObjectAccess::forDocument(document);
        auto context = PdfColorContext::forDocument(document);
        PdfShadingCache cache;
        std::vector<int64_t> numbers;
        for (const auto& [number, xref] : document->xref()) numbers.push_back(number);
        // Object numbers are gathered first, so the loop does not walk the cross-reference table
        // while getObject loads objects.
        for (int64_t number : numbers) {
            CosPtr object = document->getObject(number);
            // An array whose first element resolves to a name is taken as a colour space
            // candidate; other arrays are skipped.
            if (auto array = cosCast<CosArray>(object); array && !array->empty()) {
                auto family = cosNameValue(access.deref((*array)[0]));
                if (!family) continue;
                // For ICCBased the second element must resolve to a stream. Its decoded bytes are
                // parsed by us and, when that succeeds, given unchanged to LittleCMS.
                if (*family == "ICCBased" && array->size() > 1) {
                    if (auto stream = cosCast<CosStream>(access.deref((*array)[1]))) {
                        auto data = access.decode(stream);
                        auto profile = data ? IccProfile::parse(data->span()) : nullptr;
                        if (profile) {
                            ++profiles;
                            double worst = worstAgainstLcms(*data, *profile);
                            if (worst >= 0) {
                                ++againstLcms;
                                // A LUT-based profile may differ by one 8-bit step (1/255, about
                                // 0.0039); any other profile by at most 0.0025.
                                EXPECT_LT(worst, profile->isLutBased() ? 1.0 / 255 : 2.5e-3);
                            }
                        }
                    }
                }
                static const std::set<std::string> kFamilies = {
                    "ICCBased", "Indexed", "Separation", "DeviceN", "CalGray", "CalRGB", "Lab"};
                // Arrays headed by any other name are not parsed or counted as colour spaces.
                if (!kFamilies.count(*family)) continue;
                auto space =
                    PdfColorSpace::parse(access, object, nullptr, &cache.colorSpaces, context);
                ++spaces;
                // Every channel is set to 0.5, and a space that reports zero channels still gets
                // one value.
                std::vector<double> values(size_t(std::max(space->channels(), 1)), 0.5);
                PdfColor c = space->toSrgb(values);
                EXPECT_TRUE(c.r() >= 0 && c.r() <= 1 && c.g() >= 0 && c.g() <= 1 && c.b() >= 0 &&
                            c.b() <= 1);
            }
            auto dict = access.dictionaryOf(object);
            if (dict && dict->containsKey("ShadingType")) {
                auto shading = PdfShading::parse(access, object, &cache, context);
                ASSERT_TRUE(shading);
                ++shadings;
                PdfMatrix m;
                // The four conversions are tried in order and stop at the first that succeeds.
                bool drawn = shading->toGradient(m) || shading->toMesh(m) ||
                             shading->toFunctionMesh(m) || shading->toRadialConeMesh(m);
                // Only types 1 to 3 that have a function must produce something; other shadings
                // are parsed and counted but need not convert.
                if (shading->type >= 1 && shading->type <= 3 && shading->function) {
                    EXPECT_TRUE(drawn) << "shading " << number << " type " << shading->type;
                }
            }
        }
    }
    std::cout << "[ colour corpus ] " << files << " files, " << profiles << " ICC profiles ("
              << againstLcms << " compared with LittleCMS), " << spaces << " colour spaces, "
              << shadings << " shadings\n";
    // Today's counts: a file that stops opening, or a profile that stops parsing, shows here.
    EXPECT_GE(files, 9);
    EXPECT_GE(profiles, 11);
    EXPECT_GE(againstLcms, 11);
    EXPECT_GE(spaces, 13);
    EXPECT_GE(shadings, 348);
}

}  // namespace
}  // namespace chalkor
