// JBIG2 decoding: segment headers, page composition and the region decoding procedures
// (generic, refinement, symbol dictionary, text, pattern dictionary, halftone).

#include "pdf_cos/filters/jbig2.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <memory>

#include "pdf_cos/errors.h"
#include "pdf_cos/filters/ccitt.h"
#include "pdf_cos/filters/jbig2_huffman.h"
#include "pdf_cos/filters/mq_decoder.h"
#include "pdf_cos/limits.h"

namespace chalkor {

using namespace jbig2;

namespace {

// Sizes and work of one decode, checked before anything is allocated or done.
class Budget {
public:
    // Sizes are checked by division, so width × height never overflows before the comparison, and
    // a zero width passes any height. Each bitmap charges its pixel count plus 64 bytes against
    // the decode's total; nothing is refunded when a bitmap is freed, so the total only grows.
    void allocate(int64_t width, int64_t height, const char* what) {
        if (width < 0 || height < 0) fail(std::string(what) + " with a negative size");
        if (width > 0 && height > limits::kMaxJbig2BitmapPixels / width)
            fail(std::string(what) + " of " + std::to_string(width) + " x " +
                 std::to_string(height) + " pixels exceeds the pixel cap");
        bytes_ += width * height + 64;
        if (bytes_ > limits::kMaxJbig2DecodeBytes)
            fail("bitmaps exceed the memory cap of one decode");
    }
    // Work adds up over the whole decode, globals included, since one Budget is passed through
    // every stage.
    void spend(int64_t work) {
        work_ += work;
        if (work_ > limits::kMaxJbig2Work) fail("decoding exceeds the work cap");
    }

    // Charges the decisions `mq` took since its data ran out.
    void pastEnd(MqDecoder& mq) {
        // The count is cumulative over every decoder of the decode, so many short overruns reach
        // the cap just as one long one does.
        pastEnd_ += mq.takeDecisionsPastEnd();
        if (pastEnd_ > limits::kMaxJbig2DecisionsPastEnd)
            fail("coded data ends long before the regions it claims");
    }

    // decodeGlobals reads this before and after decoding globals to learn what they allocated.
    int64_t bytes() const { return bytes_; }

private:
    int64_t bytes_ = 0;
    int64_t work_ = 0;
    uint64_t pastEnd_ = 0;
};

// Work charged per symbol instance or height class besides its pixels: each costs tens of
// decoding steps even when it draws nothing.
constexpr int64_t kInstanceWork = 256;

// One byte per pixel, 1 = black.
struct Bitmap {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;

