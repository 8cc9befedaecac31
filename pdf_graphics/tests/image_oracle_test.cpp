// The fixture matrix (made by fixtures/make_image_fixtures.py with pikepdf and PIL) decoded by
// us and by poppler: pixels against `pdfimages`, composites against `pdftoppm`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "pdf_cos/document.h"
#include "pdf_graphics/image/image_decoder.h"
#include "pdf_graphics/tests/image_test_support.h"
#include "pdf_graphics/tests/raster_files.h"

namespace chalkor {
namespace {

namespace fs = std::filesystem;

using image_test::Raster;
using image_test::readPpm;
using image_test::readRaw;

struct Fixture {
    int page = 0;
    std::string name;
    int64_t object = 0;
    int width = 0, height = 0;
    std::string checks;
    int imageNum = -1, maskNum = -1;
    int bpc = 0, comps = 0;
    bool has(const std::string& check) const {
        return ("," + checks + ",").find("," + check + ",") != std::string::npos;
    }
};

class ImageOracle : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // CTest runs each test in its own process, possibly at the same time: one folder each.
        dir_ = fs::path(CHALKOR_BINARY_DIR) / ("image-fixtures-" + std::to_string(::getpid()));
        const fs::path script =
            fs::path(CHALKOR_SOURCE_DIR) / "pdf_graphics/tests/fixtures/make_image_fixtures.py";
        // Missing oracles skip (visibly; CI=true turns skips into failures); a fixture generator
        // that cannot run fails, since its tests would otherwise check nothing.
        if (std::system("pdfimages -v >/dev/null 2>&1") != 0 ||
            std::system("pdftoppm -v >/dev/null 2>&1") != 0) {
            skip_ = "pdfimages and pdftoppm (poppler-utils) are needed as oracles";
            return;
        }
        if (std::system("/usr/bin/python3 -c 'import pikepdf, PIL' 2>/dev/null") != 0) {
            failure_ = "the fixture generator needs python3 with pikepdf and PIL";
            return;
        }
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // YCCK data, which PIL cannot write: libjpeg converts CMYK to YCCK on the way in.
        std::vector<uint8_t> cmyk;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                cmyk.insert(cmyk.end(),
                            {uint8_t(x * 16), uint8_t(y * 16), uint8_t(128), uint8_t(x * y)});
        auto ycck = image_test::encodeJpeg(16, 16, 4, JCS_CMYK, JCS_YCCK, cmyk);
        std::ofstream(dir_ / "ycck.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(ycck.data()), std::streamsize(ycck.size()));
        std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + dir_.string() + "' '" +
                          (dir_ / "ycck.jpg").string() + "' >/dev/null";
        if (std::system(cmd.c_str()) != 0) {
            failure_ = "the fixture generator failed: " + cmd;
            return;
        }
        std::ifstream pdf(dir_ / "images.pdf", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(pdf)), {});
        document_ = CosDocument::open(Bytes::copyOf(std::string_view(bytes)));
    }
    static void TearDownTestSuite() {
        document_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    void SetUp() override {
        if (!failure_.empty()) FAIL() << failure_;
        if (!skip_.empty()) GTEST_SKIP() << skip_;
    }

    static std::vector<Fixture> fixtures() {
        std::vector<Fixture> out;
        std::ifstream m(dir_ / "manifest.txt");
        Fixture f;
        while (m >> f.page >> f.name >> f.object >> f.width >> f.height >> f.checks)
            out.push_back(f);
        // pdfimages -list: page num type width height color comp bpc ...
        std::ifstream list(dir_ / "list.txt");
        std::string line;
        std::getline(list, line);
        std::getline(list, line);
        while (std::getline(list, line)) {
            std::istringstream in(line);
            int page, num, w, h, comp, bpc;
            std::string type, color;
            in >> page >> num >> type >> w >> h >> color >> comp >> bpc;
            for (auto& fx : out) {
                if (fx.page != page) continue;
                if (type == "image" || type == "stencil") {
                    fx.imageNum = num;
                    fx.bpc = bpc;
                    fx.comps = comp;
                } else {
                    fx.maskNum = num;
                }
            }
        }
        return out;
    }

    static fs::path oracle(const char* prefix, int num, const char* ext) {
        char name[64];
        std::snprintf(name, sizeof name, "%s-%03d.%s.raw", prefix, num, ext);
        return dir_ / name;
    }

    static inline fs::path dir_;
    static inline std::string skip_;
    static inline std::string failure_;
    static inline std::shared_ptr<CosDocument> document_;
};

// Largest difference between two rasters of one size (-1 when the sizes differ).
// The first differing place is printed to help tell a rounding step from a real fault.
template <class F>
int worstDifference(int w, int h, int channels, F&& diff) {
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                int d = std::abs(diff(x, y, c));
                if (d > 2 && worst <= 2)
                    std::printf("  first large difference %d at (%d, %d) channel %d\n", d, x, y, c);
                worst = std::max(worst, d);
            }
    return worst;
}

