// JBIG2 pieces that the corpus test does not isolate: the MQ decoder against the coder's
// published test sequence, Huffman code assignment, page composition and the refusals (with
// their reasons) of hostile or unsupported streams.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pdf_cos/filters/jbig2.h"
#include "pdf_cos/filters/jbig2_huffman.h"
#include "pdf_cos/filters/mq_decoder.h"

namespace chalkor {
namespace {

using Data = std::vector<uint8_t>;

void put32(Data& d, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) d.push_back(uint8_t(v >> s));
}

// One segment header (short forms) followed by its data.
Data segment(uint32_t number, uint8_t type, const Data& data, Data referred = {},
             std::optional<uint32_t> length = std::nullopt) {
    Data s;
    put32(s, number);
    s.push_back(type);
    s.push_back(uint8_t(referred.size() << 5));
    s.insert(s.end(), referred.begin(), referred.end());
    s.push_back(1);  // page
    put32(s, length.value_or(uint32_t(data.size())));
    s.insert(s.end(), data.begin(), data.end());
    return s;
}

Data pageInfo(uint32_t width, uint32_t height, uint8_t flags = 0) {
    Data d;
    put32(d, width);
    put32(d, height);
    put32(d, 0);
    put32(d, 0);
    d.push_back(flags);
    d.push_back(0);
    d.push_back(0);
    return d;
}

// An immediate generic region, MMR coded: 8 x 2 pixels, all black.
Data blackRegion(uint8_t op) {
    Data d;
    put32(d, 8);
    put32(d, 2);
    put32(d, 0);
    put32(d, 0);
    d.push_back(op);
    d.push_back(1);  // MMR
    // Horizontal mode (white 0, black 8), then vertical 0 twice on the second row.
    d.insert(d.end(), {0x26, 0xA2, 0xE0});
    return d;
}

Data concat(std::initializer_list<Data> parts) {
    Data out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Jbig2DecodeResult decode(const Data& page, int64_t height = 2, int64_t width = 8) {
    return Jbig2Decoder::decode(page, std::nullopt, height, width);
}

TEST(MqDecoder, DecodesThePublishedTestSequence) {
    const Data encoded = {0x84, 0xC7, 0x3B, 0xFC, 0xE1, 0xA1, 0x43, 0x04, 0x02, 0x20,
                          0x00, 0x00, 0x41, 0x0D, 0xBB, 0x86, 0xF4, 0x31, 0x7F, 0xFF,
                          0x88, 0xFF, 0x37, 0x47, 0x1A, 0xDB, 0x6A, 0xDF, 0xFF, 0xAC};
    const Data expected = {0x00, 0x02, 0x00, 0x51, 0x00, 0x00, 0x00, 0xC0, 0x03, 0x52, 0x87,
                           0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x82, 0xC0, 0x20, 0x00, 0xFC, 0xD7,
                           0x9E, 0xF6, 0xBF, 0x7F, 0xED, 0x90, 0x4F, 0x46, 0xA3, 0xBF};
    MqDecoder mq(encoded.data(), encoded.size());
    MqContext cx;
    Data decoded;
    for (size_t i = 0; i < expected.size(); ++i) {
        uint8_t byte = 0;
        for (int b = 0; b < 8; ++b) byte = uint8_t(byte << 1 | mq.decode(cx));
        decoded.push_back(byte);
    }
    EXPECT_EQ(decoded, expected);
}

TEST(Jbig2Huffman, StandardTablesAssignCodesFromPrefixLengths) {
    struct Case {
        int table;
        const char* bits;
        std::optional<int64_t> value;  // none: out of band
    };
    const Case cases[] = {
        {1, "00101", 5},
        {1, "1000000001", 17},
        {2, "0", 0},
        {2, "1110111", 10},
        {2, "111111", std::nullopt},
        {3,
         "11111110"
         "00000000",
         -256},
        {3, "111110", std::nullopt},
        {4, "0", 1},
        {6,
         "00"
         "0000011",
         3},
        {8, "01", std::nullopt},
        {10, "10", std::nullopt},
        {11, "0", 1},
        {14, "0", 0},
        {14, "111", 2},
        {15, "101", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.table) + " " + c.bits);
        Data bytes((std::strlen(c.bits) + 7) / 8 + 8, 0);
        for (size_t i = 0; c.bits[i]; ++i)
            if (c.bits[i] == '1') bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
        jbig2::Jbig2BitReader reader(bytes);
        EXPECT_EQ(jbig2::standardHuffmanTable(c.table).decode(reader), c.value);
    }
}

TEST(Jbig2Decoder, RegionsComposeWithThePageByTheirOperator) {
    struct Case {
        uint8_t pageFlags;  // bit 2: default pixel black
        uint8_t op;
        uint8_t expectedRow;  // packed, 0 = black
    };
    const Case cases[] = {{0, 0, 0x00}, {4, 0, 0x00}, {0, 1, 0xFF}, {4, 1, 0x00}, {4, 2, 0xFF},
                          {0, 2, 0x00}, {0, 3, 0xFF}, {4, 3, 0x00}, {4, 4, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.op));
        auto r = decode(concat(
            {segment(0, 48, pageInfo(8, 2, c.pageFlags)), segment(1, 39, blackRegion(c.op))}));
        ASSERT_TRUE(r.rows) << r.problem;
        EXPECT_EQ(r.rows->size(), 2u);
        EXPECT_EQ((*r.rows)[0], c.expectedRow);
        EXPECT_EQ((*r.rows)[1], c.expectedRow);
    }
}

