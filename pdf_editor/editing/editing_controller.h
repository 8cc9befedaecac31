#pragma once
// The editing model of one open document: the bytes of every revision in one append-only store,
// the parsed document of the current revision, the armed tool, the ink that waits for its commit,
// and the per-page render stamps the viewer repaints from. Every change is one apply(edit).

#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pdf_cos/revision_store.h"
#include "pdf_document/annotations/editor.h"
#include "pdf_editor/editing/editing_preferences.h"
#include "pdf_editor/editing/tool_catalog.h"
#include "pdf_graphics/geometry.h"

namespace chalkor {

class PdfAnnotationSelection;

// What the render workers need to follow the last change; none when the structure changed.
struct PdfRevisionDelta {
    size_t baseLength = 0;  // bytes in common with the previous revision
    size_t length = 0;      // length of the new revision
    std::optional<std::set<int>> visualPages;
    PdfEditImpact impact;
};

class PdfEditingController {
public:
    static constexpr int kInkCommitDelayMs = 800;

    // How a revision is read back after an append: extend the current document in place, or
    // reopen the bytes. Replaceable so that tests can make reading back fail.
    using Reader = std::function<std::shared_ptr<PdfDocument>(
        const std::shared_ptr<PdfDocument>& current, const Bytes& snapshot)>;
    static std::shared_ptr<PdfDocument> readRevision(const std::shared_ptr<PdfDocument>& current,
                                                     const Bytes& snapshot);

    // Opens the document (empty password); throws what opening throws.
    PdfEditingController(const Bytes& fileBytes, PdfEditingPreferences& preferences,
                         Reader reader = &PdfEditingController::readRevision);
    // The same for a file that needs a password (tried as the user, then as the owner password).
    // Every revision is read back with the document's security handler, so what is appended
    // stays encrypted as the file is.
    PdfEditingController(const Bytes& fileBytes, std::string password,
                         PdfEditingPreferences& preferences,
                         Reader reader = &PdfEditingController::readRevision);
    ~PdfEditingController();
    PdfEditingController(const PdfEditingController&) = delete;
    PdfEditingController& operator=(const PdfEditingController&) = delete;

    // Runs edit on a fresh editor; false when it changed nothing. `pages` replaces the editor's
    // impact with one that marks just those pages as changed. An edit that throws leaves every
    // revision as it was and the exception reaches the caller.
    bool apply(const std::function<void(PdfEditor&)>& edit,
               const std::optional<std::set<int>>& pages = std::nullopt);

    // The current revision: an immutable snapshot that stays valid after later commits.
    Bytes bytes() const { return store_.snapshot(); }
    const std::shared_ptr<PdfDocument>& document() const { return document_; }
    // What the document was opened with: the render threads open their copies with it.
    const std::string& password() const { return password_; }
    int documentGeneration() const { return documentGeneration_; }
    size_t revision() const { return store_.currentIndex(); }

    bool canUndo() const;
    bool canRedo() const;
    void undo();
    void redo();
    bool isModified() const { return hasPendingInk() || revision() > 0; }

    const PdfEditImpact& lastRevisionImpact() const { return lastImpact_; }
    const std::optional<PdfRevisionDelta>& revisionDelta() const { return delta_; }
    int64_t pageRenderStamp(int page) const;
    int64_t pageContentRenderStamp(int page) const;
    bool pageMatchesOpenedFile(int page) const;

    std::optional<PdfEditTool> tool() const { return tool_; }
    PdfEditingPreferences& preferences() const { return preferences_; }
    void setTool(std::optional<PdfEditTool> tool);
    // Panning: no tool armed, the pointer moves the view. Arming a tool ends it.
    bool handMode() const { return handMode_; }
    void activateHandMode();
    // The colour of the armed tool's style (ARGB); restyles nothing already on the page.
    uint32_t color() const { return preferences_.color(); }
    void setColor(uint32_t argb) { preferences_.setColor(argb); }

    // Ink: strokes wait per page until kInkCommitDelayMs of quiet, a tool change or finishInk(),
    // then each page's strokes become one Ink annotation.
    void addInkStroke(int page, std::vector<PdfPoint> points,
                      std::optional<std::vector<double>> pressures = std::nullopt);
    bool hasPendingInk() const { return !pendingOrder_.empty(); }
    // A stroke starts: the burst goes on, so the commit waits.
    void beginInkStroke() { inkTimer_.stop(); }
    // A stroke was abandoned: pending ink commits on the usual schedule.
    void cancelInkStroke() {
        if (hasPendingInk()) inkTimer_.start();
    }
    const std::vector<std::vector<PdfPoint>>& strokesOn(int page) const;
    const std::vector<std::optional<std::vector<double>>>& strokePressuresOn(int page) const;
    void finishInk();
    void discardInk();
    // Strokes just committed, painted over the page until its raster with them lands, so that
    // ink never blinks out at a commit.
    struct CommittedInk {
        int page = 0;
        std::vector<std::vector<PdfPoint>> strokes;
        std::vector<std::optional<std::vector<double>>> pressures;
        uint32_t color = 0;  // RGB
        double width = 1;
        double opacity = 1;
        size_t revision = 0;  // the revision that holds them
    };
    std::vector<const CommittedInk*> committedInksOn(int page) const;
    bool hasCommittedInk() const { return !committed_.empty(); }
    // Keeps the outline of a shape just made on screen the same way, in the current style.
    void keepAfterimage(int page, std::vector<std::vector<PdfPoint>> outlines);
    // Forgets committed ink of revisions up to `revision` (its raster is on screen now).
    void retireCommittedInk(size_t upToRevision);
    // Erases along path (page space) with the preference eraser radius; true when ink changed.
    bool sliceErase(int page, const std::vector<PdfPoint>& path);
    bool inkTimerActive() const { return inkTimer_.isActive(); }

