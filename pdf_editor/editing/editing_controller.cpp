/*
 * Implements the editing controller, where every change to the document goes through one path.
 * apply() runs an edit on a fresh PdfEditor and appends the editor's saved tail as a new revision
 * in the byte store. It then reads that revision back into the parsed document, bumps the render
 * stamps and notifies listeners. impacts_ keeps one impact per stored revision, so undo and redo
 * can re-bump the same stamps and rebuild the render delta as they move the store's current index.
 * Ink strokes wait per page until a single-shot timer commits them all in one apply(), and point
 * drafts wait until the shape is finished.
 */
#include "pdf_editor/editing/editing_controller.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "pdf_cos/errors.h"
#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_editor/editing/annotation_selection.h"
#include "pdf_editor/editing/eraser_rules.h"

namespace chalkor {

// Delegates with an empty password, so both constructors share one opening path.
PdfEditingController::PdfEditingController(const Bytes& fileBytes,
                                           PdfEditingPreferences& preferences, Reader reader)
    : PdfEditingController(fileBytes, std::string(), preferences, std::move(reader)) {}

PdfEditingController::PdfEditingController(const Bytes& fileBytes, std::string password,
                                           PdfEditingPreferences& preferences, Reader reader)
    : preferences_(preferences),
      reader_(std::move(reader)),
      password_(std::move(password)),
      store_(fileBytes) {
    // Opening throws straight out of the constructor, so a controller always holds a parsed
    // document.
    document_ = openBytes(store_.snapshot());
    // Slot 0 stands for the opened file, so impacts_[revision()] is valid from the start and undo
    // never reads it.
    impacts_.push_back(PdfEditImpact{});
    // Single-shot, and every start() restarts the countdown: the commit fires only after
    // kInkCommitDelayMs with no new stroke.
    inkTimer_.setSingleShot(true);
    inkTimer_.setInterval(kInkCommitDelayMs);
    QObject::connect(&inkTimer_, &QTimer::timeout, [this] { commitInk(); });
}

PdfEditingController::~PdfEditingController() {
    // Marks alive_ false, so an eraser commit queued by setTool does nothing after destruction.
    dispose();
}

PdfAnnotationSelection& PdfEditingController::selection() {
    // Built on first use: the selection holds a reference to this controller and listens to it.
    if (!selection_) selection_ = std::make_unique<PdfAnnotationSelection>(*this);
    return *selection_;
}

// ---- Revisions -----------------------------------------------------------------------------

bool PdfEditingController::apply(const std::function<void(PdfEditor&)>& edit,
                                 const std::optional<std::set<int>>& pages) {
    // The editor works on the current parsed document; nothing reaches the store until the edit
    // returns.
    PdfEditor editor(document_);
    try {
        edit(editor);
    } catch (...) {
        // The edit may have touched objects the parsed document caches; start again from the
        // bytes of the current revision, then let the caller see the error.
        document_ = openBytes(store_.snapshot());
        ++documentGeneration_;
        throw;
    }
    // No change: no revision is made, nothing is notified, and pending-ink redo is kept.
    if (!editor.hasChanges()) return false;
    // A real revision supersedes any strokes that undo took back from pending ink.
    pendingRedo_.clear();
    PdfEditImpact impact = editor.impact();
    // With `pages`, a default impact marks only those pages as visually and annotation-changed,
    // whatever the editor recorded.
    if (pages) {
        impact = PdfEditImpact{};
        impact.visualPages = *pages;
        impact.annotationPages = *pages;
    }
    const Bytes tail = editor.saveTail();
    const size_t oldLength = store_.length();
    const Bytes snapshot = store_.append(tail);
    // Keeps impacts_ at one entry per stored revision, then records this revision's impact at its
    // index.
    impacts_.resize(store_.revisions().size());
    impacts_[store_.currentIndex()] = impact;
    // A fresh append leaves nothing behind pending ink to guard, so redo is no longer blocked.
    redoDiscarded_ = false;
    // On failure reloadAfterAppend has already rolled back, reopened and notified; stamps and
    // delta stay untouched here.
    if (!reloadAfterAppend(oldLength, snapshot)) return false;
    bumpStamps(impact);
    lastImpact_ = impact;
    // A page-structure change leaves no delta, so render workers cannot follow by bytes. Otherwise
    // the delta spans from the old length to the new snapshot's length.
    if (impact.pageStructureChanged)
        delta_.reset();
    else
        delta_ = PdfRevisionDelta{oldLength, snapshot.size(), impact.visualPages, impact};
    notify();
    return true;
}

// The default Reader. It first extends the current parsed document in place, and falls back to a
// full parse only when that throws a CosException.
std::shared_ptr<PdfDocument> PdfEditingController::readRevision(
    const std::shared_ptr<PdfDocument>& current, const Bytes& snapshot) {
    try {
        // In place: the page index survives updates that leave the page tree alone, so a stroke
        // costs the same on a 5,000-page file as on a short one.
        current->applyIncrementalUpdate(snapshot);
        return current;
    } catch (const CosException&) {
        // The in-place extension gave up; a fresh parse may still read the revision. It keeps
        // the security handler, so an encrypted file needs no password again.
    }
    // With no current document the snapshot is opened afresh, without a password.
    return current ? current->openAppended(snapshot) : PdfDocument::open(snapshot);
}

std::shared_ptr<PdfDocument> PdfEditingController::openBytes(const Bytes& bytes) const {
    return PdfDocument::open(bytes, password_);
}

bool PdfEditingController::reloadAfterAppend(size_t oldLength, const Bytes& snapshot) {
    try {
        // documentGeneration_ counts every replacement or change of document_, so holders of old
        // parsed objects can tell they are stale.
        document_ = reader_(document_, snapshot);
        ++documentGeneration_;
        return true;
    } catch (const CosException& e) {
        // The new revision cannot be read back: it must not become the document the user
        // keeps editing and saving.
        store_.rollbackTo(oldLength);
        // impacts_ shrinks to match, so it again has one entry per revision up to the current one.
        impacts_.resize(store_.currentIndex() + 1);
        // Blocks redo, which would otherwise step straight back into the revision that failed to
        // read.
        redoDiscarded_ = true;  // the unreadable revision is never re-entered
        document_ = openBytes(store_.snapshot());
        ++documentGeneration_;
        // The user reads this: the parser's words, not the name of its exception type.
        const auto* parse = dynamic_cast<const CosParseException*>(&e);
        lastFailure_ = "The change could not be read back and was undone: " +
                       (parse ? parse->message() : std::string("the document is damaged"));
        qWarning("Chalkor: a revision could not be read back: %s", e.what());
        notify();
        return false;
    }
}

// Moves document_ to a revision already in the store. A shorter snapshot is first tried as an
// in-place rollback of the parsed document; a false result, a CosException, or a snapshot that is
// not shorter falls back to a full reopen.
void PdfEditingController::reloadTo(size_t oldLength, const Bytes& snapshot) {
    if (snapshot.size() < oldLength) {
        try {
            if (document_->rollbackTo(snapshot.size())) {
                ++documentGeneration_;
                return;
            }
        } catch (const CosException&) {
        }
    }
    document_ = openBytes(snapshot);
    ++documentGeneration_;
}

bool PdfEditingController::canUndo() const {
    // Undo has three layers, checked in this order: draft points, then pending ink strokes, then
    // stored revisions.
    return (draft_ && !draft_->points.empty()) || hasPendingInk() || revision() > 0;
}

bool PdfEditingController::canRedo() const {
    // Pending-ink redo counts on its own. Store redo counts only while no newer ink has blocked
    // it.
    return !pendingRedo_.empty() || (store_.canRedo() && !redoDiscarded_);
}

void PdfEditingController::undo() {
    // A draft loses its last point first; the draft ends once it has no points left.
    if (draft_ && !draft_->points.empty()) {
        draft_->points.pop_back();
        if (draft_->points.empty()) draft_.reset();
        notify();
        return;
    }
    if (hasPendingInk()) {
        inkTimer_.stop();
        // pendingOrder_ names the page of the newest stroke, and that page's list holds its
        // strokes in order, so its back is that same stroke.
        const int page = pendingOrder_.back();
        pendingOrder_.pop_back();
        PendingPage& p = pending_[page];
        // The stroke and its pressures move to pendingRedo_, so redo can put them back on their
        // page.
        pendingRedo_.push_back({page, std::move(p.strokes.back()), std::move(p.pressures.back())});
        p.strokes.pop_back();
        p.pressures.pop_back();
        if (p.strokes.empty()) pending_.erase(page);
        notify();
        return;
    }
    if (revision() == 0) return;
    // Ink of the revision being undone must not linger on screen.
    std::erase_if(committed_, [&](const CommittedInk& c) { return c.revision >= revision(); });
    // Copied before the rollback moves revision() back.
    const PdfEditImpact impact = impacts_[revision()];
    const size_t oldLength = store_.length();
    // revisions() holds each revision's byte length, so this truncates to the end of the previous
    // revision.
    store_.rollbackTo(store_.revisions()[revision() - 1]);
    redoDiscarded_ = false;
    bumpStamps(impact);
    lastImpact_ = impact;
    const Bytes snapshot = store_.snapshot();
    if (impact.pageStructureChanged)
        delta_.reset();
    else
        delta_ = PdfRevisionDelta{snapshot.size(), snapshot.size(), impact.visualPages, impact};
    // Stamps and delta are set before reloading; reloadTo then picks in-place rollback or reopen.
    reloadTo(oldLength, snapshot);
    notify();
}

void PdfEditingController::redo() {
    // Pending-ink redo is taken only while the store cannot redo or its redo is blocked, which
    // mirrors canRedo.
    if (!pendingRedo_.empty() && (!store_.canRedo() || redoDiscarded_)) {
        PendingRedo r = std::move(pendingRedo_.back());
        pendingRedo_.pop_back();
        pending_[r.page].strokes.push_back(std::move(r.stroke));
        pending_[r.page].pressures.push_back(std::move(r.pressures));
        pendingOrder_.push_back(r.page);
        // The commit timer restarts only once every undone stroke is back, so the restored strokes
        // are not committed halfway through a redo run.
        if (pendingRedo_.empty()) inkTimer_.start();
        notify();
        return;
    }
    if (!store_.canRedo() || redoDiscarded_) return;
    const size_t oldLength = store_.length();
    // Re-enters the next stored revision; its bytes are read back as if freshly appended.
    store_.redo();
    const Bytes snapshot = store_.snapshot();
    const PdfEditImpact impact = impacts_[revision()];
    bumpStamps(impact);
    lastImpact_ = impact;
    if (impact.pageStructureChanged)
        delta_.reset();
    else
        delta_ = PdfRevisionDelta{oldLength, snapshot.size(), impact.visualPages, impact};
    // If reading back fails, reloadAfterAppend rolls the store back to oldLength, blocks redo and
    // notifies.
    if (!reloadAfterAppend(oldLength, snapshot)) return;
    notify();
}

// ---- Render stamps ---------------------------------------------------------------------------

std::pair<int64_t, int64_t> PdfEditingController::pageKey(int page) const {
    // Stamps are keyed by the page dictionary's object number and generation, so a page keeps its
    // stamp when pages move. A page with no indirect reference, or one that cannot be read, falls
    // back to {-1, page}.
    try {
        auto dict = document_->page(page)->dictionary();
        if (auto id = document_->cos()->referenceTo(dict)) return {id->number, id->generation};
    } catch (const std::out_of_range&) {
    } catch (const CosException&) {
    }
    return {-1, page};  // a page slot
}

void PdfEditingController::bumpStamps(const PdfEditImpact& impact) {
    // An impact without a page set affects every page, so the global counter rises instead of
    // per-page ones.
    if (!impact.visualPages)
        ++globalStamp_;
    else
        for (int p : *impact.visualPages) ++pageStamps_[pageKey(p)];
    if (!impact.contentPages)
        ++globalContentStamp_;
    else
        for (int p : *impact.contentPages) ++contentStamps_[pageKey(p)];
    // Any structure change marks the document as no longer matching the opened file's page layout.
    if (impact.pageStructureChanged) ++structureStamp_;
}

int64_t PdfEditingController::pageRenderStamp(int page) const {
    auto it = pageStamps_.find(pageKey(page));
    // The render stamp is the global counter plus the page's own count, so either kind of change
    // alters it.
    return globalStamp_ + (it == pageStamps_.end() ? 0 : it->second);
}

int64_t PdfEditingController::pageContentRenderStamp(int page) const {
    auto it = contentStamps_.find(pageKey(page));
    return globalContentStamp_ + (it == contentStamps_.end() ? 0 : it->second);
}

bool PdfEditingController::pageMatchesOpenedFile(int page) const {
    // True only while no edit has ever touched this page or all pages, and no structure change has
    // happened.
    return structureStamp_ == 0 && pageRenderStamp(page) == 0;
}

// ---- Tools -----------------------------------------------------------------------------------

void PdfEditingController::activateHandMode() {
    // Hand mode is left only by arming a tool, not by calling this again.
    if (handMode_) return;
    setTool(std::nullopt);
    handMode_ = true;
    notify();
}

void PdfEditingController::setTool(std::optional<PdfEditTool> tool) {
    // Arming any tool ends hand mode, even when that tool is already armed.
    if (tool) handMode_ = false;
    if (tool == tool_) return;
    // A tool change drops any unfinished point draft without making its shape.
    draft_.reset();
    // Saves the leaving tool's style scope before the next tool's scope begins.
    preferences_.snapshotActiveStyleScope();
    // Only tools whose behaviour buffers ink have pending strokes to flush on leaving.
    const bool leavingInk = tool_ && pdfToolBehavior(*tool_).buffersInk;
    if (leavingInk && hasPendingInk()) {
        if (tool == PdfEditTool::eraser) {
            // Committed on the next turn, so the eraser starts on strokes that exist by then.
            QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
                if (auto a = alive.lock(); a && *a) finishInk();
            });
        } else {
            finishInk();
        }
    }
    tool_ = tool;
    if (tool) {
        const auto& b = pdfToolBehavior(*tool);
        // Each tool's scoped style fields come from its behaviour entry, with that entry's
        // defaults.
        preferences_.beginStyleScope(b.scopeKey, b.scopedFields, b.defaults, false);
    }
    notify();
}

