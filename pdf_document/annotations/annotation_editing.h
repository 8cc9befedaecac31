#pragma once
// Creating, moving, erasing and removing annotations. Every created annotation carries a normal
// appearance stream, so any reader draws it as the editor meant. Argument errors are
// std::invalid_argument with "<argument>: <message>"; nothing is written when one is raised.

#include <optional>
#include <string>
#include <vector>

#include "pdf_document/annotations/annotation.h"
#include "pdf_document/annotations/editor.h"
#include "pdf_document/fonts/embedded_font.h"
#include "pdf_document/fonts/standard_font.h"

namespace chalkor {

struct PdfAnnotationStyleSpec {
    int color = 0;       // 0xRRGGBB
    double width = 1;    // stroke width in points
    double opacity = 1;  // 0..1
    std::optional<std::string> author;
    std::vector<double> dash;         // empty: solid
    std::optional<int> fill;          // interior colour
    std::optional<std::string> name;  // /NM; a fresh UUID when absent
};

// A free text box. The text is drawn in `font` when every UTF-16 unit is at most 255, else in
// `embeddedFont` or the first of `fallbackFonts` that has every glyph (a subset is embedded).
struct PdfFreeTextSpec {
    std::string text;  // UTF-8; "\n", "\r\n" and "\r" break lines
    int textColor = 0;
    PdfStandardFont font = PdfStandardFont::helvetica;
    std::shared_ptr<PdfEmbeddedFont> embeddedFont;
    std::vector<std::shared_ptr<PdfEmbeddedFont>> fallbackFonts;
    double fontSize = 12;
    std::optional<int> alignment;  // 0 left, 1 centre, 2 right; default by text direction
    std::optional<int> borderColor;
    double borderWidth = 0;
    std::optional<int> fill;
    double opacity = 1;
    int rotation = 0;  // 0, 90, 180 or 270
    double charSpacing = 0;
    double horizontalScale = 100;
    double lineSpacing = 1.2;
    bool underline = false;
    std::optional<std::string> author;
    std::optional<std::string> name;
};

// Text stamps, notes and check marks.
struct PdfMarkSpec {
    int color = 0;
    int rotation = 0;  // 0, 90, 180 or 270
    double opacity = 1;
    std::optional<std::string> author;
    std::optional<std::string> name;
};

// What restyleAnnotation changes; absent members stay as they are.
struct PdfRestyle {
    std::optional<int> color;
    std::optional<std::optional<int>> fill;  // a null inner value clears the fill
    std::optional<double> cornerRadius;
    std::optional<std::vector<double>> dash;
    std::optional<double> opacity;
    std::optional<double> width;
};

class PdfAnnotationEditing {
public:
    explicit PdfAnnotationEditing(PdfEditor& editor) : editor_(editor) {}

    // Pressures, when given, run parallel to the strokes point for point (0..1).
    CosDictPtr addInk(int page, const std::vector<std::vector<PdfPoint>>& strokes,
                      const PdfAnnotationStyleSpec& style,
                      const std::optional<std::vector<std::vector<double>>>& pressures = {});
    CosDictPtr addLine(int page, PdfPoint start, PdfPoint end, const PdfAnnotationStyleSpec& style,
                       PdfLineEnding startEnding = PdfLineEnding::none,
                       PdfLineEnding endEnding = PdfLineEnding::none);
    CosDictPtr addPolyLine(int page, const std::vector<PdfPoint>& vertices,
                           const PdfAnnotationStyleSpec& style,
                           PdfLineEnding startEnding = PdfLineEnding::none,
                           PdfLineEnding endEnding = PdfLineEnding::none);
    CosDictPtr addPolygon(int page, const std::vector<PdfPoint>& vertices,
                          const PdfAnnotationStyleSpec& style, bool cloudy = false,
                          double cloudScale = 1);
    CosDictPtr addSquare(int page, const PdfRect& rect, const PdfAnnotationStyleSpec& style,
                         double cornerRadius = 0);
    CosDictPtr addCircle(int page, const PdfRect& rect, const PdfAnnotationStyleSpec& style);
    // One rectangle per text line; kind is "Highlight", "Underline", "StrikeOut" or "Squiggly".
    CosDictPtr addTextMarkup(int page, const std::string& kind, const std::vector<PdfRect>& rects,
                             const PdfAnnotationStyleSpec& style);

    CosDictPtr addFreeText(int page, const PdfRect& rect, const PdfFreeTextSpec& spec);
    // A free text box with a leader line from `target` to the box (by default to the middle of
    // the side nearest the target), the ending drawn at the target.
    CosDictPtr addCallout(int page, const PdfRect& box, PdfPoint target,
                          const PdfFreeTextSpec& spec, std::optional<PdfPoint> attach = {},
                          PdfLineEnding ending = PdfLineEnding::openArrow);
    // A 20 x 20 note with `anchor` as its top-left corner.
    CosDictPtr addNote(int page, PdfPoint anchor, const std::string& text, const PdfMarkSpec& spec);
    CosDictPtr addStamp(int page, const PdfRect& rect, const std::string& text,
                        const PdfMarkSpec& spec);
    CosDictPtr addCheckMark(int page, const PdfRect& rect, const PdfMarkSpec& spec);
    CosDictPtr addLinkToUri(int page, const PdfRect& rect, const std::string& uri);
    // A go-to link showing `targetPage` (zero-based) at the top `top` (none: the whole page).
    CosDictPtr addLinkToDestination(int page, const PdfRect& rect, int targetPage,
                                    std::optional<double> top = std::nullopt);

