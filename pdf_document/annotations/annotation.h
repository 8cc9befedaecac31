#pragma once
// The read view of one entry of a page's /Annots. Accessors never throw for malformed values: a
// wrong type reads as absent; only a reference chain past the hop limit raises "reference cycle".

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_cos/object.h"
#include "pdf_document/document.h"
#include "pdf_graphics/geometry.h"

namespace chalkor {

enum class PdfLineEnding {
    none,
    square,
    circle,
    diamond,
    openArrow,
    closedArrow,
    butt,
    rOpenArrow,
    rClosedArrow,
    slash
};
// "None", "Square", …
const char* pdfLineEndingName(PdfLineEnding ending);
// none for an unknown name.
PdfLineEnding pdfLineEndingFromName(std::string_view name);

// /F bits the editor cares about.
namespace pdf_annotation_flags {
constexpr int hidden = 2;
constexpr int print = 4;
constexpr int noView = 32;
}  // namespace pdf_annotation_flags

enum class PdfAnnotationResizeBehavior {
    none,
    stretch,
    regenerateShape,
    reflowText,
    regenerateLine
};

struct PdfAnnotationBehavior {
    bool selectable = false;
    bool resizable = false;
    bool rotatable = false;
    PdfAnnotationResizeBehavior resizeBehavior = PdfAnnotationResizeBehavior::none;
    bool canRestyle = false;
    bool supportsColor = false;
    bool supportsFill = false;
    bool supportsLineStyle = false;
    bool supportsLineEndings = false;
    bool supportsStrokeWidth = false;
    bool supportsOpacity = false;
    bool textEditable = false;
    bool lineFamily = false;
};

class PdfAnnotation {
public:
    PdfAnnotation(std::shared_ptr<PdfDocument> document, CosDictPtr dictionary);

    const std::shared_ptr<PdfDocument>& document() const { return document_; }
    const CosDictPtr& dictionary() const { return dictionary_; }
    const std::string& subtype() const { return subtype_; }
    const PdfRect& rect() const { return rect_; }
    int64_t flags() const { return flags_; }
    const PdfAnnotationBehavior& behavior() const;

    // 0xRRGGBB from 1 (grey), 3 (RGB) or 4 (CMYK) components; none otherwise.
    std::optional<int> color() const { return colorOf("C"); }
    std::optional<int> interiorColor() const { return colorOf("IC"); }
    std::optional<double> borderWidth() const;
    std::optional<std::vector<double>> borderDash() const;
    std::optional<std::string> contents() const { return textOf("Contents"); }
    // The rich text (/RC) of a free text box, as UTF-8.
    std::optional<std::string> richContent() const { return textOf("RC"); }
    std::optional<std::string> author() const { return textOf("T"); }
    std::optional<std::string> name() const { return textOf("NM"); }
    std::optional<std::string> iconName() const;
    std::optional<std::vector<std::vector<PdfPoint>>> inkList() const;
    std::optional<std::vector<PdfPoint>> line() const { return pointsOf("L"); }
    std::optional<std::vector<PdfPoint>> vertices() const { return pointsOf("Vertices"); }
    // /AP /N, or the state named by /AS, or the only state; none otherwise.
    CosStreamPtr normalAppearance() const;
    // The first graphics state of the appearance's resources with /ca, clamped; 1 when none.
    double appearanceOpacity() const;
    // /QuadPoints of a text markup as rectangles; none unless every group of eight numbers is an
    // axis-aligned rectangle.
    std::optional<std::vector<PdfRect>> markupQuads() const;
    bool isCheckMark() const;
    bool isImageStamp() const;
    // /IRT: the annotation this one replies to.
    CosDictPtr inReplyTo() const;
    CosDictPtr popup() const;

private:
    CosPtr get(std::string_view key) const;
    std::optional<int> colorOf(std::string_view key) const;
    std::optional<std::string> textOf(std::string_view key) const;
    std::optional<std::vector<PdfPoint>> pointsOf(std::string_view key) const;
    std::optional<std::vector<PdfPoint>> pointsFrom(const CosPtr& array) const;

    std::shared_ptr<PdfDocument> document_;
    CosDictPtr dictionary_;
    std::string subtype_;
    PdfRect rect_;
    int64_t flags_ = 0;
    mutable std::optional<PdfAnnotationBehavior> behavior_;
};

// The parts of a free text's /DA: font resource name and size, text and border colours.
struct PdfDefaultAppearance {
    std::string fontName;
    double fontSize = 0;
    std::optional<int> textColor;
    std::optional<int> borderColor;
};
// A bounded hand-written scan (no regular expressions over file text); none without "Tf".
std::optional<PdfDefaultAppearance> pdfParseDefaultAppearance(std::string_view da);

// The annotations of a page, in /Annots order.
std::vector<PdfAnnotation> pdfPageAnnotations(const std::shared_ptr<PdfDocument>& document,
                                              int pageIndex);

}  // namespace chalkor