PdfEditingController::StyleNow PdfEditingController::style() const {
    StyleNow s;
    // The mask drops the alpha byte: ARGB 0x80FF0000 becomes RGB 0xFF0000.
    s.spec.color = int(preferences_.color() & 0xFFFFFF);
    s.spec.width = preferences_.strokeWidth();
    s.spec.opacity = preferences_.opacity();
    const std::string author = preferences_.textValue("author");
    if (!author.empty()) s.spec.author = author;
    s.lineScale = preferences_.doubleValue("lineScale");
    // The dash pattern is derived from the line style, scaled by the stroke width and the line
    // scale.
    s.spec.dash = pdfDashPattern(preferences_.lineStyle(), s.spec.width, s.lineScale);
    if (auto fill = preferences_.argbValue("shapeFillColor")) s.spec.fill = int(*fill & 0xFFFFFF);
    s.cornerRadius = preferences_.doubleValue("cornerRadius");
    return s;
}

bool PdfEditingController::addRectangle(int page, const PdfRect& rect) {
    StyleNow s = style();
    // apply() runs the lambda before returning, so capturing locals by reference is enough.
    return apply([&](PdfEditor& e) {
        PdfAnnotationEditing(e).addSquare(page, rect, s.spec, s.cornerRadius);
    });
}

