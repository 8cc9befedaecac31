// Measurements for `annots ... -o OUT`:
//   --add-measure PAGE KIND X1,Y1,X2,Y2,... SCALE
// KIND is distance, perimeter, area, angle, slope, arc or count; SCALE is "page" (the page's
// /VP viewport under the first point) or a ratio such as "1 cm = 2.5 m".

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "tools/cli/annot_edits.h"

namespace chalkor::cli {

namespace {

// Strips only spaces, not tabs; an all-space string becomes empty.
std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// "NUMBER UNIT" with or without the space.
std::pair<double, std::string> amount(const std::string& text) {
    // Reads a positive finite number followed by a non-empty unit, with or without a space: "2.5
    // m" gives {2.5, "m"} and "1cm" gives {1, "cm"}.
    const std::string t = trim(text);
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    const std::string unit = trim(std::string(end));
    if (end == t.c_str() || !std::isfinite(v) || v <= 0 || unit.empty())
        throw std::invalid_argument("--add-measure: \"" + text +
                                    "\" is not a positive number with a unit");
    return {v, unit};
}

// Splits at the first '='. In "1 cm = 2.5 m" the paper side is 1 cm and the real side 2.5 m. u
// becomes 2.5 divided by the number of points in 1 cm, so it holds real units per point, with "m"
// as the label and "cm" as the page unit.
PdfMeasure scaleOf(const std::string& text) {
    const auto eq = text.find('=');
    if (eq == std::string::npos)
        throw std::invalid_argument(
            "--add-measure: the scale is \"page\" or like \"1 cm = 2.5 m\"");
    const auto [paper, pageUnit] = amount(text.substr(0, eq));
    const auto [real, label] = amount(text.substr(eq + 1));
    const double points = PdfMeasurementScale::pointsPerPageUnit(pageUnit);
    // A result of 0 from pointsPerPageUnit means the page unit is not supported.
    if (points == 0) throw std::invalid_argument("--add-measure: the page unit is in, cm or mm");
    PdfMeasurementScale scale;
    scale.u = real / (paper * points);
    scale.l = label;
    scale.f = pageUnit;
    return PdfMeasure::fromScale(scale);
}

// The edit always takes four values, PAGE KIND POINTS SCALE. If fewer remain, reading the command
// line fails with "needs a value".
const bool registered = registerAnnotEdit({
    "--add-measure",
    "    --add-measure PAGE KIND X1,Y1,... SCALE  a measurement (distance, perimeter, area,\n"
    "                                          angle, slope, arc, count); SCALE is \"page\" for\n"
    "                                          the page's viewport or like \"1 cm = 2.5 m\"",
    [](const std::vector<std::string>&) { return size_t(4); },
    [](AnnotEditContext& c, const std::vector<std::string>& v) {
        const int page = c.pageOf(v[0]);
        const auto kind = pdfMeasurementKindNamed(v[1]);
        if (!kind) throw std::invalid_argument("--add-measure: unknown kind \"" + v[1] + "\"");
        std::vector<double> n;
        size_t start = 0;
        // The same rules as the number lists of the other edits: every comma-separated part must
        // be a complete, finite number.
        for (;;) {
            const size_t comma = v[2].find(',', start);
            const std::string part =
                v[2].substr(start, comma == std::string::npos ? comma : comma - start);
            char* end = nullptr;
            n.push_back(std::strtod(part.c_str(), &end));
            if (part.empty() || *end != '\0' || !std::isfinite(n.back()))
                throw std::invalid_argument("--add-measure: points are X,Y pairs");
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (n.size() < 2 || n.size() % 2)
            throw std::invalid_argument("--add-measure: points are X,Y pairs");
        std::vector<PdfPoint> points;
        for (size_t k = 0; k < n.size(); k += 2) points.push_back({n[k], n[k + 1]});
        std::optional<PdfMeasure> measure;
        // "page" uses the viewport from the page's /VP under the first point, and fails when there
        // is none there.
        if (v[3] == "page") {
            measure = pdfViewportMeasure(*c.document->page(page), points[0]);
            if (!measure)
                throw std::invalid_argument("--add-measure: page " + v[0] +
                                            " has no measuring viewport at the first point");
        } else {
            measure = scaleOf(v[3]);
        }
        // The measurement is drawn with the shared style options given on the command line.
        c.editing.addMeasurement(page, *kind, points, measure, c.style);
    },
});

}  // namespace

}  // namespace chalkor::cli
