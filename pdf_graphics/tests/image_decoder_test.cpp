// Image decoding: depths, colour families, masks, fast paths and the cache across documents.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "pdf_cos/document.h"
#include "pdf_graphics/image/image_decoder.h"
#include "pdf_graphics/image/jpeg_decoder.h"
#include "pdf_graphics/tests/image_test_support.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The largest single allocation while tracking is on: a hostile size must be refused before
// anything big is allocated.
namespace {
// Set only around the calls under test; thread_local keeps other threads' allocations out of the
// record.
thread_local bool gTrack = false;
// Largest request seen while gTrack is on; tests reset it to 0 before each tracked call.
thread_local size_t gLargest = 0;
}  // namespace
// Replaces global operator new for the whole test binary so that every allocation can be measured.
// A zero size is raised to 1 because malloc(0) may return null, which would otherwise be thrown as
// bad_alloc.
void* operator new(size_t size) {
    if (gTrack && size > gLargest) gLargest = size;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// The deletes match the malloc-based new by calling std::free; the sized form ignores its size.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace chalkor {
namespace {

using namespace image_test;

// Every test decodes against an in-memory context; tests that collect problems copy it and set
// reportProblem.
PdfImageContext ctx() {
    return pdfInMemoryImageContext();
}

// Decoded pixels are four bytes each, row-major with no row padding, so pixel (x, y) starts at
// byte (y * width + x) * 4.
std::vector<uint8_t> px(const PdfDecodedPixels& p, int x, int y) {
    auto it = p.bytes.begin() + (size_t(y) * p.width + x) * 4;
    return {it, it + 4};
}

// A 1-bit 8 x 1 stencil with bits 10100000: under Decode [1 0], pixels whose sample is 1 paint
// opaque white and the rest are fully transparent.
TEST(ImageDecoder, StencilImageMaskWithInvertedDecode) {
    ImageSpec s{8, 1, 1, nullptr, {0b10100000}};
    s.extra = {{"ImageMask", cosBool(true)}, {"Decode", numbers({1, 0})}};
    auto p = decodePdfImagePixels(ctx(), imageStream(s));
    ASSERT_TRUE(p);
    EXPECT_EQ(px(*p, 0, 0), (std::vector<uint8_t>{255, 255, 255, 255}));  // sample 1 paints
    EXPECT_EQ(px(*p, 1, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(px(*p, 2, 0), (std::vector<uint8_t>{255, 255, 255, 255}));
}

TEST(ImageDecoder, ColorKeyMaskIsInclusive) {
    ImageSpec s{4, 1, 8, cosName("DeviceGray"), {0, 10, 11, 200}};
    // Mask [0 10] removes samples 0 through 10 inclusive: 0 and 10 become transparent while 11
    // stays opaque grey.
    s.extra = {{"Mask", numbers({0, 10})}};
    auto p = decodePdfImagePixels(ctx(), imageStream(s));
    ASSERT_TRUE(p);
    EXPECT_EQ(px(*p, 0, 0)[3], 0);
    EXPECT_EQ(px(*p, 1, 0)[3], 0);
    EXPECT_EQ(px(*p, 2, 0), (std::vector<uint8_t>{11, 11, 11, 255}));
    EXPECT_EQ(px(*p, 3, 0), (std::vector<uint8_t>{200, 200, 200, 255}));
}

TEST(ImageDecoder, LowDepthsOfEveryFamilyDecode) {
    // Each case: a 2 x 1 image whose second pixel is full intensity on every channel.
    struct Case {
        const char* what;
        CosPtr space;
        int bits;
        std::vector<uint8_t> data;
        std::vector<uint8_t> second;
    };
    // Separation over DeviceGray with a type 2 function from C0 1 to C1 0: tint 1 maps to grey 0,
    // so a full sample draws black.
    auto sepGray = CosArray::make(
        {cosName("Separation"), cosName("Spot"), cosName("DeviceGray"), CosDictionary::make()});
    {
        auto fn = CosDictionary::make();
        fn->set("FunctionType", cosInt(2));
        fn->set("Domain", numbers({0, 1}));
        fn->set("C0", numbers({1}));
        fn->set("C1", numbers({0}));
        fn->set("N", cosInt(1));
        sepGray->set(3, fn);
    }
    // DeviceN over DeviceRGB whose type 4 program pops both inputs and pushes 0 0 0, so every
    // pixel is black whatever its samples.
    auto devN = CosArray::make(
        {cosName("DeviceN"), names({"A", "B"}), cosName("DeviceRGB"), CosDictionary::make()});
    {
        auto fn = CosDictionary::make();
        fn->set("FunctionType", cosInt(4));
        fn->set("Domain", numbers({0, 1, 0, 1}));
        fn->set("Range", numbers({0, 1, 0, 1, 0, 1}));
        std::string prog = "{ pop pop 0 0 0 }";
        auto d = CosDictionary::make();
        // The function's entries are copied into the dictionary of a stream, which holds the
        // program text.
        for (const auto& [k, v] : *fn) d->set(k, v);
        devN->set(3, CosStream::make(d, Bytes::copyOf(std::string_view(prog))));
    }
    // Packing examples: grey 2-bit 00110000 holds samples 0 and 3, the maximum; RGB 2-bit takes 6
    // bits a pixel, so the second pixel is bits 6 to 11 of 00000011 11110000, all ones.
    const Case cases[] = {
        {"grey 2-bit", cosName("DeviceGray"), 2, {0b00110000}, {255, 255, 255, 255}},
        {"grey 4-bit", cosName("DeviceGray"), 4, {0x0F}, {255, 255, 255, 255}},
        {"rgb 2-bit", cosName("DeviceRGB"), 2, {0b00000011, 0b11110000}, {255, 255, 255, 255}},
        {"rgb 4-bit", cosName("DeviceRGB"), 4, {0x00, 0x0F, 0xFF}, {255, 255, 255, 255}},
        {"cmyk 2-bit", cosName("DeviceCMYK"), 2, {0x00, 0x00}, {255, 255, 255, 255}},
        {"separation 1-bit (tint 1 is black here)", sepGray, 1, {0b01000000}, {0, 0, 0, 255}},
        {"devicen 1-bit", devN, 1, {0b00110000}, {0, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        ImageSpec s{2, 1, c.bits, c.space, c.data};
        auto p = decodePdfImagePixels(ctx(), imageStream(s));
        ASSERT_TRUE(p) << c.what;
        // CMYK 2-bit data of all zeros is no ink on both pixels, so that case only checks that the
        // two pixels match instead of fixing a converted white.
        if (std::string(c.what).find("cmyk") == std::string::npos)
            EXPECT_EQ(px(*p, 1, 0), c.second) << c.what;
        else
            EXPECT_EQ(px(*p, 1, 0), px(*p, 0, 0)) << c.what;  // both white (no ink)
    }
}

TEST(ImageDecoder, IndexedOutOfRangeTakesNearestEntry) {
    auto space = CosArray::make({cosName("Indexed"), cosName("DeviceRGB"), cosInt(1),
                                 CosString::make(std::string("\xff\x00\x00\x00\x00\xff", 6))});
    // hival 1 with two RGB entries, red then blue; index 7 lies beyond hival and is expected to
    // take the last entry.
    ImageSpec s{3, 1, 8, space, {0, 1, 7}};
    auto p = decodePdfImagePixels(ctx(), imageStream(s));
    ASSERT_TRUE(p);
    EXPECT_EQ(px(*p, 0, 0), (std::vector<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(px(*p, 1, 0), (std::vector<uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(px(*p, 2, 0), (std::vector<uint8_t>{0, 0, 255, 255}));
}

TEST(ImageDecoder, LabConvertsThroughTheSpaceNotAsGrey) {
    auto lab = CosDictionary::make();
    lab->set("WhitePoint", numbers({0.9642, 1, 0.8249}));
    auto space = CosArray::make({cosName("Lab"), lab});
    // L = 50, a = +60 (red-ish), b = 0 over the default range [-100 100].
    ImageSpec s{1, 1, 8, space, {128, 204, 128}};
    // 8-bit samples map linearly onto each range: L = 128/255 * 100, about 50, and a = -100 +
    // 204/255 * 200 = 60.
    auto p = decodePdfImagePixels(ctx(), imageStream(s));
    ASSERT_TRUE(p);
    auto c = px(*p, 0, 0);
    // A red-ish Lab colour must have red well above green; a conversion through grey would make
    // them equal.
    EXPECT_GT(int(c[0]), int(c[1]) + 60);
    // The family name is read from the image dictionary alone.
    EXPECT_EQ(pdfImageColorFamily(ctx(), *imageStream(s)->dictionary()), "Lab");
}

TEST(ImageDecoder, SoftMasksOfEveryDepth) {
    for (int bits : {1, 2, 4, 8, 16}) {
        // max is the largest sample value at each depth.
        const int max = bits == 16 ? 65535 : (1 << bits) - 1;
        std::vector<uint8_t> maskData;
        // Below 8 bits both samples share one byte: shifting max left by 8 - 2 * bits puts it in
        // the second slot, for example 1 << 6 = 0x40 at 1 bit, 3 << 4 = 0x30 at 2 bits and 15 << 0
        // = 0x0F at 4 bits.
        if (bits == 16)
            maskData = {0, 0, 0xFF, 0xFF};
        else if (bits == 8)
            maskData = {0, 255};
        else
            maskData = {uint8_t(max << (8 - 2 * bits))};  // first sample 0, second max
        ImageSpec m{2, 1, bits, cosName("DeviceGray"), maskData};
        ImageSpec s{2, 1, 8, cosName("DeviceGray"), {200, 200}};
        s.extra = {{"SMask", imageStream(m)}};
        auto p = decodePdfImagePixels(ctx(), imageStream(s));
        ASSERT_TRUE(p) << bits;
        // A mask sample of 0 is expected to give all-zero bytes; the full mask sample leaves grey
        // 200 opaque.
        EXPECT_EQ(px(*p, 0, 0), (std::vector<uint8_t>{0, 0, 0, 0})) << bits;
        EXPECT_EQ(px(*p, 1, 0), (std::vector<uint8_t>{200, 200, 200, 255})) << bits;
    }
}

TEST(ImageDecoder, FinerSoftMaskSetsTheSize) {
    ImageSpec m{200, 200, 8, cosName("DeviceGray"), std::vector<uint8_t>(200 * 200, 255)};
    ImageSpec s{100, 100, 8, cosName("DeviceGray"), std::vector<uint8_t>(100 * 100, 9)};
    s.flate = true;
    s.extra = {{"SMask", imageStream(m)}};
    auto p = decodePdfImagePixels(ctx(), imageStream(s));
    ASSERT_TRUE(p);
    // When the soft mask has more pixels than the image, the output takes the mask's 200 x 200
    // size and the image is spread over it.
    EXPECT_EQ(p->width, 200);
    EXPECT_EQ(p->height, 200);
    EXPECT_EQ(px(*p, 199, 199), (std::vector<uint8_t>{9, 9, 9, 255}));
}

TEST(ImageDecoder, FinerMaskAtATargetIsReducedWhileDecoding) {
    // A 2 x 2 colour under a 4000 x 600 1-bit mask, drawn small: the result has the target's
    // size and matches the full decode reduced, and nothing of the mask's full size (one byte
    // or four a sample) is ever allocated.
    const int mw = 4000, mh = 600, rowBytes = mw / 8;
    // Rows in the top third hold 0xF0 bytes, four set bits then four clear, so half of each byte's
    // pixels are covered; the lower rows are all set.
    std::vector<uint8_t> bits(size_t(rowBytes) * mh);
    for (int y = 0; y < mh; ++y)
        for (int x = 0; x < rowBytes; ++x)
            bits[size_t(y) * rowBytes + x] = y < mh / 3 ? 0xF0 : 0xFF;
    for (const char* key : {"SMask", "Mask"}) {
        SCOPED_TRACE(key);
        // A stencil given as Mask has no colour space; the final true compresses the mask with
        // Flate.
        ImageSpec m{mw,   mh,  1, std::string(key) == "Mask" ? nullptr : cosName("DeviceGray"),
                    bits, true};
        // As a stencil, set bits paint with Decode [1 0]: both kinds cover the same places.
        if (std::string(key) == "Mask")
            m.extra = {{"ImageMask", cosBool(true)}, {"Decode", numbers({1, 0})}};
        ImageSpec s{
            2, 2, 8, cosName("DeviceRGB"), {250, 0, 0, 0, 250, 0, 0, 0, 250, 250, 250, 250}};
        s.extra = {{key, imageStream(m)}};
        auto image = imageStream(s);
        // The full decode at the mask's 4000 x 600 size, reduced afterwards, is the reference for
        // the target-size decode.
        auto full = decodePdfImagePixels(ctx(), image);
        ASSERT_TRUE(full);
        ASSERT_EQ(full->width, mw);
        auto expected = downsamplePdfDecodedPixels(*full, 250, 30);
        // Only the target-size decode is tracked.
        gLargest = 0;
        gTrack = true;
        auto p = decodePdfImage(ctx(), image, 250, 30);
        gTrack = false;
        ASSERT_TRUE(p);
        EXPECT_EQ(p->width, 250);
        EXPECT_EQ(p->height, 30);
        // The bound is a quarter of the mask's sample count, 4000 * 600 / 4 = 600000 bytes.
        EXPECT_LT(gLargest, size_t(mw) * mh / 4);
        int worst = 0;
        for (size_t i = 0; i < p->bytes.size(); ++i)
            worst = std::max(worst, std::abs(int(p->bytes[i]) - int(expected.bytes[i])));
        // Colours are sampled at the reduced size instead of the mask's: close, not equal.
        EXPECT_LE(worst, 24);
        // Alpha follows the mask: half coverage at the top, none below.
        EXPECT_EQ(px(*p, 100, 2)[3], 127);
        // Target row 2 falls within the first 10 of 30 rows, which map onto the top 200 mask rows
        // where each byte is half set, giving 127; row 25 lies in the fully set part.
        EXPECT_EQ(px(*p, 100, 25)[3], 255);
    }
}

TEST(ImageDecoder, StencilMaskStream) {
    // Stencil 01000000 without Decode: sample 0 paints, so as a Mask it keeps the first pixel and
    // hides the second.
    ImageSpec m{2, 1, 1, nullptr, {0b01000000}};
    m.extra = {{"ImageMask", cosBool(true)}};
    ImageSpec s{2, 1, 8, cosName("DeviceRGB"), {10, 20, 30, 40, 50, 60}};
    s.extra = {{"Mask", imageStream(m)}};
    auto p = decodePdfImagePixels(ctx(), imageStream(s));
    ASSERT_TRUE(p);
    EXPECT_EQ(px(*p, 0, 0), (std::vector<uint8_t>{10, 20, 30, 255}));
    EXPECT_EQ(px(*p, 1, 0), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(ImageDecoder, HostileSizeIsRefusedWithoutLargeAllocation) {
    // Over the pixel cap, and under it but far beyond what the few data bytes can hold.
    for (auto [w, h] : {std::pair{int64_t(1) << 30, int64_t(1) << 30},
                        {100000, 100000},
                        {int64_t(1) << 40, 1},
                        {16000, 16000},
                        {16000, 1}}) {
        // The data is a valid 1 x 1 image of 64 deflated zero bytes; only the Width and Height
        // entries are overwritten afterwards to the claimed size.
        ImageSpec s{1, 1, 8, cosName("DeviceRGB"), std::vector<uint8_t>(64, 0)};
        s.flate = true;
        auto stream = imageStream(s);
        stream->dictionary()->set("Width", cosInt(w));
        stream->dictionary()->set("Height", cosInt(h));
        gLargest = 0;
        gTrack = true;
        // Both the full-size and the target-size entry points must refuse, and neither may make an
        // allocation of 1 MiB or more.
        auto p = decodePdfImagePixels(ctx(), stream);
        auto q = decodePdfImage(ctx(), stream, 100, 100);
        gTrack = false;
        EXPECT_FALSE(p || q) << w << "x" << h;
        EXPECT_LT(gLargest, size_t(1) << 20) << w << "x" << h;
    }
}

// ---- Data shorter than the image ----

enum class Cut { raw, flate, damagedFlate, predictor };

// What zlib inflates from data cut short or damaged: the bytes a reader can have.
std::vector<uint8_t> inflatePrefix(const std::vector<uint8_t>& deflated) {
    // Inflates until inflate returns anything other than Z_OK (stream end, an error or a full
    // buffer) or the input runs out, and keeps whatever was produced by then, up to the 64 KiB
    // buffer.
    z_stream z{};
    inflateInit(&z);
    std::vector<uint8_t> out(1 << 16);
    z.next_in = const_cast<Bytef*>(deflated.data());
    z.avail_in = uInt(deflated.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    while (inflate(&z, Z_NO_FLUSH) == Z_OK && z.avail_in > 0) {
    }
    // Trims the buffer to the bytes actually written.
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return out;
}

// The first `keep` bytes deflated and flushed, then a block of the reserved type: inflating
// stops with "invalid block type" after exactly those bytes.
std::vector<uint8_t> deflateThenDamage(const std::vector<uint8_t>& data, size_t keep) {
    z_stream z{};
    deflateInit(&z, 6);
    // deflateBound covers the kept bytes, with 16 bytes of slack.
    std::vector<uint8_t> out(deflateBound(&z, uLong(keep)) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(keep);
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    // Z_FULL_FLUSH ends the output on a byte boundary without a final block, so the appended bytes
    // begin a new block.
    deflate(&z, Z_FULL_FLUSH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    out.insert(out.end(), {0x07, 0x00, 0x00, 0x00});
    return out;
}

// PNG rows alternating Sub and Up.
std::vector<uint8_t> pngRows(const std::vector<uint8_t>& packed, size_t rowBytes, size_t bpp) {
    // Even rows use filter type 1, subtracting the byte bpp to the left; odd rows use type 2,
    // subtracting the byte above; both subtract 0 at the edges. Differences come from the original
    // bytes, so reversing the filters recovers packed exactly. The loop expects packed to hold
    // whole rows.
    std::vector<uint8_t> out;
    for (size_t y = 0; y * rowBytes < packed.size(); ++y) {
        const uint8_t* row = packed.data() + y * rowBytes;
        const bool sub = y % 2 == 0;
        out.push_back(sub ? 1 : 2);
        for (size_t i = 0; i < rowBytes; ++i) {
            uint8_t prior = sub ? (i >= bpp ? row[i - bpp] : 0) : (y > 0 ? row[i - rowBytes] : 0);
            out.push_back(uint8_t(row[i] - prior));
        }
    }
    return out;
}

TEST(ImageDecoder, ShortDataDrawsTheRowsPresentAndFillsTheRestWithOnes) {
    // The stream holds the first rows (and part of one); every missing byte reads as 0xFF, as
    // pdftoppm draws it: white for grey and RGB, black for CMYK and an inverted Decode, nothing
    // for a stencil. A PNG-predicted partial row is completed from the row above.
    const int w = 7, h = 6;
    struct Case {
        const char* name;
        const char* space;  // a device space, or "mask" for a stencil
        int bits;
        Cut cut;
        size_t keep;  // bytes kept of the packed data, predictor rows, or deflated stream
        std::vector<uint8_t> fill;
        bool invert = false;
    };
    const std::vector<uint8_t> white{255, 255, 255, 255}, black{0, 0, 0, 255}, none{0, 0, 0, 0};
    // keep counts what is cut: raw keeps packed bytes (7 * 2 + 3 is two grey rows and 3 bytes);
    // flate keeps compressed bytes; damagedFlate deflates keep raw bytes before the break;
    // predictor keeps filtered bytes with rows of rowBytes + 1 (8 * 2 + 4 is two rows, a type byte
    // and 3 data bytes).
    const Case cases[] = {
        {"raw grey 8, inside row 3", "DeviceGray", 8, Cut::raw, 7 * 2 + 3, white},
        {"raw grey 8, after row 2", "DeviceGray", 8, Cut::raw, 7 * 2, white},
        {"raw grey 1, inside row 4", "DeviceGray", 1, Cut::raw, 4, white},
        {"raw rgb 8, inside row 2", "DeviceRGB", 8, Cut::raw, 21 + 10, white},
        {"raw rgb 1, inside row 3", "DeviceRGB", 1, Cut::raw, 3 * 3 + 1, white},
        {"raw rgb 16, inside row 2", "DeviceRGB", 16, Cut::raw, 42 + 5, white},
        {"raw cmyk 8", "DeviceCMYK", 8, Cut::raw, 28 * 3 + 6, black},
        {"raw grey 8, Decode 1 0", "DeviceGray", 8, Cut::raw, 7 * 2 + 3, black, true},
        {"raw stencil", "mask", 1, Cut::raw, 3, none},
        {"flate grey 8", "DeviceGray", 8, Cut::flate, 20, white},
        {"flate grey 1", "DeviceGray", 1, Cut::flate, 8, white},
        {"flate rgb 8", "DeviceRGB", 8, Cut::flate, 60, white},
        {"damaged flate rgb 8, inside row 3", "DeviceRGB", 8, Cut::damagedFlate, 21 * 2 + 8, white},
        {"damaged flate grey 1, after row 3", "DeviceGray", 1, Cut::damagedFlate, 3, white},
        {"predictor grey 8, inside row 3", "DeviceGray", 8, Cut::predictor, 8 * 2 + 4, white},
        {"predictor grey 1, inside row 4", "DeviceGray", 1, Cut::predictor, 2 * 3 + 1, white},
        {"predictor rgb 8, inside row 2", "DeviceRGB", 8, Cut::predictor, 22 + 9, white},
        {"predictor rgb 8, type byte only", "DeviceRGB", 8, Cut::predictor, 22 * 2 + 1, white},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool stencil = std::string(c.space) == "mask";
        const int comps = stencil || std::string(c.space) == "DeviceGray" ? 1
                          : std::string(c.space) == "DeviceRGB"           ? 3
                                                                          : 4;
        // Packed rows round up to whole bytes: seven 1-bit RGB pixels are 21 bits, so 3 bytes.
        const size_t rowBytes = (size_t(w) * comps * c.bits + 7) / 8;
        std::vector<uint8_t> packed(rowBytes * h);
        // A deterministic pattern that varies from byte to byte, so rows can be told apart.
        for (size_t i = 0; i < packed.size(); ++i) packed[i] = uint8_t(i * 37 + 11);
        auto spec = [&](std::vector<uint8_t> data) {
            ImageSpec s{w, h, c.bits, stencil ? nullptr : cosName(c.space), std::move(data)};
            if (stencil) s.extra.push_back({"ImageMask", cosBool(true)});
            if (c.invert) s.extra.push_back({"Decode", numbers({1, 0})});
            return s;
        };
        // The short stream, and the bytes it holds as the complete image a reader should see.
        ImageSpec shortSpec = spec({});
        std::vector<uint8_t> present;
        switch (c.cut) {
            case Cut::raw:
                shortSpec.data.assign(packed.begin(), packed.begin() + long(c.keep));
                present = shortSpec.data;
                break;
            case Cut::flate:
            case Cut::damagedFlate: {
                auto deflated = deflate(packed);
                ASSERT_LT(c.keep, deflated.size());
                // A cut flate stream keeps its first keep compressed bytes; a damaged one inflates
                // to exactly keep raw bytes and then fails.
                if (c.cut == Cut::flate)
                    deflated.resize(c.keep);
                else
                    deflated = deflateThenDamage(packed, c.keep);
                shortSpec.data = deflated;
                shortSpec.extra.push_back({"Filter", cosName("FlateDecode")});
                // present is what zlib itself recovers, which must be a non-empty proper prefix of
                // packed for the case to test anything.
                present = inflatePrefix(deflated);
                ASSERT_GT(present.size(), 0u);
                ASSERT_LT(present.size(), packed.size());
                ASSERT_TRUE(std::equal(present.begin(), present.end(), packed.begin()));
                break;
            }
            case Cut::predictor: {
                // The predictor's bytes per pixel is at least 1 for sub-byte depths: 1 for 1-bit
                // grey, 3 for 8-bit RGB.
                auto rows = pngRows(packed, rowBytes, std::max<size_t>(1, comps * c.bits / 8));
                rows.resize(c.keep);
                shortSpec.data = deflate(rows);
                shortSpec.extra.push_back({"Filter", cosName("FlateDecode")});
                auto parms = CosDictionary::make();
                parms->set("Predictor", cosInt(15));
                parms->set("Colors", cosInt(comps));
                parms->set("BitsPerComponent", cosInt(c.bits));
                parms->set("Columns", cosInt(w));
                shortSpec.extra.push_back({"DecodeParms", parms});
                // whole counts complete filtered rows and partial the bytes of the cut one, its
                // type byte included. For 8-bit grey with keep 20: rows are 8 bytes, so whole is 2
                // and partial 4, giving 3 own bytes and then the rest from row 1. A partial of 1,
                // the type byte alone, adds nothing.
                const size_t whole = c.keep / (rowBytes + 1), partial = c.keep % (rowBytes + 1);
                present.assign(packed.begin(), packed.begin() + long(whole * rowBytes));
                if (partial >= 2)  // the partial row: its own bytes, then the row above's
                    for (size_t i = 0; i < rowBytes; ++i)
                        present.push_back(i < partial - 1 ? packed[whole * rowBytes + i]
                                          : whole > 0     ? packed[(whole - 1) * rowBytes + i]
                                                          : 0);
                break;
            }
        }
        // Rows present whole in the data (a completed partial row is not).
        const size_t intactRows =
            c.cut == Cut::predictor ? c.keep / (rowBytes + 1) : present.size() / rowBytes;
        std::vector<uint8_t> filled = present;
        // The expected image is the present bytes followed by 0xFF up to the full size, decoded as
        // complete data.
        filled.resize(packed.size(), 0xFF);

        std::vector<std::string> problems;
        PdfImageContext context = ctx();
        context.reportProblem = [&](const CosStreamPtr&, const std::string& m) {
            problems.push_back(m);
        };
        auto ours = decodePdfImagePixels(context, imageStream(shortSpec));
        ASSERT_TRUE(ours);
        auto expected = decodePdfImagePixels(ctx(), imageStream(spec(filled)));
        auto full = decodePdfImagePixels(ctx(), imageStream(spec(packed)));
        ASSERT_TRUE(expected && full);
        // The short stream must decode exactly like the explicitly filled one.
        EXPECT_EQ(ours->bytes, expected->bytes);
        // Whole rows present are the full image's rows; the last row is all fill.
        const size_t rowRgba = size_t(w) * 4;
        EXPECT_TRUE(std::equal(ours->bytes.begin(),
                               ours->bytes.begin() + long(intactRows * rowRgba),
                               full->bytes.begin()));
        // CMYK converts through a profile-like formula: black within a few levels.
        const int tolerance = comps == 4 ? 16 : 0;
        for (int x = 0; x < w; ++x)
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(px(*ours, x, h - 1)[size_t(k)], c.fill[size_t(k)], tolerance) << x;
        ASSERT_FALSE(problems.empty());
        // rfind at position 0 tests that the first reported problem starts with this message.
        EXPECT_EQ(problems[0].rfind("image data too short for its size", 0), 0u) << problems[0];
        // At a target size, the same pixels reduced.
        auto reduced = decodePdfImage(ctx(), imageStream(shortSpec), 3, 2);
        ASSERT_TRUE(reduced);
        // Decoding the short stream at a target size must equal reducing the filled image.
        EXPECT_EQ(reduced->bytes, downsamplePdfDecodedPixels(*expected, 3, 2).bytes);
    }
}

TEST(ImageDecoder, ShortDataHoldingTooLittleIsRefusedAndReported) {
    // Under a sixty-fourth of the bytes: more likely a wrong size than a cut-off file.
    for (bool flate : {false, true}) {
        // 256 x 256 grey needs 65536 bytes; 1000 is under 65536 / 64 = 1024 and must be refused,
        // while 2048 = 65536 / 32 below must be drawn.
        ImageSpec s{256, 256, 8, cosName("DeviceGray"), std::vector<uint8_t>(1000, 7), flate};
        std::vector<std::string> problems;
        PdfImageContext context = ctx();
        context.reportProblem = [&](const CosStreamPtr&, const std::string& m) {
            problems.push_back(m);
        };
        EXPECT_FALSE(decodePdfImagePixels(context, imageStream(s))) << flate;
        ASSERT_FALSE(problems.empty());
        EXPECT_NE(problems.back().find("too little to fill in"), std::string::npos)
            << problems.back();
        // A thirty-second of the data is drawn.
        s.data.assign(2048, 7);
        EXPECT_TRUE(decodePdfImagePixels(ctx(), imageStream(s))) << flate;
    }
}

TEST(ImageDecoder, ShortDataIsNotFilledAgainstAnUnknownColourSpaceName) {
    // Grey data under a misspelt name: taken as RGB it would be a third of the image, and
    // filling it in would draw a box that neither pdftoppm nor mutool draws.
    ImageSpec s{20, 20, 8, cosName("XeviceGray"), std::vector<uint8_t>(400, 90), true};
    std::vector<std::string> problems;
    PdfImageContext context = ctx();
    context.reportProblem = [&](const CosStreamPtr&, const std::string& m) {
        problems.push_back(m);
    };
    EXPECT_FALSE(decodePdfImagePixels(context, imageStream(s)));
    ASSERT_FALSE(problems.empty());
    EXPECT_NE(problems.back().find("colour space is unknown"), std::string::npos)
        << problems.back();
    // Complete data under the same name is drawn as before.
    s.data.assign(1200, 90);
    // 1200 bytes are complete under the three-component reading, so nothing needs filling and the
    // image draws.
    EXPECT_TRUE(decodePdfImagePixels(ctx(), imageStream(s)));
}

TEST(JpegDecoder, CutDataKeepsItsRowsAndIsReported) {
    // libjpeg leaves the rows past the data grey, as mutool shows them.
    const int w = 64, h = 64;
    std::vector<uint8_t> grey(size_t(w) * h);
    // A horizontal gradient plus a small row-dependent offset, so neighbouring rows differ.
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = uint8_t(i % w * 4 + i / w % 3 * 20);
    auto jpeg = encodeJpeg(w, h, 1, JCS_GRAYSCALE, JCS_GRAYSCALE, grey);
    auto whole = pdfDecodeJpeg(jpeg);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->truncated);
    // Dropping the last quarter of the file removes the coded data for the bottom rows.
    jpeg.resize(jpeg.size() * 3 / 4);
    auto cut = pdfDecodeJpeg(jpeg);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->truncated);
    // The first 8 rows (w * 8 samples) must match the whole decode, and every pixel of the last
    // row must read 128.
    EXPECT_TRUE(
        std::equal(cut->samples.begin(), cut->samples.begin() + w * 8, whole->samples.begin()));
    for (int x = 0; x < w; ++x) EXPECT_EQ(cut->samples[size_t(h - 1) * w + x], 128) << x;

    ImageSpec s{w, h, 8, cosName("DeviceGray"), jpeg};
    s.extra = {{"Filter", cosName("DCTDecode")}};
    std::vector<std::string> problems;
    PdfImageContext context = ctx();
    context.reportProblem = [&](const CosStreamPtr&, const std::string& m) {
        problems.push_back(m);
    };
    EXPECT_TRUE(decodePdfImagePixels(context, imageStream(s)));
    // A cut JPEG inside a PDF image must report exactly one problem, with exactly this message.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "image data too short for its size");
}

TEST(JpegDecoder, YcckComesBackAsCmyk) {
    const int w = 16, h = 16;
    std::vector<uint8_t> cmyk;
    for (int i = 0; i < w * h; ++i) cmyk.insert(cmyk.end(), {30, 120, 200, 60});
    // CMYK samples encoded as YCCK, which must show up as an Adobe marker with transform 2.
    auto ycck = encodeJpeg(w, h, 4, JCS_CMYK, JCS_YCCK, cmyk);
    auto info = pdfReadJpegInfo(ycck);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->adobeMarker);
    EXPECT_EQ(info->adobeTransform, 2);
    auto img = pdfDecodeJpeg(ycck);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->components, 4);
    // Within 3 levels, allowing for lossy coding and rounding in the colour transform.
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(img->samples[size_t(c)], cmyk[size_t(c)], 3) << c;
    // Plain CMYK (transform 0) is copied.
    auto plain = pdfDecodeJpeg(encodeJpeg(w, h, 4, JCS_CMYK, JCS_CMYK, cmyk));
    ASSERT_TRUE(plain);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(plain->samples[size_t(c)], cmyk[size_t(c)], 2) << c;
    // The arithmetic itself: Y 100, Cb 128, Cr 200 -> R = 100 + (359 * 72 >> 8) = 200.
    uint8_t p[4] = {100, 128, 200, 77};
    pdfYcckToCmyk(p, 1);
    EXPECT_EQ(p[0], 255 - 200);
    // G = Y - (183 * (Cr - 128) >> 8) = 100 - 51 = 49, so M = 255 - 49; the Cb terms vanish
    // because Cb is 128, leaving B = 100 and K unchanged.
    EXPECT_EQ(p[1], 255 - (100 - (183 * 72 >> 8)));
    EXPECT_EQ(p[2], 255 - 100);
    EXPECT_EQ(p[3], 77);
}

TEST(JpegDecoder, HeaderOverTheCapIsRefusedBeforeDecoding) {
    // Patch the frame header (SOF0) to claim 60000 x 60000 (over the cap) and 16000 x 16000
    // (under it, but not from a few hundred bytes).
    for (uint16_t side : {60000, 16000}) {
        auto jpeg = encodeJpeg(8, 8, 1, JCS_GRAYSCALE, JCS_GRAYSCALE, std::vector<uint8_t>(64, 9));
        // Finds the SOF0 marker (FF C0) and overwrites its big-endian 16-bit height and width, at
        // offsets 5-6 and 7-8 from the marker; i + 8 stays inside the buffer.
        for (size_t i = 0; i + 8 < jpeg.size(); ++i) {
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
                jpeg[i + 5] = jpeg[i + 7] = uint8_t(side >> 8);
                jpeg[i + 6] = jpeg[i + 8] = uint8_t(side);
                break;
            }
        }
        gLargest = 0;
        gTrack = true;
        auto img = pdfDecodeJpeg(jpeg);
        gTrack = false;
        EXPECT_FALSE(img) << side;
        EXPECT_LT(gLargest, size_t(1) << 20) << side;
    }
    // A stream holding only the start and end markers plus padding has no frame and must be
    // refused.
    EXPECT_FALSE(pdfDecodeJpeg(std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9, 0, 0}));
}

// Fast paths (straight to the target) against the full decode followed by down-sampling.
TEST(ImageDecoder, FastPathsAgreeWithFullDecodeAndDownsample) {
    std::vector<ImageSpec> specs;
    // Deterministic noise from a multiply-add recurrence, seeded per image, keeping the top byte
    // of each state.
    auto noise = [](size_t n, int seed) {
        std::vector<uint8_t> v(n);
        uint32_t x = uint32_t(seed) * 2654435761u + 1;
        for (auto& b : v) b = uint8_t((x = x * 1664525u + 1013904223u) >> 24);
        return v;
    };
    // 97 x 61 is odd-sized, so no target below divides it evenly.
    const int W = 97, H = 61;
    specs.push_back({W, H, 8, cosName("DeviceRGB"), noise(W * H * 3, 1), true});
    specs.push_back({W, H, 8, cosName("DeviceGray"), noise(W * H, 2), true});
    specs.push_back({W, H, 1, cosName("DeviceGray"), noise((W + 7) / 8 * H, 3), true});
    // 4-bit CMYK takes 16 bits a pixel, so a row is (97 * 16 + 7) / 8 = 194 bytes.
    specs.push_back({W, H, 4, cosName("DeviceCMYK"), noise((W * 4 * 4 + 7) / 8 * H, 4), true});
    specs.push_back({W, H, 16, cosName("DeviceRGB"), noise(W * 6 * H, 5), true});
    auto indexed = CosArray::make({cosName("Indexed"), cosName("DeviceRGB"), cosInt(255),
                                   CosString::make(std::string(768, '\x7f'))});
    specs.push_back({W, H, 8, indexed, noise(W * H, 6), true});
    {
        ImageSpec keyed{W, H, 8, cosName("DeviceRGB"), noise(W * H * 3, 7), true};
        // Colour key with red 0..120 and green and blue over their full range: any pixel with red
        // at most 120 becomes transparent.
        keyed.extra = {{"Mask", numbers({0, 120, 0, 255, 0, 255})}};
        specs.push_back(keyed);
        ImageSpec masked{W, H, 8, cosName("DeviceRGB"), noise(W * H * 3, 8), true};
        ImageSpec sm{W, H, 8, cosName("DeviceGray"), noise(W * H, 9), true};
        sm.extra = {{"Matte", numbers({0.5, 0.2, 0.9})}};
        masked.extra = {{"SMask", imageStream(sm)}};
        specs.push_back(masked);
        // Built small and then overwritten: width, height and data become 97 x 61 with matching
        // packed bytes.
        ImageSpec stencil{8, 1, 1, nullptr, noise(1 * H, 10), false};
        stencil.width = W;
        stencil.height = H;
        stencil.data = noise((W + 7) / 8 * H, 10);
        stencil.extra = {{"ImageMask", cosBool(true)}};
        specs.push_back(stencil);
    }
    for (size_t i = 0; i < specs.size(); ++i) {
        auto stream = imageStream(specs[i]);
        auto full = decodePdfImagePixels(ctx(), stream);
        ASSERT_TRUE(full) << i;
        // Targets include a 1 x 1 reduction; fast and slow results may differ by at most one level
        // per byte.
        for (auto [tw, th] : {std::pair{10, 10}, {48, 30}, {96, 60}, {1, 1}}) {
            auto fast = decodePdfImagePixelsScaled(ctx(), stream, tw, th);
            ASSERT_TRUE(fast) << i << " at " << tw << "x" << th;
            auto slow = downsamplePdfDecodedPixels(*full, tw, th);
            ASSERT_EQ(fast->bytes.size(), slow.bytes.size());
            int worst = 0;
            for (size_t k = 0; k < slow.bytes.size(); ++k)
                worst = std::max(worst, std::abs(int(fast->bytes[k]) - int(slow.bytes[k])));
            EXPECT_LE(worst, 1) << "image " << i << " at " << tw << "x" << th;
        }
        // A region: the same pixels as cropping the full decode.
        auto region = decodePdfImagePixelsRegionScaled(ctx(), stream, 13, 7, 40, 30, 20, 15);
        auto cropped = cropDownsamplePdfDecodedPixels(*full, 13, 7, 40, 30, 20, 15);
        ASSERT_TRUE(region && cropped) << i;
        EXPECT_EQ(region->bytes, cropped->bytes) << i;
    }
    // Whole-image mode does not run without a reduction.
    EXPECT_FALSE(decodePdfImagePixelsScaled(ctx(), imageStream(specs[0]), W, H));
}

TEST(ImageDecoder, JpegAtATargetAgreesWithFullDecode) {
    const int W = 256, H = 192;
    // Red follows x, green follows y and blue their scaled product, giving smooth content that
    // compresses well.
    std::vector<uint8_t> rgb(size_t(W) * H * 3);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t* p = &rgb[(size_t(y) * W + x) * 3];
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t((x * y) >> 8);
        }
    // Encoded from RGB through YCbCr, so decoding includes the colour conversion.
    ImageSpec s{W, H, 8, cosName("DeviceRGB"), encodeJpeg(W, H, 3, JCS_RGB, JCS_YCbCr, rgb)};
    s.extra = {{"Filter", cosName("DCTDecode")}};
    auto stream = imageStream(s);
    auto full = decodePdfImagePixels(ctx(), stream);
    ASSERT_TRUE(full);
    for (auto [tw, th] : {std::pair{32, 24}, {64, 48}, {100, 70}}) {
        auto fast = decodePdfImage(ctx(), stream, tw, th);
        ASSERT_TRUE(fast);
        auto slow = downsamplePdfDecodedPixels(*full, tw, th);
        ASSERT_EQ(fast->bytes.size(), slow.bytes.size());
        int worst = 0;
        for (size_t k = 0; k < slow.bytes.size(); ++k)
            worst = std::max(worst, std::abs(int(fast->bytes[k]) - int(slow.bytes[k])));
        // DCT scaling averages in the frequency domain: close to, not bit-equal with, box
        // averaging of the rounded full-size pixels.
        EXPECT_LE(worst, 3) << tw << "x" << th;
    }
}

// ---- The cache never serves one document's pixels for another's stream ----

std::string pdfWithGreyImage(uint8_t value, int padding) {
    // Builds a minimal PDF whose objects are numbered from 1 in call order; padding adds spaces
    // inside the page dictionary.
    std::string out = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    auto obj = [&](const std::string& body) {
        offsets.push_back(out.size());
        out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>");
    obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << /XObject << /Im0 4 0 R "
        ">> >> /Contents 5 0 R" +
        std::string(size_t(padding), ' ') + ">>");
    obj("<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8 /Length 2 >>\nstream\n" +
        std::string(2, char(value)) + "\nendstream");
    obj("<< /Length 8 >>\nstream\nq 10 0 0 10 0 0 cm /Im0 Do Q\nendstream");
    size_t xref = out.size();
    out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        char line[32];
        // Each xref entry is a 10-digit offset, a 5-digit generation and n, which with its spaces
        // and newline makes 20 bytes.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

TEST(ImageDecodeCache, NewDocumentIsNeverServedAnotherDocumentsPixels) {
    PdfImageDecodeCache cache(1 << 20);
    for (int round = 0; round < 4; ++round) {
        // Each document lives only for its round, so a new one may reuse the old addresses.
        const uint8_t value = uint8_t(40 + round * 50);
        auto doc = CosDocument::open(Bytes::copyOf(std::string_view(pdfWithGreyImage(value, 0))));
        auto stream = cosCast<CosStream>(doc->getObject(4));
        ASSERT_TRUE(stream);
        auto context = pdfImageContext(*doc);
        // Both the full-size decode and a 1 x 1 target must give this document's value.
        for (auto target : {std::optional<int>(), std::optional<int>(1)}) {
            auto p = decodePdfImageCached(context, stream, target, target, false, &cache);
            ASSERT_TRUE(p);
            EXPECT_EQ(p->bytes[0], value) << "round " << round;
        }
        // The same document asks again: a hit.
        const auto hits = cache.hits();
        decodePdfImageCached(context, stream, std::nullopt, std::nullopt, false, &cache);
        EXPECT_EQ(cache.hits(), hits + 1);
    }
}

}  // namespace
}  // namespace chalkor

namespace chalkor {
namespace {

// A JBIG2 page of width x height (page information claims pageWidth x pageHeight) holding an
// 8 x 2 all-black generic region (MMR) at the origin.
std::vector<uint8_t> jbig2Page(uint32_t pageWidth, uint32_t pageHeight) {
    std::vector<uint8_t> d;
    auto put32 = [&d](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) d.push_back(uint8_t(v >> s));
    };
    // Two segments, each written as a 32-bit segment number, three header bytes, a 32-bit data
    // length and then the data; the page data is four 32-bit values and three bytes (16 + 3 = 19),
    // the region data four 32-bit values and five bytes (16 + 5 = 21).
    put32(0);
    d.insert(d.end(), {48, 0, 1});
    put32(19);
    // pageWidth and pageHeight are the page's first two values; the region's first two values are
    // its 8 x 2 size.
    for (uint32_t v : {pageWidth, pageHeight, 0u, 0u}) put32(v);
    d.insert(d.end(), {0, 0, 0});
    put32(1);
    d.insert(d.end(), {39, 0, 1});
    put32(21);
    for (uint32_t v : {8u, 2u, 0u, 0u}) put32(v);
    d.insert(d.end(), {0, 1, 0x26, 0xA2, 0xE0});
    return d;
}

// A 1-bit JBIG2 image; as a stencil it carries no colour space.
CosStreamPtr jbig2Image(int width, int height, std::vector<uint8_t> data, bool imageMask) {
    ImageSpec s{width, height, 1, imageMask ? nullptr : cosName("DeviceGray"), std::move(data)};
    s.extra.push_back({"Filter", cosName("JBIG2Decode")});
    if (imageMask) s.extra.push_back({"ImageMask", cosBool(true)});
    return imageStream(s);
}

// The page is 8 x 4 and the region covers rows 0 and 1: pixel (7, 1) inside it paints and (0, 2)
// below does not. Read as grey, set bits come out black and clear bits white.
TEST(ImageDecoder, Jbig2ImageMaskPaintsItsBlackPixels) {
    auto p = decodePdfImagePixels(ctx(), jbig2Image(8, 4, jbig2Page(8, 4), true));
    ASSERT_TRUE(p);
    ASSERT_EQ(p->width, 8);
    ASSERT_EQ(p->height, 4);
    EXPECT_EQ(px(*p, 7, 1)[3], 255);
    EXPECT_EQ(px(*p, 0, 2)[3], 0);
    auto grey = decodePdfImagePixels(ctx(), jbig2Image(8, 4, jbig2Page(8, 4), false));
    ASSERT_TRUE(grey);
    EXPECT_EQ(px(*grey, 3, 0), (std::vector<uint8_t>{0, 0, 0, 255}));
    EXPECT_EQ(px(*grey, 3, 3), (std::vector<uint8_t>{255, 255, 255, 255}));
}

TEST(ImageDecoder, Jbig2HostilePageIsRefusedWithAReportedProblem) {
    // Each claimed page is far larger than the 100 x 100 image the few data bytes describe; it
    // must be refused without an allocation of 1 MiB or more, with a message naming JBIG2.
    for (auto [w, h] : {std::pair{65536u, 65536u}, {65536u, 16384u}, {20000u, 20000u}}) {
        auto c = ctx();
        std::string reported;
        c.reportProblem = [&reported](const CosStreamPtr&, const std::string& m) { reported = m; };
        gLargest = 0;
        gTrack = true;
        auto p = decodePdfImagePixels(c, jbig2Image(100, 100, jbig2Page(w, h), false));
        gTrack = false;
        EXPECT_FALSE(p) << w << "x" << h;
        EXPECT_LT(gLargest, size_t(1) << 20) << w << "x" << h;
        EXPECT_NE(reported.find("JBIG2"), std::string::npos) << reported;
    }
}

}  // namespace
}  // namespace chalkor

namespace chalkor {
namespace {

// A JBIG2 stream the decoder refuses leaves its reason among the document's problems, under
// the image's object number.
TEST(ImageDecoder, Jbig2RefusalIsRecordedInTheDocument) {
    // The page from jbig2Page followed by an 11-byte segment marked as a profile segment, which
    // the refusal message is expected to name.
    std::string data(reinterpret_cast<const char*>(jbig2Page(8, 4).data()), jbig2Page(8, 4).size());
    data += std::string("\0\0\0\x02\x34\0\x01\0\0\0\0", 11);  // a profile segment
    std::string pdf = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    auto object = [&](const std::string& body) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [] /Count 0 >>");
    object(
        "<< /Type /XObject /Subtype /Image /Width 8 /Height 4 /ColorSpace /DeviceGray "
        "/BitsPerComponent 1 /Filter /JBIG2Decode /Length " +
        std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
    const size_t xref = pdf.size();
    // The xref count 4 covers the free entry 0 and the three objects.
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    auto doc = CosDocument::open(Bytes::copyOf(std::string_view(pdf)));
    auto image = cosCast<CosStream>(doc->getObject(3));
    ASSERT_TRUE(image);
    EXPECT_FALSE(decodePdfImagePixels(pdfImageContext(*doc), image));
    ASSERT_FALSE(doc->stats().problems.empty());
    // The problem is recorded under object 3, the image.
    EXPECT_EQ(doc->stats().problems.back().number, 3);
    EXPECT_NE(doc->stats().problems.back().message.find("profile"), std::string::npos)
        << doc->stats().problems.back().message;
}

}  // namespace
}  // namespace chalkor
