// JPEG 2000 images of the corpus (../shared/corpus/jpeg2000) against OpenJPEG's own tool and
// poppler: the decoder's samples against opj_decompress, the image layer's pixels (after our
// colour conversion) against opj_decompress and `pdfimages -png`, and page composites against
// `pdftoppm`. Fixtures come from fixtures/make_jpx_fixtures.py (pikepdf and PIL).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "pdf_cos/document.h"
#include "pdf_cos/filters/jpx.h"
#include "pdf_cos/tests/oracle_support.h"
#include "pdf_graphics/image/image_decoder.h"
#include "pdf_graphics/tests/raster_files.h"

namespace chalkor {
namespace {

namespace fs = std::filesystem;

using image_test::Raster;
using image_test::readPpm;
using image_test::readRaw;

// Largest absolute difference over every place (x, y, c) of a w x h x channels area.
template <class F>
int worstDifference(int w, int h, int channels, F&& diff) {
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) worst = std::max(worst, std::abs(diff(x, y, c)));
    return worst;
}

struct Entry {
    int page = 0;
    std::string name;
    int width = 0, height = 0;
};

// Known differences: the largest difference allowed against each oracle, with the reason.
// Files not listed must match exactly (lossless) or within one level (lossy).
struct Known {
    const char* file;
    int opj;        // pixels against opj_decompress; -1: not comparable
    int pdfimages;  // pixels against pdfimages -png
    const char* why;
};
const Known kKnown[] = {
    // A grey ICC profile: lcms (opj_decompress) and our colour engine round differently; poppler
    // ignores the profile (its value 232 where the profile gives 255, for instance).
    {"buggie-gray.jpf", 2, 23, "ICC profile"},
    // CMYK: opj_decompress uses R = 255 (1 - C)(1 - K), we the device CMYK formula; poppler its
    // own. The samples themselves are compared against opj_decompress's TIFF output.
    {"cmyk-small.jpf", -1, 61, "CMYK conversion"},
    {"cmyk-small-icc.jpf", -1, 61, "CMYK conversion"},
    {"kakadu-lossless-cmyk-u8-prog1-layers1-res6.jp2", -1, 37, "CMYK conversion"},
    {"kakadu-lossless-cmyka-u8-prog1-layers1-res6.jp2", -1, 37, "CMYK conversion"},
    // CIE Lab: poppler does not convert Lab data (it shows the raw L*a*b* values); opj_decompress
    // converts Lab only without alpha, and this file's colr box carries custom Lab ranges that
    // the library does not hand on.
    {"kakadu-lossless-lab-u8-prog1-layers1-res6.jp2", 1, -1, "Lab"},
    {"kakadu-lossless-lab-alpha-u8-prog1-layers1-res6.jp2", -1, -1, "Lab with alpha"},
    // 16 bits to 8: we keep the high byte, poppler rounds (one level).
    {"kakadu-lossless-rgba-u16-prog1-layers1-res6.jp2", 0, 1, "16-bit scaling"},
    // Four components with a channel definition making the fourth alpha: poppler reads CMYK.
    {"kakadu-lossy-rgba-u8-prog0-layers1-res6-mct.jp2", 1, -1, "channel definitions"},
    // 4-bit samples: we stretch 15 to 255 (as opj_decompress's PNG does); poppler shifts left,
    // 15 to 240.
    {"openjpeg-lossless-rgba-u4.jp2", 0, 15, "4-bit scaling"},
};

const Known* knownOf(const std::string& name) {
    for (const auto& k : kKnown)
        if (name == k.file) return &k;
    return nullptr;
}

int defaultTolerance(const std::string& name) {
    return name.find("lossy") != std::string::npos ? 1 : 0;
}

// Files neither OpenJPEG's tool nor we can decode; each must fail for us as well.
const char* const kUndecodable[] = {
    // Tile-part index 32 of 32 parts: OpenJPEG (and so poppler) refuses the codestream.
    "openjpeg-lossless-rgba-u8-prog0-tile-part-index-overflow.jp2",
};

bool undecodable(const std::string& name) {
    return std::find(std::begin(kUndecodable), std::end(kUndecodable), name) !=
           std::end(kUndecodable);
}

class JpxCorpus : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        corpus_ = fs::path(CHALKOR_CORPUS_DIR) / "jpeg2000";
        if (!fs::is_directory(corpus_)) {
            skip_ = "no JPEG 2000 corpus at " + corpus_.string();
            return;
        }
        if (std::system("/usr/bin/python3 -c 'import pikepdf, PIL' 2>/dev/null") != 0 ||
            !testing::hasTool("opj_decompress") || !testing::hasTool("pdfimages") ||
            !testing::hasTool("pdftoppm")) {
            skip_ =
                "python3 with pikepdf and PIL, opj_decompress, pdfimages and pdftoppm are needed";
            return;
        }
        dir_ = fs::path(CHALKOR_BINARY_DIR) / ("jpx-fixtures-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(corpus_)) {
            const auto ext = e.path().extension();
            if (ext == ".jp2" || ext == ".jpf" || ext == ".j2k" || ext == ".jpx")
                files.push_back(e.path());
        }
        std::sort(files.begin(), files.end());
        std::string cmd = "/usr/bin/python3 " +
                          testing::quote(std::string(CHALKOR_SOURCE_DIR) +
                                         "/pdf_graphics/tests/fixtures/make_jpx_fixtures.py") +
                          " " + testing::quote(dir_.string());
        for (const auto& f : files) cmd += " " + testing::quote(f.string());
        auto result = testing::run(cmd);
        if (result.exitCode != 0) {
            skip_ = "the fixture script failed: " + result.output;
            return;
        }
        std::ifstream m(dir_ / "manifest.txt");
        Entry e;
        while (m >> e.page >> e.name >> e.width >> e.height) entries_.push_back(e);
        auto bytes = testing::readFile(dir_ / "jpx.pdf");
        document_ = CosDocument::open(bytes);
    }
    static void TearDownTestSuite() {
        document_.reset();
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
    }

    // The image XObject of a page of jpx.pdf.
    static CosStreamPtr imageOfPage(int page) {
        auto pages = cosCast<CosDictionary>(document_->resolve(document_->catalog()->get("Pages")));
        auto kids = cosCast<CosArray>(document_->resolve(pages->get("Kids")));
        auto p = cosCast<CosDictionary>(document_->resolve(kids->at(size_t(page - 1))));
        auto res = cosCast<CosDictionary>(document_->resolve(p->get("Resources")));
        auto xo = cosCast<CosDictionary>(document_->resolve(res->get("XObject")));
        return cosCast<CosStream>(document_->resolve(xo->get("Im0")));
    }

    static std::optional<Raster> pdfimagesOf(int page) {
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "pdfimages-%03d-", page);
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string n = e.path().filename().string();
            if (n.rfind(prefix, 0) == 0 && e.path().extension() == ".raw") return readRaw(e.path());
        }
        return std::nullopt;
    }

    static inline fs::path corpus_, dir_;
    static inline std::string skip_;
    static inline std::vector<Entry> entries_;
    static inline std::shared_ptr<CosDocument> document_;
};

