// Pixel operations, sample unpacking and the decode cache.
#include <gtest/gtest.h>

#include "pdf_cos/document.h"
#include "pdf_graphics/image/decoded_pixels.h"
#include "pdf_graphics/image/image_cache.h"
#include "pdf_graphics/image/image_context.h"
#include "pdf_graphics/image/sample_unpacker.h"
#include "pdf_graphics/limits.h"

namespace chalkor {
namespace {

TEST(ImagePixels, DownsampleBoxesFollowFloorEdges) {
    // 3 x 1 to 2 x 1: pixel 0 alone, pixels 1 and 2 together.
    PdfDecodedPixels p{{10, 20, 30, 255, 100, 0, 0, 255, 201, 50, 0, 255}, 3, 1};
    auto d = downsamplePdfDecodedPixels(p, 2, 1);
    ASSERT_EQ(d.width, 2);
    ASSERT_EQ(d.height, 1);
    EXPECT_EQ(std::vector<uint8_t>(d.bytes.begin(), d.bytes.end()),
              (std::vector<uint8_t>{10, 20, 30, 255, 150, 25, 0, 255}));
    // A target that is not smaller in both directions returns the source.
    EXPECT_EQ(downsamplePdfDecodedPixels(p, 3, 5).bytes, p.bytes);
    // Cropping outside the pixels gives none.
    EXPECT_FALSE(cropDownsamplePdfDecodedPixels(p, 2, 0, 2, 1, 1, 1));
    auto c = cropDownsamplePdfDecodedPixels(p, 1, 0, 2, 1, 1, 1);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->bytes, (std::vector<uint8_t>{150, 25, 0, 255}));
}

TEST(ImagePixels, BoxReducerEqualsFullDownsample) {
    for (auto [w, h, ow, oh] :
         {std::array{37, 23, 5, 4}, {64, 64, 64, 7}, {10, 3, 1, 1}, {9, 9, 4, 9}}) {
        PdfDecodedPixels p;
        p.width = w;
        p.height = h;
        for (int i = 0; i < w * h * 4; ++i) p.bytes.push_back(uint8_t((i * 7919) % 251));
        auto expected = downsamplePdfDecodedPixels(p, ow, oh);
        PdfBoxReducer reducer(w, h, 4, ow, oh);
        for (int y = 0; y < h; ++y) reducer.addRow(p.bytes.data() + size_t(y) * w * 4);
        EXPECT_EQ(reducer.take(), expected.bytes) << w << "x" << h << " to " << ow << "x" << oh;
    }
}

TEST(ImagePixels, PremultiplyTruncates) {
    std::vector<uint8_t> px{255, 128, 3, 128, 9, 9, 9, 255, 200, 100, 50, 0};
    pdfPremultiplyRgba(px);
    EXPECT_EQ(px, (std::vector<uint8_t>{128, 64, 1, 128, 9, 9, 9, 255, 0, 0, 0, 0}));
}

TEST(ImagePixels, ApplyAlphaWithMatteAndLargerMask) {
    // A channel equal to the matte keeps its value at alpha 128.
    PdfImageSoftMask mask{{128}, 1, 1, 1, std::array<uint8_t, 3>{100, 50, 0}};
    auto out = pdfApplyImageAlpha({100, 90, 0, 255}, 1, 1, mask);
    ASSERT_TRUE(out);
    // Un-matte: 100 stays, 50 + 40*255/128 = 129.7 -> 130, 0 stays; then premultiplied.
    EXPECT_EQ(out->bytes, (std::vector<uint8_t>{100 * 128 / 255, 130 * 128 / 255, 0, 128}));

    // A 2 x 2 image with a 4 x 4 mask yields 4 x 4 pixels.
    std::vector<uint8_t> image(2 * 2 * 4, 255);
    PdfImageSoftMask big{std::vector<uint8_t>(16, 255), 4, 4, 1, std::nullopt};
    auto up = pdfApplyImageAlpha(image, 2, 2, big);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->width, 4);
    EXPECT_EQ(up->height, 4);
    // A mask over the pixel cap is refused before anything is allocated.
    PdfImageSoftMask hostile{{}, 1 << 20, 1 << 20, 1, std::nullopt};
    EXPECT_FALSE(pdfApplyImageAlpha(image, 2, 2, hostile));
}

TEST(ImagePixels, ByteSizeRefusesOverflowAndCap) {
    EXPECT_EQ(pdfImageByteSize(10, 10, 4), 400u);
    EXPECT_FALSE(pdfImageByteSize(0, 10, 4));
    EXPECT_FALSE(pdfImageByteSize(int64_t(1) << 40, int64_t(1) << 40, 4));
    EXPECT_FALSE(pdfImageByteSize(limits::kMaxImagePixels, 2, 1));
    EXPECT_TRUE(pdfImageByteSize(limits::kMaxImagePixels, 1, 1));
}

