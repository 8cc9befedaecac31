#pragma once
// Drawing aids over a page: the snap grid (drawn and snapped to) and the rulers along the top
// and left of the page's view. Sizes are view pixels times the chrome scale `s`, so that the aids
// keep their size on screen at any zoom.

#include <QColor>
#include <QPointF>
#include <optional>

#include "pdf_editor/page_geometry.h"

class QPainter;

namespace chalkor {

// The view point moved to the nearest grid crossing (spacing in page points, counted from the
// page box's lower-left corner); unchanged when `enabled` is off or the spacing is not positive.
QPointF pdfSnapPointToGrid(const PdfPageGeometry& geometry, QPointF view, double spacing,
                           bool enabled);
// Every how many grid lines one is drawn, so that drawn lines are at least 4 × s pixels apart.
int pdfGridLineStride(double spacing, double viewScale, double s);
// Ruler step between major ticks, in page points: 1, 2 or 5 × 10^k, at least 64 × s pixels.
double pdfRulerMajorStep(double viewScale, double s);

void pdfPaintSnapGrid(QPainter& painter, const PdfPageGeometry& geometry, double spacing, double s,
                      QColor primary);
void pdfPaintPageRulers(QPainter& painter, const PdfPageGeometry& geometry, double s,
                        std::optional<QPointF> hover, QColor surface, QColor onSurface,
                        QColor primary);

}  // namespace chalkor
