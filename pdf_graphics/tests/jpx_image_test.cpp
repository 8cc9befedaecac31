// JPXDecode images in the image layer: targets drop resolution levels, /Indexed images use raw
// indexes, JPEG 2000 soft masks, problems reach the document, and the fuzz seeds replay.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "pdf_cos/document.h"
#include "pdf_cos/filters/jpx.h"
#include "pdf_cos/tests/oracle_support.h"
#include "pdf_graphics/image/image_decoder.h"

namespace chalkor {
namespace {

namespace fs = std::filesystem;

// Wraps a codestream in a minimal image XObject with the JPXDecode filter and the given Width and
// Height. ColorSpace is set only when one is passed, so the other tests get whatever the image
// layer takes from the data.
CosStreamPtr jpxImage(const Bytes& data, int width, int height, CosPtr colorSpace = nullptr) {
    auto dict = CosDictionary::make();
    dict->set("Subtype", cosName("Image"));
    dict->set("Width", cosInt(width));
    dict->set("Height", cosInt(height));
    dict->set("Filter", cosName("JPXDecode"));
    if (colorSpace) dict->set("ColorSpace", colorSpace);
    return CosStream::make(dict, data);
}

class JpxImageLayer : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns before dir_ is set, which leaves dir_ empty so that TearDown removes
        // nothing.
        if (!testing::hasTool("opj_compress") || !testing::hasTool("opj_decompress"))
            GTEST_SKIP() << "opj_compress and opj_decompress (libopenjp2-tools) are needed";
        // The process id keeps test processes running side by side out of each other's files.
        dir_ = fs::path(CHALKOR_BINARY_DIR) / ("jpx-image-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    // TearDown runs even after a skip in SetUp, hence the empty check; errors from removal are
    // swallowed so cleanup never fails a test.
    void TearDown() override {
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }

    // A grey picture compressed losslessly; value(x, y) gives the samples.
    template <class F>
    Bytes greyCodestream(int w, int h, F&& value, const std::string& options = "") {
        // Both file names are fixed, so each call overwrites the previous picture and codestream;
        // the bytes are read back before the next call could replace them.
        const fs::path pgm = dir_ / "in.pgm", j2k = dir_ / "out.j2k";
        {
            std::ofstream out(pgm, std::ios::binary);
            // Binary PGM: header P5, then width, height and maxval 255, then one byte per sample
            // row by row. The char cast means values above 255 would wrap.
            out << "P5\n" << w << " " << h << "\n255\n";
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) out.put(char(value(x, y)));
        }
        // Options are appended verbatim to opj_compress; callers pass "-n 3", for instance, to ask
        // for three resolution levels.
        auto r = testing::run("opj_compress -i " + testing::quote(pgm.string()) + " -o " +
                              testing::quote(j2k.string()) + " " + options);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value; a failed run still goes on to read whatever out.j2k holds.
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return testing::readFile(j2k);
    }

