#pragma once
// Which annotations are picked, and everything done to them as a whole: hit testing, move,
// nudge, resize, rotate, delete, stacking, grouping, alignment, locking, restyling and the
// annotation clipboard. One per editing controller; every change is one controller edit, so
// one undo step. Entries are (page, index in /Annots); after each revision, undo and redo the
// entries that no longer exist are dropped.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf_document/annotations/annotation.h"
#include "pdf_document/annotations/annotation_groups.h"
#include "pdf_graphics/geometry.h"

namespace chalkor {

class PdfEditingController;
class PdfEditor;

struct PdfSelectionSlot {
    int page = 0;
    int index = 0;
    friend bool operator==(const PdfSelectionSlot&, const PdfSelectionSlot&) = default;
    friend auto operator<=>(const PdfSelectionSlot&, const PdfSelectionSlot&) = default;
};

enum class PdfAnnotationRotationMode { selectionCenter, individualCenters };

// What a pointer can hit on one page, read once per revision: each annotation's box, and for
// ink its strokes, so that a point counts only near the ink itself.
class PdfPageHitIndex {
public:
    struct Entry {
        int index = 0;
        PdfRect rect;
        int64_t flags = 0;
        std::string subtype;
        bool pickable = false;  // selectable kind, shown, not read-only, not locked
        bool locked = false;
        std::vector<std::vector<PdfPoint>> strokes;  // ink only
        double halfWidth = 0.5;
        std::vector<PdfRect> quads;  // text markup only
    };

    static std::shared_ptr<PdfPageHitIndex> build(const std::shared_ptr<PdfDocument>& document,
                                                  int page);

    // The topmost pickable annotation at (x, y); ink is hit within its half width plus slop
    // (page points) of a stroke, other kinds inside their quads or /Rect (edges included).
    std::optional<int> hit(double x, double y, double slop) const;
    // The topmost locked (and otherwise pickable) annotation whose /Rect holds the point.
    std::optional<int> lockedAt(double x, double y) const;
    // Pickable annotations whose /Rect touches the rectangle (edges included).
    std::vector<int> touching(const PdfRect& rect) const;
    // Pickable annotations whose /Rect lies wholly inside the polygon.
    std::vector<int> inside(const std::vector<PdfPoint>& polygon) const;

    const std::vector<Entry>& entries() const { return entries_; }
    const PdfAnnotationGroups& groups() const { return groups_; }

private:
    std::vector<Entry> entries_;
    PdfAnnotationGroups groups_;
};

// Distance from p to the polyline (a single point counts as a dot).
double pdfDistanceToPolyline(PdfPoint p, const std::vector<PdfPoint>& line);

class PdfAnnotationSelection {
public:
    explicit PdfAnnotationSelection(PdfEditingController& controller);
    ~PdfAnnotationSelection();
    PdfAnnotationSelection(const PdfAnnotationSelection&) = delete;
    PdfAnnotationSelection& operator=(const PdfAnnotationSelection&) = delete;

    const std::vector<PdfSelectionSlot>& entries() const { return slots_; }
    bool empty() const { return slots_.empty(); }
    // The page of the selection; -1 when nothing is selected.
    int page() const { return slots_.empty() ? -1 : slots_.back().page; }
    std::vector<PdfAnnotation> selectedAnnotations() const;
    // The union of the selected /Rects (page space); none when empty.
    std::optional<PdfRect> bounds() const;

    // Cached for the current revision.
    const PdfPageHitIndex& hitIndex(int page) const;
    std::optional<int> selectableAnnotationAt(int page, double x, double y, double slop = 2) const;
    std::optional<int> lockedAnnotationAt(int page, double x, double y) const;

