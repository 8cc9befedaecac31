/*
 * Computes and paints the page aids in view pixels: snapping to the grid, the grid lines and the
 * rulers. Snapping maps a view point into page space, rounds it to the grid counted from the page
 * box's lower-left corner and maps it back. The two painters thin their lines as zoom shrinks,
 * using pdfGridLineStride and pdfRulerMajorStep, and cap every loop with kMaxLines. Each painter
 * saves and restores the painter, so the caller's pen, font and render hints come back unchanged.
 */
#include "pdf_editor/editing/page_aids.h"

#include <QPainter>
#include <cmath>

namespace chalkor {

namespace {

// At most this many lines or ticks a side: a tiny spacing on a huge page draws no more.
constexpr int kMaxLines = 4000;

// Sets the alpha outright rather than scaling the colour's own, on a copy taken by value.
QColor withAlpha(QColor c, double alpha) {
    c.setAlphaF(float(alpha));
    return c;
}

}  // namespace

QPointF pdfSnapPointToGrid(const PdfPageGeometry& geometry, QPointF view, double spacing,
                           bool enabled) {
    // `!(spacing > 0)` also rejects NaN, and isfinite rejects infinity; in both cases the point
    // passes through unchanged.
    if (!enabled || !std::isfinite(spacing) || !(spacing > 0)) return view;
    const PdfPoint p = geometry.toPagePoint(PdfPoint{view.x(), view.y()});
    const PdfRect& box = geometry.pageBox();
    // std::round rounds halves away from zero; with left 0 and spacing 10, x 23 snaps to 20 and x
    // 25 to 30.
    const double x = box.left() + std::round((p.x - box.left()) / spacing) * spacing;
    const double y = box.bottom() + std::round((p.y - box.bottom()) / spacing) * spacing;
    const PdfPoint v = geometry.toViewOffset(x, y);
    return {v.x, v.y};
}

int pdfGridLineStride(double spacing, double viewScale, double s) {
    // spacing × viewScale is the pixel gap between adjacent grid lines; spacing 2, scale 0.5 and s
    // 1 give a 1 px gap, so n = ceil(4) = 4 and drawn lines sit 4 px apart.
    const double n = std::ceil(4 * s / (viewScale * spacing));
    // A zero scale or spacing makes n infinite or NaN, which falls back to 1; the 1e6 cap keeps
    // the int conversion in range.
    return std::isfinite(n) ? std::max(1, int(std::min(n, 1e6))) : 1;
}

double pdfRulerMajorStep(double viewScale, double s) {
    // The smallest step in page points that still spans 64 × s pixels; scale 2 and s 1 give 32,
    // decade 10, and the loop returns 50.
    const double least = 64 * s / viewScale;
    if (!std::isfinite(least) || !(least > 0)) return 100;
    const double decade = std::pow(10.0, std::floor(std::log10(least)));
    // The 1e-12 slack lets a least that is a nice step up to rounding, such as 100, return itself
    // instead of the next step.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * decade >= least * (1 - 1e-12)) return m * decade;
    return 10 * decade;
}

void pdfPaintSnapGrid(QPainter& painter, const PdfPageGeometry& geometry, double spacing, double s,
                      QColor primary) {
    if (!std::isfinite(spacing) || !(spacing > 0)) return;
    const PdfRect& box = geometry.pageBox();
    const int stride = pdfGridLineStride(spacing, geometry.scale(), s);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(withAlpha(primary, 0.22), 0.5 * s));
    // Counts whole spacings across the box; k steps by stride, and k / stride ≤ kMaxLines caps the
    // drawn lines at kMaxLines + 1 per direction.
    const int columns = int(std::floor(box.width() / spacing));
    const int rows = int(std::floor(box.height() / spacing));
    for (int k = 0; k <= columns && k / stride <= kMaxLines; k += stride) {
        const double x = box.left() + k * spacing;
        const PdfPoint a = geometry.toViewOffset(x, box.bottom());
        const PdfPoint b = geometry.toViewOffset(x, box.top());
        painter.drawLine(QPointF(a.x, a.y), QPointF(b.x, b.y));
    }
    for (int k = 0; k <= rows && k / stride <= kMaxLines; k += stride) {
        const double y = box.bottom() + k * spacing;
        const PdfPoint a = geometry.toViewOffset(box.left(), y);
        const PdfPoint b = geometry.toViewOffset(box.right(), y);
        painter.drawLine(QPointF(a.x, a.y), QPointF(b.x, b.y));
    }
    painter.restore();
}