bool PdfEditingController::addEllipse(int page, const PdfRect& rect) {
    StyleNow s = style();
    return apply([&](PdfEditor& e) { PdfAnnotationEditing(e).addCircle(page, rect, s.spec); });
}

bool PdfEditingController::addCloudPolygon(int page, const PdfRect& rect) {
    StyleNow s = style();
    const std::vector<PdfPoint> corners = {{rect.left(), rect.bottom()},
                                           {rect.right(), rect.bottom()},
                                           {rect.right(), rect.top()},
                                           {rect.left(), rect.top()}};
    return apply([&](PdfEditor& e) {
        PdfAnnotationEditing(e).addPolygon(page, corners, s.spec, true, s.lineScale);
    });
}

bool PdfEditingController::addPolyLine(int page, const std::vector<PdfPoint>& points) {
    StyleNow s = style();
    // Polylines are open, so a shape fill preference is ignored.
    s.spec.fill.reset();
    const PdfLineEnding a = pdfLineEndingFromName(preferences_.textValue("lineStartEnding"));
    const PdfLineEnding b = pdfLineEndingFromName(preferences_.textValue("lineEndEnding"));
    return apply(
        [&](PdfEditor& e) { PdfAnnotationEditing(e).addPolyLine(page, points, s.spec, a, b); });
}

