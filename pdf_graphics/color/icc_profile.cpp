/*
 * Parses ICC profile bytes into an IccProfile and converts device colour values to XYZ in the
 * profile connection space, to sRGB, and back to device values. IccProfile::parse hands the bytes
 * to IccReader::read, which checks the header and tag table, loads per-intent device-to-PCS and
 * PCS-to-device tables through readMft or readLutAtoB, and uses readMatrixTrc only when no
 * device-to-PCS table is usable. IccReader::finish then derives black points, tests for sRGB
 * equivalence and may build an 8-bit RGB fast path. Every byte read goes through Span, whose
 * IccCursorError is caught so a truncated or malformed profile yields nullptr. Conversions run
 * IccProfile::toPcs into IccTransform::toPcs (a table or matrix/TRC), then pcsToSrgb.
 */
#include "pdf_graphics/color/icc_profile.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>

#include "pdf_graphics/limits.h"

namespace chalkor {

namespace {

// White point of the connection space: gray TRC results scale X and Z by it, and labToXyz/xyzToLab
// normalise against it.
constexpr PdfXyz kD50 = {0.9642, 1.0, 0.8249};
// Sizes the stack buffers for LUT outputs; readMft rejects tables with more output channels, and
// readLutAtoB accepts exactly 3.
constexpr int kMaxLutChannels = 16;

// The negated test sends NaN, zero and negatives to 0 in one branch, so later pow calls and table
// indexing always get a value in [0, 1].
double clamp01(double x) {
    if (!(x > 0)) return 0;  // NaN too
    return x < 1 ? x : 1;
}

// Big-endian reads inside [begin, end) of the profile; a read past `end` fails the parse.
class IccCursorError {};

// Every accessor throws IccCursorError rather than reading outside [data, data + size).
struct Span {
    const uint8_t* data = nullptr;
    size_t size = 0;
    uint8_t u8(size_t at) const {
        if (at >= size) throw IccCursorError{};
        return data[at];
    }
    uint16_t u16(size_t at) const {
        // Comparing size - at instead of at + 2 avoids wrapping when `at` is near SIZE_MAX.
        if (at > size || size - at < 2) throw IccCursorError{};
        return uint16_t((data[at] << 8) | data[at + 1]);
    }
    uint32_t u32(size_t at) const {
        if (at > size || size - at < 4) throw IccCursorError{};
        return (uint32_t(data[at]) << 24) | (uint32_t(data[at + 1]) << 16) |
               (uint32_t(data[at + 2]) << 8) | uint32_t(data[at + 3]);
    }
    // Signed 15.16 fixed point: 0x00010000 gives 1.0 and 0xFFFF0000 gives -1.0.
    double s15f16(size_t at) const { return int32_t(u32(at)) / 65536.0; }
    std::string_view sig(size_t at) const {
        if (at > size || size - at < 4) throw IccCursorError{};
        return {reinterpret_cast<const char*>(data + at), 4};
    }
    Span sub(size_t at, size_t length) const {
        if (at > size || length > size - at) throw IccCursorError{};
        return {data + at, length};
    }
    // Non-throwing bounds check used before bulk reads; `length` is 64-bit so products such as
    // count times width cannot wrap before the comparison.
    bool fits(size_t at, uint64_t length) const { return at <= size && length <= size - at; }
};

// One-dimensional tone curve on [0, 1]; eval clamps its input and, except for table lookups, its
// output.
class IccCurve {
public:
    enum class Kind : uint8_t { identity, gamma, table, parametric };

    static IccCurve identity() { return {}; }
    static IccCurve gamma(double g) {
        IccCurve c;
        c.kind_ = Kind::gamma;
        c.params_[0] = g;
        return c;
    }
    static IccCurve table(std::vector<double> values) {
        IccCurve c;
        // An empty table acts as the identity, so eval never indexes an empty vector.
        c.kind_ = values.empty() ? Kind::identity : Kind::table;
        if (values.size() == 1) return gamma(values[0]);
        c.table_ = std::move(values);
        return c;
    }

    // Reads a curv or para element at `at`; `consumed` receives its size in bytes.
    static std::optional<IccCurve> read(const Span& s, size_t at, size_t* consumed) {
        // The four-byte type signature selects the element layout; any other type makes the curve
        // unreadable.
        std::string_view type = s.sig(at);
        if (type == "curv") {
            // Entry count at offset 8, 16-bit entries from offset 12; the size check runs before
            // any vector is allocated.
            uint32_t n = s.u32(at + 8);
            if (n > limits::kMaxIccCurveEntries || !s.fits(at + 12, uint64_t(n) * 2))
                return std::nullopt;
            if (consumed) *consumed = 12 + size_t(n) * 2;
            if (n == 0) return identity();
            // A single entry is an 8.8 fixed-point exponent, so 0x0200 gives a gamma of 2.0.
            if (n == 1) return gamma(s.u16(at + 12) / 256.0);
            std::vector<double> values(n);
            for (uint32_t i = 0; i < n; ++i) values[i] = s.u16(at + 12 + 2 * i) / 65535.0;
            return table(std::move(values));
        }
        if (type == "para") {
            // Function type at offset 8 picks how many 15.16 parameters follow at offset 12, as
            // listed in kCounts.
            uint16_t function = s.u16(at + 8);
            static constexpr int kCounts[] = {1, 3, 4, 5, 7};
            if (function > 4) return std::nullopt;
            int count = kCounts[function];
            IccCurve c;
            c.kind_ = Kind::parametric;
            c.function_ = function;
            // Unread parameters keep their defaults (gamma 1, the rest 0).
            for (int i = 0; i < count; ++i) c.params_[i] = s.s15f16(at + 12 + 4 * i);
            if (consumed) *consumed = 12 + size_t(count) * 4;
            return c;
        }
        return std::nullopt;
    }

