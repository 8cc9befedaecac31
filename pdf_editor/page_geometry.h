#pragma once
// The mapping between a page's space (PDF points) and its on-screen box (view pixels, origin top
// left), for a page box, a rotation and the width the page is shown at.

#include "pdf_graphics/geometry.h"

namespace chalkor {

class PdfPageGeometry {
public:
    // rotation is 0, 90, 180 or 270 (other values are reduced to these).
    PdfPageGeometry(const PdfRect& pageBox, int rotation, double viewWidth);

    const PdfRect& pageBox() const { return box_; }
    int rotation() const { return rotation_; }
    // View pixels per page point.
    double scale() const { return scale_; }
    // The view's size for the page at this scale.
    double viewWidth() const;
    double viewHeight() const;

    PdfPoint toViewOffset(double x, double y) const;
    PdfPoint toPagePoint(PdfPoint view) const;
    PdfRect toViewRect(const PdfRect& page) const;
    PdfRect toPageRect(const PdfRect& view) const;

private:
    PdfRect box_;
    int rotation_;
    double scale_;
};

}  // namespace chalkor