// The decoder's components against opj_decompress: PNG output where OpenJPEG's tool converts
// no colour, TIFF for CMYK (which keeps the samples); ICC and Lab data are compared as pixels.
TEST_F(JpxCorpus, DecoderSamplesMatchOpjDecompress) {
    int compared = 0;
    for (const Entry& e : entries_) {
        SCOPED_TRACE(e.name);
        auto data = testing::readFile(corpus_ / e.name);
        JpxDecoder decoder;
        auto ours = decoder.decode(data.span());
        if (undecodable(e.name)) {
            EXPECT_FALSE(ours);
            EXPECT_FALSE(decoder.problems().empty());
            EXPECT_FALSE(fs::exists(dir_ / ("opj-" + e.name + ".raw")));
            continue;
        }
        ASSERT_TRUE(ours) << (decoder.problems().empty() ? "" : decoder.problems()[0]);
        if (!ours->iccProfile.empty() || ours->colorSpace == JpxColorSpace::lab) continue;
        const bool cmyk = ours->colorSpace == JpxColorSpace::cmyk;
        auto theirs = readRaw(dir_ / ((cmyk ? "opjt-" : "opj-") + e.name + ".raw"));
        ASSERT_TRUE(theirs);
        ASSERT_EQ(theirs->width, ours->width);
        ASSERT_EQ(theirs->height, ours->height);
        // PIL reads CMYK plus alpha from TIFF as CMYK.
        const int channels = cmyk ? std::min(4, ours->components) : ours->components;
        ASSERT_EQ(theirs->channels, channels);
        int worst = worstDifference(ours->width, ours->height, channels, [&](int x, int y, int c) {
            return ours->samples[(size_t(y) * ours->width + x) * ours->components + c] -
                   theirs->at(x, y, c);
        });
        EXPECT_LE(worst, defaultTolerance(e.name));
        ++compared;
    }
    EXPECT_GE(compared, 40);
}

// The image layer's RGB, the file's own colour converted by us, against opj_decompress's
// picture (which also converts ICC and Lab data, through LittleCMS).
TEST_F(JpxCorpus, PixelsMatchOpjDecompress) {
    auto ctx = pdfImageContext(*document_);
    int compared = 0;
    for (const Entry& e : entries_) {
        SCOPED_TRACE(e.name);
        if (undecodable(e.name)) continue;
        const Known* known = knownOf(e.name);
        if (known && known->opj < 0) continue;
        auto ours = decodePdfImageBase(ctx, imageOfPage(e.page));
        ASSERT_TRUE(ours);
        auto theirs = readRaw(dir_ / ("opj-" + e.name + ".raw"));
        ASSERT_TRUE(theirs);
        ASSERT_EQ(theirs->width, ours->width);
        ASSERT_EQ(theirs->height, ours->height);
        const bool grey = theirs->channels <= 2;
        int worst = worstDifference(ours->width, ours->height, 3, [&](int x, int y, int c) {
            return ours->bytes[(size_t(y) * ours->width + x) * 4 + c] -
                   theirs->at(x, y, grey ? 0 : c);
        });
        EXPECT_LE(worst, known ? known->opj : defaultTolerance(e.name));
        ++compared;
    }
    EXPECT_GE(compared, 40);
}