    // Table lookups interpolate linearly between neighbouring entries.
    double eval(double x) const {
        x = clamp01(x);
        switch (kind_) {
            case Kind::identity:
                return x;
            case Kind::gamma:
                return clamp01(std::pow(x, params_[0]));
            case Kind::table: {
                // With 3 entries and x = 0.75, pos = 1.5, i = 1 and f = 0.5, giving the midpoint
                // of entries 1 and 2; x = 1 gives pos = 2, which takes the early return of the
                // last entry.
                double pos = x * double(table_.size() - 1);
                size_t i = size_t(pos);
                if (i >= table_.size() - 1) return table_.back();
                double f = pos - double(i);
                return table_[i] + f * (table_[i + 1] - table_[i]);
            }
            case Kind::parametric:
                return clamp01(parametric(x));
        }
        return x;
    }

    // Samples the curve at n points (the lutAtoB curves are used this way).
    IccCurve sampled(size_t n) const {
        // Identity curves stay analytic; all others become n-point tables.
        if (kind_ == Kind::identity) return *this;
        std::vector<double> values(n);
        // Samples run from 0 to 1 inclusive, so with n = 256 the step is 1/255.
        for (size_t i = 0; i < n; ++i) values[i] = eval(double(i) / double(n - 1));
        return table(std::move(values));
    }

    // Inverse by bisection (curves are taken as non-decreasing).
    double inverse(double y) const {
        y = clamp01(y);
        double lo = 0, hi = 1;
        // The direction test lets the same bisection invert a decreasing curve by flipping which
        // half is kept.
        bool increasing = eval(1) >= eval(0);
        // Forty halvings shrink the bracket to 2^-40, far below any 16-bit precision.
        for (int i = 0; i < 40; ++i) {
            double mid = (lo + hi) / 2;
            if ((eval(mid) < y) == increasing)
                lo = mid;
            else
                hi = mid;
        }
        return (lo + hi) / 2;
    }

private:
    // Non-positive bases give 0 instead of calling pow, which could return NaN for a negative base
    // with a fractional exponent.
    static double power(double base, double g) { return base > 0 ? std::pow(base, g) : 0.0; }
    double parametric(double x) const {
        const double* p = params_;
        double g = p[0];
        switch (function_) {
            case 0:
                return power(x, g);
            case 1:
                // Below the threshold a*x + b is negative, so the curve is 0 (case 1) or the
                // offset p[3] (case 2).
                return x >= threshold(p[1], p[2]) ? power(p[1] * x + p[2], g) : 0.0;
            case 2:
                return x >= threshold(p[1], p[2]) ? power(p[1] * x + p[2], g) + p[3] : p[3];
            case 3:
                return x >= p[4] ? power(p[1] * x + p[2], g) : p[3] * x;
            case 4:
                return x >= p[4] ? power(p[1] * x + p[2], g) + p[5] : p[3] * x + p[6];
        }
        return x;
    }
    // Where a*x + b crosses zero; with a = 1 and b = -0.2 that is x = 0.2. With a = 0 the
    // expression is the constant b, so -1 selects the power branch everywhere and 2 selects it
    // nowhere.
    static double threshold(double a, double b) { return a != 0 ? -b / a : (b >= 0 ? -1 : 2); }

    Kind kind_ = Kind::identity;
    uint16_t function_ = 0;
    double params_[7] = {1, 0, 0, 0, 0, 0, 0};
    std::vector<double> table_;
};

// One lut8, lut16 or lutAtoB table: input curves, a grid, output curves.
struct IccLut {
    // Only mft2 tables get lut16, which IccTransform uses to choose the Lab PCS scaling; mft1 and
    // lutAtoB use other.
    enum class Encoding : uint8_t { lut16, other };  // how Lab PCS values are encoded
    int inputs = 0;
    int outputs = 0;
    Encoding encoding = Encoding::other;
    std::vector<IccCurve> inputCurves;
    std::vector<int> grid;        // points per input dimension
    // Offsets count doubles in clut, not grid points, so each stride already includes the output
    // count.
    std::vector<size_t> strides;  // in values; the last input varies fastest
    std::vector<double> clut;     // normalised 0..1
    std::vector<IccCurve> outputCurves;