    // A click: selects the hit annotation's group (toggles it with `toggle`); a click on nothing
    // clears the selection unless toggling. True when something was hit.
    bool selectAnnotationAt(int page, double x, double y, bool toggle, double slop = 2);
    void toggleAnnotationSelection(int page, int index);
    void selectAnnotation(int page, int index);
    // Marquee: every pickable annotation touching the rect, with its group; the count selected.
    int selectAnnotationsIn(int page, const PdfRect& rect, bool add);
    int selectAnnotationsWithinPolygon(int page, const std::vector<PdfPoint>& polygon);
    int selectAllAnnotationsOn(int page);
    void clear();
    // Replaces the selection (entries that do not exist are dropped).
    void setEntries(std::vector<PdfSelectionSlot> chosen);

    // Page space; the delta is kept so that every moved annotation that fits the page's visible
    // box stays inside it. False when nothing moved.
    bool moveSelected(double dx, double dy);
    // A step in view directions (right and down positive), turned by the page rotation.
    bool nudgeSelected(double dx, double dy);
    bool canResizeSelected() const;
    bool canRotateSelected() const;
    // The selection's bounds become rect (page space, clamped to the crop box).
    bool resizeSelected(const PdfRect& rect, bool flipX = false, bool flipY = false);
    // Counter-clockwise degrees in page space.
    bool rotateSelected(double degrees, PdfAnnotationRotationMode mode =
                                            PdfAnnotationRotationMode::selectionCenter);
    bool deleteSelected();
    bool bringSelectedToFront();
    bool sendSelectedToBack();
    bool canGroupSelectedAnnotations() const;
    bool canUngroupSelectedAnnotations() const;
    bool groupSelectedAnnotations();
    bool ungroupSelectedAnnotations();
    bool canAlignSelected() const;
    bool alignSelected(PdfAlignment alignment);
    bool canLockSelected() const;
    bool lockSelectedAnnotations();
    bool setAnnotationLocked(int page, int index, bool locked);
    bool canFlattenSelectedAnnotations() const;
    bool flattenSelectedAnnotations();

    // Appearance changes for every selected annotation that supports them; one undo step.
    struct Restyle {
        std::optional<int> color;
        std::optional<std::optional<int>> fill;
        std::optional<double> strokeWidth;
        std::optional<double> opacity;
        std::optional<std::vector<double>> dash;
    };
    bool canRestyleSelected() const;
    bool restyleSelected(const Restyle& restyle);
    bool canSetLineEndings() const;
    // The ends of the selected lines and polylines; an absent end stays as it is.
    bool setSelectedLineEndings(std::optional<PdfLineEnding> start,
                                std::optional<PdfLineEnding> end);
    // The ends of an annotation's /LE (none, none when it has none).
    static std::pair<PdfLineEnding, PdfLineEnding> lineEndingsOf(const PdfAnnotation& annotation);
    bool setSelectedContents(const std::string& text);
    bool setSelectedAuthor(const std::string& text);

    // The process-wide annotation clipboard.
    int copySelectedAnnotations();
    int cutSelectedAnnotations();
    // Pastes at a point (centred on it) or offset by 12 points per paste; selects the pasted.
    bool pasteAnnotations(int page, std::optional<PdfPoint> at = std::nullopt);
    static bool hasAnnotationClipboard();
    static void clearAnnotationClipboard();

    int addListener(std::function<void()> listener);
    void removeListener(int id);

private:
    struct Targets;
    std::vector<CosDictPtr> selectedDictionaries(bool editableOnly) const;
    // Adds the group of each index.
    std::vector<int> withGroups(int page, const std::vector<int>& indices) const;
    bool edit(const std::function<void(PdfEditor&)>& change);
    void revisionChanged();
    void changed();

    PdfEditingController& controller_;
    std::vector<PdfSelectionSlot> slots_;
    mutable std::map<int, std::shared_ptr<PdfPageHitIndex>> indexes_;
    mutable int indexedGeneration_ = -1;
    int controllerListener_ = 0;
    std::map<int, std::function<void()>> listeners_;
    int nextListener_ = 1;
    int lastGeneration_ = -1;
};

}  // namespace chalkor
