#pragma once
// Reads the vertex data of mesh shadings (types 4 to 7) into Gouraud triangles: free-form and
// lattice triangle meshes, Coons and tensor-product patches. Running out of data ends the mesh
// quietly; the vertex and triangle counts of one shading are capped.

#include <functional>
#include <optional>
#include <vector>

#include "pdf_cos/bytes.h"
#include "pdf_graphics/color.h"
#include "pdf_graphics/color/function.h"
#include "pdf_graphics/geometry.h"
#include "pdf_graphics/mesh.h"

namespace chalkor {

class PdfMeshParser {
public:
    struct Options {
        int type = 4;
        int bitsPerCoordinate = 16;
        int bitsPerComponent = 8;
        int bitsPerFlag = 8;
        std::vector<double> decode;  // x, y, then one pair per colour value
        int channels = 1;            // colour values per vertex without a function
        int verticesPerRow = 0;      // type 5
        PdfFunctionPtr function;     // one parameter per vertex when set
        std::function<PdfColor(std::span<const double>)> toSrgb;  // colour-space values
        PdfMatrix matrix;                                         // shading space -> user space
    };

    // The mesh, or nullopt when the options are unusable or no triangle could be read.
    static std::optional<PdfMesh> parse(const Options& options, const Bytes& data);
};

}  // namespace chalkor