TEST(Jbig2Decoder, ASecondRegionComposesOnAPageThatOneRegionCovered) {
    // The first region covers the page whole (kept as its MMR rows); the second is drawn on it.
    auto r = decode(concat({segment(0, 48, pageInfo(8, 2)), segment(1, 39, blackRegion(0)),
                            segment(2, 39, blackRegion(2))}));
    ASSERT_TRUE(r.rows) << r.problem;
    EXPECT_EQ((*r.rows)[0], 0xFF);
    EXPECT_EQ((*r.rows)[1], 0xFF);
    // An image wider than the page: white beyond it.
    auto wider =
        decode(concat({segment(0, 48, pageInfo(8, 2)), segment(1, 39, blackRegion(0))}), 2, 12);
    ASSERT_TRUE(wider.rows) << wider.problem;
    EXPECT_EQ(std::vector<uint8_t>(wider.rows->data(), wider.rows->data() + wider.rows->size()),
              (std::vector<uint8_t>{0x00, 0xFF, 0x00, 0xFF}));
}

TEST(Jbig2Decoder, UnknownPageHeightTakesTheImageHeight) {
    auto r = decode(
        concat({segment(0, 48, pageInfo(8, 0xFFFFFFFF)), segment(1, 39, blackRegion(0))}), 4);
    ASSERT_TRUE(r.rows) << r.problem;
    EXPECT_EQ(std::vector<uint8_t>(r.rows->data(), r.rows->data() + r.rows->size()),
              (std::vector<uint8_t>{0x00, 0x00, 0xFF, 0xFF}));
}