// How far our pixels may be from poppler's: exact where both compute the same integers, a
// little where 16-bit reduction or function evaluation rounds differently.
int tolerance(const Fixture& f) {
    if (f.name.find("-16") != std::string::npos) return 1;
    if (f.name.rfind("sep", 0) == 0 || f.name.rfind("devn", 0) == 0) return 2;
    if (f.name.rfind("decode", 0) == 0) return 1;
    if (f.name.rfind("jpeg", 0) == 0) return 2;
    if (f.name.rfind("lab", 0) == 0) return 2;
    return 0;
}

TEST_F(ImageOracle, PixelsMatchPdfimages) {
    auto ctx = pdfImageContext(*document_);
    int compared = 0;
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        auto stream = cosCast<CosStream>(document_->getObject(f.object));
        ASSERT_TRUE(stream);
        ASSERT_GE(f.imageNum, 0);
        if (f.has("decodes")) {
            auto ours = decodePdfImagePixels(ctx, stream);
            ASSERT_TRUE(ours);
            EXPECT_EQ(ours->width, f.width);
            EXPECT_EQ(ours->height, f.height);
            ++compared;
            continue;
        }
        // pdfimages writes 1-bit images as their bits, inverted when the sample 1 looks dark:
        // the bits must agree, possibly all inverted.
        const bool monochrome = f.bpc == 1 && f.comps == 1;
        if (f.has("samples") || f.has("samples-inverted") || monochrome) {
            auto ours = pdfImageRawSamples(ctx, stream);
            ASSERT_TRUE(ours);
            auto theirs = readRaw(oracle("tiff", f.imageNum, "tif"));
            ASSERT_TRUE(theirs);
            ASSERT_EQ(theirs->width, ours->width);
            ASSERT_EQ(theirs->height, ours->height);
            ASSERT_EQ(theirs->channels, ours->components);
            auto compare = [&](bool inverted) {
                return worstDifference(
                    ours->width, ours->height, ours->components, [&](int x, int y, int c) {
                        int v = ours->samples[(size_t(y) * ours->width + x) * ours->components + c];
                        if (monochrome) v = v ? 255 : 0;
                        if (inverted) v = 255 - v;
                        return v - theirs->at(x, y, c);
                    });
            };
            // poppler inverts CMYK JPEG data that carries an Adobe marker without a transform;
            // we keep the samples as stored and leave inversion to the image's Decode array.
            if (f.has("samples-inverted"))
                EXPECT_LE(compare(true), tolerance(f)) << "inverted samples";
            else if (monochrome)
                EXPECT_TRUE(compare(false) == 0 || compare(true) == 0) << "bits";
            else
                EXPECT_LE(compare(false), tolerance(f)) << "raw samples";
            ++compared;
        }
        if (f.has("pixels") && !monochrome) {
            auto ours = decodePdfImageBase(ctx, stream);
            ASSERT_TRUE(ours);
            auto theirs = readRaw(oracle("png", f.imageNum, "png"));
            ASSERT_TRUE(theirs);
            ASSERT_EQ(theirs->width, ours->width);
            ASSERT_EQ(theirs->height, ours->height);
            int worst = worstDifference(ours->width, ours->height, 3, [&](int x, int y, int c) {
                int v = ours->bytes[(size_t(y) * ours->width + x) * 4 + c];
                return v - theirs->at(x, y, theirs->channels == 1 ? 0 : c);
            });
            EXPECT_LE(worst, tolerance(f)) << "pixels";
            ++compared;
        }
        if (f.has("mask")) {
            auto mask = pdfImageSoftMask(ctx, *stream->dictionary());
            ASSERT_TRUE(mask);
            auto theirs = readRaw(oracle("png", f.maskNum, "png"));
            ASSERT_TRUE(theirs);
            ASSERT_EQ(theirs->width, mask->width);
            ASSERT_EQ(theirs->height, mask->height);
            int worst = worstDifference(mask->width, mask->height, 1, [&](int x, int y, int) {
                return mask->values[size_t(y) * mask->width + x] - theirs->at(x, y, 0);
            });
            EXPECT_LE(worst, tolerance(f)) << "soft mask";
            ++compared;
        }
    }
    EXPECT_GT(compared, 60);
}