bool PdfEditingController::addPolygon(int page, const std::vector<PdfPoint>& points) {
    StyleNow s = style();
    return apply([&](PdfEditor& e) { PdfAnnotationEditing(e).addPolygon(page, points, s.spec); });
}

namespace {

std::vector<std::string>& fallbackFontFiles() {
    // The path list is process-wide and shared by every controller.
    static std::vector<std::string> files;
    return files;
}

// Parsed once per process on first use; a face that cannot be read is left out.
const std::vector<std::shared_ptr<PdfEmbeddedFont>>& fallbackFonts() {
    static std::vector<std::shared_ptr<PdfEmbeddedFont>> fonts;
    static size_t loadedFrom = 0;
    const auto& files = fallbackFontFiles();
    for (; loadedFrom < files.size(); ++loadedFrom) {
        std::ifstream in(files[loadedFrom], std::ios::binary);
        // An unopenable file is skipped, and the loop still advances past it, so it is never tried
        // again.
        if (!in) continue;
        std::stringstream data;
        data << in.rdbuf();
        try {
            fonts.push_back(PdfEmbeddedFont::parse(Bytes::copyOf(std::string_view(data.str())),
                                                   "F" + std::to_string(fonts.size())));
        } catch (const std::invalid_argument&) {
        }
    }
    return fonts;
}

// The page's size as the reader sees it (rotation applied).
std::pair<double, double> visualSize(PdfDocument& document, int page) {
    const auto p = document.page(page);
    const PdfRect box = p->cropBox();
    // At 90 or 270 degrees the sides swap: a 612 by 792 crop box reads as 792 by 612.
    const bool sideways = p->rotation() % 180 != 0;
    return {sideways ? box.height() : box.width(), sideways ? box.width() : box.height()};
}

// Moves `r` inside `box` where it fits, keeping its size.
PdfRect keepInside(PdfRect r, const PdfRect& box) {
    // The right edge is checked before the left, so a box wider than `box` ends up flush with its
    // left edge. For example, box 0..100 and r 90..120 give dx = -20, so r becomes 70..100.
    double dx = 0, dy = 0;
    if (r.right() > box.right()) dx = box.right() - r.right();
    if (r.left() + dx < box.left()) dx = box.left() - r.left();
    if (r.top() > box.top()) dy = box.top() - r.top();
    if (r.bottom() + dy < box.bottom()) dy = box.bottom() - r.bottom();
    return r.translated(dx, dy);
}

int lineCount(const std::string& text) {
    return 1 + int(std::count(text.begin(), text.end(), '\n'));
}

std::string trimEnd(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

}  // namespace

// Applies to every controller; the faces load the next time a free-text spec is built.
void PdfEditingController::setTextFallbackFontFiles(std::vector<std::string> paths) {
    fallbackFontFiles() = std::move(paths);
}

bool PdfEditingController::addFreeText(int page, const PdfRect& rect, const std::string& text) {
    PdfFreeTextSpec spec = freeTextSpec(page);
    spec.text = text;
    return apply([&](PdfEditor& e) { PdfAnnotationEditing(e).addFreeText(page, rect, spec); });
}

bool PdfEditingController::addFreeTextRich(int page, const PdfRect& rect,
                                           const std::vector<PdfFreeTextRun>& runs) {
    const PdfFreeTextSpec box = freeTextSpec(page);
    return apply(
        [&](PdfEditor& e) { PdfAnnotationEditing(e).addFreeTextRich(page, rect, runs, box); });
}

bool PdfEditingController::replaceFreeText(int page, const CosDictPtr& annotation,
                                           const PdfRect& rect,
                                           const std::vector<PdfFreeTextRun>& runs) {
    // Empty runs or a null annotation make no change and no revision.
    if (runs.empty() || !annotation) return false;
    PdfFreeTextSpec box = freeTextSpec(page);
    const PdfAnnotation old(document_, annotation);
    // The replacement keeps the old annotation's name and author, not the current preferences.
    box.name = old.name();
    box.author = old.author();
    return apply([&](PdfEditor& e) {
        PdfAnnotationEditing editing(e);
        // Removal and insertion run in one apply(), so the replacement is one undo step.
        editing.removeAnnotation(page, annotation);
        editing.addFreeTextRich(page, rect, runs, box);
    });
}

void PdfEditingController::setEditingText(bool editing) {
    editingText_ = editing;
}

bool PdfEditingController::restyleEditingTextSelection(uint32_t argb) {
    if (!editingText_) return false;
    // The serial rises on every request, so listeners can tell repeated restyles with the same
    // colour apart.
    textRestyle_ = {textRestyle_.serial + 1, argb};
    notify();
    return true;
}

PdfFreeTextRun PdfEditingController::freeTextBaseRun() const {
    PdfFreeTextRun run;
    run.color = int(preferences_.color() & 0xFFFFFF);
    run.size = preferences_.doubleValue("fontSize");
    // The negated test also catches NaN, not just zero and negative sizes.
    if (!(run.size > 0)) run.size = 14;
    return run;
}

PdfFreeTextSpec PdfEditingController::freeTextSpec(int page) const {
    StyleNow s = style();
    PdfFreeTextSpec spec;
    spec.textColor = s.spec.color;
    spec.fontSize = preferences_.doubleValue("fontSize");
    if (!(spec.fontSize > 0)) spec.fontSize = 14;
    spec.opacity = s.spec.opacity;
    spec.author = s.spec.author;
    if (auto fill = preferences_.argbValue("textFillColor")) spec.fill = int(*fill & 0xFFFFFF);
    // A border width is set only when a border colour is chosen; it is the current stroke width.
    if (auto border = preferences_.argbValue("textBorderColor")) {
        spec.borderColor = int(*border & 0xFFFFFF);
        spec.borderWidth = s.spec.width;
    }
    spec.rotation = document_->page(page)->rotation();
    // Calling this loads any font files added since the last call.
    spec.fallbackFonts = fallbackFonts();
    return spec;
}

bool PdfEditingController::placeFreeText(int page, const std::string& raw, double x, double y) {
    const std::string text = trimEnd(raw);
    // Trailing whitespace is trimmed first, so text made only of blanks places nothing.
    if (text.empty() || page < 0 || page >= document_->pageCount()) return false;
    const PdfRect box = document_->page(page)->cropBox();
    const auto [visualWidth, visualHeight] = visualSize(*document_, page);
    double size = preferences_.doubleValue("fontSize");
    if (!(size > 0)) size = 14;
    // Width is 220 pt, capped at 90% of the visual width and never below the smaller of 48 and
    // that cap. A 612 pt wide page gives 220; a 200 pt one gives 180.
    const double width = std::clamp(220.0, std::min(48.0, 0.9 * visualWidth), 0.9 * visualWidth);
    const int lines = std::clamp(lineCount(text), 1, 12);
    // One line of 1.2 × size per line plus a margin of one size, counting at most 12 lines. At
    // size 14 with 3 lines the height is 50.4 + 14 = 64.4, within 24 and 90% of the visual height.
    const double height = std::clamp(1.2 * size * lines + size, std::min(24.0, 0.9 * visualHeight),
                                     0.9 * visualHeight);
    // The box reads upright: on a turned page its sides swap in page space.
    const bool sideways = document_->page(page)->rotation() % 180 != 0;
    const double w = sideways ? height : width, h = sideways ? width : height;
    // The top-left corner is (x, y) in page space, and the box is then shifted into the crop box.
    return addFreeText(page, keepInside(PdfRect(x, y - h, x + w, y), box), text);
}

bool PdfEditingController::addNote(int page, double x, double y, const std::string& text) {
    StyleNow s = style();
    PdfMarkSpec mark;
    mark.color = s.spec.color;
    mark.author = s.spec.author;
    mark.rotation = document_->page(page)->rotation();
    return apply([&](PdfEditor& e) {
        PdfAnnotationEditing(e).addNote(page, PdfPoint{x, y}, text, mark);
    });
}

bool PdfEditingController::addStamp(int page, const PdfRect& rect, const std::string& text) {
    StyleNow s = style();
    PdfMarkSpec mark;
    mark.color = s.spec.color;
    mark.opacity = s.spec.opacity;
    mark.author = s.spec.author;
    mark.rotation = document_->page(page)->rotation();
    return apply([&](PdfEditor& e) { PdfAnnotationEditing(e).addStamp(page, rect, text, mark); });
}

bool PdfEditingController::placeStamp(int page, const std::string& raw, double x, double y) {
    const std::string text = trimEnd(raw);
    if (text.empty() || page < 0 || page >= document_->pageCount()) return false;
    const PdfRect box = document_->page(page)->cropBox();
    // About 18 pt capitals: wide enough for the text, never wider than the page.
    const double width = std::min(std::max(60.0, 13.0 * double(text.size()) + 24), box.width());
    const double height = std::min(36.0, box.height());
    const bool sideways = document_->page(page)->rotation() % 180 != 0;
    const double w = sideways ? height : width, h = sideways ? width : height;
    // The stamp is centred on (x, y), then shifted into the crop box.
    return addStamp(page, keepInside(PdfRect(x - w / 2, y - h / 2, x + w / 2, y + h / 2), box),
                    text);
}

bool PdfEditingController::addCountMark(int page, double x, double y) {
    StyleNow s = style();
    PdfMarkSpec mark;
    mark.color = s.spec.color;
    mark.opacity = s.spec.opacity;
    mark.author = s.spec.author;
    mark.rotation = document_->page(page)->rotation();
    const PdfRect box = document_->page(page)->cropBox();
    // The mark is a 16 pt square centred on the point and kept inside the crop box.
    const PdfRect r = keepInside(PdfRect(x - 8, y - 8, x + 8, y + 8), box);
    return apply([&](PdfEditor& e) { PdfAnnotationEditing(e).addCheckMark(page, r, mark); });
}

bool PdfEditingController::addLinkToUri(int page, const PdfRect& rect, const std::string& uri) {
    return apply([&](PdfEditor& e) { PdfAnnotationEditing(e).addLinkToUri(page, rect, uri); });
}

bool PdfEditingController::addLinkToPage(int page, const PdfRect& rect, int targetPage) {
    return apply([&](PdfEditor& e) {
        PdfAnnotationEditing(e).addLinkToDestination(page, rect, targetPage);
    });
}

void PdfEditingController::addDraftPoint(int page, PdfPoint point) {
    // Points are taken only while a point-collecting tool is armed.
    if (!tool_ || !pdfToolCollectsPoints(*tool_)) return;
    // A point on another page, or with another tool, discards the old draft and starts a new one.
    if (!draft_ || draft_->page != page || draft_->tool != *tool_)
        draft_ = PointDraft{page, *tool_, {}};
    // A double click places its point twice: the second adds nothing.
    if (!draft_->points.empty() && draft_->points.back() == point) return;
    draft_->points.push_back(point);
    // The angle is made from its three points.
    if (draft_->tool == PdfEditTool::constructionAngle && draft_->points.size() == 3) {
        finishDraft();
        return;
    }
    notify();
}

bool PdfEditingController::finishDraft() {
    if (!draft_) return false;
    // The draft is taken out before the shape is made, so listeners notified by apply() already
    // see no draft.
    const PointDraft d = std::move(*draft_);
    draft_.reset();
    if (d.tool == PdfEditTool::constructionAngle) {
        // Arm A's end, the vertex, arm B's end; other drafts make nothing.
        const bool made = d.points.size() == 3 &&
                          addConstructionAngle(d.page, d.points[1], d.points[0], d.points[2]);
        if (!made) notify();
        return made;
    }
    const bool polygon = d.tool == PdfEditTool::polygon;
    // A polygon needs three points, every other drafting tool two; too few ends the draft with
    // nothing made.
    if (d.points.size() < (polygon ? 3u : 2u)) {
        notify();
        return false;
    }
    const bool made = polygon ? addPolygon(d.page, d.points) : addPolyLine(d.page, d.points);
    if (!made) notify();
    return made;
}

void PdfEditingController::cancelDraft() {
    if (!draft_) return;
    draft_.reset();
    notify();
}

bool PdfEditingController::addLine(int page, PdfPoint start, PdfPoint end, bool arrow) {
    StyleNow s = style();
    s.spec.fill.reset();
    // An arrow always has a plain start and a closed-arrow end; any other line uses the preference
    // endings.
    const PdfLineEnding a = arrow
                                ? PdfLineEnding::none
                                : pdfLineEndingFromName(preferences_.textValue("lineStartEnding"));
    const PdfLineEnding b = arrow ? PdfLineEnding::closedArrow
                                  : pdfLineEndingFromName(preferences_.textValue("lineEndEnding"));
    return apply(
        [&](PdfEditor& e) { PdfAnnotationEditing(e).addLine(page, start, end, s.spec, a, b); });
}

// ---- Ink -------------------------------------------------------------------------------------

void PdfEditingController::addInkStroke(int page, std::vector<PdfPoint> points,
                                        std::optional<std::vector<double>> pressures) {
    // An empty stroke is ignored silently; a bad page or mismatched pressures throw before any
    // state changes.
    if (points.empty()) return;
    if (page < 0 || page >= document_->pageCount())
        throw std::out_of_range("page index out of range");
    if (pressures && pressures->size() != points.size())
        throw std::invalid_argument("pressures: must parallel the points");
    pendingRedo_.clear();
    // Ink drawn after an undo blocks redo of the undone revisions for as long as canRedo sees
    // them.
    redoDiscarded_ = store_.canRedo();
    PendingPage& p = pending_[page];
    p.strokes.push_back(std::move(points));
    p.pressures.push_back(std::move(pressures));
    pendingOrder_.push_back(page);
    // Each stroke restarts the quiet-period countdown.
    inkTimer_.start();
    notify();
}

const std::vector<std::vector<PdfPoint>>& PdfEditingController::strokesOn(int page) const {
    // A shared empty list is returned for pages with no pending ink, so the reference stays valid.
    static const std::vector<std::vector<PdfPoint>> none;
    auto it = pending_.find(page);
    return it == pending_.end() ? none : it->second.strokes;
}

const std::vector<std::optional<std::vector<double>>>& PdfEditingController::strokePressuresOn(
    int page) const {
    static const std::vector<std::optional<std::vector<double>>> none;
    auto it = pending_.find(page);
    return it == pending_.end() ? none : it->second.pressures;
}

void PdfEditingController::finishInk() {
    inkTimer_.stop();
    commitInk();
}

void PdfEditingController::commitInk() {
    // Also covers the commit that a queued timer fires after dispose().
    if (pending_.empty() || disposed_) return;
    StyleNow s = style();
    // Ink is always solid and unfilled, whatever the line style or fill preference says.
    s.spec.dash.clear();
    s.spec.fill.reset();
    try {
        apply([&](PdfEditor& e) {
            PdfAnnotationEditing editing(e);
            // All pages commit in one apply(): one annotation per page, one revision, one undo
            // step.
            for (const auto& [page, p] : pending_) {
                const bool anyPressure = std::any_of(p.pressures.begin(), p.pressures.end(),
                                                     [](const auto& x) { return x.has_value(); });
                std::optional<std::vector<std::vector<double>>> pressures;
                if (anyPressure) {
                    pressures.emplace();
                    for (size_t i = 0; i < p.strokes.size(); ++i)
                        pressures->push_back(p.pressures[i]
                                                 ? *p.pressures[i]
                                                 : std::vector<double>(p.strokes[i].size(), 0.5));
                }
                editing.addInk(page, p.strokes, s.spec, pressures);
            }
        });
    } catch (const std::exception& e) {
        // Keep the strokes: they are committed by the next try (or saved with the next edit).
        lastFailure_ = std::string("The ink could not be saved: ") + e.what();
        notify();
        return;
    }
    for (auto& [page, p] : pending_)
        committed_.push_back({page, std::move(p.strokes), std::move(p.pressures),
                              uint32_t(s.spec.color), s.spec.width, s.spec.opacity, revision()});
    pending_.clear();
    pendingOrder_.clear();
    notify();
}

std::vector<const PdfEditingController::CommittedInk*> PdfEditingController::committedInksOn(
    int page) const {
    std::vector<const CommittedInk*> out;
    for (const auto& c : committed_)
        if (c.page == page && c.revision <= revision()) out.push_back(&c);
    return out;
}

void PdfEditingController::keepAfterimage(int page, std::vector<std::vector<PdfPoint>> outlines) {
    const StyleNow s = style();
    // One empty pressure entry per outline keeps the arrays parallel, as committed strokes need.
    std::vector<std::optional<std::vector<double>>> pressures(outlines.size());
    committed_.push_back({page, std::move(outlines), std::move(pressures), uint32_t(s.spec.color),
                          s.spec.width, s.spec.opacity, revision()});
    notify();
}

void PdfEditingController::retireCommittedInk(size_t upToRevision) {
    const size_t before = committed_.size();
    // Removes ink whose raster is on screen; listeners hear only when something was actually
    // removed.
    std::erase_if(committed_, [&](const CommittedInk& c) { return c.revision <= upToRevision; });
    if (committed_.size() != before) notify();
}

void PdfEditingController::discardInk() {
    // Drops pending strokes and their undo history without making a revision.
    inkTimer_.stop();
    pending_.clear();
    pendingOrder_.clear();
    pendingRedo_.clear();
    notify();
}

bool PdfEditingController::sliceErase(int page, const std::vector<PdfPoint>& path) {
    if (path.empty()) return false;
    // Pending ink is committed first, so strokes still waiting can be cut too.
    finishInk();
    const double radius = preferences_.eraserRadius();
    const auto filter = preferences_.value("eraserColorFilter");
    // Any value other than an integer means no colour filter, passed on as -1.
    const int64_t colorFilter =
        std::holds_alternative<int64_t>(filter) ? std::get<int64_t>(filter) : -1;
    double l = path[0].x, r = l, b = path[0].y, t = b;
    for (const auto& p : path) {
        l = std::min(l, p.x), r = std::max(r, p.x), b = std::min(b, p.y), t = std::max(t, p.y);
    }
    // The path's bounding box grown by the radius. Path (10,10),(30,20) with radius 5 gives
    // (5,5)–(35,25).
    const PdfRect reach(l - radius, b - radius, r + radius, t + radius);
    return apply([&](PdfEditor& e) {
        PdfAnnotationEditing editing(e);
        for (const auto& a : pdfPageAnnotations(e.document(), page)) {
            // Only Ink annotations whose rectangle meets that reach are candidates; the eraser
            // rules then decide by colour.
            if (a.subtype() != "Ink" || !a.rect().overlaps(reach)) continue;
            if (!pdfEraserMayCut(a, colorFilter)) continue;
            editing.sliceInk(page, a.dictionary(), path, radius);
        }
    });
}

// ---- Listeners -------------------------------------------------------------------------------

int PdfEditingController::addListener(std::function<void()> listener) {
    // Ids start at 1 and are never reused, so a stale id removes nothing.
    const int id = nextListener_++;
    listeners_[id] = std::move(listener);
    return id;
}

void PdfEditingController::removeListener(int id) {
    listeners_.erase(id);
}

void PdfEditingController::notify() {
    if (disposed_) return;
    // Iterates a copy, so listeners may add or remove listeners while being called. A listener
    // removed during the loop is skipped.
    auto copy = listeners_;
    for (auto& [id, l] : copy)
        if (listeners_.count(id)) l();
}

void PdfEditingController::dispose() {
    // Calling dispose() again does nothing; afterwards notify() is silent and no ink commits.
    if (disposed_) return;
    inkTimer_.stop();
    disposed_ = true;
    *alive_ = false;
    listeners_.clear();
}

}  // namespace chalkor