    // Must run after grid and outputs are set; readMft and readLutAtoB call it last. For 3 inputs,
    // 3 outputs and 17 points per axis the strides are 867, 51 and 3.
    void finish() {
        strides.assign(size_t(inputs), 0);
        size_t s = size_t(outputs);
        // Walking from the last input makes it vary fastest, matching the grid order read from the
        // tag.
        for (int i = inputs - 1; i >= 0; --i) {
            strides[size_t(i)] = s;
            s *= size_t(grid[size_t(i)]);
        }
    }

    // Runs the input curves, interpolates in the grid and runs the output curves; `in` holds
    // inputs values and `out` receives outputs values.
    void eval(const double* in, double* out) const {
        double x[4];
        for (int i = 0; i < inputs; ++i) x[i] = inputCurves[size_t(i)].eval(clamp01(in[i]));
        size_t base[4];
        double frac[4];
        size_t step[4];
        for (int i = 0; i < inputs; ++i) {
            int g = grid[size_t(i)];
            // A one-point axis has no cell to interpolate in, so base, fraction and step stay 0
            // and that axis contributes nothing.
            if (g < 2) {
                base[i] = 0;
                frac[i] = 0;
                step[i] = 0;
                continue;
            }
            double e = x[i] * double(g - 1);
            // Capping the base at g - 2 keeps the upper neighbour inside the grid: for g = 17 and
            // x = 1, e = 16, b = 15 and frac = 1.
            size_t b = std::min(size_t(e), size_t(g - 2));
            base[i] = b;
            frac[i] = e - double(b);
            step[i] = strides[size_t(i)];
        }
        double v[kMaxLutChannels];
        // Three inputs use one tetrahedral interpolation; four inputs interpolate two 3D results
        // along the first axis; one or two inputs use multilinear.
        if (inputs == 3) {
            size_t origin = base[0] * strides[0] + base[1] * strides[1] + base[2] * strides[2];
            tetrahedral(origin, frac, step, v);
        } else if (inputs == 4) {
            size_t origin = base[0] * strides[0] + base[1] * strides[1] + base[2] * strides[2] +
                            base[3] * strides[3];
            double lower[kMaxLutChannels], upper[kMaxLutChannels];
            tetrahedral(origin, frac + 1, step + 1, lower);
            tetrahedral(origin + step[0], frac + 1, step + 1, upper);
            for (int j = 0; j < outputs; ++j) v[j] = lower[j] + frac[0] * (upper[j] - lower[j]);
        } else {
            // Also reached for 1 or 2 inputs, where all 2^inputs corners are summed.
            multilinear(base, frac, step, v);
        }
        // Each output channel goes through its own output curve, which also clamps it to [0, 1].
        for (int j = 0; j < outputs; ++j) out[j] = outputCurves[size_t(j)].eval(v[j]);
    }

private:
    // Tetrahedral interpolation in the cube at `origin` over three dimensions.
    void tetrahedral(size_t origin, const double* f, const size_t* step, double* out) const {
        int order[3] = {0, 1, 2};
        // Sorting the fractions from largest to smallest picks the tetrahedron containing the
        // point; the path steps along the axis with the largest fraction first.
        std::sort(order, order + 3, [&](int a, int b) { return f[a] > f[b]; });
        size_t p0 = origin;
        size_t p1 = p0 + step[order[0]];
        size_t p2 = p1 + step[order[1]];
        size_t p3 = p2 + step[order[2]];
        double f0 = f[order[0]], f1 = f[order[1]], f2 = f[order[2]];
        for (int j = 0; j < outputs; ++j) {
            double c0 = clut[p0 + size_t(j)], c1 = clut[p1 + size_t(j)];
            double c2 = clut[p2 + size_t(j)], c3 = clut[p3 + size_t(j)];
            // Telescoping sum along the corner path: at fractions (1, 1, 1) it yields c3, the far
            // corner, and at (0, 0, 0) it yields c0.
            out[j] = c0 + f0 * (c1 - c0) + f1 * (c2 - c1) + f2 * (c3 - c2);
        }
    }
    void multilinear(const size_t* base, const double* frac, const size_t* step,
                     double* out) const {
        size_t origin = 0;
        for (int i = 0; i < inputs; ++i) origin += base[i] * strides[size_t(i)];
        for (int j = 0; j < outputs; ++j) out[j] = 0;
        // The weight of each corner is the product of frac or 1 - frac per axis, so the weights
        // sum to 1.
        for (int corner = 0; corner < (1 << inputs); ++corner) {
            double w = 1;
            size_t index = origin;
            for (int i = 0; i < inputs; ++i) {
                if (corner & (1 << i)) {
                    w *= frac[i];
                    index += step[i];
                } else {
                    w *= 1 - frac[i];
                }
            }
            // Zero-weight corners are skipped, which also covers one-point axes where the step is
            // 0.
            if (w == 0) continue;
            for (int j = 0; j < outputs; ++j) out[j] += w * clut[index + size_t(j)];
        }
    }
};

uint64_t gridEntries(const std::vector<int>& grid, int outputs) {
    uint64_t n = uint64_t(outputs);
    for (int g : grid) n *= uint64_t(g);  // g <= 255, at most 4 inputs: no overflow
    return n;
}

// Reads an mft1 (8-bit) or mft2 (16-bit) table: counts at bytes 8 to 10, then input tables, grid
// and output tables in sequence.
std::optional<IccLut> readMft(const Span& tag, bool sixteen) {
    IccLut lut;
    lut.encoding = sixteen ? IccLut::Encoding::lut16 : IccLut::Encoding::other;
    // Every input axis shares one grid size, read from byte 10.
    lut.inputs = tag.u8(8);
    lut.outputs = tag.u8(9);
    int points = tag.u8(10);
    if (lut.inputs < 1 || lut.inputs > 4 || lut.outputs < 3 || lut.outputs > kMaxLutChannels ||
        points < 1)
        return std::nullopt;
    lut.grid.assign(size_t(lut.inputs), points);
    uint64_t entries = gridEntries(lut.grid, lut.outputs);
    if (entries > limits::kMaxIccClutEntries) return std::nullopt;
    // 8-bit tables always have 256 entries per curve starting at byte 48; 16-bit tables store
    // their entry counts at 48 and 50 and start their data at 52.
    size_t inEntries = 256, outEntries = 256, width = sixteen ? 2 : 1, at = 48;
    if (sixteen) {
        inEntries = tag.u16(48);
        outEntries = tag.u16(50);
        at = 52;
        // A curve table needs at least two entries so eval has a segment to interpolate.
        if (inEntries < 2 || outEntries < 2) return std::nullopt;
    }
    // The total byte count of all three sections is checked once before reading, so the per-value
    // bounds checks cannot fail midway.
    uint64_t needed =
        (uint64_t(lut.inputs) * inEntries + entries + uint64_t(lut.outputs) * outEntries) * width;
    if (!tag.fits(at, needed)) return std::nullopt;
    double scale = sixteen ? 65535.0 : 255.0;
    auto value = [&](size_t offset) {
        return (sixteen ? tag.u16(offset) : tag.u8(offset)) / scale;
    };
    auto readTables = [&](int count, size_t n, std::vector<IccCurve>& curves) {
        for (int c = 0; c < count; ++c) {
            std::vector<double> values(n);
            // `at` is shared with the caller and advanced here, so the input tables, the grid and
            // the output tables must be read in that order.
            for (size_t i = 0; i < n; ++i) values[i] = value(at + i * width);
            at += n * width;
            curves.push_back(IccCurve::table(std::move(values)));
        }
    };
    readTables(lut.inputs, inEntries, lut.inputCurves);
    lut.clut.resize(size_t(entries));
    for (size_t i = 0; i < size_t(entries); ++i) lut.clut[i] = value(at + i * width);
    at += size_t(entries) * width;
    readTables(lut.outputs, outEntries, lut.outputCurves);
    lut.finish();
    return lut;
}

std::optional<std::vector<IccCurve>> readCurveSet(const Span& tag, size_t at, int count) {
    std::vector<IccCurve> curves;
    for (int i = 0; i < count; ++i) {
        size_t consumed = 0;
        auto c = IccCurve::read(tag, at, &consumed);
        if (!c) return std::nullopt;
        curves.push_back(c->sampled(256));
        // Each curve element is padded to a four-byte boundary, so 14 consumed bytes advance `at`
        // by 16.
        at += (consumed + 3) & ~size_t(3);
    }
    return curves;
}

std::optional<IccLut> readLutAtoB(const Span& tag) {
    IccLut lut;
    lut.inputs = tag.u8(8);
    lut.outputs = tag.u8(9);
    if (lut.inputs < 1 || lut.inputs > 4 || lut.outputs != 3) return std::nullopt;
    // Only the B curves, the grid and the A curves are used; their offsets are relative to the
    // start of the tag.
    uint32_t bOffset = tag.u32(12), clutOffset = tag.u32(24), aOffset = tag.u32(28);
    // A zero offset would mean that part is absent, and all three are required here.
    if (bOffset == 0 || clutOffset == 0 || aOffset == 0) return std::nullopt;
    auto a = readCurveSet(tag, aOffset, lut.inputs);
    auto b = readCurveSet(tag, bOffset, lut.outputs);
    if (!a || !b) return std::nullopt;
    lut.inputCurves = std::move(*a);
    lut.outputCurves = std::move(*b);
    for (int i = 0; i < lut.inputs; ++i) {
        // Grid sizes occupy the first bytes at the grid offset, one per input; byte 16 holds the
        // entry precision and the data starts at byte 20.
        int g = tag.u8(clutOffset + size_t(i));
        if (g < 1) return std::nullopt;
        lut.grid.push_back(g);
    }
    // Precision 1 means 8-bit entries; any other value is read as 16-bit.
    int precision = tag.u8(clutOffset + 16);
    size_t width = precision == 1 ? 1 : 2;
    uint64_t entries = gridEntries(lut.grid, lut.outputs);
    if (entries > limits::kMaxIccClutEntries || !tag.fits(clutOffset + 20, entries * width))
        return std::nullopt;
    lut.clut.resize(size_t(entries));
    size_t at = clutOffset + 20;
    for (size_t i = 0; i < size_t(entries); ++i)
        lut.clut[i] = width == 1 ? tag.u8(at + i) / 255.0 : tag.u16(at + 2 * i) / 65535.0;
    lut.finish();
    return lut;
}

}  // namespace

// The parsed transform: either LUT tables per intent or the matrix/TRC model.
class IccTransform {
public:
    // Set from the profile header: XYZ or Lab connection space, which decodePcs and encodePcs
    // depend on.
    bool pcsLab = false;
    int channels = 3;
    // Tables by intent slot 0, 1, 2 (shared when tags share an offset).
    std::array<std::shared_ptr<const IccLut>, 3> forward;
    std::array<std::shared_ptr<const IccLut>, 3> reverse;
    // Matrix/TRC.
    std::array<IccCurve, 3> trc;
    std::array<double, 9> colorants{};  // rows X, Y, Z; columns r, g, b