    // Pixels outside the bitmap read as 0, so templates and refinement contexts near an edge see
    // white without bounds checks of their own.
    uint8_t at(int64_t x, int64_t y) const {
        return x >= 0 && y >= 0 && x < width && y < height
                   ? pixels[size_t(y) * size_t(width) + size_t(x)]
                   : 0;
    }
    // No bounds check: callers pass 0 ≤ y < height.
    uint8_t* row(int64_t y) { return pixels.data() + size_t(y) * size_t(width); }
    const uint8_t* row(int64_t y) const { return pixels.data() + size_t(y) * size_t(width); }
};

// The budget check runs before the vector is allocated, so a size that fails it allocates nothing.
Bitmap makeBitmap(Budget& budget, int64_t width, int64_t height, uint8_t fill, const char* what) {
    budget.allocate(width, height, what);
    Bitmap b;
    b.width = int32_t(width);
    b.height = int32_t(height);
    b.pixels.assign(size_t(width) * size_t(height), fill);
    return b;
}

using BitmapPtr = std::shared_ptr<const Bitmap>;
using SymbolList = std::vector<BitmapPtr>;

// The first four values match the combination-operator field; opOf maps every other value to
// replace.
enum class Op { orOp = 0, andOp = 1, xorOp = 2, xnorOp = 3, replace = 4 };

// A 3-bit field value of 4 or 5 gives replace; text regions read only two bits, so they never get
// replace.
Op opOf(int value) {
    return value >= 0 && value <= 3 ? Op(value) : Op::replace;
}

// Draws src onto dst with its top left corner at (x, y); pixels outside dst are dropped.
void compose(Bitmap& dst, const Bitmap& src, int64_t x, int64_t y, Op op, Budget& budget) {
    // The source rectangle is intersected with the destination: a 4-pixel source at x = 8 on a
    // 10-pixel-wide destination gives x0 = 8 and x1 = 10, so two columns are drawn.
    const int64_t x0 = std::max<int64_t>(0, x), y0 = std::max<int64_t>(0, y);
    const int64_t x1 = std::min<int64_t>(dst.width, x + src.width);
    const int64_t y1 = std::min<int64_t>(dst.height, y + src.height);
    // With no overlap nothing is charged or drawn.
    if (x0 >= x1 || y0 >= y1) return;
    // Only the pixels actually drawn are charged.
    budget.spend((x1 - x0) * (y1 - y0));
    for (int64_t yy = y0; yy < y1; ++yy) {
        uint8_t* d = dst.row(yy) + x0;
        // Source row yy - y and column x0 - x: a source placed at x = -3 is drawn from its column
        // 3 onward.
        const uint8_t* s = src.row(yy - y) + (x0 - x);
        const int64_t n = x1 - x0;
        switch (op) {
            case Op::orOp:
                for (int64_t i = 0; i < n; ++i) d[i] |= s[i];
                break;
            case Op::andOp:
                for (int64_t i = 0; i < n; ++i) d[i] &= s[i];
                break;
            case Op::xorOp:
                for (int64_t i = 0; i < n; ++i) d[i] ^= s[i];
                break;
            case Op::xnorOp:
                // Pixel values are 0 or 1, so 1 ^ (d ^ s) is the XNOR.
                for (int64_t i = 0; i < n; ++i) d[i] = uint8_t(1 ^ (d[i] ^ s[i]));
                break;
            case Op::replace:
                std::memcpy(d, s, size_t(n));
                break;
        }
    }
}

// ---- Reading segment data ----

class Reader {
public:
    // Reads big-endian integers; every read checks the remaining length first and fails with
    // "segment data ends early" instead of reading past the span.
    explicit Reader(std::span<const uint8_t> data) : data_(data) {}
    uint8_t u8() {
        need(1);
        return data_[pos_++];
    }
    uint16_t u16() {
        need(2);
        const uint16_t v = uint16_t(data_[pos_] << 8 | data_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    uint32_t u32() {
        need(4);
        const uint32_t v = uint32_t(data_[pos_]) << 24 | uint32_t(data_[pos_ + 1]) << 16 |
                           uint32_t(data_[pos_ + 2]) << 8 | data_[pos_ + 3];
        pos_ += 4;
        return v;
    }
    int32_t s32() { return int32_t(u32()); }
    int8_t s8() { return int8_t(u8()); }
    void skip(size_t n) {
        need(n);
        pos_ += n;
    }
    size_t position() const { return pos_; }
    size_t remaining() const { return data_.size() - pos_; }
    // Returns the unread bytes without moving the position.
    std::span<const uint8_t> rest() const { return data_.subspan(pos_); }

private:
    // The subtraction cannot wrap because pos_ never passes the size.
    void need(size_t n) const {
        if (data_.size() - pos_ < n) fail("segment data ends early");
    }
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

struct RegionInfo {
    int64_t width = 0, height = 0, x = 0, y = 0;
    Op op = Op::orOp;
};

// Width, height, x and y are unsigned 32-bit values followed by a flags byte whose bit 3 is
// refused and whose low three bits give the operator. The values widen into int64_t, so a height
// of 0xFFFFFFFF survives for genericRegion's unknown-height check.
RegionInfo readRegionInfo(Reader& r) {
    RegionInfo info;
    info.width = r.u32();
    info.height = r.u32();
    info.x = r.u32();
    info.y = r.u32();
    const uint8_t flags = r.u8();
    if (flags & 8) fail("coloured regions are not supported");
    info.op = opOf(flags & 7);
    return info;
}

// ---- Generic region decoding ----

struct GenericParams {
    bool mmr = false;
    int templateId = 0;
    bool tpgdon = false;
    // Adaptive pixels (x, y) pairs: four for template 0, one otherwise.
    std::array<int8_t, 8> at{};
    // Halftone skip bitmap: pixels set in it are written as 0 without consulting the decoder.
    const Bitmap* skip = nullptr;
};

// Contexts are 16, 13, 10 and 10 bits wide for templates 0 to 3, as the windows of Runs and the
// adaptive-pixel bits add up; any other id takes template 3's size, matching decodeGenericArith's
// default.
size_t genericContextSize(int templateId) {
    return templateId == 0 ? 65536 : templateId == 1 ? 8192 : 1024;
}

// Bit of each adaptive pixel in the context.
constexpr uint8_t kAtBits[4][4] = {{4, 10, 11, 15}, {3, 0, 0, 0}, {2, 0, 0, 0}, {4, 0, 0, 0}};
// Context of the pseudo-pixel that signals a typical (repeated) row.
constexpr uint32_t kTypicalContext[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};

// Each byte's eight bits as eight pixels.
const std::array<std::array<uint8_t, 8>, 256> kUnpacked = [] {
    // For 0xA0 the entry is 1, 0, 1, 0, 0, 0, 0, 0.
    std::array<std::array<uint8_t, 8>, 256> t{};
    for (int v = 0; v < 256; ++v)
        for (int i = 0; i < 8; ++i) t[size_t(v)][size_t(i)] = (v >> (7 - i)) & 1;
    return t;
}();

// An empty bitmap consumes no data. Otherwise the data decodes as Group 4 (k = -1) with 1 meaning
// black, as in Bitmap, and with exactly out.height rows, since CcittDecoder pads or cuts to the
// row count; the row indexing below therefore stays inside the decoded bytes.
void decodeMmr(std::span<const uint8_t> data, Bitmap& out, size_t* bytesUsed) {
    if (out.width == 0 || out.height == 0) {
        if (bytesUsed) *bytesUsed = 0;
        return;
    }
    try {
        CcittDecoder ccitt(true, out.width, Bytes::copyOf(data), -1, out.height);
        Bytes rows = ccitt.decode();
        const size_t rowBytes = (size_t(out.width) + 7) / 8;
        for (int32_t y = 0; y < out.height; ++y) {
            const uint8_t* src = rows.data() + size_t(y) * rowBytes;
            uint8_t* dst = out.row(y);
            int32_t x = 0;
            // A 13-pixel row is two packed bytes: one whole byte unpacked through kUnpacked, then
            // five pixels bit by bit.
            for (; x + 8 <= out.width; x += 8)
                std::memcpy(dst + x, kUnpacked[src[x >> 3]].data(), 8);
            for (; x < out.width; ++x) dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
        }
        // Only callers that read several MMR bitmaps back to back ask for the length; halftone
        // planes do.
        if (bytesUsed) {
            size_t bits = ccitt.bitsConsumed();
            // An end-of-block (two end-of-line codes) may follow the last row.
            CcittBitReader tail(Bytes::copyOf(data));
            tail.skip(bits);
            // peek gives nothing when fewer than 24 bits remain, which never equals the pattern,
            // so a short tail adds nothing; the bit count is then rounded up to whole bytes and
            // capped at the data size.
            if (tail.peek(24) == 0x001001u) bits += 24;
            *bytesUsed = std::min(data.size(), (bits + 7) / 8);
        }
    } catch (const CosParseException& e) {
        // CCITT errors come back as JBIG2 failures, so Jbig2Decoder::decode's handler reports them
        // with this prefix.
        fail(std::string("MMR data: ") + e.message());
    }
}

// The fixed pixels of a template as runs on the two rows above and the current row: pixels
// x + low .. x + high of a row, with x + high at context bit `base`. Each run is a window that
// slides one pixel per step, so a context costs a few shifts instead of a dozen reads.
struct TemplateRun {
    // Worked example from template 0: {-1, -2, 2, 5} covers pixels x - 2 to x + 2 of the row above
    // in five bits, x + 2 at context bit 5 and x - 2 at bit 9, since a window's newest pixel
    // always sits at its low bit.
    int dy, low, high, base;
};

template <int T>
struct Runs;
template <>
struct Runs<0> {
    // Template 0 puts the current row's four left neighbours at bits 0-3, the row above at bits
    // 5-9 and the row two above at bits 12-14, leaving bits 4, 10, 11 and 15 for its four adaptive
    // pixels.
    static constexpr TemplateRun list[3] = {{-2, -1, 1, 12}, {-1, -2, 2, 5}, {0, -4, -1, 0}};
};
template <>
struct Runs<1> {
    static constexpr TemplateRun list[3] = {{-2, -1, 2, 9}, {-1, -2, 2, 4}, {0, -3, -1, 0}};
};
template <>
struct Runs<2> {
    static constexpr TemplateRun list[3] = {{-2, -1, 1, 7}, {-1, -2, 1, 3}, {0, -2, -1, 0}};
};
template <>
struct Runs<3> {
    // Template 3 reads only one row above, so it has two runs instead of three.
    static constexpr TemplateRun list[2] = {{-1, -3, 1, 5}, {0, -4, -1, 0}};
};

// Arithmetic generic region decoding into out (already sized), one instance per template so
// that the window loops unroll.
template <int T>
void decodeGenericArithWith(MqDecoder& mq, std::vector<MqContext>& cx, const GenericParams& p,
                            Bitmap& out, Budget& budget) {
    const int32_t w = out.width, h = out.height;
    constexpr auto& runs = Runs<T>::list;
    constexpr size_t runCount = std::size(Runs<T>::list);
    constexpr int atCount = T == 0 ? 4 : 1;
    // With typical prediction enabled, each row first decodes one bit in a fixed context and a 1
    // flips ltp; while ltp is on, the row repeats the row above, or is white for row 0, and none
    // of its pixels is decoded.
    bool ltp = false;
    for (int32_t y = 0; y < h; ++y) {
        // Checked per row, so data that ran out is caught before a tall region keeps decoding from
        // nothing.
        budget.pastEnd(mq);
        uint8_t* row = out.row(y);
        if (p.tpgdon) {
            MqContext& c = cx[kTypicalContext[T]];
            ltp = ltp != bool(mq.decode(c));
            if (ltp) {
                if (y > 0)
                    std::memcpy(row, out.row(y - 1), size_t(w));
                else
                    std::memset(row, 0, size_t(w));
                continue;
            }
        }
        const uint8_t* rowOf[3];
        uint32_t window[3];
        uint32_t mask[3];
        int32_t ahead[3];
        // Each window on a row above starts loaded with the pixels at low to high around column 0,
        // off-image pixels as 0; the current row's window starts empty because everything left of
        // column 0 is white.
        for (size_t i = 0; i < runCount; ++i) {
            const TemplateRun& r = runs[i];
            const int64_t ry = int64_t(y) + r.dy;
            rowOf[i] = ry >= 0 ? out.row(ry) : nullptr;
            // Keeps exactly the run's width: low -2 and high 2 give five bits, mask 0x1F.
            mask[i] = (1u << (r.high - r.low + 1)) - 1;
            // Moving from x to x + 1 brings pixel x + high + 1 into the window.
            ahead[i] = r.high + 1;
            window[i] = 0;
            if (r.dy < 0 && rowOf[i])
                for (int dx = r.low; dx <= r.high; ++dx)
                    window[i] = window[i] << 1 | (dx >= 0 && dx < w ? rowOf[i][dx] : 0);
        }
        // Adaptive-pixel rows are fixed once per row, and a row outside the image leaves atRow
        // null so those bits stay 0; checkAdaptivePixels has already made sure no adaptive pixel
        // lies below the current row.
        const uint8_t* atRow[4] = {};
        int atX[4] = {}, atBit[4] = {};
        for (int i = 0; i < atCount; ++i) {
            const int64_t ay = int64_t(y) + p.at[size_t(2 * i + 1)];
            atRow[i] = ay >= 0 && ay < h ? out.row(ay) : nullptr;
            atX[i] = p.at[size_t(2 * i)];
            atBit[i] = kAtBits[T][i];
        }
        for (int32_t x = 0; x < w; ++x) {
            uint32_t ctx = 0;
            for (size_t i = 0; i < runCount; ++i) ctx |= window[i] << runs[i].base;
            for (int i = 0; i < atCount; ++i) {
                const int64_t ax = int64_t(x) + atX[i];
                if (atRow[i] && ax >= 0 && ax < w) ctx |= uint32_t(atRow[i][ax]) << atBit[i];
            }
            uint8_t v = 0;
            // A skipped pixel is written as 0 without a decode call, so the arithmetic decoder
            // does not advance for it.
            if (!(p.skip && p.skip->at(x, y))) v = uint8_t(mq.decode(cx[ctx]));
            row[x] = v;
            for (size_t i = 0; i < runCount; ++i) {
                uint32_t next;
                // The current row's window takes the pixel just decoded; the rows above take the
                // pixel entering from the right, 0 past the right edge.
                if (runs[i].dy == 0) {
                    next = v;
                } else {
                    const int64_t nx = int64_t(x) + ahead[i];
                    next = rowOf[i] && nx < w ? rowOf[i][nx] : 0;
                }
                // Shifting left and masking drops the pixel leaving on the left: with low -2 and
                // high 2, after x = 0 the window holds pixels -1 to 3.
                window[i] = ((window[i] << 1) | next) & mask[i];
            }
        }
    }
}

void decodeGenericArith(MqDecoder& mq, std::vector<MqContext>& cx, const GenericParams& p,
                        Bitmap& out, Budget& budget) {
    // Charges every pixel of the region before any decoding; template ids outside 0-2 decode as
    // template 3.
    budget.spend(int64_t(out.width) * out.height);
    switch (p.templateId) {
        case 0:
            return decodeGenericArithWith<0>(mq, cx, p, out, budget);
        case 1:
            return decodeGenericArithWith<1>(mq, cx, p, out, budget);
        case 2:
            return decodeGenericArithWith<2>(mq, cx, p, out, budget);
        default:
            return decodeGenericArithWith<3>(mq, cx, p, out, budget);
    }
}

// Adaptive pixels must lie before the current pixel in decoding order.
void checkAdaptivePixels(const GenericParams& p) {
    // Rejects an adaptive pixel below the current row, or on it at or right of the current column,
    // since such a pixel is not decoded yet: (-1, 0) and (5, -1) pass, (0, 0) and (2, 1) fail.
    const int atCount = p.templateId == 0 ? 4 : 1;
    for (int i = 0; i < atCount; ++i) {
        const int x = p.at[size_t(2 * i)], y = p.at[size_t(2 * i + 1)];
        if (y > 0 || (y == 0 && x >= 0)) fail("adaptive pixel at or after the current pixel");
    }
}

// ---- Generic refinement ----

struct RefineParams {
    int templateId = 0;
    bool tpgron = false;
    std::array<int8_t, 4> at{};  // A1 (current), A2 (reference)
    // Must be set before decodeRefinement runs, which reads it unchecked.
    const Bitmap* reference = nullptr;
    // Output pixel (x, y) is predicted from reference pixel (x - dx, y - dy).
    int64_t dx = 0, dy = 0;
};

// Template 0's contexts use 13 bits and template 1's 10, as the context lambda in decodeRefinement
// assembles them.
size_t refineContextSize(int templateId) {
    return templateId == 0 ? 8192 : 1024;
}

void decodeRefinement(MqDecoder& mq, std::vector<MqContext>& cx, const RefineParams& p, Bitmap& out,
                      Budget& budget) {
    const int32_t w = out.width, h = out.height;
    // Refinement reads a dozen bounds-checked pixels per pixel: it costs more than a generic pixel.
    budget.spend(int64_t(w) * h * 4);
    const Bitmap& ref = *p.reference;
    // at[0] and at[1] offset the adaptive pixel in the image being decoded, at[2] and at[3] the
    // one in the reference; template 1 uses neither.
    auto context = [&](int64_t x, int64_t y) {
        const int64_t rx = x - p.dx, ry = y - p.dy;
        uint32_t c;
        // Current image pixels first (most significant), then the reference's, each in
        // raster order; the adaptive pixels sit where their nominal positions are.
        if (p.templateId == 0) {
            c = uint32_t(out.at(x + p.at[0], y + p.at[1])) << 12 |
                uint32_t(out.at(x, y - 1)) << 11 | uint32_t(out.at(x + 1, y - 1)) << 10 |
                uint32_t(out.at(x - 1, y)) << 9 |
                uint32_t(ref.at(rx + p.at[2], ry + p.at[3])) << 8 |
                uint32_t(ref.at(rx, ry - 1)) << 7 | uint32_t(ref.at(rx + 1, ry - 1)) << 6 |
                uint32_t(ref.at(rx - 1, ry)) << 5 | uint32_t(ref.at(rx, ry)) << 4 |
                uint32_t(ref.at(rx + 1, ry)) << 3 | uint32_t(ref.at(rx - 1, ry + 1)) << 2 |
                uint32_t(ref.at(rx, ry + 1)) << 1 | uint32_t(ref.at(rx + 1, ry + 1));
        } else {
            c = uint32_t(out.at(x - 1, y - 1)) << 9 | uint32_t(out.at(x, y - 1)) << 8 |
                uint32_t(out.at(x + 1, y - 1)) << 7 | uint32_t(out.at(x - 1, y)) << 6 |
                uint32_t(ref.at(rx, ry - 1)) << 5 | uint32_t(ref.at(rx - 1, ry)) << 4 |
                uint32_t(ref.at(rx, ry)) << 3 | uint32_t(ref.at(rx + 1, ry)) << 2 |
                uint32_t(ref.at(rx, ry + 1)) << 1 | uint32_t(ref.at(rx + 1, ry + 1));
        }
        return c;
    };
    // With typical prediction on, a bit decoded per row in a fixed context flips ltp, as in
    // generic regions.
    bool ltp = false;
    for (int32_t y = 0; y < h; ++y) {
        budget.pastEnd(mq);
        uint8_t* row = out.row(y);
        if (p.tpgron) {
            ltp = ltp != bool(mq.decode(cx[p.templateId == 0 ? 0x0010 : 0x0008]));
        }
        for (int32_t x = 0; x < w; ++x) {
            // While ltp is on, a pixel whose 3 × 3 reference neighbourhood holds one value copies
            // it without decoding; pixels outside the reference read as 0, so at its edges only a
            // white neighbourhood counts as uniform.
            if (ltp) {
                // Typical prediction: a uniform 3 x 3 reference neighbourhood decides the pixel.
                const int64_t rx = x - p.dx, ry = y - p.dy;
                const uint8_t v = ref.at(rx, ry);
                bool uniform = true;
                // The inner break leaves the row of the neighbourhood, and the outer condition
                // ends the search once uniform is false.
                for (int j = -1; j <= 1 && uniform; ++j)
                    for (int i = -1; i <= 1; ++i)
                        if (ref.at(rx + i, ry + j) != v) {
                            uniform = false;
                            break;
                        }
                if (uniform) {
                    row[x] = v;
                    continue;
                }
            }
            row[x] = uint8_t(mq.decode(cx[context(x, y)]));
        }
    }
}

// ---- Stored segment results ----

struct RetainedContexts {
    // Contexts a symbol dictionary keeps so that a later dictionary can continue its statistics.
    std::vector<MqContext> generic;
    std::vector<MqContext> refinement;
};

// A stored segment sets only the members of its kind; the template fields stay -1 unless contexts
// were kept, and then record which templates those contexts belong to.
struct SegmentResult {
    std::shared_ptr<const SymbolList> symbols;  // exported symbols of a symbol dictionary
    std::shared_ptr<const RetainedContexts> contexts;
    int contextTemplate = -1, contextRefineTemplate = -1;
    std::shared_ptr<const SymbolList> patterns;  // pattern dictionary
    std::shared_ptr<const HuffmanTable> table;   // code table
    std::shared_ptr<const Bitmap> region;        // intermediate region
};

using SegmentMap = std::map<uint32_t, SegmentResult>;

struct SegmentHeader {
    uint32_t number = 0;
    int type = 0;
    std::vector<uint32_t> referred;
    uint32_t page = 0;
    uint32_t dataLength = 0;
};

// The smallest bits with 2^bits ≥ n: 0 and 1 give 0, 5 and 8 give 3, 9 gives 4.
int ceilLog2(uint64_t n) {
    int bits = 0;
    while ((uint64_t(1) << bits) < n) ++bits;
    return bits;
}

// ---- Text region decoding (also used for refinement/aggregation in symbol dictionaries) ----

struct TextContexts {
    // One integer decoder per field of a text region; iaid is made once the symbol code length is
    // known.
    MqIntegerDecoder iadt, iafs, iads, iait, iari, iardw, iardh, iardx, iardy;
    std::unique_ptr<MqSymbolIdDecoder> iaid;
    std::vector<MqContext> refinement;
};

struct TextTables {
    const HuffmanTable* fs = nullptr;
    const HuffmanTable* ds = nullptr;
    const HuffmanTable* dt = nullptr;
    const HuffmanTable* rdw = nullptr;
    const HuffmanTable* rdh = nullptr;
    const HuffmanTable* rdx = nullptr;
    const HuffmanTable* rdy = nullptr;
    const HuffmanTable* rsize = nullptr;
    // Symbol ID codes; none means fixed-length codes of symbolCodeLength bits.
    const HuffmanTable* symbolIds = nullptr;
};

// dsOffset is signed, -16 to 15, and is added to every S delta after a strip's first instance.
struct TextParams {
    bool huffman = false;
    bool refine = false;
    int64_t width = 0, height = 0;
    int64_t instances = 0;
    int logStrips = 0;
    const SymbolList* symbols = nullptr;
    int symbolCodeLength = 0;
    uint8_t defaultPixel = 0;
    Op op = Op::orOp;
    bool transposed = false;
    int refCorner = 1;  // 0 bottom left, 1 top left, 2 bottom right, 3 top right
    int dsOffset = 0;
    int refineTemplate = 0;
    std::array<int8_t, 4> refineAt{};
    TextTables tables;
};

class TextDecoder {
public:
    // In arithmetic mode mq and cx are used, in Huffman mode bits, with cx still holding the
    // refinement contexts; all are borrowed and must outlive decode.
    TextDecoder(const TextParams& p, Budget& budget, MqDecoder* mq, TextContexts* cx,
                Jbig2BitReader* bits)
        : p_(p), budget_(budget), mq_(mq), cx_(cx), bits_(bits) {}

    Bitmap decode() {
        // The region starts filled with the default pixel, so compose changes only where symbols
        // land.
        Bitmap region = makeBitmap(budget_, p_.width, p_.height, p_.defaultPixel, "text region");
        // logStrips 2 gives strips of 4 rows.
        const int64_t strips = int64_t(1) << p_.logStrips;
        // The first DT value sets the start: a DT of 3 with 4-row strips gives stripT = -12, and
        // every strip then adds its own DT × 4.
        int64_t stripT = -int64_t(need(decodeInt(Field::dt))) * strips;
        int64_t firstS = 0;
        int64_t count = 0;
        // Each strip reads a DT and then instances until an out-of-band S delta, until the
        // declared count is reached.
        while (count < p_.instances) {
            stripT += int64_t(need(decodeInt(Field::dt))) * strips;
            bool first = true;
            int64_t curS = 0;
            for (;;) {
                if (first) {
                    // A strip's first S is relative to the previous strip's first instance, not to
                    // zero.
                    firstS += need(decodeInt(Field::fs));
                    curS = firstS;
                    first = false;
                } else {
                    auto ids = decodeInt(Field::ds);
                    // Out-of-band ends the strip.
                    if (!ids) break;
                    curS += *ids + p_.dsOffset;
                }
                // Fails before drawing an instance past the declared count.
                if (count >= p_.instances)
                    fail("text region has more symbol instances than declared");
                budget_.spend(kInstanceWork);
                if (mq_) budget_.pastEnd(*mq_);
                int64_t curT = 0;
                // With one-row strips T offsets are not coded; in Huffman mode they are logStrips
                // raw bits.
                if (strips > 1) {
                    if (p_.huffman)
                        curT = bits_->bits(p_.logStrips);
                    else
                        curT = need(cx_->iait.decode(*mq_));
                }
                const int64_t t = stripT + curT;
                const uint64_t id = decodeSymbolId();
                if (id >= p_.symbols->size()) fail("symbol ID out of range");
                const Bitmap* symbol = (*p_.symbols)[id].get();
                Bitmap refined;
                bool ri = false;
                if (p_.refine) {
                    if (p_.huffman)
                        ri = bits_->bit();
                    else
                        ri = need(cx_->iari.decode(*mq_)) != 0;
                }
                // The refined bitmap lives in the local refined for this instance only; symbol
                // points at it until the loop step ends.
                if (ri) {
                    refined = refineInstance(*symbol);
                    symbol = &refined;
                }
                const int64_t wi = symbol->width, hi = symbol->height;
                // The corner chosen by refCorner sits at S along the row, or along the column when
                // transposed. Not transposed, top right, S = 10 and a 4-pixel-wide symbol: curS
                // becomes 13 before drawing and x = 13 - 4 + 1 = 10; top left gives x = 10 and
                // curS becomes 13 after drawing, so either way the next delta counts from column
                // 13.
                if (!p_.transposed && (p_.refCorner == 2 || p_.refCorner == 3)) curS += wi - 1;
                if (p_.transposed && (p_.refCorner == 0 || p_.refCorner == 2)) curS += hi - 1;
                const int64_t s = curS;
                int64_t x, y;
                if (!p_.transposed) {
                    x = (p_.refCorner == 2 || p_.refCorner == 3) ? s - wi + 1 : s;
                    // The bottom corners (0 and 2) place the symbol's last row at T, so y = t - hi
                    // + 1.
                    y = (p_.refCorner == 0 || p_.refCorner == 2) ? t - hi + 1 : t;
                } else {
                    x = (p_.refCorner == 2 || p_.refCorner == 3) ? t - wi + 1 : t;
                    y = (p_.refCorner == 0 || p_.refCorner == 2) ? s - hi + 1 : s;
                }
                compose(region, *symbol, x, y, p_.op, budget_);
                if (!p_.transposed && (p_.refCorner == 0 || p_.refCorner == 1)) curS += wi - 1;
                if (p_.transposed && (p_.refCorner == 1 || p_.refCorner == 3)) curS += hi - 1;
                ++count;
            }
        }
        return region;
    }

private:
    enum class Field { dt, fs, ds, rdw, rdh, rdx, rdy, rsize };

    // Fields that may not be out-of-band go through need, which fails on one.
    static int64_t need(std::optional<int64_t> v) {
        if (!v) fail("unexpected out-of-band value");
        return *v;
    }

    // In Huffman mode each field reads with its chosen table, which textRegion or symbolDictionary
    // must have set; in arithmetic mode it reads with its integer decoder, and there is no size
    // field to read.
    std::optional<int64_t> decodeInt(Field f) {
        if (p_.huffman) {
            const HuffmanTable* t = nullptr;
            switch (f) {
                case Field::dt:
                    t = p_.tables.dt;
                    break;
                case Field::fs:
                    t = p_.tables.fs;
                    break;
                case Field::ds:
                    t = p_.tables.ds;
                    break;
                case Field::rdw:
                    t = p_.tables.rdw;
                    break;
                case Field::rdh:
                    t = p_.tables.rdh;
                    break;
                case Field::rdx:
                    t = p_.tables.rdx;
                    break;
                case Field::rdy:
                    t = p_.tables.rdy;
                    break;
                case Field::rsize:
                    t = p_.tables.rsize;
                    break;
            }
            return t->decode(*bits_);
        }
        MqIntegerDecoder* d = nullptr;
        switch (f) {
            case Field::dt:
                d = &cx_->iadt;
                break;
            case Field::fs:
                d = &cx_->iafs;
                break;
            case Field::ds:
                d = &cx_->iads;
                break;
            case Field::rdw:
                d = &cx_->iardw;
                break;
            case Field::rdh:
                d = &cx_->iardh;
                break;
            case Field::rdx:
                d = &cx_->iardx;
                break;
            case Field::rdy:
                d = &cx_->iardy;
                break;
            case Field::rsize:
                fail("no size field in arithmetic coding");
        }
        auto v = d->decode(*mq_);
        if (!v) return std::nullopt;
        return int64_t(*v);
    }

    // Three sources: the IAID decoder in arithmetic mode, the table from readSymbolIdTable, or,
    // for symbol-dictionary aggregation in Huffman mode where no table is set, symbolCodeLength
    // raw bits.
    uint64_t decodeSymbolId() {
        if (!p_.huffman) return cx_->iaid->decode(*mq_);
        if (p_.tables.symbolIds) return uint64_t(need(p_.tables.symbolIds->decode(*bits_)));
        return bits_->bits(p_.symbolCodeLength);
    }

    // The refined bitmap is the symbol's size plus (rdw, rdh), offset by dx = (rdw >> 1) + rdx:
    // rdw = 5 and rdx = -1 give dx = 1, while rdw = -3 gives -2 + rdx since the shift rounds down.
    Bitmap refineInstance(const Bitmap& symbol) {
        const int64_t rdw = need(decodeInt(Field::rdw));
        const int64_t rdh = need(decodeInt(Field::rdh));
        const int64_t rdx = need(decodeInt(Field::rdx));
        const int64_t rdy = need(decodeInt(Field::rdy));
        RefineParams rp;
        rp.templateId = p_.refineTemplate;
        rp.at = p_.refineAt;
        rp.reference = &symbol;
        rp.dx = (rdw >> 1) + rdx;
        rp.dy = (rdh >> 1) + rdy;
        Bitmap out =
            makeBitmap(budget_, symbol.width + rdw, symbol.height + rdh, 0, "refined symbol");
        // In Huffman mode the refinement data is a separate arithmetic-coded block of rsize bytes
        // starting at the next byte boundary, and the bit reader then jumps past it; in arithmetic
        // mode the shared decoder simply continues.
        if (p_.huffman) {
            const int64_t size = need(decodeInt(Field::rsize));
            bits_->alignToByte();
            const size_t start = bits_->bytePosition();
            const auto data = bits_->data();
            if (size < 0 || uint64_t(size) > data.size() - start)
                fail("refinement data runs past the segment");
            // This decoder sees only size bytes, so it cannot read into the data that follows.
            MqDecoder mq(data.data() + start, size_t(size));
            decodeRefinement(mq, cx_->refinement, rp, out, budget_);
            bits_->seekByte(start + size_t(size));
        } else {
            decodeRefinement(*mq_, cx_->refinement, rp, out, budget_);
        }
        return out;
    }

    const TextParams& p_;
    Budget& budget_;
    MqDecoder* mq_;
    TextContexts* cx_;
    Jbig2BitReader* bits_;
};

// ---- The decoder of one stream (globals or page data) ----

class StreamDecoder {
public:
    // Results of this stream go into the shared map, so page data sees the dictionaries and tables
    // decoded from globals; the caller's size stands in for page sizes given as unknown or too
    // large.
    StreamDecoder(SegmentMap& segments, Budget& budget, int64_t callerWidth, int64_t callerHeight)
        : segments_(segments),
          budget_(budget),
          callerWidth_(callerWidth),
          callerHeight_(callerHeight) {}

    void run(std::span<const uint8_t> data) {
        Reader r(data);
        // The shortest segment header is 11 bytes, so a shorter tail is ignored.
        while (r.remaining() >= 11) {
            SegmentHeader h = readHeader(r);
            // An unknown length is accepted only for immediate generic regions (types 38 and 39),
            // whose length unknownLength finds by scanning.
            if (h.dataLength == 0xFFFFFFFFu) {
                if (h.type != 38 && h.type != 39) fail("segment of unknown length");
                h.dataLength = uint32_t(unknownLength(r.rest()));
            }
            if (h.dataLength > r.remaining())
                fail("segment " + std::to_string(h.number) + " runs past the data");
            const auto body = r.rest().subspan(0, h.dataLength);
            r.skip(h.dataLength);
            // The end-of-file segment stops the stream before its body is handled.
            if (h.type == 51) break;  // end of file
            handle(h, body);
        }
    }

    // The page bitmap, made on first use; none without page information.
    Bitmap* page() {
        // The page bitmap is made on first need; if an MMR region left packed rows, they are
        // unpacked into it and dropped, so later regions compose onto the same pixels.
        if (!pageKnown_) return nullptr;
        if (!page_) {
            page_ = makeBitmap(budget_, pageWidth_, pageHeight_, pageDefault_, "page");
            if (packedPage_) {
                const size_t rowBytes = (size_t(pageWidth_) + 7) / 8;
                for (int64_t y = 0; y < pageHeight_; ++y) {
                    const uint8_t* src = packedPage_->data() + size_t(y) * rowBytes;
                    uint8_t* dst = page_->row(y);
                    for (int64_t x = 0; x < pageWidth_; ++x)
                        dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
                }
                packedPage_.reset();
            }
        }
        return &*page_;
    }
    // The page as packed rows (1 = black) while nothing but one whole-page MMR region drew on it.
    const Bytes* packedPage() const { return packedPage_ && !page_ ? &*packedPage_ : nullptr; }
    int64_t pageWidth() const { return pageWidth_; }
    int64_t pageHeight() const { return pageHeight_; }

private:
    // The flags byte holds the type in its low six bits and a four-byte page number in bit 6. The
    // next byte's top three bits count referred-to segments: 0 to 4 directly, 7 a 29-bit count
    // from that byte and three more, followed by (count + 8) / 8 bytes of retention bits that are
    // skipped, while 5 and 6 fail.
    static SegmentHeader readHeader(Reader& r) {
        SegmentHeader h;
        h.number = r.u32();
        const uint8_t flags = r.u8();
        h.type = flags & 63;
        const bool longPage = flags & 64;
        const uint8_t countByte = r.u8();
        uint32_t count = countByte >> 5;
        if (count == 7) {
            const uint32_t longCount = (uint32_t(countByte) << 24 | uint32_t(r.u8()) << 16 |
                                        uint32_t(r.u8()) << 8 | r.u8()) &
                                       0x1FFFFFFF;
            count = longCount;
            r.skip((count + 8) / 8);
        } else if (count > 4) {
            fail("bad referred-to segment count");
        }
        // Each referred-to number takes at least one byte, so this bounds the loop before anything
        // is pushed.
        if (count > r.remaining()) fail("referred-to segments run past the data");
        // Referred-to numbers are one, two or four bytes as this segment's own number is at most
        // 256, at most 65536, or larger.
        const int size = h.number <= 256 ? 1 : h.number <= 65536 ? 2 : 4;
        for (uint32_t i = 0; i < count; ++i)
            h.referred.push_back(size == 1 ? r.u8() : size == 2 ? r.u16() : r.u32());
        h.page = longPage ? r.u32() : r.u8();
        h.dataLength = r.u32();
        return h;
    }

    // A generic region of unknown length ends with a marker and its row count.
    static size_t unknownLength(std::span<const uint8_t> rest) {
        if (rest.size() < 18) fail("generic region of unknown length ends early");
        const bool mmr = rest[17] & 1;
        for (size_t i = 18; i + 6 <= rest.size(); ++i) {
            if (mmr ? (rest[i] == 0 && rest[i + 1] == 0) : (rest[i] == 0xFF && rest[i + 1] == 0xAC))
                return i + 6;
        }
        fail("end of a generic region of unknown length not found");
    }

    // Fails when the number names no stored result; immediate regions and page information store
    // nothing.
    const SegmentResult& referred(uint32_t number) const {
        auto it = segments_.find(number);
        if (it == segments_.end())
            fail("referred-to segment " + std::to_string(number) + " is missing");
        return it->second;
    }

    // Types 49, 50 and 62 are accepted and skipped; a code table (type 53) is parsed from the
    // whole body and stored for later segments to refer to.
    void handle(const SegmentHeader& h, std::span<const uint8_t> body) {
        Reader r(body);
        switch (h.type) {
            case 0:
                symbolDictionary(h, r);
                break;
            case 4:
            case 6:
            case 7:
                textRegion(h, r);
                break;
            case 16:
                patternDictionary(h, r);
                break;
            case 20:
            case 22:
            case 23:
                halftoneRegion(h, r);
                break;
            case 36:
            case 38:
            case 39:
                genericRegion(h, r);
                break;
            case 40:
            case 42:
            case 43:
                refinementRegion(h, r);
                break;
            case 48:
                pageInformation(r);
                break;
            case 49:
            case 50:
            case 62:
                break;
            case 52:
                fail("profile segments are not supported");
            case 53: {
                SegmentResult res;
                res.table = std::make_shared<HuffmanTable>(parseHuffmanTableSegment(body));
                segments_[h.number] = std::move(res);
                break;
            }
            default:
                fail("segment type " + std::to_string(h.type) + " is not supported");
        }
    }

    // An unknown height of 0xFFFFFFFF takes the caller's height, and a width or height over 65536
    // replaces both with the caller's size. The size is checked on a separate probe Budget, so
    // nothing is charged yet, and a second page information segment starts a new, empty page.
    void pageInformation(Reader& r) {
        int64_t width = r.u32();
        int64_t height = r.u32();
        r.skip(8);  // resolution
        const uint8_t flags = r.u8();
        r.u16();  // striping
        if (height == 0xFFFFFFFF) height = callerHeight_;
        if (width > 65536 || height > 65536) {
            width = callerWidth_;
            height = callerHeight_;
        }
        // Checked now, allocated when first drawn on: a page that one region covers whole
        // takes that region's bitmap instead.
        Budget probe;
        probe.allocate(width, height, "page");
        pageKnown_ = true;
        pageWidth_ = width;
        pageHeight_ = height;
        pageDefault_ = (flags >> 2) & 1;
        page_.reset();
        packedPage_.reset();
    }

    // True when a region of this placement, drawn on the still untouched page, gives exactly
    // its own pixels.
    bool coversFreshPage(const RegionInfo& info) const {
        // Replace always yields the region's own pixels; OR and XOR do so only onto a white page.
        // With a black default, OR would leave the whole page black, so that case draws normally.
        return pageKnown_ && !page_ && !packedPage_ && info.x == 0 && info.y == 0 &&
               info.width == pageWidth_ && info.height == pageHeight_ &&
               (info.op == Op::replace ||
                (pageDefault_ == 0 && (info.op == Op::orOp || info.op == Op::xorOp)));
    }

    // Immediate regions go onto the page; intermediate ones are kept for refinement.
    void place(const SegmentHeader& h, const RegionInfo& info, Bitmap&& bitmap, bool intermediate) {
        // Intermediate regions are stored under their own segment number for a later refinement to
        // use as reference.
        if (intermediate) {
            SegmentResult res;
            res.region = std::make_shared<Bitmap>(std::move(bitmap));
            segments_[h.number] = std::move(res);
            return;
        }
        if (!pageKnown_) fail("region before the page information");
        // The size test matters because genericRegion may have cut rows off; a full-size region
        // moves into the page instead of being copied.
        if (bitmap.width == info.width && bitmap.height == info.height && coversFreshPage(info)) {
            page_ = std::move(bitmap);
            return;
        }
        compose(*page(), bitmap, info.x, info.y, info.op, budget_);
    }

    static std::array<int8_t, 8> readAt(Reader& r, int count) {
        std::array<int8_t, 8> at{};
        for (int i = 0; i < count * 2; ++i) at[size_t(i)] = r.s8();
        return at;
    }

    // Flags: bit 0 MMR, bits 1-2 template, bit 3 typical prediction, bit 4 extended templates,
    // which are refused; adaptive pixels follow only for arithmetic coding.
    void genericRegion(const SegmentHeader& h, Reader& r) {
        RegionInfo info = readRegionInfo(r);
        const uint8_t flags = r.u8();
        GenericParams p;
        p.mmr = flags & 1;
        p.templateId = (flags >> 1) & 3;
        p.tpgdon = flags & 8;
        if (flags & 16) fail("extended generic templates are not supported");
        if (!p.mmr) {
            p.at = readAt(r, p.templateId == 0 ? 4 : 1);
            checkAdaptivePixels(p);
        }
        std::span<const uint8_t> data = r.rest();
        // A region of unknown length carries its real row count in its last four bytes.
        if (info.height == 0xFFFFFFFF) {
            if (data.size() < 4) fail("generic region row count missing");
            // The last four bytes hold the row count big-endian, and six bytes, marker and count,
            // are dropped from the coded data: 1000 bytes leave 994.
            const size_t n = data.size();
            info.height = int64_t(uint32_t(data[n - 4]) << 24 | uint32_t(data[n - 3]) << 16 |
                                  uint32_t(data[n - 2]) << 8 | data[n - 1]);
            data = data.subspan(0, n - 6);
        }
        // An immediate MMR region covering the whole fresh page keeps the decoder's packed rows as
        // the page, charged at one byte per eight pixels, and builds no byte-per-pixel bitmap
        // unless a later region needs the page.
        if (p.mmr && h.type != 36 && coversFreshPage(info) && info.width > 0 && info.height > 0) {
            // A scanned page is often one MMR region: its rows are the page as they come.
            const size_t rowBytes = (size_t(info.width) + 7) / 8;
            budget_.allocate(int64_t(rowBytes), info.height, "generic region");
            budget_.spend(int64_t(rowBytes) * info.height);
            try {
                CcittDecoder ccitt(true, info.width, Bytes::copyOf(data), -1, info.height);
                packedPage_ = ccitt.decode();
            } catch (const CosParseException& e) {
                fail(std::string("MMR data: ") + e.message());
            }
            return;
        }
        // Rows of an immediate region below the page's bottom never show, and no later row
        // depends on them: arithmetic decoding stops at the page's last row.
        int64_t rows = info.height;
        // On a page 100 rows tall, a region at y = 90 of height 30 decodes 10 rows, and one
        // entirely below the page decodes none; the shorter bitmap then fails place's size test
        // and is composed.
        if (!p.mmr && h.type != 36 && pageKnown_)
            rows = std::clamp<int64_t>(pageHeight_ - info.y, 0, info.height);
        Bitmap out = makeBitmap(budget_, info.width, rows, 0, "generic region");
        if (p.mmr) {
            // decodeMmr handles an empty bitmap itself; arithmetic decoding needs the explicit
            // check.
            decodeMmr(data, out, nullptr);
        } else if (out.width > 0 && out.height > 0) {
            MqDecoder mq(data.data(), data.size());
            std::vector<MqContext> cx(genericContextSize(p.templateId));
            decodeGenericArith(mq, cx, p, out, budget_);
        }
        place(h, info, std::move(out), h.type == 36);
    }

    void refinementRegion(const SegmentHeader& h, Reader& r) {
        RegionInfo info = readRegionInfo(r);
        const uint8_t flags = r.u8();
        RefineParams p;
        // Flags: bit 0 template, bit 1 typical prediction; adaptive pixels follow only for
        // template 0.
        p.templateId = flags & 1;
        p.tpgron = flags & 2;
        if (p.templateId == 0)
            for (int i = 0; i < 4; ++i) p.at[size_t(i)] = r.s8();
        Bitmap cut;
        std::shared_ptr<const Bitmap> held;
        // The reference is the first referred-to intermediate region; failing that, the page area
        // under the region, copied out with white beyond the page.
        for (uint32_t n : h.referred) {
            auto it = segments_.find(n);
            if (it != segments_.end() && it->second.region) {
                held = it->second.region;
                break;
            }
        }
        if (held) {
            p.reference = held.get();
        } else {
            // page() makes the page if needed and gives null without page information.
            if (!page()) fail("refinement without a reference bitmap");
            const Bitmap& pageBitmap = *page();
            cut = makeBitmap(budget_, info.width, info.height, 0, "refinement reference");
            for (int64_t y = 0; y < cut.height; ++y)
                for (int64_t x = 0; x < cut.width; ++x)
                    cut.row(y)[x] = pageBitmap.at(info.x + x, info.y + y);
            budget_.spend(int64_t(cut.width) * cut.height);
            p.reference = &cut;
        }
        Bitmap out = makeBitmap(budget_, info.width, info.height, 0, "refinement region");
        const auto data = r.rest();
        MqDecoder mq(data.data(), data.size());
        std::vector<MqContext> cx(refineContextSize(p.templateId));
        decodeRefinement(mq, cx, p, out, budget_);
        // Type 40 is the intermediate refinement region.
        place(h, info, std::move(out), h.type == 40);
    }

    // Exported symbols of the referred-to symbol dictionaries, in order.
    SymbolList inputSymbols(const SegmentHeader& h, const SegmentResult** last) const {
        SymbolList symbols;
        for (uint32_t n : h.referred) {
            const SegmentResult& s = referred(n);
            if (!s.symbols) continue;
            if (int64_t(symbols.size() + s.symbols->size()) > limits::kMaxJbig2Symbols)
                fail("too many symbols");
            budget_.spend(int64_t(s.symbols->size()));
            symbols.insert(symbols.end(), s.symbols->begin(), s.symbols->end());
            if (last) *last = &s;
        }
        return symbols;
    }

    // Custom tables come in referred-to order; numbers with no stored result are skipped here.
    std::vector<const HuffmanTable*> customTables(const SegmentHeader& h) const {
        std::vector<const HuffmanTable*> tables;
        for (uint32_t n : h.referred) {
            auto it = segments_.find(n);
            if (it != segments_.end() && it->second.table) tables.push_back(it->second.table.get());
        }
        return tables;
    }

    class TablePicker {
    public:
        explicit TablePicker(std::vector<const HuffmanTable*> custom)
            : custom_(std::move(custom)) {}
        // A selector inside the list takes that standard table, a 0 entry is reserved, and a
        // selector past the list takes the next custom table: with {4, 5, 0}, selector 1 gives
        // table 5, 2 fails and 3 takes a custom one. Callers pick in field order, since custom
        // tables are used up in order.
        const HuffmanTable* pick(int selector, std::initializer_list<int> standards) {
            if (selector < int(standards.size())) {
                const int n = standards.begin()[selector];
                if (n == 0) fail("reserved Huffman table selection");
                return &standardHuffmanTable(n);
            }
            if (next_ >= custom_.size()) fail("custom Huffman table missing");
            return custom_[next_++];
        }

    private:
        std::vector<const HuffmanTable*> custom_;
        size_t next_ = 0;
    };

    // Flags: bit 0 Huffman, bit 1 refinement or aggregation, bits 2-7 Huffman table selectors, bit
    // 8 reuse of kept contexts, bit 9 keeping them, bits 10-11 generic template, bit 12 refinement
    // template.
    void symbolDictionary(const SegmentHeader& h, Reader& r) {
        const uint16_t flags = r.u16();
        const bool huffman = flags & 1;
        const bool refAgg = flags & 2;
        const int dhSel = (flags >> 2) & 3, dwSel = (flags >> 4) & 3;
        const int bmSizeSel = (flags >> 6) & 1, aggInstSel = (flags >> 7) & 1;
        const bool contextUsed = flags & 0x100, contextRetained = flags & 0x200;
        GenericParams gp;
        gp.templateId = (flags >> 10) & 3;
        const int refineTemplate = (flags >> 12) & 1;
        if (!huffman) {
            gp.at = readAt(r, gp.templateId == 0 ? 4 : 1);
            checkAdaptivePixels(gp);
        }
        std::array<int8_t, 4> refineAt{};
        if (refAgg && refineTemplate == 0)
            for (int i = 0; i < 4; ++i) refineAt[size_t(i)] = r.s8();
        const int64_t numExported = r.u32();
        const int64_t numNew = r.u32();
        if (numNew > limits::kMaxJbig2Symbols) fail("symbol dictionary declares too many symbols");

        const SegmentResult* lastDict = nullptr;
        SymbolList input = inputSymbols(h, &lastDict);
        const int64_t numInput = int64_t(input.size());
        // Exports can come from input and new symbols alike, so their sum bounds the count.
        if (numExported > numInput + numNew)
            fail("symbol dictionary exports more symbols than it has");

        TablePicker picker(customTables(h));
        const HuffmanTable *dhTable = nullptr, *dwTable = nullptr, *bmSizeTable = nullptr,
                           *aggTable = nullptr;
        if (huffman) {
            // Picked in this order so custom tables are taken in the order the fields use them.
            dhTable = picker.pick(dhSel, {4, 5, 0});
            dwTable = picker.pick(dwSel, {2, 3, 0});
            bmSizeTable = picker.pick(bmSizeSel, {1});
            aggTable = picker.pick(aggInstSel, {1});
        }

        const auto data = r.rest();
        MqDecoder mq(data.data(), data.size());
        // Both readers view the same data; a dictionary decodes with one of them, except that
        // Huffman refinement hands sub-blocks to separate MqDecoders.
        Jbig2BitReader bits(data);
        std::vector<MqContext> gcx(genericContextSize(gp.templateId));
        TextContexts tcx;
        tcx.refinement.resize(refineContextSize(refineTemplate));
        // Reuse copies the kept contexts, so the earlier dictionary's stored statistics stay
        // unchanged.
        if (contextUsed) {
            // The statistics of the last referred-to dictionary continue here; they must have
            // been kept for the same templates.
            const RetainedContexts* kept = lastDict ? lastDict->contexts.get() : nullptr;
            if (!kept) fail("symbol dictionary reuses coding contexts that were not kept");
            if (!huffman) {
                if (lastDict->contextTemplate != gp.templateId)
                    fail("reused coding contexts of another template");
                gcx = kept->generic;
            }
            if (refAgg) {
                if (lastDict->contextRefineTemplate != refineTemplate)
                    fail("reused refinement contexts of another template");
                tcx.refinement = kept->refinement;
            }
        }
        MqIntegerDecoder iadh, iadw, iaex, iaai;
        // 5 input and 10 new symbols give 15 IDs and a 4-bit code.
        const int codeLength = ceilLog2(uint64_t(numInput + numNew));
        tcx.iaid = std::make_unique<MqSymbolIdDecoder>(codeLength);

        // all holds input symbols first and new ones as they are decoded, so refinement and
        // aggregation can use symbols decoded earlier in this same dictionary.
        SymbolList all = input;
        all.reserve(size_t(numInput + numNew));
        auto need = [](std::optional<int64_t> v) {
            if (!v) fail("unexpected out-of-band value in a symbol dictionary");
            return *v;
        };
        auto arith = [&](MqIntegerDecoder& d) -> std::optional<int64_t> {
            auto v = d.decode(mq);
            if (!v) return std::nullopt;
            return int64_t(*v);
        };

        // Each height class adds a delta to the running height and then reads width deltas until
        // an out-of-band value; widths also accumulate within the class.
        int64_t heightClass = 0;
        int64_t decoded = 0;
        while (decoded < numNew) {
            budget_.spend(kInstanceWork);
            const int64_t dh = huffman ? need(dhTable->decode(bits)) : need(arith(iadh));
            heightClass += dh;
            if (heightClass < 0 || heightClass > limits::kMaxJbig2BitmapPixels)
                fail("bad symbol height");
            int64_t symWidth = 0, totalWidth = 0;
            const int64_t firstInClass = decoded;
            std::vector<int64_t> widths;
            for (;;) {
                auto dw = huffman ? dwTable->decode(bits) : arith(iadw);
                if (!dw) break;
                if (decoded >= numNew) fail("symbol dictionary has more symbols than declared");
                symWidth += *dw;
                if (symWidth < 0 || symWidth > limits::kMaxJbig2BitmapPixels)
                    fail("bad symbol width");
                totalWidth += symWidth;
                if (totalWidth > limits::kMaxJbig2BitmapPixels) fail("height class too wide");
                budget_.spend(kInstanceWork);
                if (!huffman) budget_.pastEnd(mq);
                // Huffman without refinement only records widths here; the class's pixels are read
                // afterwards as one collective bitmap.
                if (huffman && !refAgg) {
                    widths.push_back(symWidth);
                } else if (!refAgg) {
                    // Arithmetic symbols are separate generic regions sharing gcx, so statistics
                    // carry from symbol to symbol.
                    Bitmap b = makeBitmap(budget_, symWidth, heightClass, 0, "symbol");
                    if (b.width > 0 && b.height > 0) decodeGenericArith(mq, gcx, gp, b, budget_);
                    all.push_back(std::make_shared<Bitmap>(std::move(b)));
                } else {
                    const int64_t instances =
                        huffman ? need(aggTable->decode(bits)) : need(arith(iaai));
                    if (instances < 1) fail("bad aggregate instance count");
                    // One instance refines a single existing symbol; in Huffman mode its ID is
                    // codeLength raw bits and its offsets use standard table 15.
                    if (instances == 1) {
                        uint64_t id;
                        int64_t rdx, rdy;
                        if (huffman) {
                            id = bits.bits(codeLength);
                            rdx = need(standardHuffmanTable(15).decode(bits));
                            rdy = need(standardHuffmanTable(15).decode(bits));
                        } else {
                            id = tcx.iaid->decode(mq);
                            rdx = need(arith(tcx.iardx));
                            rdy = need(arith(tcx.iardy));
                        }
                        if (id >= all.size()) fail("refined symbol ID out of range");
                        RefineParams rp;
                        rp.templateId = refineTemplate;
                        rp.at = refineAt;
                        rp.reference = all[id].get();
                        rp.dx = rdx;
                        rp.dy = rdy;
                        Bitmap b = makeBitmap(budget_, symWidth, heightClass, 0, "symbol");
                        if (huffman) {
                            const int64_t size = need(standardHuffmanTable(1).decode(bits));
                            bits.alignToByte();
                            const size_t start = bits.bytePosition();
                            if (size < 0 || uint64_t(size) > data.size() - start)
                                fail("refinement data runs past the segment");
                            MqDecoder local(data.data() + start, size_t(size));
                            decodeRefinement(local, tcx.refinement, rp, b, budget_);
                            bits.seekByte(start + size_t(size));
                        } else {
                            decodeRefinement(mq, tcx.refinement, rp, b, budget_);
                        }
                        all.push_back(std::make_shared<Bitmap>(std::move(b)));
                    } else {
                        // More instances make an aggregate drawn as a text region of the symbol's
                        // size, always with refinement, the top-left corner and OR.
                        TextParams tp;
                        tp.huffman = huffman;
                        tp.refine = true;
                        tp.width = symWidth;
                        tp.height = heightClass;
                        tp.instances = instances;
                        tp.symbols = &all;
                        tp.symbolCodeLength = codeLength;
                        tp.op = Op::orOp;
                        tp.refCorner = 1;
                        tp.refineTemplate = refineTemplate;
                        tp.refineAt = refineAt;
                        if (huffman) {
                            tp.tables.fs = &standardHuffmanTable(6);
                            tp.tables.ds = &standardHuffmanTable(8);
                            tp.tables.dt = &standardHuffmanTable(11);
                            tp.tables.rdw = tp.tables.rdh = tp.tables.rdx = tp.tables.rdy =
                                &standardHuffmanTable(15);
                            tp.tables.rsize = &standardHuffmanTable(1);
                        }
                        Bitmap b = TextDecoder(tp, budget_, &mq, &tcx, &bits).decode();
                        all.push_back(std::make_shared<Bitmap>(std::move(b)));
                    }
                }
                ++decoded;
            }
            // A size of 0 means the class is stored uncompressed as packed rows; otherwise it is
            // that many bytes of MMR data. The collective bitmap is then cut left to right by the
            // recorded widths: widths 3 and 5 take columns 0-2 and 3-7.
            if (huffman && !refAgg) {
                const int64_t size = need(bmSizeTable->decode(bits));
                bits.alignToByte();
                const size_t start = bits.bytePosition();
                Bitmap collective =
                    makeBitmap(budget_, totalWidth, heightClass, 0, "collective bitmap");
                if (size == 0) {
                    const size_t rowBytes = (size_t(totalWidth) + 7) / 8;
                    if (rowBytes * size_t(heightClass) > data.size() - start)
                        fail("uncompressed symbols run past the segment");
                    for (int64_t y = 0; y < heightClass; ++y) {
                        const uint8_t* src = data.data() + start + size_t(y) * rowBytes;
                        for (int64_t x = 0; x < totalWidth; ++x)
                            collective.row(y)[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
                    }
                    bits.seekByte(start + rowBytes * size_t(heightClass));
                } else {
                    if (size < 0 || uint64_t(size) > data.size() - start)
                        fail("symbol bitmap runs past the segment");
                    decodeMmr(data.subspan(start, size_t(size)), collective, nullptr);
                    bits.seekByte(start + size_t(size));
                }
                int64_t x = 0;
                for (int64_t w : widths) {
                    Bitmap b = makeBitmap(budget_, w, heightClass, 0, "symbol");
                    if (w > 0)
                        for (int64_t y = 0; y < heightClass; ++y)
                            std::memcpy(b.row(y), collective.row(y) + x, size_t(w));
                    x += w;
                    all.push_back(std::make_shared<Bitmap>(std::move(b)));
                }
                (void)firstInClass;
            }
        }

        // Export flags come as alternating runs over input then new symbols.
        auto exported = std::make_shared<SymbolList>();
        // Runs alternate between not exported and exported, starting with not exported: over six
        // symbols, runs 2, 3 and 1 export indices 2, 3 and 4.
        bool exportFlag = false;
        int64_t index = 0;
        const int64_t total = numInput + numNew;
        while (index < total) {
            const int64_t run =
                huffman ? need(standardHuffmanTable(1).decode(bits)) : need(arith(iaex));
            if (run < 0 || run > total - index) fail("bad export run");
            if (exportFlag)
                for (int64_t i = index; i < index + run; ++i) exported->push_back(all[size_t(i)]);
            index += run;
            exportFlag = !exportFlag;
            // Runs of 0 are allowed and do not advance index; charging each run keeps a stream of
            // zero runs within the work cap.
            budget_.spend(1);
        }
        if (int64_t(exported->size()) != numExported)
            fail("symbol dictionary exports a different number of symbols than declared");
        SegmentResult res;
        res.symbols = std::move(exported);
        // The templates are stored with the contexts so a later dictionary reusing them can check
        // it uses the same ones.
        if (contextRetained) {
            auto kept = std::make_shared<RetainedContexts>();
            if (!huffman) kept->generic = std::move(gcx);
            if (refAgg) kept->refinement = std::move(tcx.refinement);
            res.contexts = std::move(kept);
            res.contextTemplate = huffman ? -1 : gp.templateId;
            res.contextRefineTemplate = refAgg ? refineTemplate : -1;
        }
        segments_[h.number] = std::move(res);
    }

    // Flags: bit 0 Huffman, bit 1 refinement, bits 2-3 log of strip size, bits 4-5 reference
    // corner, bit 6 transposed, bits 7-8 operator, bit 9 default pixel, bits 10-14 S offset, bit
    // 15 refinement template.
    void textRegion(const SegmentHeader& h, Reader& r) {
        RegionInfo info = readRegionInfo(r);
        const uint16_t flags = r.u16();
        TextParams p;
        p.huffman = flags & 1;
        p.refine = flags & 2;
        p.logStrips = (flags >> 2) & 3;
        p.refCorner = (flags >> 4) & 3;
        p.transposed = flags & 0x40;
        p.op = opOf((flags >> 7) & 3);
        p.defaultPixel = (flags >> 9) & 1;
        p.dsOffset = (flags >> 10) & 0x1F;
        // Five-bit two's complement: 16 to 31 become -16 to -1.
        if (p.dsOffset > 15) p.dsOffset -= 32;
        p.refineTemplate = (flags >> 15) & 1;
        uint16_t huffmanFlags = 0;
        if (p.huffman) huffmanFlags = r.u16();
        if (p.refine && p.refineTemplate == 0)
            for (int i = 0; i < 4; ++i) p.refineAt[size_t(i)] = r.s8();
        p.instances = r.u32();
        // symbols lives until the region is placed, so p.symbols stays valid through decoding.
        SymbolList symbols = inputSymbols(h, nullptr);
        p.symbols = &symbols;
        p.width = info.width;
        p.height = info.height;
        std::unique_ptr<HuffmanTable> symbolIdTable;
        std::span<const uint8_t> data;
        std::optional<Jbig2BitReader> bits;
        if (p.huffman) {
            TablePicker picker(customTables(h));
            // Selectors take two bits apiece from the Huffman flags, one for rsize, and are picked
            // in field order so custom tables are used in that order.
            p.tables.fs = picker.pick(huffmanFlags & 3, {6, 7, 0});
            p.tables.ds = picker.pick((huffmanFlags >> 2) & 3, {8, 9, 10});
            p.tables.dt = picker.pick((huffmanFlags >> 4) & 3, {11, 12, 13});
            p.tables.rdw = picker.pick((huffmanFlags >> 6) & 3, {14, 15, 0});
            p.tables.rdh = picker.pick((huffmanFlags >> 8) & 3, {14, 15, 0});
            p.tables.rdx = picker.pick((huffmanFlags >> 10) & 3, {14, 15, 0});
            p.tables.rdy = picker.pick((huffmanFlags >> 12) & 3, {14, 15, 0});
            p.tables.rsize = picker.pick((huffmanFlags >> 14) & 1, {1});
            bits.emplace(r.rest());
            // In Huffman mode the symbol ID code table comes first in the data, ahead of the
            // instances.
            symbolIdTable = readSymbolIdTable(*bits, symbols.size());
            p.tables.symbolIds = symbolIdTable.get();
        }
        TextContexts cx;
        std::optional<MqDecoder> mq;
        if (!p.huffman) {
            const auto rest = r.rest();
            mq.emplace(rest.data(), rest.size());
            // Arithmetic symbol IDs use ceilLog2 of the symbol count as their bit length.
            p.symbolCodeLength = ceilLog2(symbols.size());
            cx.iaid = std::make_unique<MqSymbolIdDecoder>(p.symbolCodeLength);
        }
        if (p.refine) cx.refinement.resize(refineContextSize(p.refineTemplate));
        Bitmap region =
            TextDecoder(p, budget_, mq ? &*mq : nullptr, &cx, bits ? &*bits : nullptr).decode();
        place(h, info, std::move(region), h.type == 4);
    }

    // The symbol ID code table at the start of Huffman text region data.
    static std::unique_ptr<HuffmanTable> readSymbolIdTable(Jbig2BitReader& bits,
                                                           size_t symbolCount) {
        // Thirty-five 4-bit lengths build a prefix code for the values 0 to 34. Then each value
        // below 32 is one symbol's code length, 32 repeats the previous length 3 to 6 times, 33
        // gives 3 to 10 zero lengths and 34 gives 11 to 138, until every symbol has a length.
        std::vector<HuffmanLine> runLines;
        for (int i = 0; i < 35; ++i)
            runLines.push_back({int(bits.bits(4)), 0, i, HuffmanLine::Kind::normal});
        HuffmanTable runCodes(std::move(runLines));
        std::vector<HuffmanLine> lines;
        lines.reserve(symbolCount);
        while (lines.size() < symbolCount) {
            const int64_t code = *runCodes.decode(bits);
            int64_t repeat = 0;
            int length = 0;
            if (code < 32) {
                repeat = 1;
                length = int(code);
            } else if (code == 32) {
                if (lines.empty()) fail("symbol code length repeat without a previous length");
                length = lines.back().prefixLength;
                repeat = 3 + bits.bits(2);
            } else if (code == 33) {
                repeat = 3 + bits.bits(3);
            } else {
                repeat = 11 + bits.bits(7);
            }
            for (int64_t i = 0; i < repeat; ++i) {
                if (lines.size() >= symbolCount)
                    fail("symbol code lengths run past the symbol count");
                lines.push_back({length, 0, int64_t(lines.size()), HuffmanLine::Kind::normal});
            }
        }
        // The instances start at the next byte boundary.
        bits.alignToByte();
        return std::make_unique<HuffmanTable>(std::move(lines));
    }

    // All grayMax + 1 patterns are decoded as one bitmap, side by side, each pw wide; the first
    // adaptive pixel sits pw to the left, at the same spot in the previous pattern.
    void patternDictionary(const SegmentHeader& h, Reader& r) {
        const uint8_t flags = r.u8();
        GenericParams gp;
        gp.mmr = flags & 1;
        gp.templateId = (flags >> 1) & 3;
        const int64_t pw = r.u8(), ph = r.u8();
        const int64_t grayMax = r.u32();
        if (grayMax + 1 > limits::kMaxJbig2Symbols) fail("too many patterns");
        if (pw == 0 || ph == 0) fail("empty pattern size");
        gp.at = {int8_t(-pw), 0, -3, -1, 2, -2, -2, -2};
        Bitmap collective = makeBitmap(budget_, (grayMax + 1) * pw, ph, 0, "pattern bitmap");
        const auto data = r.rest();
        if (gp.mmr) {
            decodeMmr(data, collective, nullptr);
        } else {
            MqDecoder mq(data.data(), data.size());
            std::vector<MqContext> cx(genericContextSize(gp.templateId));
            decodeGenericArith(mq, cx, gp, collective, budget_);
        }
        auto patterns = std::make_shared<SymbolList>();
        // Pattern g is columns g × pw to g × pw + pw - 1: with pw = 4, pattern 2 is columns 8-11.
        for (int64_t g = 0; g <= grayMax; ++g) {
            Bitmap b = makeBitmap(budget_, pw, ph, 0, "pattern");
            for (int64_t y = 0; y < ph; ++y)
                std::memcpy(b.row(y), collective.row(y) + g * pw, size_t(pw));
            patterns->push_back(std::make_shared<Bitmap>(std::move(b)));
        }
        SegmentResult res;
        res.patterns = std::move(patterns);
        segments_[h.number] = std::move(res);
    }

    void halftoneRegion(const SegmentHeader& h, Reader& r) {
        RegionInfo info = readRegionInfo(r);
        const uint8_t flags = r.u8();
        const bool mmr = flags & 1;
        const int templateId = (flags >> 1) & 3;
        const bool enableSkip = flags & 8;
        const Op op = opOf((flags >> 4) & 7);
        const uint8_t defaultPixel = (flags >> 7) & 1;
        const int64_t gridW = r.u32(), gridH = r.u32();
        // Grid origin and steps are fixed-point with 8 fractional bits: gridX 512, column n = 1
        // and stepX 256 put a cell at x = (512 + 256) >> 8 = 3.
        const int64_t gridX = r.s32(), gridY = r.s32();
        const int64_t stepX = r.u16(), stepY = r.u16();
        const SymbolList* patterns = nullptr;
        for (uint32_t n : h.referred)
            if (referred(n).patterns) patterns = referred(n).patterns.get();
        if (!patterns || patterns->empty()) fail("halftone region without a pattern dictionary");
        const int64_t pw = (*patterns)[0]->width, ph = (*patterns)[0]->height;
        Bitmap region =
            makeBitmap(budget_, info.width, info.height, defaultPixel, "halftone region");
        Bitmap skip;
        if (enableSkip) {
            // A cell is skipped when its pattern would lie wholly outside the region; its gray
            // bits are then not decoded.
            skip = makeBitmap(budget_, gridW, gridH, 0, "halftone skip bitmap");
            for (int64_t m = 0; m < gridH; ++m)
                for (int64_t n = 0; n < gridW; ++n) {
                    const int64_t x = (gridX + m * stepY + n * stepX) >> 8;
                    const int64_t y = (gridY + m * stepX - n * stepY) >> 8;
                    skip.row(m)[n] =
                        (x + pw <= 0 || x >= info.width || y + ph <= 0 || y >= info.height) ? 1 : 0;
                }
        }
        // 16 patterns give 4 bit planes; a single pattern gives none, so every cell uses pattern
        // 0.
        const int bpp = ceilLog2(patterns->size());
        // Gray-scale image: bit planes from the most significant, each Gray-coded against
        // the one above.
        budget_.allocate(gridW * 4, gridH, "halftone grid");
        std::vector<uint32_t> gray(size_t(gridW) * size_t(gridH), 0);
        const auto data = r.rest();
        std::optional<MqDecoder> mq;
        std::vector<MqContext> cx;
        if (!mmr) {
            mq.emplace(data.data(), data.size());
            cx.resize(genericContextSize(templateId));
        }
        GenericParams gp;
        gp.templateId = templateId;
        gp.mmr = mmr;
        gp.skip = enableSkip ? &skip : nullptr;
        if (templateId == 0)
            gp.at = {3, -1, -3, -1, 2, -2, -2, -2};
        else
            gp.at = {int8_t(templateId == 1 ? 3 : 2), -1, 0, 0, 0, 0, 0, 0};
        size_t offset = 0;
        Bitmap previous;
        // Planes come most significant first, and each later plane is XORed with the decoded plane
        // above it, undoing the Gray code: coded bits 1 and 1 give plane bits 1 and 0, so a gray
        // value of 2.
        for (int j = bpp - 1; j >= 0; --j) {
            Bitmap plane = makeBitmap(budget_, gridW, gridH, 0, "halftone plane");
            if (mmr) {
                size_t used = 0;
                // MMR planes lie back to back: offset advances by the bytes each one used, and an
                // offset past the data yields an empty span.
                decodeMmr(data.subspan(std::min(offset, data.size())), plane, &used);
                offset += used;
            } else if (plane.width > 0 && plane.height > 0) {
                decodeGenericArith(*mq, cx, gp, plane, budget_);
            }
            if (j < bpp - 1)
                for (size_t i = 0; i < plane.pixels.size(); ++i)
                    plane.pixels[i] ^= previous.pixels[i];
            for (size_t i = 0; i < plane.pixels.size(); ++i)
                gray[i] |= uint32_t(plane.pixels[i]) << j;
            previous = std::move(plane);
        }
        budget_.spend(gridW * gridH);
        for (int64_t m = 0; m < gridH; ++m)
            for (int64_t n = 0; n < gridW; ++n) {
                const int64_t x = (gridX + m * stepY + n * stepX) >> 8;
                const int64_t y = (gridY + m * stepX - n * stepY) >> 8;
                // Gray values past the last pattern use the last pattern.
                const size_t g =
                    std::min<size_t>(gray[size_t(m * gridW + n)], patterns->size() - 1);
                // Each cell's pattern is drawn at its grid position with the region's operator,
                // charged per pixel by compose.
                compose(region, *(*patterns)[g], x, y, op, budget_);
            }
        place(h, info, std::move(region), h.type == 20);
    }

    SegmentMap& segments_;
    Budget& budget_;
    int64_t callerWidth_, callerHeight_;
    bool pageKnown_ = false;
    int64_t pageWidth_ = 0, pageHeight_ = 0;
    uint8_t pageDefault_ = 0;
    std::optional<Bitmap> page_;
    std::optional<Bytes> packedPage_;
};

// ---- Globals cache ----

struct CachedGlobals {
    // The exact globals bytes, compared in full on lookup.
    std::vector<uint8_t> bytes;
    std::shared_ptr<const SegmentMap> segments;
};

// Oldest entry first, one cache per thread, holding at most kJbig2GlobalsCacheEntries.
thread_local std::deque<CachedGlobals> globalsCache;
thread_local uint64_t globalsHits = 0;

// A hit needs identical bytes and returns the same decoded map without decoding or charging the
// budget; a miss decodes the globals with a caller size of zero.
std::shared_ptr<const SegmentMap> decodeGlobals(std::span<const uint8_t> globals, Budget& budget) {
    for (const auto& entry : globalsCache)
        if (entry.bytes.size() == globals.size() &&
            (globals.empty() ||
             std::memcmp(entry.bytes.data(), globals.data(), globals.size()) == 0)) {
            ++globalsHits;
            return entry.segments;
        }
    auto segments = std::make_shared<SegmentMap>();
    // What these globals allocated decides whether the result is cached.
    const int64_t before = budget.bytes();
    StreamDecoder(*segments, budget, 0, 0).run(globals);
    // Large dictionaries are not kept: eight of them would hold the thread's memory hostage.
    if (budget.bytes() - before <= limits::kMaxJbig2CachedGlobalsBytes) {
        globalsCache.push_back({std::vector<uint8_t>(globals.begin(), globals.end()), segments});
        // Eviction drops the oldest entry.
        if (globalsCache.size() > limits::kJbig2GlobalsCacheEntries) globalsCache.pop_front();
    }
    return segments;
}

}  // namespace

// Height comes before width in the parameters. The size check divides, so width × height cannot
// overflow.
Jbig2DecodeResult Jbig2Decoder::decode(std::span<const uint8_t> data,
                                       std::optional<std::span<const uint8_t>> globals,
                                       int64_t height, int64_t width) {
    Jbig2DecodeResult result;
    try {
        if (width <= 0 || height <= 0 || width > limits::kMaxJbig2BitmapPixels / height)
            fail("image of " + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels is outside the caps");
        Budget budget;
        SegmentMap segments;
        if (globals && !globals->empty()) {
            try {
                // The cached map is copied into this call's own, so segments added from the page
                // data never reach the cache.
                segments = *decodeGlobals(*globals, budget);
            } catch (const Jbig2Failure& e) {
                fail(std::string("globals: ") + e.what());
            }
        }
        StreamDecoder decoder(segments, budget, width, height);
        decoder.run(data);
        const size_t rowBytes = size_t((width + 7) / 8);
        // The packed MMR rows are used only when the page has exactly the requested size; they are
        // inverted because the output uses 0 for black and 1 for white.
        if (const Bytes* packed = decoder.packedPage();
            packed && decoder.pageWidth() == width && decoder.pageHeight() == height) {
            std::vector<uint8_t> out(packed->data(), packed->data() + packed->size());
            for (uint8_t& b : out) b = uint8_t(~b);
            // Bits past the last column stay white.
            if (width % 8)
                for (size_t at = rowBytes - 1; at < out.size(); at += rowBytes)
                    out[at] |= uint8_t(0xFF >> (width % 8));
            result.rows = Bytes::adopt(std::move(out));
            return result;
        }
        const Bitmap* page = decoder.page();
        if (!page) fail("no page information segment");
        // The output starts white, and the page is cropped or padded to the requested size.
        std::vector<uint8_t> out(rowBytes * size_t(height), 0xFF);
        const int64_t rows = std::min<int64_t>(height, page->height);
        const int64_t cols = std::min<int64_t>(width, page->width);
        for (int64_t y = 0; y < rows; ++y) {
            const uint8_t* src = page->row(y);
            uint8_t* dst = out.data() + size_t(y) * rowBytes;
            int64_t x = 0;
            for (; x + 8 <= cols; x += 8) {
                const uint8_t* s8 = src + x;
                // Eight pixels pack into one byte, most significant first, and are inverted so
                // black becomes 0.
                dst[x >> 3] = uint8_t(~(s8[0] << 7 | s8[1] << 6 | s8[2] << 5 | s8[3] << 4 |
                                        s8[4] << 3 | s8[5] << 2 | s8[6] << 1 | s8[7]));
            }
            // Remaining pixels clear their bit when black.
            for (; x < cols; ++x)
                if (src[x]) dst[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
        }
        result.rows = Bytes::adopt(std::move(out));
    } catch (const Jbig2Failure& e) {
        result.problem = std::string("JBIG2: ") + e.what();
    }
    return result;
}

// Counts cache hits on the calling thread only.
uint64_t Jbig2Decoder::globalsCacheHits() {
    return globalsHits;
}

}  // namespace chalkor
