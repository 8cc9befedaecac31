// CCITT fax decoding: hand-made streams for the rules, libtiff (tiffcp, fax2tiff) as the oracle
// for Group 3 one- and two-dimensional and Group 4 images, and the caps.

#include "pdf_cos/filters/ccitt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "pdf_cos/document.h"
#include "pdf_cos/errors.h"
#include "pdf_cos/filters/filters.h"
#include "pdf_cos/limits.h"
#include "pdf_cos/tests/oracle_support.h"

namespace chalkor {
namespace {

namespace fs = std::filesystem;

Bytes fromBits(const std::string& bits) {
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    size_t i = 0;
    for (char c : bits) {
        if (c == ' ') continue;
        if (c == '1') out[i / 8] |= uint8_t(0x80 >> (i % 8));
        ++i;
    }
    out.resize((i + 7) / 8);
    return Bytes::adopt(std::move(out));
}

std::vector<uint8_t> decodeBits(const std::string& bits, int64_t columns, int64_t k, int64_t rows,
                                bool blackIs1 = true, bool byteAlign = false) {
    return CcittDecoder(blackIs1, columns, fromBits(bits), k, rows, byteAlign).decode().toVector();
}

TEST(CcittBitReader, PeekSkipAndCountZeros) {
    CcittBitReader reader(fromBits("10110000 00000001 1"));
    EXPECT_EQ(reader.remaining(), 24u);
    EXPECT_EQ(reader.peek(4), 0b1011u);
    EXPECT_EQ(reader.peek(25), std::nullopt);
    EXPECT_EQ(reader.peekPadded(25), 0b1011000000000001100000000u);
    reader.skip(3);
    EXPECT_EQ(reader.countZeros(), 0u);
    reader.skip(1);
    EXPECT_EQ(reader.countZeros(), 11u);
    reader.alignToByte();
    EXPECT_EQ(reader.position(), 8u);
    EXPECT_EQ(reader.countZeros(), 7u);
    reader.skip(9);
    EXPECT_EQ(reader.countZeros(), 7u);  // zero padding up to the end
    reader.skip(100);
    EXPECT_EQ(reader.remaining(), 0u);
    EXPECT_EQ(reader.peek(1), std::nullopt);
}

// --- the rules on hand-made streams ---------------------------------------------------------

TEST(CcittRules, OneDimensionalRowAndColourConventions) {
    // white 3 (1000), black 4 (011), white 3 (1000) in 10 columns.
    const std::string row = "1000 011 1000";
    EXPECT_EQ(decodeBits(row, 10, 0, 1, true), (std::vector<uint8_t>{0x1E, 0x00}));
    // White is 1 when BlackIs1 is false; the unused bits of the last byte stay 0.
    EXPECT_EQ(decodeBits(row, 10, 0, 1, false), (std::vector<uint8_t>{0xE1, 0xC0}));
    // A row starting black: white run 0 (00110101), black 2 (11), white 8 (10011).
    EXPECT_EQ(decodeBits("00110101 11 10011", 10, 0, 0, true), (std::vector<uint8_t>{0xC0, 0x00}));
}

TEST(CcittRules, MakeUpCodesAddToTheTerminatingCode) {
    // 2000 columns: white 1792 + 64 + 1 (00000001000, 11011, 000111), black 2560 clipped to
    // the row (000000011111 then black 0: 0000110111).
    std::vector<uint8_t> out =
        decodeBits("00000001000 11011 000111 000000011111 0000110111", 2000, 0, 1, true);
    ASSERT_EQ(out.size(), 250u);
    for (size_t i = 0; i < 250; ++i) {
        const size_t first = i * 8;
        const uint8_t expected = first + 8 <= 1857 ? 0x00 : first >= 1857 ? 0xFF : 0x7F;
        ASSERT_EQ(out[i], expected) << i;
    }
}

TEST(CcittRules, GroupFourRowsAndWhitePadding) {
    // Each "1" is a vertical-0 code copying the reference row: three white rows, then fill.
    EXPECT_EQ(decodeBits("11100000", 8, -1, 0, false), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
    // Rows beyond the data are white: 0xFF bytes when BlackIs1 is false, 0x00 when true.
    EXPECT_EQ(decodeBits("11100000", 8, -1, 5, false),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(decodeBits("11100000", 12, -1, 4, true), std::vector<uint8_t>(8, 0x00));
    // Rows cut the data: only two rows.
    EXPECT_EQ(decodeBits("11100000", 8, -1, 2, true), (std::vector<uint8_t>{0x00, 0x00}));
    // End of block (two end-of-line codes) ends the image.
    EXPECT_EQ(decodeBits("1 000000000001 000000000001 1111", 8, -1, 0, true),
              (std::vector<uint8_t>{0x00}));
}

TEST(CcittRules, TwoDimensionalModes) {
    // Row 1 (horizontal): H 001, white 2 (0111), black 3 (10) -> ..###...; the rest white:
    // V0 against the white reference would put a1 at the end.
    // Row 2: VR1 (011) -> change at 3, V0 (1) -> change at 5, V0 to the end: ...##...
    // Row 3: pass (0001) skips to b2 = 5 staying white, then V0 to the end: all white.
    const std::string bits = "001 0111 10 1  011 1 1  0001 1";
    EXPECT_EQ(decodeBits(bits, 8, -1, 0, true), (std::vector<uint8_t>{0x38, 0x18, 0x00}));
    // K > 0: tag 1 marks a one-dimensional row, tag 0 a two-dimensional one.
    const std::string mixed = "1 1000 011 1000  0 1 1 1";  // 1-D row, then V0s copy it
    EXPECT_EQ(decodeBits(mixed, 10, 2, 0, true), (std::vector<uint8_t>{0x1E, 0x00, 0x1E, 0x00}));
}

TEST(CcittRules, EndOfLinesAndByteAlignment) {
    const std::string eol = "000000000001";
    // Group 3 with end-of-line codes and fill bits in front of them.
    EXPECT_EQ(decodeBits(eol + "1000 011 1000" + "0000" + eol + "1000 011 1000", 10, 0, 0),
              (std::vector<uint8_t>{0x1E, 0x00, 0x1E, 0x00}));
    // Byte-aligned rows without end-of-line codes.
    EXPECT_EQ(decodeBits("10000111 00000000 10000111 000", 10, 0, 0, true, true),
              (std::vector<uint8_t>{0x1E, 0x00, 0x1E, 0x00}));
    // End-of-line codes padded to end on a byte boundary (the row starts right after).
    EXPECT_EQ(decodeBits("0000" + eol + "10000111 000" + "00000" + eol + "1000 0111 000", 10, 0, 0,
                         true, true),
              (std::vector<uint8_t>{0x1E, 0x00, 0x1E, 0x00}));
    // Group 4 with byte-aligned rows.
    // Row 1: H W2 B3 V0; rows 2 and 3: V0 VL1 V0 (..##....) and three V0.
    EXPECT_EQ(decodeBits("00101111 01000000 10101000 11100000", 8, -1, 0, true, true),
              (std::vector<uint8_t>{0x38, 0x30, 0x30}));
}

TEST(CcittRules, BadCodesKeepTheRowsBeforeThem) {
    // Row 1 fine, row 2 starts with an extension code (0000001xxx, not supported).
    EXPECT_EQ(decodeBits("1 0000001111 1", 8, -1, 0, true), (std::vector<uint8_t>{0x00}));
    EXPECT_EQ(decodeBits("1 0000001111 1", 8, -1, 3, false),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
    // A vertical code that would put a1 left of the row start.
    EXPECT_EQ(decodeBits("0000010", 8, -1, 0, true), std::vector<uint8_t>{});
    // Empty data: nothing, or all white rows.
    EXPECT_EQ(decodeBits("", 16, 0, 0), std::vector<uint8_t>{});
    EXPECT_EQ(decodeBits("", 16, 0, 2, false), std::vector<uint8_t>(4, 0xFF));
}

TEST(CcittCaps, ColumnsAndPixelsAreCheckedBeforeAllocating) {
    for (int64_t columns : {int64_t(0), int64_t(-3), limits::kMaxCcittColumns + 1})
        EXPECT_THROW(CcittDecoder(false, columns, Bytes(), 0, 1), CosParseException) << columns;
    EXPECT_THROW(CcittDecoder(false, limits::kMaxCcittColumns, Bytes(), 0,
                              limits::kMaxCcittPixels / limits::kMaxCcittColumns + 1),
                 CosParseException);
    EXPECT_THROW(CcittDecoder(false, 1728, Bytes(), 0, INT64_MAX), CosParseException);
    // Through the filter: /Columns and /Rows from the parameters.
    auto d = CosDictionary::make();
    d->set("Filter", cosName("CCITTFaxDecode"));
    auto parms = CosDictionary::make();
    parms->set("Columns", cosInt(1 << 20));
    parms->set("Rows", cosInt(1 << 20));
    d->set("DecodeParms", parms);
    EXPECT_THROW(decodeStream(*d, Bytes::copyOf("\xFF"), nullptr), CosParseException);
}

TEST(CcittCaps, DecodedRowsWithoutRowsAreCapped) {
    // One bit per row (vertical 0): 200 bytes would be 1600 rows of 2^20 pixels.
    const int64_t columns = limits::kMaxCcittColumns;
    std::vector<uint8_t> ones(200, 0xFF);
    CcittDecoder decoder(true, columns, Bytes::adopt(std::move(ones)), -1, 0);
    EXPECT_THROW(decoder.decode(), CosParseException);
}

TEST(CcittCaps, NarrowImagesStopAtTheRowCap) {
    // One bit per row (vertical 0) of one pixel: 32 KiB would be 262144 rows, each costing
    // decoding time out of proportion to its one output byte.
    std::vector<uint8_t> ones(size_t(limits::kMaxCcittRows) * 2 / 8, 0xFF);
    try {
        CcittDecoder(true, 1, Bytes::adopt(std::move(ones)), -1, 0).decode();
        ADD_FAILURE() << "no row cap";
    } catch (const CosParseException& e) {
        EXPECT_EQ(e.message(), "CCITTFaxDecode: image exceeds 131072 decoded rows");
    }
    // Up to the cap it decodes.
    std::vector<uint8_t> fewer(size_t(limits::kMaxCcittRows) / 8, 0xFF);
    EXPECT_EQ(CcittDecoder(true, 1, Bytes::adopt(std::move(fewer)), -1, 0).decode().size(),
              size_t(limits::kMaxCcittRows));
}

TEST(CcittCaps, GarbageNeverOverrunsAndTruncationKeepsAPrefix) {
    std::mt19937 rng(5);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> data(rng() % 200);
        for (auto& b : data) b = uint8_t(rng());
        const int64_t columns = 1 + rng() % 300;
        const int64_t k = int64_t(rng() % 3) - 1;
        const int64_t rows = rng() % 2 ? 0 : rng() % 40;
        const bool align = rng() % 2;
        const size_t rowBytes = size_t((columns + 7) / 8);
        Bytes full =
            CcittDecoder(true, columns, Bytes::copyOf(std::span(data)), k, rows, align).decode();
        ASSERT_EQ(full.size() % rowBytes, 0u);
        if (rows > 0) {
            ASSERT_EQ(full.size(), size_t(rows) * rowBytes);
        }
        // Any shorter data decodes to complete rows that the full data also decodes.
        std::vector<uint8_t> cut(data.begin(), data.begin() + long(data.size() / 2));
        Bytes part =
            CcittDecoder(true, columns, Bytes::copyOf(std::span(cut)), k, 0, align).decode();
        const size_t rowsInBoth = std::min(part.size(), full.size()) / rowBytes;
        ASSERT_TRUE(part.size() <= full.size() || rows > 0);
        if (rowsInBoth > 1) {
            // The last row of the shorter data may end on zero padding, so skip it.
            const size_t compare = (rowsInBoth - 1) * rowBytes;
            ASSERT_TRUE(std::equal(part.begin(), part.begin() + compare, full.begin()));
        }
    }
}

// --- libtiff as the oracle ------------------------------------------------------------------

struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bits;  // packed rows, 1 = black
    size_t rowBytes() const { return size_t(width + 7) / 8; }
    void set(int x, int y) {
        bits[size_t(y) * rowBytes() + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
    }
};

Bitmap blank(int width, int height) {
    Bitmap b;
    b.width = width;
    b.height = height;
    b.bits.assign(b.rowBytes() * size_t(height), 0);
    return b;
}

// Independent rows of runs from 0 to past 2560 pixels: every terminating and make-up code.
Bitmap randomRuns(int width, int height, uint32_t seed) {
    std::mt19937 rng(seed);
    Bitmap b = blank(width, height);
    for (int y = 0; y < height; ++y) {
        int x = 0;
        bool black = rng() % 2;
        while (x < width) {
            int run;
            switch (rng() % 4) {
                case 0:
                    run = int(rng() % 64);
                    break;
                case 1:
                    run = int(rng() % 8);
                    break;
                case 2:
                    run = 64 + int(rng() % 1700);
                    break;
                default:
                    run = 1700 + int(rng() % 1000);
                    break;
            }
            if (black)
                for (int i = x; i < std::min(width, x + run); ++i) b.set(i, y);
            x += run;
            black = !black;
        }
    }
    return b;
}

// Rows whose edges drift a little from the row above: vertical and pass modes.
Bitmap driftingEdges(int width, int height, uint32_t seed) {
    std::mt19937 rng(seed);
    Bitmap b = blank(width, height);
    std::vector<int> edges;
    for (int x = int(rng() % 20); x < width; x += 1 + int(rng() % 60)) edges.push_back(x);
    for (int y = 0; y < height; ++y) {
        std::vector<int> next;
        for (int e : edges) {
            int moved = e + int(rng() % 7) - 3;
            if (rng() % 40 == 0) continue;  // an edge disappears
            if (moved >= 0 && moved < width && (next.empty() || moved > next.back()))
                next.push_back(moved);
            if (rng() % 40 == 0 && moved + 2 < width) next.push_back(moved + 2);  // a new pair
        }
        edges = next;
        for (size_t i = 0; i < edges.size(); i += 2) {
            int end = i + 1 < edges.size() ? edges[i + 1] : width;
            for (int x = edges[i]; x < end; ++x) b.set(x, y);
        }
    }
    return b;
}

// Odd width and extreme rows: all white, all black, single pixels at either end, 1-pixel runs.
Bitmap edgeRows(int width) {
    Bitmap b = blank(width, 12);
    for (int x = 0; x < width; ++x) {
        b.set(x, 1);
        if (x % 2) b.set(x, 2);
        if (x % 2 == 0) b.set(x, 3);
        if ((x / 3) % 2) b.set(x, 7);
        if ((x / 3) % 2 == 0) b.set(x, 8);
    }
    b.set(0, 4);
    b.set(width - 1, 5);
    b.set(0, 6);
    b.set(width - 1, 6);
    b.set(width / 2, 10);
    for (int x = 0; x < width; ++x) b.set(x, 11);
    return b;
}

struct Tiff {
    int width = 0;
    int height = 0;
    int compression = 1;
    int fillOrder = 1;
    std::vector<uint8_t> strip;
};

// Reads the one strip of a classic TIFF file.
std::optional<Tiff> readTiff(const fs::path& path) {
    Bytes file = testing::readFile(path);
    if (file.size() < 8) return std::nullopt;
    const bool little = file[0] == 'I';
    auto u16 = [&](size_t at) -> uint32_t {
        return little ? uint32_t(file.at(at) | file.at(at + 1) << 8)
                      : uint32_t(file.at(at) << 8 | file.at(at + 1));
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    Tiff tiff;
    size_t ifd = u32(4);
    const uint32_t entries = u16(ifd);
    int64_t offset = -1, count = -1;
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t at = ifd + 2 + i * 12;
        const uint32_t tag = u16(at), type = u16(at + 2), n = u32(at + 4);
        const uint32_t value = type == 3 ? u16(at + 8) : u32(at + 8);
        if ((tag == 273 || tag == 279) && n != 1) return std::nullopt;  // one strip only
        switch (tag) {
            case 256:
                tiff.width = int(value);
                break;
            case 257:
                tiff.height = int(value);
                break;
            case 259:
                tiff.compression = int(value);
                break;
            case 266:
                tiff.fillOrder = int(value);
                break;
            case 273:
                offset = value;
                break;
            case 279:
                count = value;
                break;
        }
    }
    if (offset < 0 || count < 0 || size_t(offset + count) > file.size()) return std::nullopt;
    tiff.strip.assign(file.begin() + offset, file.begin() + offset + count);
    return tiff;
}

void writePbm(const fs::path& path, const Bitmap& b) {
    std::string header = "P4\n" + std::to_string(b.width) + " " + std::to_string(b.height) + "\n";
    std::vector<uint8_t> data(header.begin(), header.end());
    data.insert(data.end(), b.bits.begin(), b.bits.end());
    testing::writeFile(path, Bytes::adopt(std::move(data)));
}

struct Variant {
    const char* name;
    const char* tiffcp;  // -c argument, or nullptr for the PIL-written CCITT RLE
    int64_t k;
    bool byteAlign;
    const char* fax2tiff;  // input options of fax2tiff, or nullptr
};

constexpr Variant kVariants[] = {
    {"group3-1d", "g3:1d", 0, false, "-3 -1"},
    {"group3-1d-aligned", "g3:1d:fill", 0, true, "-3 -1 -A"},
    {"group3-2d", "g3:2d", 4, false, "-3 -2"},
    {"group3-2d-aligned", "g3:2d:fill", 4, true, "-3 -2 -A"},
    {"group4", "g4", -1, false, "-4"},
    {"group3-1d-rle", nullptr, 0, true, nullptr},
};

class CcittOracle : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"tiffcp", "ppm2tiff"})
            if (!testing::hasTool(tool))
                GTEST_SKIP() << tool << " (libtiff-tools) not installed; CCITT oracle skipped";
        hasFax2tiff_ = testing::hasTool("fax2tiff");
        hasPil_ = testing::run("/usr/bin/python3 -c 'import PIL'").exitCode == 0;
    }

