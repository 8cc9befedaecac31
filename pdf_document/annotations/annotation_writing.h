#pragma once
// Small writing helpers shared by the files that generate annotations (not a public interface).

#include <vector>

#include "pdf_cos/object.h"
#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_graphics/geometry.h"

namespace chalkor::annotation_detail {

// Throws std::invalid_argument "<argument>: <message>" unless ok.
void require(bool ok, const char* argument, const char* message);
void requireFinite(const PdfPoint& p);
void requireStyle(const PdfAnnotationStyleSpec& s);
// Integral values as integers; non-finite values are refused.
CosPtr num(double v);
CosArrayPtr rectArray(const PdfRect& r);
CosArrayPtr colorArray(int rgb);
CosArrayPtr pointArray(const std::vector<PdfPoint>& points);
// Bounds of the points grown on every side; "points: must be non-empty" for none.
PdfRect boundsOf(const std::vector<PdfPoint>& points, double grow);
// << /ExtGState << /GS0 << /Type /ExtGState /CA o /ca o [/BM /Multiply] >> >> >>
CosDictPtr opacityResources(double opacity, bool multiply);

}  // namespace chalkor::annotation_detail