TEST(ImagePixels, BuffersAreCappedInBytesNotPixels) {
    // Pixels under the pixel cap can still need more bytes than any buffer may hold: one row of
    // 2^26 pixels in 32 components is 2 GiB unpacked, whatever the bits per component.
    struct Case {
        int64_t width, height;
        int components, bits;
        bool accepted;
    } cases[] = {
        {int64_t(1) << 26, 1, 32, 1, false},
        {int64_t(1) << 26, 1, 32, 8, false},
        {int64_t(1) << 26, 1, 4, 8, true},
        {int64_t(1) << 14, int64_t(1) << 14, 4, 8, true},
        {int64_t(1) << 14, int64_t(1) << 14, 4, 16, false},  // packed data 2 GiB
        {int64_t(1) << 28, 1, 1, 1, true},
    };
    for (const auto& c : cases) {
        PdfSampleLayout layout{c.width, c.height, c.components, c.bits};
        EXPECT_EQ(layout.dataBytes().has_value(), c.accepted)
            << c.width << " x " << c.height << " x " << c.components << " x " << c.bits;
        if (layout.dataBytes()) {
            EXPECT_LE(*layout.dataBytes(), limits::kMaxImageBufferBytes);
        }
    }
    EXPECT_TRUE(pdfImageByteSize(int64_t(1) << 15, int64_t(1) << 13, 4));   // exactly 1 GiB
    EXPECT_FALSE(pdfImageByteSize(int64_t(1) << 15, int64_t(1) << 13, 5));  // over it
}

TEST(SampleUnpacker, DepthsScaleToBytes) {
    struct Case {
        int bits;
        std::vector<uint8_t> packed;
        int width;
        std::vector<uint8_t> scaled;
        std::vector<uint8_t> raw;
    };
    const Case cases[] = {
        {1, {0b10110000}, 4, {255, 0, 255, 255}, {1, 0, 1, 1}},
        {2, {0b00011011}, 4, {0, 85, 170, 255}, {0, 1, 2, 3}},
        {4, {0x0F, 0x80}, 3, {0, 255, 136}, {0, 15, 8}},
        {8, {0, 7, 255}, 3, {0, 7, 255}, {0, 7, 255}},
        {16, {0x00, 0x00, 0x80, 0x80, 0xFF, 0xFF}, 3, {0, 128, 255}, {0, 128, 255}},
    };
    for (const auto& c : cases) {
        PdfSampleLayout layout{c.width, 1, 1, c.bits};
        auto s = pdfUnpackSamples(c.packed, layout, PdfSampleScaling::scaled);
        auto r = pdfUnpackSamples(c.packed, layout, PdfSampleScaling::raw);
        ASSERT_TRUE(s && r) << c.bits;
        EXPECT_EQ(s->samples, c.scaled) << c.bits;
        EXPECT_EQ(r->samples, c.raw) << c.bits;
    }
}

TEST(SampleUnpacker, RowsArePaddedAndShortDataRefused) {
    // 3 pixels of 2-bit RGB = 18 bits per row, padded to 3 bytes; two rows.
    PdfSampleLayout layout{3, 2, 3, 2};
    EXPECT_EQ(layout.rowBytes(), 3u);
    std::vector<uint8_t> data{0b11000000, 0, 0, 0b00000011, 0, 0};
    auto s = pdfUnpackSamples(data, layout, PdfSampleScaling::scaled);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->samples[0], 255);
    EXPECT_EQ(s->samples[9 + 3], 255);  // second row, second pixel's red
    data.pop_back();
    EXPECT_FALSE(pdfUnpackSamples(data, layout, PdfSampleScaling::scaled));
    // A hostile size is refused from the layout alone.
    EXPECT_FALSE((PdfSampleLayout{int64_t(1) << 31, int64_t(1) << 31, 4, 8}.dataBytes()));
}

TEST(SampleUnpacker, ColorKeyComparesStoredValues) {
    // 4-bit grey with key [2 5]: values 2..5 transparent.
    PdfSampleLayout layout{4, 1, 1, 4};
    PdfColorKey key{{2, 5}};
    auto s =
        pdfUnpackSamples(std::vector<uint8_t>{0x12, 0x56}, layout, PdfSampleScaling::scaled, &key);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->keyAlpha, (std::vector<uint8_t>{255, 0, 0, 255}));
    // 16-bit samples compare all 16 bits.
    PdfSampleLayout wide{2, 1, 1, 16};
    PdfColorKey key16{{0x0100, 0x01FF}};
    auto w = pdfUnpackSamples(std::vector<uint8_t>{0x01, 0x80, 0x02, 0x00}, wide,
                              PdfSampleScaling::scaled, &key16);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->keyAlpha, (std::vector<uint8_t>{0, 255}));
}

PdfImageCacheKey keyOf(uint64_t doc, int64_t number, std::optional<int> w = std::nullopt) {
    return PdfImageCacheKey{PdfImageStreamKey{doc, number, 0, "f"}, w, w, false};
}

std::function<std::optional<PdfDecodedPixels>()> pixelsOf(size_t bytes, int* calls = nullptr) {
    return [bytes, calls]() -> std::optional<PdfDecodedPixels> {
        if (calls) ++*calls;
        PdfDecodedPixels p;
        p.bytes.assign(bytes, 1);
        p.width = int(bytes / 4);
        p.height = 1;
        return p;
    };
}