    // Relative and absolute colorimetric share slot 1, so both read the same A2B1/B2A1 table.
    static int slot(PdfRenderingIntent intent) {
        switch (intent) {
            case PdfRenderingIntent::perceptual:
                return 0;
            case PdfRenderingIntent::relativeColorimetric:
            case PdfRenderingIntent::absoluteColorimetric:
                return 1;
            case PdfRenderingIntent::saturation:
                return 2;
        }
        return 0;
    }
    // Falls back from the requested slot to slot 0, then to the first non-empty slot; with only
    // slot 2 loaded, a perceptual request gets slot 2.
    static const IccLut* pick(const std::array<std::shared_ptr<const IccLut>, 3>& tables,
                              PdfRenderingIntent intent) {
        int s = slot(intent);
        if (tables[size_t(s)]) return tables[size_t(s)].get();
        if (tables[0]) return tables[0].get();
        for (const auto& t : tables)
            if (t) return t.get();
        return nullptr;
    }

    // Turns normalised table outputs into XYZ; Lab spaces are converted through labToXyz.
    PdfXyz decodePcs(const IccLut& lut, const double* v) const {
        if (!pcsLab) {
            // The XYZ encoding puts 1.0 at code 0x8000, so a normalised 32768/65535 decodes to
            // 1.0.
            return {v[0] * 65535.0 / 32768.0, v[1] * 65535.0 / 32768.0, v[2] * 65535.0 / 32768.0};
        }
        // 16-bit Lab scales L so that full scale is just above 100, and a and b are offset by 128;
        // other tables map 0..1 to L 0..100 and a, b to -128..127.
        if (lut.encoding == IccLut::Encoding::lut16)
            return IccProfile::labToXyz(v[0] * 65535.0 / 652.8, v[1] * 65535.0 / 256.0 - 128.0,
                                        v[2] * 65535.0 / 256.0 - 128.0);
        return IccProfile::labToXyz(v[0] * 100.0, v[1] * 255.0 - 128.0, v[2] * 255.0 - 128.0);
    }

