#pragma once
// Measurements on pages: scales (set by the user or read from a page's /VP viewports), PDF number
// formats, measured values and the measurement annotations other readers show (Line, PolyLine
// and Polygon with /Measure and /IT).

#include <optional>
#include <string>
#include <vector>

#include "pdf_cos/document.h"
#include "pdf_cos/object.h"
#include "pdf_graphics/geometry.h"

namespace chalkor {

class PdfAnnotation;
class PdfPage;

enum class PdfMeasurementKind {
    distance,
    perimeter,
    area,
    count,
    volume,
    angle,
    arc,
    slope,
    areaCutout
};

const char* pdfMeasurementKindName(PdfMeasurementKind kind);
std::optional<PdfMeasurementKind> pdfMeasurementKindNamed(const std::string& name);

// A number format dictionary (/Type /NumberFormat).
struct PdfNumberFormat {
    std::string u;         // unit label
    double c = 1;          // conversion factor
    int d = 100;           // precision (a power of ten) or fraction denominator
    std::string f = "D";   // D decimal, F fraction, R round, T truncate
    std::string rd = ".";  // decimal separator
    std::string rt = ",";  // thousands separator
    std::string ps, ss;    // prefix and suffix of the whole
    std::string o = "S";   // the label after (S) or before (P) the number

    CosDictPtr toCos() const;
    // None unless it is a dictionary with a text /U and a number /C.
    static std::optional<PdfNumberFormat> fromCos(CosDocument& cos, const CosPtr& object);
    bool operator==(const PdfNumberFormat&) const = default;
};

// The value through successive units (feet, then inches), each but the last as a whole count.
std::string pdfFormatMeasurement(double value, const std::vector<PdfNumberFormat>& formats);

// Real units per PDF point with the label of the real unit; f is the page unit of the ratio.
struct PdfMeasurementScale {
    double u = 0;
    std::string l;
    std::string f = "in";
    std::optional<std::string> a;
    int p = 100;

    // "1 in = 2.5 ft"
    std::string ratioLabel() const;
    static double pointsPerPageUnit(const std::string& unit);  // 72, 28.35 or 2.835; 0 unknown
    bool operator==(const PdfMeasurementScale&) const = default;
};

// A rectilinear measure dictionary (/Type /Measure /Subtype /RL).
struct PdfMeasure {
    std::string r;
    std::vector<PdfNumberFormat> x, y, d, a, t, v;

    static PdfMeasure fromScale(const PdfMeasurementScale& scale);
    // None for other subtypes or without a usable /X, /D and /A.
    static std::optional<PdfMeasure> fromCos(CosDocument& cos, const CosPtr& object);
    CosDictPtr toCos() const;
    double xFactor() const { return x.empty() ? 1 : x[0].c; }
    double yFactor() const { return y.empty() ? xFactor() : y[0].c; }
};

// The measure of the last viewport in the page's /VP whose /BBox holds the point.
std::optional<PdfMeasure> pdfViewportMeasure(const PdfPage& page, PdfPoint at);

// In points and degrees.
double pdfMeasuredDistance(PdfPoint a, PdfPoint b);
double pdfMeasuredPerimeter(const std::vector<PdfPoint>& points);
double pdfMeasuredArea(const std::vector<PdfPoint>& points);
double pdfMeasuredAngle(const std::vector<PdfPoint>& points);
double pdfMeasuredSlope(PdfPoint a, PdfPoint b);
// Length along the circle through three points; the polyline's length when they are collinear.
double pdfMeasuredArc(const std::vector<PdfPoint>& points);

struct PdfMeasurementResult {
    PdfMeasurementKind kind = PdfMeasurementKind::distance;
    double value = 0;  // in real units
    std::string unit;
    std::string text;  // the formatted caption
    int count = 1;
};

// Value and caption of the points under a measure; depth for volumes.
PdfMeasurementResult pdfMeasure(const PdfMeasure& measure, PdfMeasurementKind kind,
                                const std::vector<PdfPoint>& points, double depth = 0);
// Read back from a measurement annotation; none for other annotations or damaged entries.
std::optional<PdfMeasurementResult> pdfMeasurementResult(const PdfAnnotation& annotation);

}  // namespace chalkor
