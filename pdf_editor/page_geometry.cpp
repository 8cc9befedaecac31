/*
 * Maps between a page's PDF points and view pixels whose origin is the top left of the page as
 * shown. The constructor reduces the rotation to 0, 90, 180 or 270 and picks the scale that makes
 * the shown width equal the requested one. For each rotation, toViewOffset and toPagePoint are the
 * inverse of each other. The rect methods map two opposite corners and normalize the result.
 */
#include "pdf_editor/page_geometry.h"

#include <cmath>

namespace chalkor {

PdfPageGeometry::PdfPageGeometry(const PdfRect& pageBox, int rotation, double viewWidth)
    : box_(pageBox), rotation_(((rotation % 360) + 360) % 360 / 90 * 90) {
    const bool sideways = rotation_ == 90 || rotation_ == 270;
    // On a page turned sideways, the box's height runs across the view, so it sets the scale.
    const double extent = sideways ? box_.height() : box_.width();
    // A zero extent or a non-finite width leaves the scale at 1 rather than dividing by zero.
    scale_ = extent != 0 && std::isfinite(viewWidth) ? viewWidth / extent : 1;
}

double PdfPageGeometry::viewWidth() const {
    return (rotation_ % 180 == 0 ? box_.width() : box_.height()) * scale_;
}

double PdfPageGeometry::viewHeight() const {
    return (rotation_ % 180 == 0 ? box_.height() : box_.width()) * scale_;
}

PdfPoint PdfPageGeometry::toViewOffset(double x, double y) const {
    const double x0 = box_.left(), y0 = box_.bottom(), x1 = box_.right(), y1 = box_.top();
    double u = 0, v = 0;
    switch (rotation_) {
        case 0:
            // Rotation 0: the box's top-left corner (x0, y1) maps to the view origin, and view y
            // grows downward as page y falls.
            u = x - x0, v = y1 - y;
            break;
        case 90:
            u = y - y0, v = x - x0;
            break;
        case 180:
            u = x1 - x, v = y - y0;
            break;
        default:
            u = y1 - y, v = x1 - x;
            break;
    }
    return {u * scale_, v * scale_};
}

PdfPoint PdfPageGeometry::toPagePoint(PdfPoint view) const {
    const double x0 = box_.left(), y0 = box_.bottom(), x1 = box_.right(), y1 = box_.top();
    const double u = view.x / scale_, v = view.y / scale_;
    switch (rotation_) {
        case 0:
            return {x0 + u, y1 - v};
        case 90:
            return {x0 + v, y0 + u};
        case 180:
            return {x1 - u, y0 + v};
        default:
            return {x1 - v, y1 - u};
    }
}

PdfRect PdfPageGeometry::toViewRect(const PdfRect& page) const {
    const PdfPoint a = toViewOffset(page.left(), page.bottom());
    const PdfPoint b = toViewOffset(page.right(), page.top());
    // Rotation can swap which corner ends up top left, so the corners are normalized.
    return PdfRect::normalized(a.x, a.y, b.x, b.y);
}

PdfRect PdfPageGeometry::toPageRect(const PdfRect& view) const {
    const PdfPoint a = toPagePoint({view.left(), view.bottom()});
    const PdfPoint b = toPagePoint({view.right(), view.top()});
    return PdfRect::normalized(a.x, a.y, b.x, b.y);
}

}  // namespace chalkor
