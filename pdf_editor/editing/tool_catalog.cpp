/*
 * Holds the fixed facts about each editing tool in static tables built on first use: a row per
 * tool with its stable name and optional letter shortcut, the preference fields each tool keeps
 * under its own scope with their defaults, the tool bar groups, and the labels the user reads.
 * Lookups by enum value index the row table directly, so its order has to follow the enum; the
 * other tables are maps or lists searched by value. Small predicates sort tools by what a pointer
 * does with them, and pdfDashPattern turns a line style into dash lengths.
 */
#include "pdf_editor/editing/tool_catalog.h"
#include "pdf_editor/l10n/catalogue.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace chalkor {

namespace {

// One tool's row: the enum value, the name used as its stable identifier, and its shortcut if it
// has one.
struct ToolRow {
    PdfEditTool tool;
    const char* name;
    std::optional<PdfToolShortcut> shortcut;
};

// Shift+W belongs to the angle construction only; measureCustom takes Shift+U, which no other
// tool uses, so that one key never arms two tools.
const std::vector<ToolRow>& rows() {
    using T = PdfEditTool;
    // The rows must stay in the enum's order and cover every value, because pdfEditToolName and
    // pdfToolShortcut index this vector by the tool's numeric value.
    static const std::vector<ToolRow> table = {
        {T::select, "select", PdfToolShortcut{'V', false}},
        {T::ink, "ink", PdfToolShortcut{'P', false}},
        {T::highlight, "highlight", PdfToolShortcut{'H', true}},
        {T::eraser, "eraser", PdfToolShortcut{'E', false}},
        {T::rectangle, "rectangle", PdfToolShortcut{'R', false}},
        {T::ellipse, "ellipse", PdfToolShortcut{'O', false}},
        {T::line, "line", PdfToolShortcut{'L', false}},
        {T::arrow, "arrow", PdfToolShortcut{'A', false}},
        {T::curve, "curve", std::nullopt},
        {T::polyline, "polyline", PdfToolShortcut{'L', true}},
        {T::polygon, "polygon", PdfToolShortcut{'Y', true}},
        {T::cloudPolygon, "cloudPolygon", PdfToolShortcut{'D', true}},
        {T::constructionSegment, "constructionSegment", PdfToolShortcut{'G', true}},
        {T::constructionCircle, "constructionCircle", PdfToolShortcut{'R', true}},
        {T::constructionAngle, "constructionAngle", PdfToolShortcut{'W', true}},
        {T::measureDistance, "measureDistance", PdfToolShortcut{'M', false}},
        {T::measurePerimeter, "measurePerimeter", PdfToolShortcut{'P', true}},
        {T::measureArea, "measureArea", PdfToolShortcut{'A', true}},
        {T::measureSlope, "measureSlope", PdfToolShortcut{'S', true}},
        {T::measureAngle, "measureAngle", PdfToolShortcut{'N', true}},
        {T::measureArc, "measureArc", PdfToolShortcut{'C', true}},
        {T::measureVolume, "measureVolume", PdfToolShortcut{'V', true}},
        {T::measureCustom, "measureCustom", PdfToolShortcut{'U', true}},
        {T::calibrate, "calibrate", PdfToolShortcut{'M', true}},
        {T::freeText, "freeText", PdfToolShortcut{'T', false}},
        {T::callout, "callout", PdfToolShortcut{'Q', false}},
        {T::note, "note", PdfToolShortcut{'N', false}},
        {T::stamp, "stamp", PdfToolShortcut{'S', false}},
        {T::count, "count", PdfToolShortcut{'T', true}},
        {T::signature, "signature", PdfToolShortcut{'H', false}},
        {T::image, "image", PdfToolShortcut{'I', false}},
        {T::content, "content", PdfToolShortcut{'C', false}},
        {T::contentDelete, "contentDelete", PdfToolShortcut{'E', true}},
        {T::form, "form", PdfToolShortcut{'F', false}},
        {T::redact, "redact", PdfToolShortcut{'K', false}},
        {T::snapshot, "snapshot", PdfToolShortcut{'G', false}},
        {T::signatureBox, "signatureBox", PdfToolShortcut{'B', true}},
        {T::link, "link", PdfToolShortcut{'K', true}},
    };
    return table;
}

using J = nlohmann::json;
// Field sets shared by the behaviour table below: the preference fields each kind of tool
// remembers under its own scope.
const std::set<std::string> kStroke = {"color", "strokeWidth", "opacity"};
const std::set<std::string> kRect = {"color",     "strokeWidth",    "opacity",
                                     "lineStyle", "shapeFillColor", "cornerRadius"};
const std::set<std::string> kShape = {"color",     "strokeWidth", "opacity",
                                      "lineStyle", "lineScale",   "shapeFillColor"};
const std::set<std::string> kLine = {"color",     "strokeWidth",     "opacity",      "lineStyle",
                                     "lineScale", "lineStartEnding", "lineEndEnding"};
const std::set<std::string> kArrow = {"color", "strokeWidth", "opacity", "lineStyle", "lineScale"};
const std::set<std::string> kText = {"color",   "fontSize",      "fontFamily",      "textAlign",
                                     "opacity", "textFillColor", "textBorderColor", "strokeWidth"};

}  // namespace