    // Exact inverse of decodePcs for the same table encoding, so a round trip through encode and
    // decode returns the input.
    void encodePcs(const IccLut& lut, const PdfXyz& xyz, double* v) const {
        if (!pcsLab) {
            for (int i = 0; i < 3; ++i) v[i] = xyz[size_t(i)] * 32768.0 / 65535.0;
            return;
        }
        auto lab = IccProfile::xyzToLab(xyz);
        if (lut.encoding == IccLut::Encoding::lut16) {
            v[0] = lab[0] * 652.8 / 65535.0;
            v[1] = (lab[1] + 128.0) * 256.0 / 65535.0;
            v[2] = (lab[2] + 128.0) * 256.0 / 65535.0;
        } else {
            v[0] = lab[0] / 100.0;
            v[1] = (lab[1] + 128.0) / 255.0;
            v[2] = (lab[2] + 128.0) / 255.0;
        }
    }

    // Tables take precedence; without one the matrix/TRC model is used, which readMatrixTrc filled
    // in.
    PdfXyz toPcs(const double* in, PdfRenderingIntent intent) const {
        if (const IccLut* lut = pick(forward, intent)) {
            double out[kMaxLutChannels];
            lut->eval(in, out);
            return decodePcs(*lut, out);
        }
        if (channels == 1) {
            double y = trc[0].eval(in[0]);
            // Gray places the curve result on the neutral axis by scaling the white point.
            return {kD50[0] * y, y, kD50[2] * y};
        }
        // RGB: linearise each channel, then multiply by the colorant matrix whose columns are the
        // red, green and blue XYZ values.
        double r = trc[0].eval(in[0]), g = trc[1].eval(in[1]), b = trc[2].eval(in[2]);
        const auto& m = colorants;
        return {m[0] * r + m[1] * g + m[2] * b, m[3] * r + m[4] * g + m[5] * b,
                m[6] * r + m[7] * g + m[8] * b};
    }