    // Shapes from the tools, with the current preferences. Each is one revision (one undo step).
    bool addRectangle(int page, const PdfRect& rect);
    bool addEllipse(int page, const PdfRect& rect);
    bool addCloudPolygon(int page, const PdfRect& rect);
    bool addLine(int page, PdfPoint start, PdfPoint end, bool arrow);
    bool addPolyLine(int page, const std::vector<PdfPoint>& points);
    bool addPolygon(int page, const std::vector<PdfPoint>& points);
    // Free text in the box, drawn in a Latin base font or an embedded fallback face.
    bool addFreeText(int page, const PdfRect& rect, const std::string& text);
    // A box sized to the text with its top-left corner at (x, y), kept on the page.
    bool placeFreeText(int page, const std::string& text, double x, double y);
    bool addNote(int page, double x, double y, const std::string& text);
    bool addStamp(int page, const PdfRect& rect, const std::string& text);
    // A stamp of the text's size centred on (x, y), kept on the page.
    bool placeStamp(int page, const std::string& text, double x, double y);
    bool addCountMark(int page, double x, double y);
    bool addLinkToUri(int page, const PdfRect& rect, const std::string& uri);
    bool addLinkToPage(int page, const PdfRect& rect, int targetPage);
    // Faces for text beyond Latin-1 (TrueType files), tried in order.
    static void setTextFallbackFontFiles(std::vector<std::string> paths);

    // The points placed so far by a point-collecting tool (polyline, polygon, curve, angle).
    // Undo takes back the last point; finishing makes the shape, one revision.
    struct PointDraft {
        int page = 0;
        PdfEditTool tool = PdfEditTool::polyline;
        std::vector<PdfPoint> points;
    };
    const std::optional<PointDraft>& pointDraft() const { return draft_; }
    // Adds a point for the armed tool; a point on another page starts over there.
    void addDraftPoint(int page, PdfPoint point);
    // Makes the shape from the draft (at least two points, three for a polygon); the draft ends
    // either way. True when a revision was made.
    bool finishDraft();
    void cancelDraft();

    // The last failure the user should hear about (a revision that could not be read back).
    const std::string& lastFailure() const { return lastFailure_; }

    int addListener(std::function<void()> listener);
    void removeListener(int id);
    void dispose();

    // The annotations picked with the select tool, and what is done to them.
    PdfAnnotationSelection& selection();

private:
    struct PendingPage {
        std::vector<std::vector<PdfPoint>> strokes;
        std::vector<std::optional<std::vector<double>>> pressures;
    };
    struct PendingRedo {
        int page;
        std::vector<PdfPoint> stroke;
        std::optional<std::vector<double>> pressures;
    };

    std::shared_ptr<PdfDocument> openBytes(const Bytes& bytes) const;
    bool reloadAfterAppend(size_t oldLength, const Bytes& snapshot);
    void reloadTo(size_t oldLength, const Bytes& snapshot);
    void bumpStamps(const PdfEditImpact& impact);
    std::pair<int64_t, int64_t> pageKey(int page) const;
    void notify();
    void commitInk();
    struct StyleNow;
    StyleNow style() const;

    PdfEditingPreferences& preferences_;
    Reader reader_;
    std::string password_;
    CosRevisionStore store_;
    std::vector<PdfEditImpact> impacts_;
    std::shared_ptr<PdfDocument> document_;
    int documentGeneration_ = 0;
    PdfEditImpact lastImpact_;
    std::optional<PdfRevisionDelta> delta_;

    int64_t globalStamp_ = 0, globalContentStamp_ = 0, structureStamp_ = 0;
    std::map<std::pair<int64_t, int64_t>, int64_t> pageStamps_, contentStamps_;

    std::optional<PdfEditTool> tool_;
    bool handMode_ = false;
    std::optional<PointDraft> draft_;
    std::map<int, PendingPage> pending_;
    std::vector<int> pendingOrder_;  // page of each pending stroke, oldest first
    std::vector<PendingRedo> pendingRedo_;
    std::vector<CommittedInk> committed_;
    QTimer inkTimer_;

    // A pending stroke made after an undo: the undone revisions can no longer be redone.
    bool redoDiscarded_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::string lastFailure_;
    std::map<int, std::function<void()>> listeners_;
    int nextListener_ = 1;
    bool disposed_ = false;
    std::unique_ptr<PdfAnnotationSelection> selection_;  // last: it listens to this controller
};

}  // namespace chalkor