const std::vector<PdfEditTool>& pdfAllEditTools() {
    // Built once from the rows, so the list follows the enum's order.
    static const std::vector<PdfEditTool> all = [] {
        std::vector<PdfEditTool> v;
        for (const auto& r : rows()) v.push_back(r.tool);
        return v;
    }();
    return all;
}

const char* pdfEditToolName(PdfEditTool tool) {
    // A direct index: the tool's value is its row's position.
    return rows()[size_t(tool)].name;
}

std::optional<PdfToolShortcut> pdfToolShortcut(PdfEditTool tool) {
    return rows()[size_t(tool)].shortcut;
}

std::optional<PdfEditTool> pdfToolForShortcut(char key, bool shift) {
    // Letters match in either case, since the table stores upper-case keys; 'l' with shift finds
    // polyline.
    key = char(std::toupper(static_cast<unsigned char>(key)));
    // A linear search; the first row with that key and shift state wins.
    for (const auto& r : rows())
        if (r.shortcut && r.shortcut->key == key && r.shortcut->shift == shift) return r.tool;
    return std::nullopt;
}

const PdfEditToolBehavior& pdfToolBehavior(PdfEditTool tool) {
    using T = PdfEditTool;
    // Each entry gives the scope key, the scoped fields, the default values, whether ink strokes
    // are buffered and whether the tool is for drawing only; the closed shapes start with a null
    // fill colour.
    static const std::map<T, PdfEditToolBehavior> table = {
        {T::ink, {"ink", kStroke, {{"color", 0xFF1E88E5}, {"strokeWidth", 3.0}}, true, false}},
        {T::highlight,
         {"freehandHighlight",
          kStroke,
          {{"color", 0xFFFFD100}, {"strokeWidth", 12.0}, {"opacity", 0.45}},
          true,
          false}},
        {T::eraser, {"eraser", {"eraserRadius"}, {}, false, true}},
        {T::rectangle,
         {"rectangle",
          kRect,
          {{"color", 0xFF1E88E5}, {"strokeWidth", 2.0}, {"shapeFillColor", nullptr}}}},
        {T::ellipse,
         {"ellipse",
          kShape,
          {{"color", 0xFF1E88E5}, {"strokeWidth", 2.0}, {"shapeFillColor", nullptr}}}},
        {T::cloudPolygon,
         {"cloudPolygon",
          kShape,
          {{"color", 0xFF1E88E5}, {"strokeWidth", 2.0}, {"shapeFillColor", nullptr}}}},
        {T::line, {"line", kLine, {{"color", 0xFFE53935}, {"strokeWidth", 2.0}}}},
        {T::arrow, {"arrow", kArrow, {{"color", 0xFF000000}, {"strokeWidth", 2.0}}}},
        {T::curve, {"curve", kLine, {{"color", 0xFFE53935}, {"strokeWidth", 2.0}}}},
        {T::polyline, {"polyline", kLine, {{"color", 0xFFE53935}, {"strokeWidth", 2.0}}}},
        {T::polygon,
         {"polygon",
          kShape,
          {{"color", 0xFF000000}, {"strokeWidth", 2.0}, {"shapeFillColor", nullptr}}}},
        {T::freeText, {"freeText", kText, {}}},
        {T::callout, {"callout", kText, {}}},
        {T::note, {"note", {"color"}, {}}},
        {T::stamp, {"stamp", {"color", "opacity"}, {}}},
        {T::count, {"count", {"color", "opacity"}, {}}},
        {T::signature, {"signature", {"color", "strokeWidth"}, {{"strokeWidth", 2.0}}}},
    };
    // A shared empty behaviour, with no scope key, for tools outside both tables.
    static const PdfEditToolBehavior none;
    auto it = table.find(tool);
    if (it != table.end()) return it->second;
    // Measurement and construction tools remember their own colour and width.
    static std::map<T, PdfEditToolBehavior> own;
    const int t = int(tool);
    // The range relies on the enum's order: constructionSegment through measureCustom takes in the
    // three construction and eight measure tools, while calibrate lies just past it and gets no
    // scope.
    if (t >= int(T::constructionSegment) && t <= int(T::measureCustom)) {
        auto [pos, inserted] = own.try_emplace(tool);
        if (inserted)
            pos->second = {pdfEditToolName(tool), {"color", "strokeWidth", "opacity"}, {}};
        return pos->second;
    }
    return none;
}