    // Compresses the bitmap with libtiff, decodes the strip with ours and compares with
    // libtiff's own decoding.
    void check(const Bitmap& image, const std::string& label) {
        const fs::path pbm = dir_ / "image.pbm", source = dir_ / "image.tif";
        writePbm(pbm, image);
        ASSERT_EQ(testing::run("ppm2tiff " + q(pbm) + " " + q(source)).exitCode, 0);
        for (const Variant& v : kVariants) {
            SCOPED_TRACE(label + " " + v.name);
            const fs::path encoded = dir_ / "encoded.tif", decoded = dir_ / "decoded.tif";
            if (v.tiffcp) {
                ASSERT_EQ(testing::run("tiffcp -c " + std::string(v.tiffcp) + " -r 1000000 " +
                                       q(source) + " " + q(encoded))
                              .exitCode,
                          0);
            } else {
                if (!hasPil_) continue;
                ASSERT_EQ(testing::run("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                       "Image.open(sys.argv[1]).save(sys.argv[2], "
                                       "compression='tiff_ccitt')\" " +
                                       q(source) + " " + q(encoded))
                              .exitCode,
                          0);
            }
            auto fax = readTiff(encoded);
            ASSERT_TRUE(fax);
            ASSERT_EQ(fax->fillOrder, 1);
            std::vector<uint8_t> expected;
            auto unpacked =
                testing::run("tiffcp -c none -r 1000000 " + q(encoded) + " " + q(decoded));
            if (unpacked.exitCode == 0) {
                auto plain = readTiff(decoded);
                ASSERT_TRUE(plain);
                expected = plain->strip;
                ASSERT_EQ(expected.size(), image.bits.size());
                if (v.tiffcp) {
                    ASSERT_EQ(expected, image.bits) << "libtiff round trip";
                }
            } else if (v.tiffcp) {
                // libtiff's decoder overflows its run buffer on some rows of 1-pixel runs
                // that its encoder writes; the image it encoded is then the reference.
                std::cout << label << " " << v.name
                          << ": libtiff cannot decode its own strip, comparing with the image\n";
                expected = image.bits;
            } else {
                std::cout << label << " " << v.name << ": libtiff cannot decode; skipped\n";
                continue;
            }
            Bytes data = Bytes::copyOf(std::span(fax->strip));

            auto ours = [&](bool blackIs1, int64_t rows) {
                return CcittDecoder(blackIs1, image.width, data, v.k, rows, v.byteAlign)
                    .decode()
                    .toVector();
            };
            EXPECT_EQ(ours(true, image.height), expected);
            EXPECT_EQ(ours(true, 0), expected) << "Rows 0 reads to the end of the data";

            // BlackIs1 false: inverted, with the unused bits of each row's last byte 0.
            std::vector<uint8_t> inverted = expected;
            const size_t rowBytes = image.rowBytes();
            const uint8_t lastMask =
                image.width % 8 ? uint8_t(0xFF << (8 - image.width % 8)) : uint8_t(0xFF);
            for (size_t i = 0; i < inverted.size(); ++i) {
                inverted[i] = uint8_t(~inverted[i]);
                if (i % rowBytes == rowBytes - 1) inverted[i] &= lastMask;
            }
            EXPECT_EQ(ours(false, image.height), inverted);

            // Rows beyond the data: white rows of 0xFF (BlackIs1 false) or 0x00.
            std::vector<uint8_t> padded = inverted;
            padded.resize(inverted.size() + 3 * rowBytes, 0xFF);
            EXPECT_EQ(ours(false, image.height + 3), padded);
            std::vector<uint8_t> paddedBlack = expected;
            paddedBlack.resize(expected.size() + 2 * rowBytes, 0x00);
            EXPECT_EQ(ours(true, image.height + 2), paddedBlack);

            // The same through the filter chain.
            auto parms = CosDictionary::make();
            parms->set("K", cosInt(v.k));
            parms->set("Columns", cosInt(image.width));
            parms->set("Rows", cosInt(image.height));
            parms->set("BlackIs1", cosBool(true));
            parms->set("EncodedByteAlign", cosBool(v.byteAlign));
            auto d = CosDictionary::make();
            d->set("Filter", cosName("CCF"));
            d->set("DecodeParms", parms);
            EXPECT_EQ(decodeStream(*d, data, nullptr).toVector(), expected);

            // fax2tiff reads the raw strip with libtiff's decoder.
            // (Narrow images confuse fax2tiff's search for the end of the data.)
            if (v.fax2tiff && hasFax2tiff_ && image.width >= 16 && unpacked.exitCode == 0) {
                const fs::path raw = dir_ / "strip.fax", viaFax = dir_ / "fax2tiff.tif",
                               viaFaxPlain = dir_ / "fax2tiff-plain.tif";
                testing::writeFile(raw, data);
                auto run = testing::run("fax2tiff -M -m -X " + std::to_string(image.width) + " " +
                                        v.fax2tiff + " -o " + q(viaFax) + " " + q(raw));
                ASSERT_EQ(run.exitCode, 0) << run.output;
                // fax2tiff writes Group 3 again, which libtiff may fail to read back (above).
                if (testing::run("tiffcp -c none -r 1000000 " + q(viaFax) + " " + q(viaFaxPlain))
                        .exitCode != 0) {
                    std::cout << label << " " << v.name << ": fax2tiff output unreadable\n";
                    continue;
                }
                auto faxPlain = readTiff(viaFaxPlain);
                ASSERT_TRUE(faxPlain);
                // fax2tiff counts the end-of-block of Group 4 as one more row.
                EXPECT_GE(faxPlain->height, image.height);
                EXPECT_LE(faxPlain->height, image.height + 1);
                ASSERT_GE(faxPlain->strip.size(), expected.size());
                faxPlain->strip.resize(expected.size());
                EXPECT_EQ(faxPlain->strip, expected) << "fax2tiff";
            }
        }
    }

    static std::string q(const fs::path& path) { return testing::quote(path.string()); }

    testing::TempDir dir_;
    bool hasFax2tiff_ = false;
    bool hasPil_ = false;
};

TEST_F(CcittOracle, RandomRunsWithEveryCode) {
    check(randomRuns(5000, 40, 1), "random runs");
}

TEST_F(CcittOracle, DriftingEdges) {
    check(driftingEdges(1728, 120, 2), "drifting edges");
    check(driftingEdges(203, 60, 3), "drifting edges, narrow");
}

TEST_F(CcittOracle, OddWidthsAndExtremeRows) {
    for (int width : {1, 7, 8, 9, 37, 64})
        check(edgeRows(width), "edge rows " + std::to_string(width));
}

// --- corpus ---------------------------------------------------------------------------------

TEST(CcittCorpus, ImageMagickFaxImageMatchesPdfimages) {
    const fs::path file = fs::path(CHALKOR_CORPUS_DIR) / "sample-files" /
                          "007-imagemagick-images__imagemagick-CCITTFaxDecode.pdf";
    if (!fs::exists(file)) GTEST_SKIP() << "corpus file not found; skipped: " << file;
    if (!testing::hasTool("qpdf") || !testing::hasTool("pdfimages"))
        GTEST_SKIP() << "qpdf or pdfimages not installed; skipped";
    testing::TempDir dir;
    // pdfimages -list: the object number of each image, in output order.
    auto list = testing::run("pdfimages -list " + testing::quote(file.string()));
    ASSERT_EQ(list.exitCode, 0);
    std::istringstream lines(list.output);
    std::string line;
    std::vector<std::pair<int, int>> images;  // (index, object number)
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string page, num, type, width, height, color, comp, bpc, enc, interp, object;
        if (!(fields >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >>
              interp >> object))
            continue;
        if (enc == "ccitt") images.push_back({std::stoi(num), std::stoi(object)});
    }
    ASSERT_FALSE(images.empty()) << list.output;
    ASSERT_EQ(testing::run("pdfimages " + testing::quote(file.string()) + " " +
                           testing::quote((dir / "img").string()))
                  .exitCode,
              0);
    for (auto [index, object] : images) {
        SCOPED_TRACE("object " + std::to_string(object));
        auto raw = testing::run("qpdf --show-object=" + std::to_string(object) +
                                " --raw-stream-data " + testing::quote(file.string()));
        auto shown = testing::run("qpdf --show-object=" + std::to_string(object) + " " +
                                  testing::quote(file.string()));
        ASSERT_EQ(raw.exitCode, 0);
        auto number = [&](const std::string& key, int64_t fallback) {
            auto at = shown.output.find("/" + key + " ");
            return at == std::string::npos ? fallback
                                           : std::stoll(shown.output.substr(at + key.size() + 2));
        };
        const bool blackIs1 = shown.output.find("/BlackIs1 true") != std::string::npos;
        const int64_t columns = number("Columns", 1728), k = number("K", 0),
                      rows = number("Rows", 0);
        Bytes ours = CcittDecoder(blackIs1, columns, Bytes::copyOf(raw.output), k, rows,
                                  shown.output.find("/EncodedByteAlign true") != std::string::npos)
                         .decode();
        // The same image through the document: /DecodeParms as the file gives it.
        auto document = CosDocument::open(testing::readFile(file));
        auto stream = cosCast<CosStream>(document->getObject(object));
        ASSERT_TRUE(stream);
        EXPECT_EQ(document->decodeStreamData(stream), ours);
        char name[32];
        std::snprintf(name, sizeof name, "img-%03d.pbm", index);
        Bytes pbm = testing::readFile(dir / name);
        // P4 header: three whitespace-separated fields, then the rows (1 = black).
        std::string text = pbm.toString();
        size_t at = 0;
        for (int field = 0; field < 3; ++field) {
            at = text.find_first_not_of(" \n\r\t", at);
            at = text.find_first_of(" \n\r\t", at);
        }
        std::vector<uint8_t> expected(pbm.begin() + at + 1, pbm.end());
        const size_t rowBytes = size_t((columns + 7) / 8);
        ASSERT_EQ(ours.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            // The image's 0 bits are black (DeviceGray) unless BlackIs1; PBM's 1 bits are.
            uint8_t black = blackIs1 ? ours[i] : uint8_t(~ours[i]);
            if (i % rowBytes == rowBytes - 1 && columns % 8)
                black &= uint8_t(0xFF << (8 - columns % 8));
            ASSERT_EQ(black, expected[i]) << "byte " << i;
        }
    }
}

}  // namespace
}  // namespace chalkor
