#pragma once
// A smooth (axial or radial) shading reduced to colour stops, as handed to devices.

#include <functional>
#include <memory>
#include <vector>

#include "pdf_graphics/color.h"
#include "pdf_graphics/geometry.h"

namespace chalkor {

struct PdfGradient {
    bool radial = false;
    // x0, y0, x1, y1 (axial) or x0, y0, r0, x1, y1, r1 (radial), in shading space.
    std::vector<double> coords;
    // One colour per stop.
    std::vector<PdfColor> colors;
    // 0..1, ascending, same length as colors.
    std::vector<double> stops;
    // Shading space -> user space.
    PdfMatrix matrix;
    bool extendStart = false;
    bool extendEnd = false;
    // t -> ink colorants, for overprint simulation; empty when not known.
    std::function<std::vector<double>(double)> inkAt;

    // No colours: black; one colour or fewer than two stops: the first colour; otherwise
    // linear interpolation between the stops around t (t clamped to 0..1).
    PdfColor colorAt(double t) const;
    // Channel-wise mean of the colours (black when there are none).
    PdfColor averageColor() const;
};

using PdfGradientPtr = std::shared_ptr<const PdfGradient>;

}  // namespace chalkor
