#pragma once
// PDF shadings reduced to the device forms: axial and nested radial shadings to a PdfGradient;
// free-form and lattice triangle meshes, Coons and tensor patches, function-based shadings and
// radial shadings whose circles are not nested to a PdfMesh. Colours become sRGB here.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "pdf_cos/object.h"
#include "pdf_graphics/color/color_space.h"
#include "pdf_graphics/color/function.h"
#include "pdf_graphics/color/object_access.h"
#include "pdf_graphics/geometry.h"
#include "pdf_graphics/gradient.h"
#include "pdf_graphics/mesh.h"

namespace chalkor {

class PdfShading;
using PdfShadingPtr = std::shared_ptr<const PdfShading>;

// Parsed shadings per dictionary or stream (the key is held), plus the colour-space and
// function memory they use.
class PdfShadingCache {
public:
    PdfColorSpaceCache colorSpaces;
    std::unordered_map<const CosObject*, std::pair<CosPtr, PdfShadingPtr>> shadings;
};

class PdfShading {
public:
    // nullptr unless the object resolves to a dictionary or a stream.
    static PdfShadingPtr parse(const PdfObjectAccess& access, const CosPtr& object,
                               PdfShadingCache* cache = nullptr,
                               PdfColorContextPtr context = nullptr);

    int type = 0;
    std::vector<double> coords;
    PdfFunctionPtr function;
    PdfColorSpacePtr colorSpace;
    int channels = 0;
    std::array<double, 2> domain{0, 1};
    bool extendStart = false;
    bool extendEnd = false;
    CosDictPtr dictionary;
    CosStreamPtr stream;  // mesh data (types 4-7)
    PdfObjectAccess access;

    // sRGB of colour-space values (or of the function's outputs).
    PdfColor toSrgb(std::span<const double> values) const;
    // The colour at parameter t: the function's outputs through the colour space.
    PdfColor colorOfParameter(double t) const;

    // `matrix` maps shading space to user space. nullptr: this form does not apply or the
    // shading is malformed.
    PdfGradientPtr toGradient(const PdfMatrix& matrix) const;
    PdfMeshPtr toMesh(const PdfMatrix& matrix) const;          // types 4-7
    PdfMeshPtr toFunctionMesh(const PdfMatrix& matrix) const;  // type 1
    PdfMeshPtr toRadialConeMesh(const PdfMatrix& matrix,
                                std::optional<PdfRect> clip = std::nullopt) const;  // type 3
};

// The parameter values of the rings of a radial shading whose circles are not nested, from
// its circles, extend flags, reach (how far the cone must extend) and the Extend flags.
// Empty when nothing is drawn.
struct PdfRadialConeRange {
    double start = 0;
    double end = 1;
    std::vector<double> samples;
};
std::optional<PdfRadialConeRange> pdfRadialConeRange(double x0, double y0, double r0, double x1,
                                                     double y1, double r1, bool extendStart,
                                                     bool extendEnd, double reach);

}  // namespace chalkor