    // Returns an empty vector when no PCS-to-device table is loaded; finish and hasReverse rely on
    // this.
    std::vector<double> fromPcs(const PdfXyz& xyz, PdfRenderingIntent intent) const {
        const IccLut* lut = pick(reverse, intent);
        if (!lut) return {};
        double in[3], out[kMaxLutChannels];
        encodePcs(*lut, xyz, in);
        lut->eval(in, out);
        return std::vector<double>(out, out + lut->outputs);
    }
};

class IccReader {
public:
    static std::shared_ptr<const IccProfile> read(std::span<const uint8_t> bytes) {
        // The 128-byte header plus the four-byte tag count is the least that can be read.
        if (bytes.size() < 132) return nullptr;
        Span all{bytes.data(), bytes.size()};
        std::shared_ptr<IccProfile> profile(new IccProfile());
        auto t = std::make_unique<IccTransform>();
        // Header bytes 16 and 20 carry the data colour space and the connection space; anything
        // not handled below rejects the profile.
        std::string_view space = all.sig(16), pcs = all.sig(20);
        if (pcs == "XYZ ")
            t->pcsLab = false;
        else if (pcs == "Lab ")
            t->pcsLab = true;
        else
            return nullptr;
        if (space == "GRAY")
            profile->space_ = IccProfile::DataSpace::gray;
        else if (space == "RGB ")
            profile->space_ = IccProfile::DataSpace::rgb;
        else if (space == "CMYK")
            profile->space_ = IccProfile::DataSpace::cmyk;
        else
            return nullptr;
        t->channels = profile->channels();

        // Tag table: entries are read while they fit.
        struct Tag {
            std::string_view sig;
            uint32_t offset, size;
        };
        std::vector<Tag> tags;
        uint64_t count = all.u32(128);
        // The count is clamped to the twelve-byte entries that actually fit, so a huge declared
        // count cannot drive the loop.
        count = std::min<uint64_t>(count, (bytes.size() - 132) / 12);
        for (uint64_t i = 0; i < count; ++i) {
            size_t at = 132 + size_t(i) * 12;
            tags.push_back({all.sig(at), all.u32(at + 4), all.u32(at + 8)});
        }
        // Returns the first tag with the signature, or nothing if it is out of bounds or too small
        // to hold a type signature and reserved bytes.
        auto find = [&](std::string_view sig) -> std::optional<Span> {
            for (const Tag& tag : tags)
                if (tag.sig == sig) {
                    // fits is checked before sub, so a bad entry yields nullopt instead of
                    // throwing.
                    if (!all.fits(tag.offset, tag.size) || tag.size < 12) return std::nullopt;
                    return all.sub(tag.offset, tag.size);
                }
            return std::nullopt;
        };
        auto offsetOf = [&](std::string_view sig) -> uint32_t {
            for (const Tag& tag : tags)
                if (tag.sig == sig) return tag.offset;
            return 0;
        };

        // Tables are cached by tag offset so intents whose tags point at the same data share one
        // parsed IccLut.
        std::map<uint32_t, std::shared_ptr<const IccLut>> shared;
        auto readLut = [&](std::string_view sig) -> std::shared_ptr<const IccLut> {
            auto tag = find(sig);
            if (!tag) return nullptr;
            uint32_t offset = offsetOf(sig);
            // A cached failure returns nullptr without reparsing.
            if (auto it = shared.find(offset); it != shared.end()) return it->second;
            std::optional<IccLut> lut;
            try {
                std::string_view type = tag->sig(0);
                if (type == "mft1")
                    lut = readMft(*tag, false);
                else if (type == "mft2")
                    lut = readMft(*tag, true);
                else if (type == "mAB ")
                    lut = readLutAtoB(*tag);
            } catch (const IccCursorError&) {
                lut.reset();
            }
            std::shared_ptr<const IccLut> result =
                lut ? std::make_shared<const IccLut>(std::move(*lut)) : nullptr;
            // Failures are stored too, so a broken shared table is parsed only once.
            shared[offset] = result;
            return result;
        };
        static constexpr std::string_view kA2B[] = {"A2B0", "A2B1", "A2B2"};
        static constexpr std::string_view kB2A[] = {"B2A0", "B2A1", "B2A2"};
        bool anyForward = false;
        for (size_t i = 0; i < 3; ++i) {
            auto f = readLut(kA2B[i]);
            // A device-to-PCS table is kept only if its input count matches the data space's
            // channel count.
            if (f && f->inputs == t->channels) {
                t->forward[i] = f;
                anyForward = true;
            }
            auto r = readLut(kB2A[i]);
            // A PCS-to-device table must take 3 PCS values and produce one value per device
            // channel.
            if (r && r->inputs == 3 && r->outputs == t->channels) t->reverse[i] = r;
        }
        // Any usable device-to-PCS table makes the profile table-based; otherwise matrix/TRC tags
        // must be present or the profile is rejected.
        profile->lutBased_ = anyForward;
        try {
            if (!anyForward && !readMatrixTrc(*profile, *t, find)) return nullptr;
        } catch (const IccCursorError&) {
            return nullptr;
        }
        profile->transform_ = std::move(t);
        finish(*profile);
        return profile;
    }

private:
    template <class Find>
    static bool readMatrixTrc(IccProfile& profile, IccTransform& t, Find& find) {
        auto curve = [&](std::string_view sig) -> std::optional<IccCurve> {
            auto tag = find(sig);
            if (!tag) return std::nullopt;
            return IccCurve::read(*tag, 0, nullptr);
        };
        if (profile.space_ == IccProfile::DataSpace::gray) {
            auto k = curve("kTRC");
            if (!k) return false;
            t.trc[0] = *k;
            return true;
        }
        if (profile.space_ != IccProfile::DataSpace::rgb) return false;
        static constexpr std::string_view kXyz[] = {"rXYZ", "gXYZ", "bXYZ"};
        static constexpr std::string_view kTrc[] = {"rTRC", "gTRC", "bTRC"};
        for (size_t c = 0; c < 3; ++c) {
            auto tag = find(kXyz[c]);
            if (!tag || tag->sig(0) != "XYZ " || tag->size < 20) return false;
            for (size_t row = 0; row < 3; ++row)
                t.colorants[row * 3 + c] = tag->s15f16(8 + 4 * row);
            auto trc = curve(kTrc[c]);
            if (!trc) return false;
            t.trc[c] = *trc;
        }
        return true;
    }

