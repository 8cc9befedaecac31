#pragma once
// The editing tools, their keyboard shortcuts and the style each remembers.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pdf_editor/editing/editing_preferences.h"

namespace chalkor {

enum class PdfEditTool {
    select,
    ink,
    highlight,
    eraser,
    rectangle,
    ellipse,
    line,
    arrow,
    curve,
    polyline,
    polygon,
    cloudPolygon,
    constructionSegment,
    constructionCircle,
    constructionAngle,
    measureDistance,
    measurePerimeter,
    measureArea,
    measureSlope,
    measureAngle,
    measureArc,
    measureVolume,
    measureCustom,
    calibrate,
    freeText,
    callout,
    note,
    stamp,
    count,
    signature,
    image,
    content,
    contentDelete,
    form,
    redact,
    snapshot,
    signatureBox,
    link,
};

const std::vector<PdfEditTool>& pdfAllEditTools();
const char* pdfEditToolName(PdfEditTool tool);

struct PdfToolShortcut {
    char key;  // upper-case letter
    bool shift;
    bool operator==(const PdfToolShortcut&) const = default;
};
std::optional<PdfToolShortcut> pdfToolShortcut(PdfEditTool tool);
std::optional<PdfEditTool> pdfToolForShortcut(char key, bool shift);

struct PdfEditToolBehavior {
    std::optional<std::string> scopeKey;
    std::set<std::string> scopedFields;
    PdfEditingPreferences::FieldValues defaults;
    bool buffersInk = false;    // ink and highlight: strokes wait for the commit timer
    bool drawToolOnly = false;  // eraser
};
const PdfEditToolBehavior& pdfToolBehavior(PdfEditTool tool);

// The dash pattern of a line style for stroke width w and line scale s.
std::vector<double> pdfDashPattern(const std::string& lineStyle, double w, double s);

}  // namespace chalkor