TEST_F(JpxCorpus, PixelsMatchPdfimages) {
    auto ctx = pdfImageContext(*document_);
    int compared = 0;
    for (const Entry& e : entries_) {
        SCOPED_TRACE(e.name);
        if (undecodable(e.name)) continue;
        const Known* known = knownOf(e.name);
        if (known && known->pdfimages < 0) continue;
        auto ours = decodePdfImageBase(ctx, imageOfPage(e.page));
        ASSERT_TRUE(ours);
        auto theirs = pdfimagesOf(e.page);
        ASSERT_TRUE(theirs);
        ASSERT_EQ(theirs->width, ours->width);
        ASSERT_EQ(theirs->height, ours->height);
        const bool grey = theirs->channels <= 2;
        int worst = worstDifference(ours->width, ours->height, 3, [&](int x, int y, int c) {
            return ours->bytes[(size_t(y) * ours->width + x) * 4 + c] -
                   theirs->at(x, y, grey ? 0 : c);
        });
        EXPECT_LE(worst, known ? known->pdfimages : defaultTolerance(e.name));
        ++compared;
    }
    EXPECT_GE(compared, 40);
}

// Each page draws its image at four device pixels per image pixel: the centre of every block
// is the image pixel itself (no alpha is drawn: the dictionaries have no SMaskInData).
TEST_F(JpxCorpus, CompositesMatchPdftoppmAtPixelCentres) {
    auto ctx = pdfImageContext(*document_);
    int compared = 0;
    for (const Entry& e : entries_) {
        SCOPED_TRACE(e.name);
        if (undecodable(e.name)) continue;
        const Known* known = knownOf(e.name);
        if (known && known->pdfimages < 0) continue;
        auto ours = decodePdfImagePixels(ctx, imageOfPage(e.page));
        ASSERT_TRUE(ours);
        const int digits = entries_.size() >= 100 ? 3 : entries_.size() >= 10 ? 2 : 1;
        char name[32];
        std::snprintf(name, sizeof name, "page-%0*d.ppm", digits, e.page);
        auto page = readPpm(dir_ / name);
        ASSERT_TRUE(page) << name;
        ASSERT_EQ(page->width, ours->width * 4);
        int worst = worstDifference(ours->width, ours->height, 3, [&](int x, int y, int c) {
            return ours->bytes[(size_t(y) * ours->width + x) * 4 + c] -
                   page->at(x * 4 + 2, y * 4 + 2, c);
        });
        // Rendering adds a level of rounding of its own.
        EXPECT_LE(worst, 2 + (known ? known->pdfimages : defaultTolerance(e.name)));
        ++compared;
    }
    EXPECT_GE(compared, 40);
}

// SMaskInData: the file's alpha channel becomes the image's soft mask; without it the image
// is opaque.
TEST_F(JpxCorpus, SMaskInDataUsesTheFilesAlpha) {
    const std::string name = "jasper-rgba-u8-cbstyle-02-resetprob.jp2";
    auto theirs = readRaw(dir_ / ("opj-" + name + ".raw"));
    ASSERT_TRUE(theirs);
    ASSERT_EQ(theirs->channels, 4);
    auto data = testing::readFile(corpus_ / name);
    auto ctx = pdfInMemoryImageContext();
    for (bool inData : {false, true}) {
        SCOPED_TRACE(inData ? "SMaskInData 1" : "no SMaskInData");
        auto dict = CosDictionary::make();
        dict->set("Subtype", cosName("Image"));
        dict->set("Width", cosInt(theirs->width));
        dict->set("Height", cosInt(theirs->height));
        dict->set("Filter", cosName("JPXDecode"));
        if (inData) dict->set("SMaskInData", cosInt(1));
        auto ours = decodePdfImagePixels(ctx, CosStream::make(dict, data));
        ASSERT_TRUE(ours);
        int translucent = 0;
        int worst = worstDifference(ours->width, ours->height, 4, [&](int x, int y, int c) {
            const uint8_t* p = &ours->bytes[(size_t(y) * ours->width + x) * 4];
            const int a = inData ? theirs->at(x, y, 3) : 255;
            if (c == 3) {
                translucent += a < 255;
                return p[3] - a;
            }
            return p[c] - theirs->at(x, y, c) * a / 255;  // premultiplied
        });
        EXPECT_EQ(worst, 0);
        EXPECT_EQ(translucent > 0, inData);
    }
}

}  // namespace
}  // namespace chalkor
