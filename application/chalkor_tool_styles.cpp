/*
 * Fills the editing preferences with the board's starting styles. The global colour, stroke width,
 * line style and empty shape fill are set first. Then every tool in a static table gets one scoped
 * style, and the toolbar dock is set last. Each table row groups tools that share the same style
 * fields and starting values. Fields a row names without a value, such as opacity, are passed to
 * writeScopedStyle along with the rest.
 */
#include "application/chalkor_tool_styles.h"

#include <set>
#include <string>
#include <vector>

#include "pdf_editor/editing/editing_preferences.h"

namespace chalkor {

namespace {

// Used both as the global colour and, wrapped as a JSON number, as the colour value of every row.
constexpr uint32_t kBoardBlue = 0xFF1E88E5;

// fields are the style keys a row scopes for its tools, and values are the subset given a starting
// value. For example, the shape row scopes seven fields but sets only four.
struct ToolStyleRow {
    std::vector<std::string> tools;
    std::set<std::string> fields;
    PdfEditingPreferences::FieldValues values;
};

const std::vector<ToolStyleRow>& toolStyleRows() {
    // Built on every call, but read only by the static initializer below on the first call.
    const nlohmann::json blue = kBoardBlue;
    // A function-local static, so the table is built once. nullptr stores a JSON null as the shape
    // and text fill colours.
    static const std::vector<ToolStyleRow> rows = {
        {{"ink", "freehandHighlight"},
         {"color", "strokeWidth", "opacity"},
         {{"color", blue}, {"strokeWidth", 3.0}}},
        {{"signature"}, {"color", "strokeWidth"}, {{"color", blue}, {"strokeWidth", 3.0}}},
        {{"rectangle", "ellipse", "cloudPolygon", "polygon"},
         {"color", "strokeWidth", "opacity", "lineStyle", "lineScale", "shapeFillColor",
          "cornerRadius"},
         {{"color", blue},
          {"strokeWidth", 3.0},
          {"lineStyle", "solid"},
          {"shapeFillColor", nullptr}}},
        {{"line", "arrow", "curve", "polyline"},
         {"color", "strokeWidth", "opacity", "lineStyle", "lineScale", "lineStartEnding",
          "lineEndEnding"},
         {{"color", blue}, {"strokeWidth", 3.0}, {"lineStyle", "solid"}}},
        {{"measureDistance", "measurePerimeter", "measureArea", "measureSlope", "measureAngle",
          "measureArc", "measureVolume", "measureCustom", "constructionSegment",
          "constructionCircle", "constructionAngle"},
         {"color", "strokeWidth", "opacity"},
         {{"color", blue}, {"strokeWidth", 3.0}}},
        {{"freeText", "callout"},
         {"color", "fontSize", "fontFamily", "textAlign", "opacity", "textFillColor",
          "textBorderColor", "strokeWidth"},
         {{"color", blue}, {"strokeWidth", 3.0}, {"textFillColor", nullptr}}},
        {{"note"}, {"color"}, {{"color", blue}}},
        {{"stamp", "count"}, {"color", "opacity"}, {{"color", blue}}},
    };
    return rows;
}

}  // namespace

void initializeChalkorToolStyles(PdfEditingPreferences& preferences) {
    preferences.resetScopedStrokeWidths();
    preferences.setColor(kBoardBlue);
    preferences.setStrokeWidth(3);
    preferences.set("lineStyle", std::string("solid"));
    // std::monostate stores an empty value as the global shape fill, which matches the null fill
    // in the shape row.
    preferences.set("shapeFillColor", std::monostate{});
    // Each tool appears in exactly one row, so each gets exactly one scoped write.
    for (const auto& row : toolStyleRows())
        for (const auto& tool : row.tools)
            preferences.writeScopedStyle(tool, row.fields, row.values);
    preferences.set("toolbarDock", std::string("left"));
}

}  // namespace chalkor