    // Runs after the transform is installed, since toPcs, fromPcs and toSrgb below go through it.
    static void finish(IccProfile& p) {
        const IccTransform& t = *p.transform_;
        const auto rel = PdfRenderingIntent::relativeColorimetric;
        double black[4] = {0, 0, 0, 0};
        // For CMYK, device black is full ink on all four channels; for gray and RGB it is all
        // zeros.
        if (p.space_ == IccProfile::DataSpace::cmyk) std::fill(black, black + 4, 1.0);
        p.sourceBlack_ = t.toPcs(black, rel);
        // Destination black is what the reverse table maps the PCS zero point to, converted back
        // to the PCS.
        auto device = t.fromPcs({0, 0, 0}, rel);
        // Without a reverse table both black points are the same.
        if (device.empty()) {
            p.destinationBlack_ = p.sourceBlack_;
        } else {
            device.resize(size_t(t.channels), 0.0);
            p.destinationBlack_ = t.toPcs(device.data(), rel);
        }
        // The sRGB comparison only applies to matrix/TRC profiles; table-based profiles are never
        // marked equivalent.
        p.srgbEquivalent_ = !p.lutBased_ && equivalentToSrgb(p);
        // The fast path is built only for RGB matrix/TRC profiles that are not already treated as
        // sRGB.
        if (!p.lutBased_ && p.space_ == IccProfile::DataSpace::rgb && !p.srgbEquivalent_)
            buildFastPath(p);
    }

    // Compares the profile with sRGB at 8-bit codes 0, 5, ..., 255, allowing one code of error.
    static bool equivalentToSrgb(const IccProfile& p) {
        for (int v = 0; v <= 255; v += 5) {
            double x = v / 255.0;
            if (p.space_ == IccProfile::DataSpace::gray) {
                double y = p.transform_->trc[0].eval(x);
                if (std::fabs(IccProfile::srgbEncode(y) * 255 - v) > 1) return false;
                continue;
            }
            // Cases 0 to 2 light one primary alone; case 3 lights all three to test the neutral
            // axis.
            for (int lit = 0; lit < 4; ++lit) {
                double in[3] = {0, 0, 0};
                if (lit == 3)
                    in[0] = in[1] = in[2] = x;
                else
                    in[lit] = x;
                PdfColor c = p.toSrgb(in, PdfRenderingIntent::relativeColorimetric);
                double out[3] = {c.r() * 255, c.g() * 255, c.b() * 255};
                for (int k = 0; k < 3; ++k) {
                    bool on = lit == 3 || lit == k;
                    // Lit channels must come within 1 of the input code; unlit channels may reach
                    // 1.5 to allow crosstalk from the matrix.
                    if (on ? std::fabs(out[k] - v) > 1 : out[k] > 1.5) return false;
                }
            }
        }
        return true;
    }

