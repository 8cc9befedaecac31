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

// The tool bar's groups, in their order; markup kinds are not tools and have no group here.
enum class PdfEditToolGroup { select, draw, shapes, construction, measure, insert, edit, markup };

struct PdfToolGroup {
    std::string id;  // "select", "draw", "shapes", …
    PdfEditToolGroup kind;
    std::vector<PdfEditTool> tools;
    std::optional<PdfEditTool> defaultTool;
};
const std::vector<PdfToolGroup>& pdfToolGroups();
// The group a tool belongs to; none for tools outside every group (calibrate, callout, note).
const PdfToolGroup* pdfToolGroupOf(PdfEditTool tool);
const char* pdfToolGroupLabel(PdfEditToolGroup group);

// What the user reads: a short name ("Rectangle") and the tool tip with the shortcut,
// "Rectangle (R)" or "Polyline (⇧L)".
std::string pdfToolLabel(PdfEditTool tool);
std::string pdfToolShortcutLabel(const PdfToolShortcut& shortcut);
std::string pdfToolTooltip(PdfEditTool tool, const std::optional<PdfToolShortcut>& shortcut);
// The tool's name as words: measureDistance gives "Measure distance".
std::string pdfToolDisplayName(PdfEditTool tool);

// Tools by what a pointer does with them on a page.
bool pdfToolDragsRectangle(PdfEditTool tool);  // rectangle, ellipse, cloud, stamp, link, text box
bool pdfToolDragsLine(PdfEditTool tool);       // line, arrow, segment, circle from its centre
bool pdfToolCollectsPoints(PdfEditTool tool);  // curve, polyline, polygon, angle
bool pdfToolDrawsInk(PdfEditTool tool);        // ink, highlight, eraser
bool pdfToolConstructs(PdfEditTool tool);      // segment, circle, angle

// The dash pattern of a line style for stroke width w and line scale s.
std::vector<double> pdfDashPattern(const std::string& lineStyle, double w, double s);

}  // namespace chalkor
