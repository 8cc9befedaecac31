// JPEG 2000 decoding: hostile headers refused before the library allocates, JP2 box walking,
// and codestreams made by opj_compress (progression orders, tiles, precincts, tile parts,
// reduced resolutions, lossy and 16-bit data) decoded like opj_decompress decodes them.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "pdf_cos/filters/jpx.h"
#include "pdf_cos/tests/oracle_support.h"

namespace chalkor {
namespace {

namespace fs = std::filesystem;

// Writes the low 16 bits of v big-endian, high byte first: 0x1234 gives 0x12, 0x34. Higher bits
// are dropped by the uint8_t casts, so 0x12345 gives 0x23, 0x45.
void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
// Writes four bytes big-endian as two halves: 0x0001ABCD gives 00 01 AB CD.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xFFFF);
}

// Fields in aggregate order: width, height, tileWidth, tileHeight, components, subsampling. The
// defaults give one 64 x 64 tile holding one unsubsampled component.
struct Siz {
    uint32_t width = 64, height = 64, tileWidth = 64, tileHeight = 64;
    int components = 1;
    uint8_t subsampling = 1;
};

// SOC and a SIZ marker only: enough for the checks that come before the library.
std::vector<uint8_t> sizOnly(const Siz& s) {
    // SOC marker (FF4F) followed at once by the SIZ marker (FF51).
    std::vector<uint8_t> out = {0xFF, 0x4F, 0xFF, 0x51};
    // Lsiz counts itself (2), Rsiz (2), eight 32-bit fields (32) and Csiz (2), which makes 38,
    // plus 3 bytes per component. One component gives 41, the value the truncated-SIZ case claims
    // without supplying the bytes.
    put16(out, 38 + 3 * uint32_t(s.components));
    put16(out, 0);
    // Xsiz, Ysiz, XOsiz, YOsiz, XTsiz, YTsiz, XTOsiz, YTOsiz, with every origin offset zero.
    for (uint32_t v : {s.width, s.height, 0u, 0u, s.tileWidth, s.tileHeight, 0u, 0u}) put32(out, v);
    put16(out, uint32_t(s.components));
    // Per component: Ssiz 7 (8-bit unsigned), then the horizontal and vertical subsampling. No COD
    // or other markers follow, so only checks that read SOC and SIZ can pass.
    for (int c = 0; c < s.components; ++c) out.insert(out.end(), {7, s.subsampling, s.subsampling});
    return out;
}

// A JP2 box: a 4-byte length that includes the 8-byte header, the first four characters of type,
// then the payload. lengthZero writes 0, which marks a box running to the end of the data.
std::vector<uint8_t> box(const char* type, const std::vector<uint8_t>& payload,
                         bool lengthZero = false) {
    std::vector<uint8_t> out;
    put32(out, lengthZero ? 0 : uint32_t(8 + payload.size()));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Peak resident size of the process. On Linux ru_maxrss is in kilobytes. Because it is a
// high-water mark, a difference only shows growth past the earlier peak.
long maxRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Each case must be refused, must keep peak memory growth under 64 MiB, and must name its reason
// in the first problem. This shows the refusal happens before any large allocation.
TEST(JpxDecoder, HostileHeadersAreRefusedWithTheirReason) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        const char* reason;
    };
    // Tile counts are ceilings per side: 65535 / 16 rounds up to 4096, giving 4096 x 4096 =
    // 16777216 tiles. 4096 / 64 gives 64 x 64 = 4096 tiles, times 8 components = 32768. The
    // truncated SIZ claims 41 bytes but stops after Rsiz, and the last box claims 4 bytes, fewer
    // than its own 8-byte header.
    const Case cases[] = {
        {"too many components", sizOnly({64, 64, 64, 64, 300, 1}), "components exceed"},
        {"too many tiles", sizOnly({65535, 65535, 16, 16, 1, 1}), "tiles"},
        {"tiles times components", sizOnly({4096, 4096, 64, 64, 8, 1}), "tiles"},
        {"empty image", sizOnly({0, 64, 64, 64, 1, 1}), "empty"},
        {"zero tile size", sizOnly({64, 64, 0, 64, 1, 1}), "tile grid"},
        {"zero subsampling", sizOnly({64, 64, 64, 64, 1, 0}), "subsampling"},
        {"truncated SIZ", std::vector<uint8_t>{0xFF, 0x4F, 0xFF, 0x51, 0, 41, 0, 0}, "SOC and SIZ"},
        {"not JPEG 2000", std::vector<uint8_t>{'%', 'P', 'D', 'F'}, "no codestream"},
        {"JP2 without codestream", box("jP  ", {0x0D, 0x0A, 0x87, 0x0A}), "no codestream"},
        {"box shorter than its header", std::vector<uint8_t>{0, 0, 0, 4, 'j', 'P', ' ', ' '},
         "shorter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JpxDecoder decoder;
        const long before = maxRssKb();
        EXPECT_FALSE(decoder.decode(c.data));
        EXPECT_LT(maxRssKb() - before, 64 * 1024) << "peak memory grew";
        // ASSERT rather than EXPECT, so that problems()[0] is never read from an empty list.
        ASSERT_FALSE(decoder.problems().empty());
        EXPECT_NE(decoder.problems()[0].find(c.reason), std::string::npos) << decoder.problems()[0];
    }
}

// Test images written as PGM/PPM, compressed and decompressed by OpenJPEG's tools.
class JpxOracle : public ::testing::Test {
protected:
    // The scratch directory is named after the process id, so concurrent test processes sharing
    // the build directory do not overwrite each other's files.
    void SetUp() override {
        if (!testing::hasTool("opj_compress") || !testing::hasTool("opj_decompress"))
            GTEST_SKIP() << "opj_compress and opj_decompress (libopenjp2-tools) are needed";
        dir_ = fs::path(CHALKOR_BINARY_DIR) / ("jpx-test-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    // dir_ stays empty when SetUp skipped before setting it. The error_code overload keeps a
    // failed removal from throwing.
    void TearDown() override {
        std::error_code ignored;
        if (!dir_.empty()) fs::remove_all(dir_, ignored);
    }

    // A pattern with edges and gradients; maxval 255 or 65535.
    fs::path writePnm(const std::string& name, int w, int h, int channels, int maxval = 255) {
        // Binary PGM (P5) for one channel, PPM (P6) otherwise. Each value starts at (x*7 + y*3 +
        // c*50) % 256 and is inverted on alternate 8 x 8 squares. For x=10, y=0, c=0 it is 70, and
        // since (1 + 0) % 2 is 1 it becomes 185.
        const fs::path path = dir_ / name;
        std::ofstream out(path, std::ios::binary);
        out << (channels == 1 ? "P5" : "P6") << "\n" << w << " " << h << "\n" << maxval << "\n";
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < channels; ++c) {
                    uint32_t v = uint32_t((x * 7 + y * 3 + c * 50) % 256);
                    if ((x / 8 + y / 8) % 2) v = 255 - v;
                    // For 16-bit images, v*257 spreads 8 bits over 16 (255 becomes 65535), and
                    // (x*13 + c) % 251 adds variation to the low byte. Samples are written high
                    // byte first.
                    if (maxval > 255) {
                        v = v * 257 + uint32_t(x * 13 + c) % 251;
                        out.put(char(v >> 8));
                    }
                    out.put(char(v & 0xFF));
                }
        return path;
    }

    struct Pnm {
        int width = 0, height = 0, channels = 0, maxval = 0;
        // Keeping only the high byte lets 16-bit oracle output be compared with the decoder's
        // samples at 8 bits.
        std::vector<uint8_t> bytes;  // samples reduced to 8 bits (high byte)
    };
    // Returns nullopt when the magic is not P5 or P6, or when the pixel data is not exactly
    // width*height*channels samples of one or two bytes.
    static std::optional<Pnm> readPnm(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        // Header tokens, skipping comment lines (opj_decompress writes one).
        auto token = [&in]() {
            std::string t;
            while (in >> t && t[0] == '#') std::getline(in, t);
            return t;
        };
        Pnm p;
        const std::string magic = token();
        p.width = std::atoi(token().c_str());
        p.height = std::atoi(token().c_str());
        p.maxval = std::atoi(token().c_str());
        // Consumes the single whitespace byte that separates maxval from the binary samples.
        in.get();
        if (magic != "P5" && magic != "P6") return std::nullopt;
        p.channels = magic == "P5" ? 1 : 3;
        std::string data((std::istreambuf_iterator<char>(in)), {});
        // Computed in size_t, so large dimensions do not overflow int.
        const size_t n = size_t(p.width) * p.height * p.channels;
        const size_t step = p.maxval > 255 ? 2 : 1;
        if (data.size() != n * step) return std::nullopt;
        // PNM stores 16-bit samples big-endian, so data[i*step] is the most significant byte.
        for (size_t i = 0; i < n; ++i) p.bytes.push_back(uint8_t(data[i * step]));
        return p;
    }

    fs::path dir_;
};

// Each case compresses the pattern with the given opj_compress options, then decodes it both with
// opj_decompress and with JpxDecoder. Dimensions, component count and depth must match, and the
// largest absolute sample difference must stay within the tolerance: 0 for lossless, 1 for the
// irreversible 9/7 (-I) cases.
TEST_F(JpxOracle, GeneratedCodestreamsMatchOpjDecompress) {
    struct Case {
        const char* name;
        int width, height, channels, maxval;
        const char* options;
        int reduce;
        int tolerance;
    };
    const Case cases[] = {
        {"LRCP", 97, 61, 3, 255, "-p LRCP", 0, 0},
        {"RLCP", 97, 61, 3, 255, "-p RLCP", 0, 0},
        {"RPCL", 97, 61, 3, 255, "-p RPCL", 0, 0},
        {"PCRL", 97, 61, 3, 255, "-p PCRL", 0, 0},
        {"CPRL", 97, 61, 3, 255, "-p CPRL", 0, 0},
        {"tiles", 97, 61, 3, 255, "-t 32,24 -n 4", 0, 0},
        {"tiles RPCL tile parts", 97, 61, 3, 255, "-t 40,40 -p RPCL -TP R -n 4", 0, 0},
        {"precincts", 97, 61, 3, 255, "-c [32,32],[16,16] -b 16,16", 0, 0},
        {"layers", 97, 61, 3, 255, "-r 40,20,10,1", 0, 0},
        {"SOP EPH", 97, 61, 1, 255, "-SOP -EPH", 0, 0},
        {"code-block styles", 97, 61, 1, 255, "-M 63", 0, 0},
        {"lossy 9/7", 97, 61, 3, 255, "-I -r 12", 0, 1},
        {"grey 16-bit", 97, 61, 1, 65535, "", 0, 0},
        {"RGB 16-bit lossy", 97, 61, 3, 65535, "-I -r 8", 0, 1},
        {"reduced by 1", 97, 61, 3, 255, "", 1, 0},
        {"reduced by 2, tiles", 97, 61, 3, 255, "-t 32,32 -n 4", 2, 0},
        {"reduced by 3, lossy", 97, 61, 3, 255, "-I -r 10", 3, 1},
        {"reduced past the levels", 97, 61, 1, 255, "-n 3", 5, 0},
        {"1000 x 600 reduced by 2", 1000, 600, 1, 255, "-n 6", 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ext = c.channels == 1 ? ".pgm" : ".ppm";
        // Files are reused by name, so each case overwrites the previous case's input and outputs.
        auto source = writePnm(std::string("in") + ext, c.width, c.height, c.channels, c.maxval);
        const fs::path j2k = dir_ / "out.j2k";
        auto compressed = testing::run("opj_compress -i " + testing::quote(source.string()) +
                                       " -o " + testing::quote(j2k.string()) + " " + c.options);
        ASSERT_EQ(compressed.exitCode, 0) << compressed.output;
        const fs::path decoded = dir_ / (std::string("oracle") + ext);
        // opj_decompress stops at the levels that exist, as we do.
        int reduce = c.reduce;
        // -n 3 asks for three resolutions, which means two decomposition levels. A request to
        // reduce by 5 is therefore clamped to 2 for the oracle. Only the "reduced past the levels"
        // case contains "-n 3".
        if (std::string(c.options).find("-n 3") != std::string::npos) reduce = std::min(reduce, 2);
        auto decompressed =
            testing::run("opj_decompress -quiet -i " + testing::quote(j2k.string()) + " -o " +
                         testing::quote(decoded.string()) + " -r " + std::to_string(reduce));
        ASSERT_EQ(decompressed.exitCode, 0) << decompressed.output;
        auto theirs = readPnm(decoded);
        ASSERT_TRUE(theirs);

        auto data = testing::readFile(j2k);
        JpxDecoder decoder;
        JpxDecodeOptions options;
        // The decoder gets the unclamped request and must report the clamped count in
        // reducedLevels itself.
        options.reduceLevels = c.reduce;
        auto ours = decoder.decode(data.span(), options);
        ASSERT_TRUE(ours) << (decoder.problems().empty() ? "" : decoder.problems()[0]);
        EXPECT_EQ(ours->reducedLevels, reduce);
        ASSERT_EQ(ours->width, theirs->width);
        ASSERT_EQ(ours->height, theirs->height);
        ASSERT_EQ(ours->components, theirs->channels);
        EXPECT_EQ(ours->depth, c.maxval > 255 ? 16 : 8);
        int worst = 0;
        for (size_t i = 0; i < ours->samples.size(); ++i)
            worst = std::max(worst, std::abs(int(ours->samples[i]) - int(theirs->bytes[i])));
        EXPECT_LE(worst, c.tolerance);
        // Each level halves both sides: 1000 / 4 = 250 and 600 / 4 = 150.
        if (c.width == 1000) {
            EXPECT_EQ(ours->width, 250);
            EXPECT_EQ(ours->height, 150);
        }
    }
}

// Two cases opj_compress cannot write directly, made by editing what it writes: a JP2 file whose
// colour box says sYCC (the samples are then YCbCr, turned to RGB by both decoders), and
// subsampled components (stretched to the image's size, as opj_decompress -upsample does).
TEST_F(JpxOracle, SyccAndSubsampledComponentsMatchOpjDecompress) {
    struct Case {
        const char* name;
        const char* compress;
        const char* decompress;
        bool sycc;
        int tolerance;
    };
    // opj_decompress converts sYCC with truncating integer steps; we round.
    const Case cases[] = {
        {"sYCC", "-mct 0", "", true, 2},
        {"subsampled 2 x 2", "-s 2,2 -mct 0 -n 4", "-upsample", false, 0},
        {"subsampled 2 x 1", "-s 2,1 -mct 0 -n 4", "-upsample", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = writePnm("in.ppm", 97, 61, 3);
        const fs::path jp2 = dir_ / "out.jp2", decoded = dir_ / "oracle.ppm";
        auto compressed = testing::run("opj_compress -i " + testing::quote(source.string()) +
                                       " -o " + testing::quote(jp2.string()) + " " + c.compress);
        ASSERT_EQ(compressed.exitCode, 0) << compressed.output;
        auto bytes = testing::readFile(jp2);
        std::vector<uint8_t> data(bytes.begin(), bytes.end());
        if (c.sycc) {
            // colr: method 1 (enumerated), precedence, approximation, then the 4-byte space.
            const std::string colr = "colr";
            // The first "colr" bytes in the file are taken as the colour box type.
            auto at = std::search(data.begin(), data.end(), colr.begin(), colr.end());
            ASSERT_NE(at, data.end());
            // Skipping the 4-byte type and the method, precedence and approximation bytes reaches
            // the 4-byte enumerated space. Its last byte sits at enumcs + 3.
            const size_t enumcs = size_t(at - data.begin()) + 4 + 3;
            ASSERT_EQ(data[enumcs + 3], 16);  // sRGB as written
            data[enumcs + 3] = 18;            // sYCC
            // The patched file is written back only for opj_decompress. JpxDecoder reads the
            // patched bytes from memory.
            std::ofstream(jp2, std::ios::binary)
                .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        }
        auto decompressed =
            testing::run("opj_decompress -quiet " + std::string(c.decompress) + " -i " +
                         testing::quote(jp2.string()) + " -o " + testing::quote(decoded.string()));
        ASSERT_EQ(decompressed.exitCode, 0) << decompressed.output;
        auto theirs = readPnm(decoded);
        ASSERT_TRUE(theirs);
        JpxDecoder decoder;
        auto ours = decoder.decode(data);
        ASSERT_TRUE(ours) << (decoder.problems().empty() ? "" : decoder.problems()[0]);
        // sYCC is converted to RGB, so every case must report sRGB.
        EXPECT_EQ(ours->colorSpace, JpxColorSpace::srgb);
        ASSERT_EQ(ours->width, theirs->width);
        ASSERT_EQ(ours->height, theirs->height);
        ASSERT_EQ(ours->components, 3);
        int worst = 0;
        for (size_t i = 0; i < ours->samples.size(); ++i)
            worst = std::max(worst, std::abs(int(ours->samples[i]) - int(theirs->bytes[i])));
        EXPECT_LE(worst, c.tolerance);
    }
}

// A JP2 file whose jp2c box has length 0 runs to the end of the data.
TEST_F(JpxOracle, CodestreamBoxOfLengthZeroRunsToTheEnd) {
    // Wraps a bare codestream in a JP2 file whose jp2c box has length 0. Decoding it must yield
    // the same samples as the bare codestream, greyscale colour, and a header read of 40 x 30.
    auto source = writePnm("in.pgm", 40, 30, 1);
    const fs::path j2k = dir_ / "out.j2k";
    ASSERT_EQ(testing::run("opj_compress -n 3 -i " + testing::quote(source.string()) + " -o " +
                           testing::quote(j2k.string()))
                  .exitCode,
              0);
    auto codestream = testing::readFile(j2k);
    std::vector<uint8_t> ihdr;
    // ihdr stores the height before the width, so 30 then 40. The header checks below catch a
    // swapped read.
    put32(ihdr, 30);
    put32(ihdr, 40);
    put16(ihdr, 1);
    // BPC 7 (8-bit unsigned), compression type 7, then the unknown-colourspace and IPR flags.
    ihdr.insert(ihdr.end(), {7, 7, 0, 0});
    // Method 1, precedence 0, approximation 0, then the 4-byte enumerated space 0, 0, 0, 17.
    const std::vector<uint8_t> colr = {1, 0, 0, 0, 0, 0, 17};  // enumerated: greyscale
    std::vector<uint8_t> jp2h = box("ihdr", ihdr);
    auto c = box("colr", colr);
    jp2h.insert(jp2h.end(), c.begin(), c.end());
    std::vector<uint8_t> file = box("jP  ", {0x0D, 0x0A, 0x87, 0x0A});
    // jp2c comes last: a zero-length box takes every remaining byte, so nothing may follow it.
    for (const auto& part :
         {box("ftyp", {'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '}), box("jp2h", jp2h),
          box("jp2c", std::vector<uint8_t>(codestream.begin(), codestream.end()), true)})
        file.insert(file.end(), part.begin(), part.end());
    JpxDecoder decoder;
    auto fromFile = decoder.decode(file);
    ASSERT_TRUE(fromFile) << (decoder.problems().empty() ? "" : decoder.problems()[0]);
    auto bare = JpxDecoder().decode(codestream.span());
    ASSERT_TRUE(bare);
    EXPECT_EQ(fromFile->colorSpace, JpxColorSpace::gray);
    EXPECT_EQ(fromFile->samples, bare->samples);
    auto header = jpxReadHeader(file);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->width, 40);
    EXPECT_EQ(header->height, 30);
}

// A real codestream whose SIZ claims a huge single tile: the library reads the header, and the
// pixel cap refuses the decode before any plane is allocated.
TEST_F(JpxOracle, HugeDimensionsAreRefusedBeforeAllocating) {
    auto source = writePnm("in.pgm", 64, 64, 1);
    const fs::path j2k = dir_ / "out.j2k";
    ASSERT_EQ(testing::run("opj_compress -i " + testing::quote(source.string()) + " -o " +
                           testing::quote(j2k.string()))
                  .exitCode,
              0);
    auto bytes = testing::readFile(j2k);
    std::vector<uint8_t> data(bytes.begin(), bytes.end());
    // Xsiz, Ysiz, XTsiz, YTsiz of SIZ (offsets 8, 12, 24, 28 from SOC): 60000 x 60000.
    for (size_t at : {8u, 12u, 24u, 28u}) {
        std::vector<uint8_t> v;
        put32(v, 60000);
        std::copy(v.begin(), v.end(), data.begin() + long(at));
    }
    // With reduce 2 the output would still be 15000 x 15000, and the refusal must hold there too.
    for (int reduce : {0, 2}) {
        SCOPED_TRACE(reduce);
        JpxDecoder decoder;
        JpxDecodeOptions options;
        options.reduceLevels = reduce;
        const long before = maxRssKb();
        EXPECT_FALSE(decoder.decode(data, options));
        EXPECT_LT(maxRssKb() - before, 64 * 1024) << "peak memory grew";
        bool capped = false;
        // Any problem may carry the cap reason, not only the first.
        for (const auto& p : decoder.problems())
            capped = capped || p.find("cap") != std::string::npos;
        EXPECT_TRUE(capped) << (decoder.problems().empty() ? "" : decoder.problems()[0]);
    }
}

}  // namespace
}  // namespace chalkor