    fs::path dir_;
};

// A target a quarter of the size decodes two levels fewer: exactly OpenJPEG's reduced image.
TEST_F(JpxImageLayer, TargetsDropResolutionLevels) {
    // The pattern (3x + 5y) mod 256 changes from pixel to pixel, so a wrong reduction or misplaced
    // sample shows up in the comparison.
    auto data = greyCodestream(200, 120, [](int x, int y) { return (x * 3 + y * 5) % 256; });
    auto ctx = pdfInMemoryImageContext();
    auto stream = jpxImage(data, 200, 120);
    // Each dropped level halves the size, so two levels turn 200 x 120 into 50 x 30, which is the
    // reference for the 50 x 30 target.
    auto reduced = JpxDecoder().decode(data.span(), {.reduceLevels = 2});
    ASSERT_TRUE(reduced);
    ASSERT_EQ(reduced->width, 50);
    struct Case {
        int targetWidth, targetHeight, width, height;
    };
    // The expected sizes pin the rule: a target no larger than the image is met exactly (50 x 30,
    // 60 x 40, even 1 x 1), while a larger target (400 x 400) yields the native 200 x 120 with no
    // upscaling.
    for (const Case& c :
         {Case{50, 30, 50, 30}, Case{60, 40, 60, 40}, Case{1, 1, 1, 1}, Case{400, 400, 200, 120}}) {
        SCOPED_TRACE(std::to_string(c.targetWidth) + " x " + std::to_string(c.targetHeight));
        auto pixels = decodePdfImage(ctx, stream, c.targetWidth, c.targetHeight);
        ASSERT_TRUE(pixels);
        EXPECT_EQ(pixels->width, c.width);
        EXPECT_EQ(pixels->height, c.height);
        // Only the exact-quarter case is compared sample by sample. Output pixels are 4 bytes
        // each, and byte 0 of pixel i must equal grey sample i of OpenJPEG's reduced decode.
        if (c.targetWidth == 50) {
            for (size_t i = 0; i < reduced->samples.size(); ++i)
                ASSERT_EQ(pixels->bytes[i * 4], reduced->samples[i]) << i;
        }
    }
}

// /Indexed: the component is the palette index itself, whatever its depth.
TEST_F(JpxImageLayer, IndexedImagesLookUpTheirRawIndexes) {
    // The samples are 0, 1, 2, repeating across each row, so every row walks through all three
    // palette entries.
    auto data = greyCodestream(
        16, 8, [](int x, int) { return x % 3; }, "-n 3");
    auto palette = CosString::make(std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 9), true);
    // The high value 2 allows indexes 0 to 2, which matches the samples written above.
    auto cs = CosArray::make({cosName("Indexed"), cosName("DeviceRGB"), cosInt(2), palette});
    auto ctx = pdfInMemoryImageContext();
    auto pixels = decodePdfImagePixels(ctx, jpxImage(data, 16, 8, cs));
    ASSERT_TRUE(pixels);
    for (int x = 0; x < 16; ++x) {
        const uint8_t* p = &pixels->bytes[size_t(x) * 4];
        // Index x % 3 must put 255 in channel x % 3. The sum check then forces the other two
        // channels to 0, so no index was scaled or converted as grey.
        EXPECT_EQ(p[x % 3], 255) << x;
        EXPECT_EQ(p[0] + p[1] + p[2], 255) << x;
    }
}

// A JPEG 2000 soft mask gives its grey samples as alpha.
TEST_F(JpxImageLayer, SoftMasksMayBeJpeg2000) {
    // x * 12 runs from 0 to 228, which stays within 8 bits, so every mask value is exact.
    auto maskData = greyCodestream(
        20, 10, [](int x, int) { return x * 12; }, "-n 3");
    auto mask = jpxImage(maskData, 20, 10);
    mask->dictionary()->set("ColorSpace", cosName("DeviceGray"));
    // The base image is uncompressed: 20 x 10 pixels of 3 bytes each, all 0x80. Only its alpha is
    // checked.
    auto image =
        CosStream::make(CosDictionary::make(), Bytes::copyOf(std::string(20 * 10 * 3, '\x80')));
    auto dict = image->dictionary();
    dict->set("Width", cosInt(20));
    dict->set("Height", cosInt(10));
    dict->set("ColorSpace", cosName("DeviceRGB"));
    dict->set("BitsPerComponent", cosInt(8));
    dict->set("SMask", mask);
    auto ctx = pdfInMemoryImageContext();
    // The soft mask's values are read one per pixel, row-major, so the first 20 entries are row 0
    // of the JPEG 2000 mask.
    auto soft = pdfImageSoftMask(ctx, *dict);
    ASSERT_TRUE(soft);
    ASSERT_EQ(soft->width, 20);
    for (int x = 0; x < 20; ++x) EXPECT_EQ(soft->values[size_t(x)], x * 12);
    auto pixels = decodePdfImagePixels(ctx, image);
    ASSERT_TRUE(pixels);
    // Pixel 5 of row 0 has its alpha at byte 5 * 4 + 3, and the mask gives it 5 * 12 = 60.
    EXPECT_EQ(pixels->bytes[5 * 4 + 3], 60);
}