const std::vector<PdfToolGroup>& pdfToolGroups() {
    using T = PdfEditTool;
    using G = PdfEditToolGroup;
    // Each group gives its id, its kind, its member tools in menu order and the tool picked when
    // the group is chosen; calibrate, callout and note belong to none.
    static const std::vector<PdfToolGroup> groups = {
        {"select", G::select, {T::select}, T::select},
        {"draw", G::draw, {T::ink, T::highlight, T::eraser}, T::ink},
        {"shapes",
         G::shapes,
         {T::rectangle, T::ellipse, T::line, T::arrow, T::curve, T::polyline, T::polygon,
          T::cloudPolygon},
         T::rectangle},
        {"construction",
         G::construction,
         {T::constructionSegment, T::constructionCircle, T::constructionAngle},
         T::constructionSegment},
        {"measure",
         G::measure,
         {T::measureDistance, T::measurePerimeter, T::measureArea, T::measureVolume,
          T::measureSlope, T::measureAngle, T::measureArc, T::measureCustom},
         T::measureDistance},
        {"insert",
         G::insert,
         {T::freeText, T::stamp, T::count, T::image, T::signature, T::signatureBox},
         T::freeText},
        {"edit",
         G::edit,
         {T::content, T::contentDelete, T::form, T::link, T::redact, T::snapshot},
         T::content},
    };
    return groups;
}

const PdfToolGroup* pdfToolGroupOf(PdfEditTool tool) {
    // Returns the first group listing the tool; the pointer refers into the static list and stays
    // valid.
    for (const auto& g : pdfToolGroups())
        if (std::find(g.tools.begin(), g.tools.end(), tool) != g.tools.end()) return &g;
    return nullptr;
}

const char* pdfToolGroupLabel(PdfEditToolGroup group) {
    switch (group) {
        case PdfEditToolGroup::select:
            return CHALKOR_TEXT_NOOP("Select");
        case PdfEditToolGroup::draw:
            return CHALKOR_TEXT_NOOP("Draw");
        case PdfEditToolGroup::shapes:
            return CHALKOR_TEXT_NOOP("Shapes");
        case PdfEditToolGroup::construction:
            return CHALKOR_TEXT_NOOP("Construction");
        case PdfEditToolGroup::measure:
            return CHALKOR_TEXT_NOOP("Measure");
        case PdfEditToolGroup::insert:
            return CHALKOR_TEXT_NOOP("Insert");
        case PdfEditToolGroup::edit:
            return CHALKOR_TEXT_NOOP("Edit");
        case PdfEditToolGroup::markup:
            return CHALKOR_TEXT_NOOP("Markup");
    }
    // Reached only for a value outside the enumerators.
    return "";
}

std::string pdfToolLabel(PdfEditTool tool) {
    using T = PdfEditTool;
    // Entries are source strings, returned as written; the overlay passes them through chalkorText
    // before showing them.
    static const std::map<T, const char*> labels = {
        {T::select, CHALKOR_TEXT_NOOP("Select")},
        {T::ink, CHALKOR_TEXT_NOOP("Pen")},
        {T::highlight, CHALKOR_TEXT_NOOP("Highlight")},
        {T::eraser, CHALKOR_TEXT_NOOP("Erase ink strokes")},
        {T::rectangle, CHALKOR_TEXT_NOOP("Rectangle")},
        {T::ellipse, CHALKOR_TEXT_NOOP("Ellipse")},
        {T::line, CHALKOR_TEXT_NOOP("Line")},
        {T::arrow, CHALKOR_TEXT_NOOP("Arrow")},
        {T::curve, CHALKOR_TEXT_NOOP("Curve")},
        {T::polyline, CHALKOR_TEXT_NOOP("Polyline")},
        {T::polygon, CHALKOR_TEXT_NOOP("Polygon")},
        {T::cloudPolygon, CHALKOR_TEXT_NOOP("Cloud polygon")},
        {T::constructionSegment, CHALKOR_TEXT_NOOP("Segment")},
        {T::constructionCircle, CHALKOR_TEXT_NOOP("Circle")},
        {T::constructionAngle, CHALKOR_TEXT_NOOP("Angle")},
        {T::measureDistance, CHALKOR_TEXT_NOOP("Distance")},
        {T::measurePerimeter, CHALKOR_TEXT_NOOP("Perimeter")},
        {T::measureArea, CHALKOR_TEXT_NOOP("Area")},
        {T::measureSlope, CHALKOR_TEXT_NOOP("Slope")},
        {T::measureAngle, CHALKOR_TEXT_NOOP("Measure angle")},
        {T::measureArc, CHALKOR_TEXT_NOOP("Arc length")},
        {T::measureVolume, CHALKOR_TEXT_NOOP("Volume")},
        {T::measureCustom, CHALKOR_TEXT_NOOP("Custom measure")},
        {T::calibrate, CHALKOR_TEXT_NOOP("Calibrate")},
        {T::freeText, CHALKOR_TEXT_NOOP("Text box")},
        {T::callout, CHALKOR_TEXT_NOOP("Callout")},
        {T::note, CHALKOR_TEXT_NOOP("Note")},
        {T::stamp, CHALKOR_TEXT_NOOP("Stamp")},
        {T::count, CHALKOR_TEXT_NOOP("Count")},
        {T::signature, CHALKOR_TEXT_NOOP("Signature")},
        {T::image, CHALKOR_TEXT_NOOP("Image")},
        {T::content, CHALKOR_TEXT_NOOP("Content")},
        {T::contentDelete, CHALKOR_TEXT_NOOP("Erase")},
        {T::form, CHALKOR_TEXT_NOOP("Form fields")},
        {T::redact, CHALKOR_TEXT_NOOP("Redact")},
        {T::snapshot, CHALKOR_TEXT_NOOP("Snapshot")},
        {T::signatureBox, CHALKOR_TEXT_NOOP("Digital signature")},
        {T::link, CHALKOR_TEXT_NOOP("Link")},
    };
    auto it = labels.find(tool);
    // A tool with no entry falls back to its name split into words.
    return it == labels.end() ? pdfToolDisplayName(tool) : it->second;
}