TEST(Jbig2Decoder, RefusesWithAReason) {
    Data hugeSymbols;
    hugeSymbols.insert(hugeSymbols.end(), {0x00, 0x01});  // Huffman, no refinement
    put32(hugeSymbols, 0);
    put32(hugeSymbols, 0xFFFFFFFF);
    Data manyInstances;
    for (uint32_t v : {8u, 2u, 0u, 0u}) put32(manyInstances, v);
    manyInstances.insert(manyInstances.end(), {0x00, 0x00, 0x10});  // arithmetic, top left
    put32(manyInstances, 0xFFFFFFFF);
    const Data page = segment(0, 48, pageInfo(8, 2));
    struct Case {
        const char* name;
        Data stream;
        const char* reason;
    };
    const Case cases[] = {
        {"page of 65536 x 65536", segment(0, 48, pageInfo(65536, 65536)), "pixel cap"},
        {"profile segment", concat({page, segment(1, 52, {})}), "profile"},
        {"unknown segment type", concat({page, segment(1, 60, {})}), "segment type 60"},
        {"segment past the data", concat({page, segment(1, 39, {1, 2, 3}, {}, 100)}), "runs past"},
        {"region before the page", segment(1, 39, blackRegion(0)), "before the page"},
        {"no page at all", segment(1, 62, {}), "no page"},
        {"unknown length of a text region", concat({page, segment(1, 6, {}, {}, 0xFFFFFFFF)}),
         "unknown length"},
        {"symbol count beyond the cap", concat({page, segment(1, 0, hugeSymbols)}),
         "too many symbols"},
        {"missing referred-to segment", concat({page, segment(2, 6, manyInstances, {1})}),
         "missing"},
        {"coloured region",
         concat({page, segment(1, 39,
                               [] {
                                   Data d = blackRegion(0);
                                   d[16] |= 8;
                                   return d;
                               }())}),
         "coloured"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = decode(c.stream);
        EXPECT_FALSE(r.rows);
        EXPECT_NE(r.problem.find(c.reason), std::string::npos) << r.problem;
    }
}

TEST(Jbig2Decoder, ClaimedCountsWithoutDataStopWhereTheDataEnds) {
    // A Huffman symbol dictionary of one 2 x 2 symbol, then an arithmetic text region claiming
    // 2^32 - 1 instances of it with no data: the decoder reads past the end as a marker and
    // never runs out, so it is stopped by the decisions it takes past the end.
    Data dict = {0x00, 0x01};
    put32(dict, 1);
    put32(dict, 1);
    // Height 2, width 2, end of class, uncompressed (size 0); rows 11, 01; export runs 0, 1.
    dict.insert(dict.end(), {0xB7, 0xE0, 0xC0, 0x40, 0x00, 0x40});
    Data text;
    for (uint32_t v : {8u, 2u, 0u, 0u}) put32(text, v);
    text.push_back(0);
    text.insert(text.end(), {0x00, 0x04});
    put32(text, 0xFFFFFFFF);
    const auto start = std::chrono::steady_clock::now();
    auto r = decode(
        concat({segment(0, 48, pageInfo(8, 2)), segment(1, 0, dict), segment(2, 6, text, {1})}));
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(r.rows);
    EXPECT_NE(r.problem.find("coded data ends long before"), std::string::npos) << r.problem;
    EXPECT_LT(seconds, 30.0);
}

TEST(Jbig2Decoder, HuffmanSymbolDictionaryFeedsATextRegion) {
    Data dict = {0x00, 0x01};
    put32(dict, 1);
    put32(dict, 1);
    dict.insert(dict.end(), {0xB7, 0xE0, 0xC0, 0x40, 0x00, 0x40});
    // Huffman text region, default tables, one strip, top-left corner, one instance.
    Data text;
    for (uint32_t v : {8u, 2u, 0u, 0u}) put32(text, v);
    text.push_back(0);
    text.insert(text.end(), {0x00, 0x11, 0x00, 0x00});
    put32(text, 1);
    // Symbol ID code table: run code 1 has length 1, the rest 0; one code of length 1.
    Data table(18, 0);
    table[0] = 0x01;  // lengths of run codes 0 and 1
    // 140 bits of run code lengths end in the middle of byte 17; the run code '0' follows.
    text.insert(text.end(), table.begin(), table.end());
    // DT 1 ('0'), DT 1 ('0'), DFS 0 ('00' + 7 bits), ID '0', IDS out of band ('01').
    text.insert(text.end(), {0x00, 0x04});
    auto r = decode(
        concat({segment(0, 48, pageInfo(8, 2)), segment(1, 0, dict), segment(2, 6, text, {1})}));
    ASSERT_TRUE(r.rows) << r.problem;
    EXPECT_EQ((*r.rows)[0], 0x3F);
    EXPECT_EQ((*r.rows)[1], 0xBF);
}

// The fuzz seeds (corpus streams, fuzz/seeds/make_jbig2_seeds.py) decode as the fuzz target
// feeds them; inputs that crashed it (crash-*) join them there and must be refused cleanly.
// A fuzz input (image width and height, globals length, globals, page segments) decoded.
Jbig2DecodeResult decodeFuzzInput(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const Data seed{std::istreambuf_iterator<char>(in), {}};
    if (seed.size() < 6) return {};
    const int64_t width = 1 + (seed[0] | seed[1] << 8) % 2048;
    const int64_t height = 1 + (seed[2] | seed[3] << 8) % 2048;
    const size_t globalsSize = std::min<size_t>(seed[4] | seed[5] << 8, seed.size() - 6);
    const std::span<const uint8_t> globals(seed.data() + 6, globalsSize);
    const std::span<const uint8_t> page(seed.data() + 6 + globalsSize,
                                        seed.size() - 6 - globalsSize);
    return Jbig2Decoder::decode(page, globalsSize ? std::optional(globals) : std::nullopt, height,
                                width);
}

TEST(Jbig2Decoder, SymbolsCodedPastTheirDataStopWhereTheDataEnds) {
    // Found by fuzzing: symbol dictionaries whose generic-region symbols go on long after the
    // arithmetic data ends once ran into the work cap after seconds and hundreds of MB.
    const std::filesystem::path dir =
        std::filesystem::path(CHALKOR_SOURCE_DIR) / "fuzz/regressions/fuzz_jbig2";
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.path().filename().string().starts_with("timeout-symbol-dict")) continue;
        SCOPED_TRACE(entry.path().filename().string());
        auto r = decodeFuzzInput(entry.path());
        EXPECT_FALSE(r.rows);
        EXPECT_NE(r.problem.find("coded data ends long before"), std::string::npos) << r.problem;
        ++seen;
    }
    EXPECT_EQ(seen, 2);
}

TEST(Jbig2Decoder, FuzzSeedsDecode) {
    const std::filesystem::path dir =
        std::filesystem::path(CHALKOR_SOURCE_DIR) / "fuzz/seeds/fuzz_jbig2";
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().filename().string());
        auto r = decodeFuzzInput(entry.path());
        // Inputs that once crashed are refused with a reason; the corpus streams decode.
        if (entry.path().filename().string().starts_with("crash-"))
            EXPECT_FALSE(r.problem.empty());
        else
            EXPECT_TRUE(r.rows) << r.problem;
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace chalkor
