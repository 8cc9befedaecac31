#pragma once
// Small writing helpers shared by the files that generate annotations (not a public interface).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pdf_cos/object.h"
#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/annotations/content_writer.h"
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
// The box of free text drawn upright on a turned page: the rect with its sides swapped for a
// quarter turn.
PdfRect freeTextFrame(const PdfRect& rect, int rotation);
// Starts a free text appearance: the counter-rotation of a turned page (saved; true when the
// caller must restore it), the fill and the border.
bool beginFreeTextBox(ContentWriter& w, const PdfRect& rect, const PdfFreeTextSpec& spec);
CosDictPtr opacityResources(double opacity, bool multiply);

// Lines, polylines and plain polygons with their endings; the points the bounds need are added
// to boundsPoints when given.
std::string lineContent(const std::vector<PdfPoint>& pts, bool closed, std::optional<int> fill,
                        int color, double width, const std::vector<double>& dash,
                        PdfLineEnding startEnding, PdfLineEnding endEnding,
                        std::vector<PdfPoint>* boundsPoints);
// The scalloped outline of a cloudy polygon with arc radius r.
void cloudPath(ContentWriter& w, const std::vector<PdfPoint>& v, double r);
// A list of x y pairs mapped through f; none for an odd count or a non-number.
CosArrayPtr mapPointList(CosDocument& cos, const CosPtr& object,
                         const std::function<PdfPoint(PdfPoint)>& f);
// Every point list of the annotation (/QuadPoints /L /Vertices /CL, each list of /InkList and
// /CalloutLeaders) mapped through f; a list with an odd count or a non-number stays as it is.
void mapPoints(CosDocument& cos, const CosDictPtr& d, const std::function<PdfPoint(PdfPoint)>& f);
// << /Type /Border /W width /S /S >> or with /S /D and the dash.
CosDictPtr borderStyle(double width, const std::vector<double>& dash);
// A square (rounded when cornerRadius > 0) or an ellipse inside r.
std::string shapeContent(const PdfRect& r, bool circle, const PdfAnnotationStyleSpec& style,
                         double cornerRadius);

// Finite opacity and a quarter-turn rotation.
void requireMark(const PdfMarkSpec& spec);
// "TarnPdfStampType" (trimmed, when not blank) and "TarnPdfStampTags" (the trimmed non-blank
// tags, when any).
void writeStampMetadata(CosDictionary& annotation, const PdfMarkSpec& spec);
// The quarter-turn counter-rotation of marks drawn upright on a turned page: starts it about
// the rect's centre and gives the box the drawing sees (sides swapped for 90 and 270).
PdfRect beginTurn(ContentWriter& w, const PdfRect& rect, int rotation);
void endTurn(ContentWriter& w, int rotation);

}  // namespace chalkor::annotation_detail
