// Shadings: a mesh (types 4-7), axial, radial or function-based shading whose dictionary
// entries come from the first bytes of the input and whose stream data is the rest.
#include <cstddef>
#include <cstdint>

#include "pdf_graphics/shading/shading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace chalkor;
    // The first 16 bytes supply dictionary parameters and numbers, so shorter inputs are skipped;
    // stream data starts at byte 16.
    if (size < 16) return 0;
    static const int kCoordBits[] = {1, 2, 4, 8, 12, 16, 24, 32};
    // Beside the usual depths, the component table holds 3 and the flag table 1, so unusual depths
    // reach the parser too.
    static const int kComponentBits[] = {1, 2, 4, 8, 12, 16, 3, 32};
    static const int kFlagBits[] = {2, 4, 8, 1};
    static const char* kSpaces[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK", "Pattern"};
    // ShadingType 1 to 7 covers function-based, axial, radial and the four mesh types.
    const int type = 1 + data[0] % 7;
    auto d = CosDictionary::make();
    d->set("ShadingType", cosInt(type));
    d->set("BitsPerCoordinate", cosInt(kCoordBits[data[1] % 8]));
    d->set("BitsPerComponent", cosInt(kComponentBits[data[2] % 8]));
    d->set("BitsPerFlag", cosInt(kFlagBits[data[3] % 4]));
    d->set("ColorSpace", cosName(kSpaces[data[4] % 4]));
    d->set("VerticesPerRow", cosInt(int(data[5] % 8)));
    auto numbers = [&](size_t from, size_t count) {
        auto a = CosArray::make();
        // Each number is (byte - 100) / 4, e.g. 104 gives 1; reads end at index 15 at most, inside
        // the 16-byte guard.
        for (size_t i = 0; i < count; ++i) a->push(cosReal((int(data[from + i]) - 100) / 4.0));
        return a;
    };
    // Decode holds 7 to 10 numbers, at times too few for the color space, and Coords reuses bytes
    // 6 to 11.
    d->set("Decode", numbers(6, 10 - (data[5] & 3)));
    d->set("Coords", numbers(6, 6));
    // Bit value 4 of byte 4 adds a four-output type-2 function whatever the color space's
    // component count.
    if (data[4] & 4) {
        auto f = CosDictionary::make();
        f->set("FunctionType", cosInt(2));
        f->set("Domain", numbers(12, 2));
        auto c1 = CosArray::make();
        for (int i = 0; i < 4; ++i) c1->push(cosReal(1));
        f->set("C1", c1);
        auto c0 = CosArray::make();
        for (int i = 0; i < 4; ++i) c0->push(cosReal(0));
        f->set("C0", c0);
        d->set("Function", f);
    }
    // Bit value 8 adds Extend, whose second entry follows bit value 16.
    if (data[4] & 8) {
        auto extend = CosArray::make();
        extend->push(cosBool(true));
        extend->push(cosBool(data[4] & 16));
        d->set("Extend", extend);
    }
    auto stream = CosStream::make(d, Bytes::copyOf(std::span<const uint8_t>(data + 16, size - 16)));
    PdfObjectAccess access;
    auto shading = PdfShading::parse(access, stream);
    if (!shading) return 0;
    // A skewed, scaled and translated matrix; every conversion runs on each parsed shading,
    // whatever its type.
    const PdfMatrix matrix(2, 0.5, -0.25, 1.5, 10, -20);
    (void)shading->toGradient(matrix);
    (void)shading->toMesh(matrix);
    (void)shading->toFunctionMesh(matrix);
    (void)shading->toRadialConeMesh(matrix, PdfRect(0, 0, 612, 792));
    return 0;
}