TEST_F(ImageOracle, CompositesMatchPdftoppm) {
    auto ctx = pdfImageContext(*document_);
    int compared = 0;
    for (const Fixture& f : fixtures()) {
        if (!f.has("page")) continue;
        SCOPED_TRACE(f.name);
        auto stream = cosCast<CosStream>(document_->getObject(f.object));
        auto ours = decodePdfImagePixels(ctx, stream);
        ASSERT_TRUE(ours);
        char name[32];
        std::snprintf(name, sizeof name, "page-%02d.ppm", f.page);
        auto page = readPpm(dir_ / name);
        ASSERT_TRUE(page);
        const int sx = page->width / ours->width, sy = page->height / ours->height;
        ASSERT_GE(sx, 2);
        // Premultiplied colour over white; stencils paint black, so only their alpha counts.
        const bool stencil = f.has("stencil");
        int worst = worstDifference(ours->width, ours->height, 3, [&](int x, int y, int c) {
            const uint8_t* p = &ours->bytes[(size_t(y) * ours->width + x) * 4];
            int v = stencil ? 255 - p[3] : p[c] + 255 - p[3];
            return v - page->at(x * sx + sx / 2, y * sy + sy / 2, c);
        });
        EXPECT_LE(worst, std::max(2, tolerance(f))) << "composite over white";
        ++compared;
    }
    EXPECT_GT(compared, 30);
}

// Every fixture the fast paths accept: the same pixels as the full decode down-sampled.
TEST_F(ImageOracle, FastPathsAgreeOnEveryFixtureTheyAccept) {
    auto ctx = pdfImageContext(*document_);
    int accepted = 0;
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        auto stream = cosCast<CosStream>(document_->getObject(f.object));
        auto full = decodePdfImagePixels(ctx, stream);
        if (!full) continue;
        for (auto [tw, th] : {std::pair{f.width / 2, f.height / 2}, {3, 2}, {1, 1}}) {
            auto fast = decodePdfImagePixelsScaled(ctx, stream, tw, th);
            if (!fast) continue;
            ++accepted;
            auto slow = downsamplePdfDecodedPixels(*full, tw, th);
            ASSERT_EQ(fast->bytes.size(), slow.bytes.size());
            int worst = 0;
            for (size_t k = 0; k < slow.bytes.size(); ++k)
                worst = std::max(worst, std::abs(int(fast->bytes[k]) - int(slow.bytes[k])));
            EXPECT_LE(worst, 1) << tw << "x" << th;
        }
    }
    EXPECT_GT(accepted, 150);
}

}  // namespace
}  // namespace chalkor
