// PDF functions: a dictionary assembled from the input (type, shape, arrays) with the rest of
// the input as stream data, parsed and evaluated at ordinary and hostile points. The calculator
// program is also run directly on the raw input.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "pdf_graphics/color/function.h"
#include "pdf_graphics/color/postscript_calculator.h"

namespace {

using namespace chalkor;

// Reads parameter bytes off the input; past the end every byte is 0, so even a short input builds
// a complete object.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    // Maps a byte to sixteenths from -8 to 7.9375; byte 160 gives (160 - 128) / 16 = 2.
    double number() { return (int(byte()) - 128) / 16.0; }
};

CosPtr numberArray(Input& in, size_t count) {
    auto a = CosArray::make();
    for (size_t i = 0; i < count; ++i) a->push(cosReal(in.number()));
    return a;
}

// Kinds 0 to 3 give function types 0, 2, 3 and 4, and kind 4 a bare array of functions; m inputs
// run 1 to 3 and n outputs 1 to 4, with Domain and Range holding 2m and 2n numbers.
CosPtr build(Input& in, int depth) {
    const int kind = in.byte() % 5;
    const size_t m = 1 + in.byte() % 3;
    const size_t n = 1 + in.byte() % 4;
    auto d = CosDictionary::make();
    d->set("Domain", numberArray(in, 2 * m));
    d->set("Range", numberArray(in, 2 * n));
    switch (kind) {
        case 0: {
            d->set("FunctionType", cosInt(0));
            static const int kBits[] = {1, 2, 4, 8, 12, 16, 24, 32};
            d->set("BitsPerSample", cosInt(kBits[in.byte() % 8]));
            auto sizes = CosArray::make();
            // Sizes run from -1 to 7, so zero and negative sample counts reach the parser.
            for (size_t i = 0; i < m; ++i) sizes->push(cosInt(int(in.byte() % 9) - 1));
            d->set("Size", sizes);
            if (in.byte() & 1) d->set("Encode", numberArray(in, 2 * m));
            if (in.byte() & 1) d->set("Decode", numberArray(in, 2 * n));
            size_t wanted = in.byte();
            // At most wanted bytes are taken, never past the input's end; the inner min keeps the
            // unsigned subtraction from wrapping.
            size_t take = std::min<size_t>(in.size - std::min(in.pos, in.size), wanted);
            Bytes bytes = Bytes::copyOf(std::span<const uint8_t>(in.data + in.pos, take));
            in.pos += take;
            return CosStream::make(d, bytes);
        }
        case 1: {
            d->set("FunctionType", cosInt(2));
            d->set("C0", numberArray(in, n));
            d->set("C1", numberArray(in, n));
            d->set("N", cosReal(in.number()));
            return d;
        }
        case 2: {
            d->set("FunctionType", cosInt(3));
            auto parts = CosArray::make();
            size_t k = 1 + in.byte() % 3;
            // Nesting stops at depth 4, where Functions is left empty while Bounds and Encode
            // still get k - 1 and 2k entries.
            for (size_t i = 0; i < k && depth < 4; ++i) parts->push(build(in, depth + 1));
            d->set("Functions", parts);
            d->set("Bounds", numberArray(in, k - 1));
            d->set("Encode", numberArray(in, 2 * k));
            return d;
        }
        case 3: {
            d->set("FunctionType", cosInt(4));
            // The calculator program is an odd-length slice of 1 to 511 bytes, e.g. byte 255 gives
            // 1 + 510.
            size_t wanted = 1 + size_t(in.byte()) * 2;
            size_t take = std::min<size_t>(in.size - std::min(in.pos, in.size), wanted);
            Bytes bytes = Bytes::copyOf(std::span<const uint8_t>(in.data + in.pos, take));
            in.pos += take;
            return CosStream::make(d, bytes);
        }
        default: {
            auto a = CosArray::make();
            size_t k = 1 + in.byte() % 3;
            for (size_t i = 0; i < k && depth < 4; ++i) a->push(build(in, depth + 1));
            return a;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The raw input is also tried whole as a calculator program, independently of the object built
    // below.
    if (auto program = PdfCalculatorProgram::parse(
            std::string_view(reinterpret_cast<const char*>(data), size))) {
        const double inputs[3] = {0.25, -1, 7};
        (void)program->run(inputs);
    }
    Input in{data, size};
    CosPtr object = build(in, 0);
    PdfObjectAccess access;
    auto f = PdfFunction::parse(access, object);
    if (!f) return 0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The points include out-of-domain values, NaN, infinities and extremes, and every output must
    // still be finite.
    const double points[][3] = {{0, 0, 0},      {1, 1, 1},        {0.5, 0.3, 0.7},
                                {-5, 5, 1e300}, {nan, inf, -inf}, {0.999999, 1e-300, 2}};
    for (const auto& p : points) {
        auto out = f->evaluate(std::span<const double>(p, 3));
        for (double v : out)
            if (!std::isfinite(v)) __builtin_trap();  // no NaN or infinity leaves a function
    }
    return 0;
}