void pdfPaintPageRulers(QPainter& painter, const PdfPageGeometry& geometry, double s,
                        std::optional<QPointF> hover, QColor surface, QColor onSurface,
                        QColor primary) {
    // The rulers lie along the view's top and left edges, measured from the view origin, not from
    // the page box.
    const double band = 24 * s;
    const double w = geometry.viewWidth(), h = geometry.viewHeight();
    const double major = pdfRulerMajorStep(geometry.scale(), s);
    // Five minor ticks to a major one: the ticks lambda treats every fifth index as major.
    const double minor = major / 5;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = withAlpha(surface, 0.9);
    const QPen edge(withAlpha(onSurface, 0.34), 0.75 * s);
    painter.fillRect(QRectF(0, 0, w, band), fill);
    painter.fillRect(QRectF(0, 0, band, h), fill);
    painter.setPen(edge);
    painter.drawLine(QPointF(0, band), QPointF(w, band));
    painter.drawLine(QPointF(band, 0), QPointF(band, h));
    // Ticks from the page's origin in the view, in points of the page.
    QFont font = painter.font();
    font.setPixelSize(std::max(1, int(std::lround(8.5 * s))));
    painter.setFont(font);
    const QPen tick(withAlpha(onSurface, 0.62), 0.75 * s);
    const QColor label = withAlpha(onSurface, 0.82);
    auto ticks = [&](double length, bool top) {
        // minor × scale is the pixel distance between ticks, so count is the number of ticks that
        // fit along the edge.
        const int count = int(std::floor(length / (minor * geometry.scale())));
        for (int i = 0; i <= count && i <= kMaxLines * 5; ++i) {
            const double at = i * minor * geometry.scale();
            const bool isMajor = i % 5 == 0;
            const double size = (isMajor ? 8 : 4) * s;
            painter.setPen(tick);
            if (top)
                painter.drawLine(QPointF(at, band), QPointF(at, band - size));
            else
                painter.drawLine(QPointF(band, at), QPointF(band - size, at));
            // A label is skipped when it would start within 2 × s of the corner square, where the
            // corner patch would cover it. With major 50, i = 5 sits at 50 points and reads "50".
            if (isMajor && at >= band + 2 * s) {
                painter.setPen(label);
                const QString text = QString::number(std::lround(i * minor));
                if (top)
                    painter.drawText(QPointF(at + 2 * s, 3 * s + 8.5 * s), text);
                else
                    painter.drawText(QPointF(2 * s, at + 2 * s + 8.5 * s), text);
            }
        }
    };
    ticks(w, true);
    ticks(h, false);
    if (hover) {
        painter.setPen(QPen(primary, 1.5 * s));
        painter.drawLine(QPointF(hover->x(), 0), QPointF(hover->x(), band));
        painter.drawLine(QPointF(0, hover->y()), QPointF(band, hover->y()));
    }
    // The corner square is painted last, so the ends of both bands' ticks and the hover marks are
    // covered where the bands overlap.
    painter.fillRect(QRectF(0, 0, band, band), fill);
    painter.setPen(edge);
    painter.drawLine(QPointF(0, band), QPointF(band, band));
    painter.drawLine(QPointF(band, 0), QPointF(band, band));
    painter.restore();
}

}  // namespace chalkor