TEST(ImageDecodeCache, AdmissionTable) {
    constexpr size_t MB = 1000000;
    struct Row {
        const char* what;
        size_t size;
        bool full;
        bool kept;
    };
    // A 10 MB cache: targeted decodes up to half the budget, full decodes up to 64 MiB.
    const Row rows[] = {
        {"targeted within half the budget", 5 * MB, false, true},
        {"targeted above half the budget", 6 * MB, false, false},
        {"full above the budget but below 64 MiB", 12 * MB, true, true},
        {"full above the budget and above 64 MiB", 70 * MB, true, false},
        {"full within the budget", 3 * MB, true, true},
    };
    for (const Row& r : rows) {
        PdfImageDecodeCache cache(10 * MB);
        int calls = 0;
        auto key = keyOf(1, 7, r.full ? std::nullopt : std::optional<int>(5));
        auto p = cache.decode(key, pixelsOf(r.size, &calls), r.full);
        ASSERT_TRUE(p) << r.what;
        EXPECT_EQ(p->bytes.size(), r.size) << r.what;  // a refused entry is still returned
        EXPECT_EQ(cache.contains(key), r.kept) << r.what;
        cache.decode(key, pixelsOf(r.size, &calls), r.full);
        EXPECT_EQ(calls, r.kept ? 1 : 2) << r.what;
        EXPECT_EQ(cache.hits(), r.kept ? 1u : 0u) << r.what;
    }
}

TEST(ImageDecodeCache, EvictionOrderAndFullDecodesStay) {
    constexpr size_t MB = 1000000;
    PdfImageDecodeCache cache(10 * MB);
    cache.decode(keyOf(1, 1), pixelsOf(4 * MB), true);      // full
    cache.decode(keyOf(1, 2, 9), pixelsOf(3 * MB), false);  // targeted
    cache.decode(keyOf(1, 3, 9), pixelsOf(3 * MB), false);  // targeted, now 10 MB used
    // Touch 2 so that 3 is the least recently used targeted entry.
    cache.decode(keyOf(1, 2, 9), pixelsOf(3 * MB), false);
    // A new targeted entry makes room from targeted entries only, oldest first.
    cache.decode(keyOf(1, 4, 9), pixelsOf(2 * MB), false);
    EXPECT_TRUE(cache.contains(keyOf(1, 1)));
    EXPECT_FALSE(cache.contains(keyOf(1, 3, 9)));
    EXPECT_TRUE(cache.contains(keyOf(1, 2, 9)));
    EXPECT_TRUE(cache.contains(keyOf(1, 4, 9)));
    // A targeted entry that only fits by evicting full decodes is refused.
    PdfImageDecodeCache fullOnly(10 * MB);
    fullOnly.decode(keyOf(1, 1), pixelsOf(8 * MB), true);
    fullOnly.decode(keyOf(1, 5, 9), pixelsOf(3 * MB), false);
    EXPECT_FALSE(fullOnly.contains(keyOf(1, 5, 9)));
    EXPECT_TRUE(fullOnly.contains(keyOf(1, 1)));
    // A 12 MB full decode is kept and evicts everything older.
    cache.decode(keyOf(1, 6), pixelsOf(12 * MB), true);
    EXPECT_TRUE(cache.contains(keyOf(1, 6)));
    EXPECT_EQ(cache.entryCount(), 1u);
    EXPECT_EQ(cache.usedBytes(), 12 * MB);
}

TEST(ImageDecodeCache, ClosingADocumentReleasesItsEntriesOnThisThread) {
    const std::string file =
        "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n";
    auto doc = CosDocument::open(Bytes::copyOf(file));
    auto other = CosDocument::open(Bytes::copyOf(file));
    PdfImageContext ctx = pdfImageContext(*doc);
    PdfImageContext otherCtx = pdfImageContext(*other);
    PdfImageDecodeCache& cache = pdfThreadImageCache();
    cache.decode(keyOf(doc->id(), 5), pixelsOf(400), true);
    cache.decode(keyOf(other->id(), 5), pixelsOf(400), true);
    ASSERT_TRUE(cache.contains(keyOf(doc->id(), 5)));
    const uint64_t id = doc->id(), otherId = other->id();
    doc.reset();
    EXPECT_FALSE(cache.contains(keyOf(id, 5)));
    EXPECT_TRUE(cache.contains(keyOf(other->id(), 5)));
    other.reset();
    EXPECT_FALSE(cache.contains(keyOf(otherId, 5)));
}

TEST(ImageDecodeCache, DocumentsNeverShareEntries) {
    PdfImageDecodeCache cache(1 << 20);
    auto first = cache.decode(keyOf(1, 5), pixelsOf(400), true);
    auto second = cache.decode(keyOf(2, 5), pixelsOf(800), true);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->bytes.size(), second->bytes.size());
    EXPECT_EQ(cache.hits(), 0u);
}

}  // namespace
}  // namespace chalkor
