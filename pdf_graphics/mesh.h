#pragma once
// Gouraud-shaded triangles in user space, as handed to devices.

#include <cstdint>
#include <memory>
#include <vector>

#include "pdf_graphics/color.h"

namespace chalkor {

struct PdfMeshVertex {
    double x = 0;
    double y = 0;
    PdfColor color;
    friend bool operator==(const PdfMeshVertex&, const PdfMeshVertex&) = default;
};

struct PdfMesh {
    std::vector<PdfMeshVertex> vertices;
    // Vertex indexes, three per triangle.
    std::vector<uint32_t> triangles;

    // Channel-wise mean over the vertices (an empty mesh gives black).
    PdfColor averageColor() const;
    friend bool operator==(const PdfMesh&, const PdfMesh&) = default;
};

using PdfMeshPtr = std::shared_ptr<const PdfMesh>;

}  // namespace chalkor