std::string pdfToolShortcutLabel(const PdfToolShortcut& shortcut) {
    // The shift mark, an upward white arrow, goes before the letter, so polyline reads "⇧L".
    std::string label = shortcut.shift ? "\u21E7" : "";
    label += shortcut.key;
    return label;
}

std::string pdfToolTooltip(PdfEditTool tool, const std::optional<PdfToolShortcut>& shortcut) {
    std::string tip = pdfToolLabel(tool);
    // Example: rectangle with its shortcut gives "Rectangle (R)"; without a shortcut there is only
    // the label.
    if (shortcut) tip += " (" + pdfToolShortcutLabel(*shortcut) + ")";
    return tip;
}

std::string pdfToolDisplayName(PdfEditTool tool) {
    std::string name = pdfEditToolName(tool), out;
    // Each capital starts a new lower-case word: "cloudPolygon" becomes "cloud polygon", and then
    // the first letter is raised to give "Cloud polygon".
    for (char c : name) {
        if (std::isupper(static_cast<unsigned char>(c))) {
            out += ' ';
            out += char(std::tolower(static_cast<unsigned char>(c)));
        } else {
            out += c;
        }
    }
    if (!out.empty()) out[0] = char(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

// Tools whose drag spans a box between the press and the release.
bool pdfToolDragsRectangle(PdfEditTool tool) {
    using T = PdfEditTool;
    return tool == T::rectangle || tool == T::ellipse || tool == T::cloudPolygon ||
           tool == T::stamp || tool == T::link || tool == T::freeText;
}

// Tools whose drag runs as a segment from press to release; the construction circle reads it as
// centre and radius.
bool pdfToolDragsLine(PdfEditTool tool) {
    using T = PdfEditTool;
    return tool == T::line || tool == T::arrow || tool == T::constructionSegment ||
           tool == T::constructionCircle;
}

// Tools that build their figure one click at a time and finish on a double click or Enter.
bool pdfToolCollectsPoints(PdfEditTool tool) {
    using T = PdfEditTool;
    return tool == T::curve || tool == T::polyline || tool == T::polygon ||
           tool == T::constructionAngle;
}

bool pdfToolConstructs(PdfEditTool tool) {
    using T = PdfEditTool;
    return tool == T::constructionSegment || tool == T::constructionCircle ||
           tool == T::constructionAngle;
}

bool pdfToolDrawsInk(PdfEditTool tool) {
    return tool == PdfEditTool::ink || tool == PdfEditTool::highlight ||
           tool == PdfEditTool::eraser;
}

std::vector<double> pdfDashPattern(const std::string& lineStyle, double w, double s) {
    // Each length is at least the stroke width and at least 2, and grows with the line scale: dash
    // 6s, dot 2s, gap 4s. Example: w = 1 and s = 1 give dashed {6, 4}, dotted {2, 4} and dashDot
    // {6, 4, 2, 4}; w = 5 gives dashed {6, 5}.
    const double D = std::max({w, 6 * s, 2.0}), G = std::max({w, 4 * s, 2.0}),
                 d = std::max({w, 2 * s, 2.0});
    if (lineStyle == "dashed") return {D, G};
    if (lineStyle == "dotted") return {d, G};
    if (lineStyle == "dashDot") return {D, G, d, G};
    // Any other style, solid included, has no pattern.
    return {};
}

}  // namespace chalkor