    // Fonts that free text may be drawn in when it is regenerated (embedded fonts are not rebuilt
    // from the file).
    void setFallbackFonts(std::vector<std::shared_ptr<PdfEmbeddedFont>> fonts) {
        fallbackFonts_ = std::move(fonts);
    }
    // Shapes, lines and free text are drawn again for the new rect; other kinds keep their
    // appearance, stretched, with a flip written into its /Matrix.
    void resizeAnnotation(int page, const CosDictPtr& annotation, const PdfRect& newRect,
                          bool flipX = false, bool flipY = false);
    // Rotates the appearance about the rect's centre (counter-clockwise degrees).
    void rotateAnnotation(int page, const CosDictPtr& annotation, double degrees);
    // True when anything was rewritten.
    bool restyleAnnotation(int page, const CosDictPtr& annotation, const PdfRestyle& restyle);
    void setLineEndings(int page, const CosDictPtr& annotation, PdfLineEnding start,
                        PdfLineEnding end);
    // Moves the annotations as a block to the end of /Annots (drawn last) or to its start,
    // keeping their order; false when the order is already so.
    bool reorderAnnotations(int page, const std::vector<CosDictPtr>& annotations, bool toFront);
    // Paints the appearances of the given annotations (all of the page when none are given) into
    // the page content and removes them; false when none could be flattened.
    bool flattenAnnotations(int page, const std::vector<CosDictPtr>& annotations = {});

    void moveAnnotation(int page, const CosDictPtr& annotation, double dx, double dy);
    // Removes the annotation, its popup and the replies to it.
    void removeAnnotation(int page, const CosDictPtr& annotation);
    // Cuts the ink with a round eraser dragged along `path`; true when the ink changed. An ink
    // left without strokes is removed.
    bool sliceInk(int page, const CosDictPtr& annotation, const std::vector<PdfPoint>& path,
                  double radius);
    void setAnnotationFlags(int page, const CosDictPtr& annotation, int64_t flags);
    void setAnnotationAuthor(int page, const CosDictPtr& annotation,
                             const std::optional<std::string>& author);
    void setAnnotationContents(int page, const CosDictPtr& annotation,
                               const std::optional<std::string>& contents);
    // Links a finished dictionary (its streams already objects of this document) at the end of
    // the page's /Annots, with a new /NM when it has none.
    CosDictPtr appendAnnotation(int page, CosDictPtr dictionary);
    // Records keys written straight into the annotation's dictionary.
    void annotationChanged(int page, const CosDictPtr& annotation, bool visual = true);

    // Pressures per stroke read back from an ink appearance; none when it carries none or
    // cannot be read.
    static std::optional<std::vector<std::optional<std::vector<double>>>> readInkPressures(
        const PdfAnnotation& ink);

private:
    // Draws the annotation again from its dictionary with the style given; false when its kind
    // or content cannot be regenerated.
    bool regenerate(int page, const CosDictPtr& annotation, const PdfAnnotationStyleSpec& style,
                    const PdfRect& rect, double cornerRadius);
    void setAppearance(const CosDictPtr& annotation, const CosStreamPtr& appearance);
    // The box's appearance; `bbox` (default: the rect) and leader drawing for callouts.
    CosStreamPtr freeTextAppearance(const PdfRect& rect, const PdfFreeTextSpec& spec,
                                    CosDictPtr& dictionary, const PdfRect* bbox = nullptr,
                                    const std::string& leaders = {});
    // Writes /Rect, /IT, /CL, /LE and /RD too.
    CosStreamPtr calloutAppearance(const PdfRect& box, const std::vector<PdfPoint>& leader,
                                   PdfLineEnding ending, const PdfFreeTextSpec& spec,
                                   CosDictPtr& dictionary);
    CosStreamPtr markupAppearance(const std::string& kind, const std::vector<PdfRect>& rects,
                                  const PdfAnnotationStyleSpec& style);
    CosStreamPtr noteAppearance(const PdfRect& rect, const PdfMarkSpec& spec);
    CosStreamPtr stampAppearance(const PdfRect& rect, const std::string& text,
                                 const PdfMarkSpec& spec);
    CosStreamPtr checkAppearance(const PdfRect& rect, const PdfMarkSpec& spec);
    CosDictPtr envelope(const std::string& subtype, const PdfRect& rect,
                        const PdfAnnotationStyleSpec& style, bool writeColor = true);
    CosStreamPtr appearance(const PdfRect& bbox, Bytes content, CosDictPtr resources, bool group);
    CosStreamPtr styledAppearance(const PdfRect& bbox, const std::string& body, double opacity,
                                  bool multiply = false);
    CosStreamPtr inkAppearance(const PdfRect& rect, const std::vector<std::vector<PdfPoint>>& s,
                               const std::vector<std::optional<std::vector<double>>>& pressures,
                               int color, double width, double opacity);
    CosDictPtr addAnnotation(int page, CosDictPtr dictionary, const CosStreamPtr& appearance,
                             const std::optional<std::string>& name);
    CosArrayPtr currentAnnots(int page);
    // Adds the dictionary as an object and appends it to the page's /Annots (`annots`).
    void linkAnnotation(int page, const CosArrayPtr& annots, const CosDictPtr& dictionary);
    void writeAnnots(int page, std::vector<CosPtr> items, bool removeIfEmpty);
    void markAnnotationChanged(int page, const CosDictPtr& annotation);
    size_t indexOnPage(int page, const CosDictPtr& annotation);

    PdfEditor& editor_;
    std::vector<std::shared_ptr<PdfEmbeddedFont>> fallbackFonts_;
};

// A version-4 UUID in lower-case hex, 8-4-4-4-12.
std::string pdfNewAnnotationName();

}  // namespace chalkor