// A JPX image whose header exceeds the caps is undecodable, and the document says why.
TEST(JpxProblems, ReachTheDocumentsDiagnostics) {
    // SOC and SIZ of 300 components: over the component cap.
    std::string jpx = "\xFF\x4F\xFF\x51";
    // Lsiz counts 38 fixed bytes of the SIZ segment plus 3 bytes per component: 38 + 900 = 938.
    const uint32_t lsiz = 38 + 3 * 300;
    jpx += char(lsiz >> 8);
    jpx += char(lsiz & 0xFF);
    // Rsiz, two zero bytes.
    jpx += std::string(2, '\0');
    // In order: image size 64 x 64, image offset 0, 0, tile size 64 x 64 and tile offset 0, 0,
    // each written as 4 big-endian bytes.
    for (uint32_t v : {64u, 64u, 0u, 0u, 64u, 64u, 0u, 0u})
        for (int s = 24; s >= 0; s -= 8) jpx += char((v >> s) & 0xFF);
    // Csiz = 300, big-endian; this is the count that must exceed the decoder's component cap.
    jpx += char(300 >> 8);
    jpx += char(300 & 0xFF);
    // For each component: Ssiz 7 (unsigned, 8 bits, stored as depth minus one), then horizontal
    // and vertical subsampling of 1.
    for (int c = 0; c < 300; ++c) jpx += std::string("\x07\x01\x01", 3);
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    // Objects are numbered from 1 in call order, and each one's byte offset is recorded for the
    // xref table; the image therefore becomes object 4.
    auto object = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 64 64] /Resources << /XObject << /Im0 4 0 R "
        ">> >> "
        "/Contents 5 0 R >>");
    object("<< /Type /XObject /Subtype /Image /Width 64 /Height 64 /Filter /JPXDecode /Length " +
           std::to_string(jpx.size()) + " >>\nstream\n" + jpx + "\nendstream");
    object("<< /Length 24 >>\nstream\nq 64 0 0 64 0 0 cm /Im0 Do Q\nendstream");
    const size_t xref = pdf.size();
    // Six entries: free entry 0 plus the five objects.
    pdf += "xref\n0 6\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        char line[24];
        // Each entry is a 10-digit zero-padded offset, then generation 00000 and "n". That is 20
        // characters, which fits in 24 with the terminator.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    auto doc = CosDocument::open(Bytes::copyOf(std::string_view(pdf)));
    auto ctx = pdfImageContext(*doc);
    auto image = cosCast<CosStream>(doc->getObject(4));
    ASSERT_TRUE(image);
    // The oversized SIZ header makes decoding fail, so no pixels come back.
    EXPECT_FALSE(decodePdfImagePixels(ctx, image));
    bool reported = false;
    // The problem must name object 4 and carry both phrases, showing that the decoder's reason
    // reached the document's statistics.
    for (const auto& p : doc->stats().problems)
        reported = reported || (p.number == 4 && p.message.find("JPEG 2000") != std::string::npos &&
                                p.message.find("components exceed") != std::string::npos);
    EXPECT_TRUE(reported);
}

// Every seed of fuzz_jpx (found crashes among them) through the decoder and the image layer,
// as the fuzz target runs them.
TEST(JpxFuzzSeeds, ReplayWithoutFailures) {
    const fs::path seeds = fs::path(CHALKOR_SOURCE_DIR) / "fuzz/seeds/fuzz_jpx";
    int replayed = 0;
    for (const auto& entry : fs::directory_iterator(seeds)) {
        SCOPED_TRACE(entry.path().filename().string());
        auto bytes = testing::readFile(entry.path());
        ASSERT_GT(bytes.size(), 1u);
        // The first byte of each seed selects options, and the rest is the codestream.
        const uint8_t mode = bytes[0];
        auto data = Bytes::copyOf(bytes.span().subspan(1));
        JpxDecodeOptions options;
        // Bits 0 and 1 give 0 to 3 dropped levels, bit 2 asks for raw indexes, and bit 4 (below)
        // adds SMaskInData.
        options.reduceLevels = mode & 3;
        options.rawIndexes = (mode & 4) != 0;
        auto image = JpxDecoder().decode(data.span(), options);
        if (image) {
            // Samples are interleaved, one per component per pixel, with no padding.
            EXPECT_EQ(image->samples.size(),
                      size_t(image->width) * image->height * image->components);
            // The stream declares the decoded size, and the image-layer calls below check only
            // that decoding runs to the end without crashing.
            auto stream = jpxImage(data, image->width, image->height);
            if (mode & 16) stream->dictionary()->set("SMaskInData", cosInt(1));
            auto ctx = pdfInMemoryImageContext();
            (void)decodePdfImagePixels(ctx, stream);
            (void)decodePdfImage(ctx, stream, image->width / 3 + 1, image->height / 3 + 1);
        }
        ++replayed;
    }
    // At least 9 seed files must exist, so an emptied or misplaced seed directory fails instead of
    // passing vacuously.
    EXPECT_GE(replayed, 9);
}

}  // namespace
}  // namespace chalkor