    // Precomputes per-channel linearisation, a single device-to-sRGB matrix and an sRGB encoding
    // table for toSrgbFromSamples.
    static void buildFastPath(IccProfile& p) {
        auto fast = std::make_unique<IccProfile::FastPath>();
        const IccTransform& t = *p.transform_;
        for (size_t c = 0; c < 3; ++c)
            for (int i = 0; i < 256; ++i)
                fast->linear[c][size_t(i)] = float(t.trc[c].eval(i / 255.0));
        // The XYZ-to-linear-sRGB matrix also used by pcsToSrgb; multiplying it by the colorant
        // matrix gives one 3x3 from linear device RGB to linear sRGB.
        static constexpr double kToSrgb[9] = {3.1338561,  -1.6168667, -0.4906146,
                                              -0.9787684, 1.9161415,  0.033454,
                                              0.0719453,  -0.2289914, 1.4052427};
        for (size_t r = 0; r < 3; ++r)
            for (size_t c = 0; c < 3; ++c) {
                double s = 0;
                for (size_t k = 0; k < 3; ++k) s += kToSrgb[r * 3 + k] * t.colorants[k * 3 + c];
                fast->matrix[r * 3 + c] = s;
            }
        // 4096 encode entries give finer steps than the 8-bit output; toSrgbFromSamples rounds
        // into this table.
        for (size_t i = 0; i < 4096; ++i) fast->encode[i] = IccProfile::srgbEncode(i / 4095.0);
        p.fast_ = std::move(fast);
    }
};

IccProfile::~IccProfile() = default;

// Turns any out-of-bounds read that escaped IccReader into a null profile.
std::shared_ptr<const IccProfile> IccProfile::parse(std::span<const uint8_t> bytes) {
    try {
        return IccReader::read(bytes);
    } catch (const IccCursorError&) {
        return nullptr;
    }
}

// Because pick falls back across slots, this is true when any PCS-to-device table was loaded.
bool IccProfile::hasReverse() const {
    return IccTransform::pick(transform_->reverse, PdfRenderingIntent::perceptual) != nullptr;
}

PdfXyz IccProfile::toPcs(std::span<const double> values, PdfRenderingIntent intent) const {
    double in[4] = {0, 0, 0, 0};
    // Values are clamped to [0, 1]; missing channels stay 0 and values beyond channels() are
    // ignored.
    for (size_t i = 0; i < values.size() && i < size_t(channels()); ++i) in[i] = clamp01(values[i]);
    return transform_->toPcs(in, intent);
}

std::vector<double> IccProfile::fromPcs(const PdfXyz& xyz, PdfRenderingIntent intent) const {
    PdfXyz safe = xyz;
    // Non-finite PCS components are replaced by 0 before encoding into table inputs.
    for (double& v : safe)
        if (!std::isfinite(v)) v = 0;
    return transform_->fromPcs(safe, intent);
}

PdfColor IccProfile::toSrgb(std::span<const double> values, PdfRenderingIntent intent) const {
    return pcsToSrgb(toPcs(values, intent));
}

// Takes the fast path only when it was built and at least three samples are given; otherwise
// samples are divided by 255 and converted through toSrgb.
PdfColor IccProfile::toSrgbFromSamples(std::span<const uint8_t> samples,
                                       PdfRenderingIntent intent) const {
    if (fast_ && samples.size() >= 3) {
        const FastPath& f = *fast_;
        double lin[3] = {f.linear[0][samples[0]], f.linear[1][samples[1]], f.linear[2][samples[2]]};
        double out[3];
        for (size_t r = 0; r < 3; ++r) {
            double x = f.matrix[r * 3] * lin[0] + f.matrix[r * 3 + 1] * lin[1] +
                       f.matrix[r * 3 + 2] * lin[2];
            // The linear result is clamped and rounded to the nearest encode entry: 0.5 gives
            // index lround(2047.5) = 2048.
            out[r] = f.encode[size_t(std::lround(clamp01(x) * 4095.0))];
        }
        return {out[0], out[1], out[2]};
    }
    double values[4] = {0, 0, 0, 0};
    // At most four samples are read; the span passed on has exactly channels() entries, padded
    // with 0.
    for (size_t i = 0; i < samples.size() && i < 4; ++i) values[i] = samples[i] / 255.0;
    return toSrgb(std::span<const double>(values, size_t(channels())), intent);
}

double IccProfile::srgbEncode(double x) {
    x = clamp01(x);
    // The sRGB transfer curve: linear near zero, power curve above; 0.5 encodes to about 0.7354.
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
}

PdfColor IccProfile::pcsToSrgb(const PdfXyz& xyz) {
    double x = xyz[0], y = xyz[1], z = xyz[2];
    double r = 3.1338561 * x - 1.6168667 * y - 0.4906146 * z;
    double g = -0.9787684 * x + 1.9161415 * y + 0.033454 * z;
    double b = 0.0719453 * x - 0.2289914 * y + 1.4052427 * z;
    // srgbEncode clamps each channel, so out-of-gamut colours clip per channel.
    return {srgbEncode(r), srgbEncode(g), srgbEncode(b)};
}

// Lab to XYZ relative to kD50: L = 100, a = b = 0 gives the white point itself, and L = 0 gives 0
// through the linear branch.
PdfXyz IccProfile::labToXyz(double l, double a, double b) {
    double fy = (l + 16.0) / 116.0;
    double fx = fy + a / 500.0;
    double fz = fy - b / 200.0;
    auto f = [](double t) {
        double t3 = t * t * t;
        // The cube is used above the threshold, and the linear segment below it keeps dark values
        // continuous.
        return t3 > 0.008856451679035631 ? t3 : (116.0 * t - 16.0) / 903.2962962962963;
    };
    return {f(fx) * kD50[0], f(fy) * kD50[1], f(fz) * kD50[2]};
}

std::array<double, 3> IccProfile::xyzToLab(const PdfXyz& xyz) {
    auto f = [](double t) {
        return t > 0.008856451679035631 ? std::cbrt(t) : (903.2962962962963 * t + 16.0) / 116.0;
    };
    double fx = f(xyz[0] / kD50[0]), fy = f(xyz[1] / kD50[1]), fz = f(xyz[2] / kD50[2]);
    // Inverse of labToXyz: the white point maps to L = 100, a = b = 0.
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

}  // namespace chalkor
