/*
 * Maintains the select tool's annotation selection as a list of page/index slots into a page's
 * annotation array. Per-page hit indexes, built from the document, answer point, rectangle and
 * polygon queries. These indexes are cached per page and discarded whenever the controller's
 * document generation changes, and the controller listener prunes slots that no longer exist.
 * Every document change goes through edit, which finishes pending ink and hands one change to the
 * controller; methods that reorder, delete or add annotations reset or predict slots because
 * indices shift. One process-wide clipboard holds snapshots and group layouts for paste, and
 * listeners hear changed after each selection change.
 */
#include "pdf_editor/editing/annotation_selection.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "pdf_document/annotations/annotation_editing.h"
#include "pdf_document/annotations/annotation_snapshot.h"
#include "pdf_document/page.h"
#include "pdf_editor/editing/editing_controller.h"

namespace chalkor {

namespace {

// These are annotation flag bits tested against flags(). kLockFlags is 128 | 512, so it includes
// kLocked, and setting it makes an annotation fail every kLocked check below.
constexpr int64_t kReadOnly = 64;
constexpr int64_t kLocked = 128;
constexpr int64_t kLockFlags = 0x280;  // Locked and LockedContents

// For these subtypes the hit area is their quads rather than their whole rectangle.
bool isMarkup(const std::string& s) {
    return s == "Highlight" || s == "Underline" || s == "StrikeOut" || s == "Squiggly";
}

// Grows a rectangle by the same amount on every side; a negative amount shrinks it.
PdfRect inflated(const PdfRect& r, double by) {
    return PdfRect(r.left() - by, r.bottom() - by, r.right() + by, r.top() + by);
}

// A closed-interval overlap test, so rectangles that only share an edge or a corner count as
// touching.
bool touches(const PdfRect& a, const PdfRect& b) {
    return a.left() <= b.right() && b.left() <= a.right() && a.bottom() <= b.top() &&
           b.bottom() <= a.top();
}

// Even-odd ray casting that counts the edges crossed by a horizontal ray to the right of p. The
// division runs only when the edge straddles p.y, so b.y - a.y is never zero there.
bool insidePolygon(PdfPoint p, const std::vector<PdfPoint>& poly) {
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const PdfPoint& a = poly[i];
        const PdfPoint& b = poly[j];
        if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x)
            in = !in;
    }
    return in;
}

// The clipboard of the whole process, shared by every open document.
struct AnnotationClipboard {
    // Copies taken at copy time, in selection order.
    std::vector<PdfAnnotationSnapshot> snapshots;
    // Each inner list holds the positions in snapshots of members that formed one group on the
    // source page.
    std::vector<std::vector<int>> groups;
    // Compared by address only, to choose the paste offset, and never dereferenced here.
    const PdfEditingController* source = nullptr;
    int sourcePage = -1;
    // The number of pastes since the last copy; it drives the cascade offset.
    int pasteCount = 0;
};

// A function-local static, created on first use and shared by every selection in the process.
AnnotationClipboard& clipboard() {
    static AnnotationClipboard board;
    return board;
}

}  // namespace

// Projects p onto each segment with t clamped to 0..1 and keeps the smallest distance. Example: p
// (5,5) and segment (0,0)-(10,0) give t 0.5, nearest point (5,0), distance 5. A single point gives
// the distance to it, an empty line gives infinity, and a zero-length segment uses its start.
double pdfDistanceToPolyline(PdfPoint p, const std::vector<PdfPoint>& line) {
    if (line.empty()) return std::numeric_limits<double>::infinity();
    double best = std::hypot(p.x - line[0].x, p.y - line[0].y);
    for (size_t i = 1; i < line.size(); ++i) {
        const PdfPoint a = line[i - 1], b = line[i];
        const double vx = b.x - a.x, vy = b.y - a.y;
        const double len2 = vx * vx + vy * vy;
        double t = len2 > 0 ? ((p.x - a.x) * vx + (p.y - a.y) * vy) / len2 : 0;
        t = std::clamp(t, 0.0, 1.0);
        best = std::min(best, std::hypot(p.x - (a.x + t * vx), p.y - (a.y + t * vy)));
    }
    return best;
}

// ---- Hit index ------------------------------------------------------------------------------

std::shared_ptr<PdfPageHitIndex> PdfPageHitIndex::build(
    const std::shared_ptr<PdfDocument>& document, int page) {
    // Entries keep the page's annotation order and index, so later entries lie above earlier ones.
    // An out-of-range page gives an empty index.
    auto index = std::make_shared<PdfPageHitIndex>();
    if (page < 0 || page >= document->pageCount()) return index;
    const auto list = pdfPageAnnotations(document, page);
    index->entries_.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        const PdfAnnotation& a = list[i];
        Entry e;
        e.index = int(i);
        e.rect = a.rect().normalized();
        e.flags = a.flags();
        e.subtype = a.subtype();
        // Hidden, non-selectable or non-finite annotations are neither pickable nor locked. Locked
        // counts only without ReadOnly, marking what Unlock can release, while pickable requires
        // that neither flag is set.
        const bool shown = !(e.flags & pdf_annotation_flags::hidden);
        const bool selectable = a.behavior().selectable && shown && e.rect.isFinite();
        e.locked = selectable && (e.flags & kLocked) && !(e.flags & kReadOnly);
        e.pickable = selectable && !(e.flags & (kReadOnly | kLocked));
        // Ink and markup keep their shapes for precise hits. halfWidth is 0.5 when no border width
        // is set.
        if (e.subtype == "Ink") {
            if (auto ink = a.inkList()) e.strokes = std::move(*ink);
            e.halfWidth = a.borderWidth().value_or(1) / 2;
        } else if (isMarkup(e.subtype)) {
            if (auto quads = a.markupQuads()) e.quads = std::move(*quads);
        }
        index->entries_.push_back(std::move(e));
    }
    // Groups are read from the same list, so group slots use these entry indices.
    index->groups_ = PdfAnnotationGroups::ofPage(list);
    return index;
}

std::optional<int> PdfPageHitIndex::hit(double x, double y, double slop) const {
    // Walks from the last entry back, so the topmost annotation under the point wins.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        const Entry& e = *it;
        if (!e.pickable) continue;
        if (!e.strokes.empty()) {
            // Ink counts where the ink is, not in the empty space its box spans.
            const double reach = e.halfWidth + slop;
            // A cheap box test comes first. It is widened by the same reach used for the stroke
            // distance, so no stroke within reach is rejected by it.
            if (!inflated(e.rect, reach).contains(x, y)) continue;
            for (const auto& stroke : e.strokes)
                if (pdfDistanceToPolyline({x, y}, stroke) <= reach) return e.index;
            continue;
        }
        // Markup hits only inside its quads, tested without slop, so the gaps between lines don't
        // hit.
        if (!e.quads.empty()) {
            for (const auto& q : e.quads)
                if (x >= q.left() && x <= q.right() && y >= q.bottom() && y <= q.top())
                    return e.index;
            continue;
        }
        if (x >= e.rect.left() && x <= e.rect.right() && y >= e.rect.bottom() && y <= e.rect.top())
            return e.index;
    }
    return std::nullopt;
}

// Uses the plain rectangle with no slop, topmost first, and only entries marked locked.
std::optional<int> PdfPageHitIndex::lockedAt(double x, double y) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (it->locked && x >= it->rect.left() && x <= it->rect.right() && y >= it->rect.bottom() &&
            y <= it->rect.top())
            return it->index;
    return std::nullopt;
}

std::vector<int> PdfPageHitIndex::touching(const PdfRect& rect) const {
    std::vector<int> out;
    // Normalizing the drag rectangle lets a drag in any direction work. Results come back in page
    // order.
    const PdfRect r = rect.normalized();
    for (const auto& e : entries_)
        if (e.pickable && touches(e.rect, r)) out.push_back(e.index);
    return out;
}

std::vector<int> PdfPageHitIndex::inside(const std::vector<PdfPoint>& polygon) const {
    std::vector<int> out;
    // An annotation counts only if all four corners of its rectangle are inside. Fewer than three
    // points make no polygon and select nothing.
    if (polygon.size() < 3) return out;
    for (const auto& e : entries_) {
        if (!e.pickable) continue;
        const PdfRect& r = e.rect;
        const PdfPoint corners[] = {{r.left(), r.bottom()},
                                    {r.right(), r.bottom()},
                                    {r.right(), r.top()},
                                    {r.left(), r.top()}};
        bool all = true;
        for (const auto& c : corners) all = all && insidePolygon(c, polygon);
        if (all) out.push_back(e.index);
    }
    return out;
}

// ---- Selection ------------------------------------------------------------------------------

PdfAnnotationSelection::PdfAnnotationSelection(PdfEditingController& controller)
    : controller_(controller) {
    // Remembering the generation now means the first notification prunes only if the document has
    // actually changed.
    lastGeneration_ = controller_.documentGeneration();
    // The destructor removes this listener by id through controller_, so the controller must
    // outlive the selection.
    controllerListener_ = controller_.addListener([this] { revisionChanged(); });
}

PdfAnnotationSelection::~PdfAnnotationSelection() {
    controller_.removeListener(controllerListener_);
}

void PdfAnnotationSelection::revisionChanged() {
    bool dirty = false;
    // Slots only apply under the select tool, so switching tools drops them.
    if (controller_.tool() != PdfEditTool::select && !slots_.empty()) {
        slots_.clear();
        dirty = true;
    }
    if (controller_.documentGeneration() != lastGeneration_) {
        lastGeneration_ = controller_.documentGeneration();
        const auto before = slots_.size();
        // On a new generation, slots whose page or index no longer exists are dropped. The check
        // is by count only.
        std::erase_if(slots_, [&](const PdfSelectionSlot& s) {
            return s.page >= controller_.document()->pageCount() ||
                   s.index >= int(hitIndex(s.page).entries().size());
        });
        dirty = dirty || before != slots_.size();
    }
    // Listeners hear one notification however many of the two cases applied.
    if (dirty) changed();
}

const PdfPageHitIndex& PdfAnnotationSelection::hitIndex(int page) const {
    // The cache is mutable state behind a const method. A new generation discards every page's
    // index, so a reference returned here must not be kept across a document change.
    if (indexedGeneration_ != controller_.documentGeneration()) {
        indexes_.clear();
        indexedGeneration_ = controller_.documentGeneration();
    }
    auto& slot = indexes_[page];
    // Each page's index is built lazily, on the first request for that page.
    if (!slot) slot = PdfPageHitIndex::build(controller_.document(), page);
    return *slot;
}

std::optional<int> PdfAnnotationSelection::selectableAnnotationAt(int page, double x, double y,
                                                                  double slop) const {
    return hitIndex(page).hit(x, y, slop);
}

std::optional<int> PdfAnnotationSelection::lockedAnnotationAt(int page, double x, double y) const {
    return hitIndex(page).lockedAt(x, y);
}

std::vector<int> PdfAnnotationSelection::withGroups(int page,
                                                    const std::vector<int>& indices) const {
    const auto& index = hitIndex(page);
    std::vector<int> out;
    std::set<int> seen;
    for (int i : indices) {
        if (i < 0 || size_t(i) >= index.entries().size()) continue;
        // The group containing i; its front element serves as the group's leader elsewhere in this
        // file.
        const auto& group = index.groups().slotsFor(i);
        // A group with a member that cannot be picked cannot be picked.
        bool ok = true;
        for (int m : group) ok = ok && index.entries()[size_t(m)].pickable;
        if (!ok) continue;
        // Deduplicates across overlapping requests while keeping first-seen order. Example:
        // indices {3, 5} sharing group {2, 3, 5} give {2, 3, 5} once.
        for (int m : group)
            if (seen.insert(m).second) out.push_back(m);
    }
    return out;
}

bool PdfAnnotationSelection::selectAnnotationAt(int page, double x, double y, bool toggle,
                                                double slop) {
    auto hit = selectableAnnotationAt(page, x, y, slop);
    // A miss clears a plain click's selection but leaves a toggling click's selection alone. The
    // return tells the caller whether anything was hit.
    if (!hit) {
        if (!toggle && !slots_.empty()) clear();
        return false;
    }
    if (toggle)
        toggleAnnotationSelection(page, *hit);
    else
        selectAnnotation(page, *hit);
    return true;
}

void PdfAnnotationSelection::selectAnnotation(int page, int index) {
    std::vector<PdfSelectionSlot> next;
    for (int m : withGroups(page, {index})) next.push_back({page, m});
    // No notification is sent when the group is already exactly the selection.
    if (next == slots_) return;
    slots_ = std::move(next);
    changed();
}

void PdfAnnotationSelection::toggleAnnotationSelection(int page, int index) {
    const auto group = withGroups(page, {index});
    if (group.empty()) return;
    // The selection stays on one page, so toggling on another page starts over.
    if (!slots_.empty() && slots_.back().page != page) slots_.clear();
    // Only the clicked index decides whether the group is added or removed, and removal takes
    // every member of its group.
    const bool selected =
        std::find(slots_.begin(), slots_.end(), PdfSelectionSlot{page, index}) != slots_.end();
    if (selected) {
        std::erase_if(slots_, [&](const PdfSelectionSlot& s) {
            return std::find(group.begin(), group.end(), s.index) != group.end();
        });
    } else {
        for (int m : group)
            if (std::find(slots_.begin(), slots_.end(), PdfSelectionSlot{page, m}) == slots_.end())
                slots_.push_back({page, m});
    }
    changed();
}

int PdfAnnotationSelection::selectAnnotationsIn(int page, const PdfRect& rect, bool add) {
    // touching returns only pickable entries, and their groups are then completed. add extends the
    // current selection only when it is on the same page, and the return counts what the rectangle
    // found, not the resulting selection size.
    const auto found = withGroups(page, hitIndex(page).touching(rect));
    std::vector<PdfSelectionSlot> next;
    if (add && !slots_.empty() && slots_.back().page == page) next = slots_;
    for (int m : found)
        if (std::find(next.begin(), next.end(), PdfSelectionSlot{page, m}) == next.end())
            next.push_back({page, m});
    if (next != slots_) {
        slots_ = std::move(next);
        changed();
    }
    return int(found.size());
}

int PdfAnnotationSelection::selectAnnotationsWithinPolygon(int page,
                                                           const std::vector<PdfPoint>& polygon) {
    // Replaces the selection outright; there is no add mode here.
    const auto found = withGroups(page, hitIndex(page).inside(polygon));
    std::vector<PdfSelectionSlot> next;
    for (int m : found) next.push_back({page, m});
    if (next != slots_) {
        slots_ = std::move(next);
        changed();
    }
    return int(found.size());
}

int PdfAnnotationSelection::selectAllAnnotationsOn(int page) {
    std::vector<int> all;
    for (const auto& e : hitIndex(page).entries())
        if (e.pickable) all.push_back(e.index);
    std::vector<PdfSelectionSlot> next;
    for (int m : withGroups(page, all)) next.push_back({page, m});
    if (next != slots_) {
        slots_ = std::move(next);
        changed();
    }
    // Unlike the rectangle and polygon forms, this returns the size of the selection.
    return int(slots_.size());
}

void PdfAnnotationSelection::clear() {
    if (slots_.empty()) return;
    slots_.clear();
    changed();
}

void PdfAnnotationSelection::setEntries(std::vector<PdfSelectionSlot> chosen) {
    // Drops slots whose page or index is out of range against the current hit index, so callers
    // may pass predicted indices after an edit.
    std::erase_if(chosen, [&](const PdfSelectionSlot& s) {
        return s.page < 0 || s.page >= controller_.document()->pageCount() || s.index < 0 ||
               s.index >= int(hitIndex(s.page).entries().size());
    });
    if (chosen == slots_) return;
    slots_ = std::move(chosen);
    changed();
}

std::vector<PdfAnnotation> PdfAnnotationSelection::selectedAnnotations() const {
    std::vector<PdfAnnotation> out;
    // Reads each page's annotation list once, however many slots point at it. Indices beyond the
    // list are skipped.
    std::map<int, std::vector<PdfAnnotation>> pages;
    for (const auto& s : slots_) {
        auto it = pages.find(s.page);
        if (it == pages.end())
            it = pages.emplace(s.page, pdfPageAnnotations(controller_.document(), s.page)).first;
        if (s.index < int(it->second.size())) out.push_back(it->second[size_t(s.index)]);
    }
    return out;
}

std::optional<PdfRect> PdfAnnotationSelection::bounds() const {
    std::optional<PdfRect> u;
    if (slots_.empty()) return u;
    // The union of the cached rectangles of the slots on page(); slots on other pages are ignored.
    const auto& entries = hitIndex(page()).entries();
    for (const auto& s : slots_) {
        if (s.page != page() || s.index >= int(entries.size())) continue;
        const PdfRect& r = entries[size_t(s.index)].rect;
        u = u ? u->united(r) : r;
    }
    return u;
}

std::vector<CosDictPtr> PdfAnnotationSelection::selectedDictionaries(bool editableOnly) const {
    std::vector<CosDictPtr> out;
    for (const auto& a : selectedAnnotations())
        if (!editableOnly || !(a.flags() & (kReadOnly | kLocked))) out.push_back(a.dictionary());
    return out;
}

bool PdfAnnotationSelection::edit(const std::function<void(PdfEditor&)>& change) {
    // Pending ink becomes its own revision first, so the indexes read now stay true.
    if (controller_.hasPendingInk()) controller_.finishInk();
    // Returns the controller's result, where false means the change was refused.
    return controller_.apply(change);
}

// ---- Geometry -------------------------------------------------------------------------------

bool PdfAnnotationSelection::moveSelected(double dx, double dy) {
    // Non-finite deltas are refused before any clamp can turn them into a move.
    if (slots_.empty() || !std::isfinite(dx) || !std::isfinite(dy)) return false;
    const int pg = page();
    auto pageObj = controller_.document()->page(pg);
    // Moves are bounded by the crop box cut to the media box. When that cut has no area, the media
    // box is used instead.
    const PdfRect box = pageObj->cropBox().intersect(pageObj->mediaBox()).hasArea()
                            ? pageObj->cropBox().intersect(pageObj->mediaBox())
                            : pageObj->mediaBox();
    const auto annotations = selectedAnnotations();
    double minDx = -1e300, maxDx = 1e300, minDy = -1e300, maxDy = 1e300;
    for (const auto& a : annotations) {
        const PdfRect r = a.rect().normalized();
        // Each annotation that fits limits the delta so it stays inside the box, while one wider
        // or taller than the box sets no limit on that axis. Example: box 0..612 and a rect from
        // 10 to 60 give a dx range of -10..552, so dx -30 becomes -10.
        if (r.width() <= box.width()) {
            minDx = std::max(minDx, box.left() - r.left());
            maxDx = std::min(maxDx, box.right() - r.right());
        }
        if (r.height() <= box.height()) {
            minDy = std::max(minDy, box.bottom() - r.bottom());
            maxDy = std::min(maxDy, box.top() - r.top());
        }
    }
    // Conflicting limits leave the range empty, and the delta then stays as asked.
    if (minDx <= maxDx) dx = std::clamp(dx, minDx, maxDx);
    if (minDy <= maxDy) dy = std::clamp(dy, minDy, maxDy);
    // A move fully absorbed by the clamp makes no edit and no undo step.
    if (dx == 0 && dy == 0) return false;
    // The clamp used every selected annotation, but only editable ones are moved.
    const auto dicts = selectedDictionaries(true);
    if (dicts.empty()) return false;
    return edit([&](PdfEditor& e) {
        PdfAnnotationEditing editing(e);
        for (const auto& d : dicts) editing.moveAnnotation(pg, d, dx, dy);
    });
}

bool PdfAnnotationSelection::nudgeSelected(double dx, double dy) {
    if (slots_.empty()) return false;
    const int rotation = controller_.document()->page(page())->rotation();
    // The rotation is normalized to 0..359 first, so -90 maps to 270. Each case then swaps or
    // negates the two components, and an unrotated page negates dy.
    switch (((rotation % 360) + 360) % 360) {
        case 90:
            return moveSelected(dy, dx);
        case 180:
            return moveSelected(-dx, dy);
        case 270:
            return moveSelected(-dy, -dx);
        default:
            return moveSelected(dx, -dy);
    }
}

bool PdfAnnotationSelection::canResizeSelected() const {
    const auto annotations = selectedAnnotations();
    if (annotations.empty()) return false;
    // Every selected annotation must allow it, so one locked or zero-area member disables resizing
    // for the whole selection.
    for (const auto& a : annotations)
        if (!a.behavior().resizable || (a.flags() & (kReadOnly | kLocked)) || !a.rect().hasArea())
            return false;
    return true;
}

bool PdfAnnotationSelection::canRotateSelected() const {
    const auto annotations = selectedAnnotations();
    if (annotations.empty()) return false;
    for (const auto& a : annotations)
        if (!a.behavior().rotatable || (a.flags() & (kReadOnly | kLocked))) return false;
    return true;
}

bool PdfAnnotationSelection::resizeSelected(const PdfRect& wanted, bool flipX, bool flipY) {
    if (!canResizeSelected()) return false;
    const int pg = page();
    const PdfRect crop = controller_.document()->page(pg)->cropBox();
    // The target is clipped to the crop box and must stay at least one unit wide and tall.
    const PdfRect rect = wanted.normalized().intersect(crop);
    if (!rect.isFinite() || rect.width() < 1 || rect.height() < 1) return false;
    const auto old = bounds();
    if (!old || !old->hasArea()) return false;
    // The same box without a flip is a no-op and makes no undo step.
    if (*old == rect && !flipX && !flipY) return false;
    const auto annotations = selectedAnnotations();
    // The group's bounds map onto the new rect; each member keeps its place within them.
    const double sx = rect.width() / old->width(), sy = rect.height() / old->height();
    auto mapX = [&](double x) {
        const double t = (x - old->left()) * sx;
        return flipX ? rect.right() - t : rect.left() + t;
    };
    auto mapY = [&](double y) {
        const double t = (y - old->bottom()) * sy;
        return flipY ? rect.top() - t : rect.bottom() + t;
    };
    return edit([&](PdfEditor& e) {
        PdfAnnotationEditing editing(e);
        for (const auto& a : annotations) {
            const PdfRect r = a.rect().normalized();
            const PdfRect to = PdfRect::normalized(mapX(r.left()), mapY(r.bottom()),
                                                   mapX(r.right()), mapY(r.top()));
            // Members that collapse to no area are skipped rather than failing the edit.
            if (!to.hasArea()) continue;
            editing.resizeAnnotation(pg, a.dictionary(), to, flipX, flipY);
        }
    });
}

bool PdfAnnotationSelection::rotateSelected(double degrees, PdfAnnotationRotationMode mode) {
    // Angles below a hundredth of a degree are treated as no rotation.
    if (!std::isfinite(degrees) || std::abs(degrees) < 0.01 || !canRotateSelected()) return false;
    const int pg = page();
    const auto annotations = selectedAnnotations();
    const auto all = bounds();
    if (!all) return false;
    const double t = degrees * std::numbers::pi / 180;
    const double c = std::cos(t), s = std::sin(t);
    // The pivot is the centre of the selection bounds.
    const double cx = (all->left() + all->right()) / 2, cy = (all->bottom() + all->top()) / 2;
    return edit([&](PdfEditor& e) {
        PdfAnnotationEditing editing(e);
        for (const auto& a : annotations) {
            const PdfRect r = a.rect().normalized();
            const double ax = (r.left() + r.right()) / 2, ay = (r.bottom() + r.top()) / 2;
            editing.rotateAnnotation(pg, a.dictionary(), degrees);
            if (mode == PdfAnnotationRotationMode::selectionCenter && annotations.size() > 1) {
                // Each turns about its own centre; that centre then travels round the
                // selection's.
                const double nx = cx + (ax - cx) * c - (ay - cy) * s;
                const double ny = cy + (ax - cx) * s + (ay - cy) * c;
                // Example: pivot (0,0), a centre at (10,0) and 90 degrees give (0,10), a move of
                // (-10,10). Moves under 1e-9 are skipped.
                if (std::abs(nx - ax) > 1e-9 || std::abs(ny - ay) > 1e-9)
                    editing.moveAnnotation(pg, a.dictionary(), nx - ax, ny - ay);
            }
        }
    });
}

bool PdfAnnotationSelection::deleteSelected() {
    const int pg = page();
    // Only editable annotations are removed; read-only and locked ones stay on the page.
    auto dicts = selectedDictionaries(true);
    if (dicts.empty()) return false;
    // Removing an annotation takes the replies to it along, the members of its group among
    // them: members go first, so each is still on the page when its turn comes.
    std::stable_partition(dicts.begin(), dicts.end(),
                          [](const CosDictPtr& d) { return d->get("IRT") != nullptr; });
    // Slots are cleared before the edit because indices shift once anything is removed. Listeners
    // are told even when the edit is refused.
    slots_.clear();
    const bool done = edit([&](PdfEditor& e) {
        PdfAnnotationEditing editing(e);
        for (const auto& d : dicts) editing.removeAnnotation(pg, d);
    });
    changed();
    return done;
}

bool PdfAnnotationSelection::bringSelectedToFront() {
    const auto dicts = selectedDictionaries(false);
    if (dicts.empty()) return false;
    const int pg = page();
    // Reordering puts the k moved annotations at the end, so they are expected at indices n-k
    // through n-1. Example: 5 annotations with 2 selected give slots 3 and 4.
    const int n = int(hitIndex(pg).entries().size()), k = int(dicts.size());
    std::vector<PdfSelectionSlot> next;
    for (int i = 0; i < k; ++i) next.push_back({pg, n - k + i});
    const bool done =
        edit([&](PdfEditor& e) { PdfAnnotationEditing(e).reorderAnnotations(pg, dicts, true); });
    // setEntries checks the predicted slots against the rebuilt index before storing them.
    if (done) setEntries(next);
    return done;
}

bool PdfAnnotationSelection::sendSelectedToBack() {
    const auto dicts = selectedDictionaries(false);
    if (dicts.empty()) return false;
    const int pg = page();
    std::vector<PdfSelectionSlot> next;
    // Sent to the back, they are expected at the first k indices.
    for (int i = 0; i < int(dicts.size()); ++i) next.push_back({pg, i});
    const bool done =
        edit([&](PdfEditor& e) { PdfAnnotationEditing(e).reorderAnnotations(pg, dicts, false); });
    if (done) setEntries(next);
    return done;
}

// ---- Groups and alignment -------------------------------------------------------------------

bool PdfAnnotationSelection::canGroupSelectedAnnotations() const {
    if (slots_.size() < 2) return false;
    const auto& index = hitIndex(page());
    std::set<int> leaders;
    // Counts distinct group leaders, so a selection that is already one whole group can't be
    // grouped again. Each annotation must also pass pdfCanGroupAnnotation.
    for (const auto& s : slots_) leaders.insert(index.groups().slotsFor(s.index).front());
    if (leaders.size() < 2) return false;
    for (const auto& a : selectedAnnotations())
        if (!pdfCanGroupAnnotation(a)) return false;
    return true;
}

bool PdfAnnotationSelection::canUngroupSelectedAnnotations() const {
    if (slots_.empty()) return false;
    const auto& index = hitIndex(page());
    for (const auto& s : slots_)
        if (index.groups().slotsFor(s.index).size() > 1) return true;
    return false;
}

bool PdfAnnotationSelection::groupSelectedAnnotations() {
    if (!canGroupSelectedAnnotations()) return false;
    const int pg = page();
    std::vector<int> indices;
    for (const auto& s : slots_) indices.push_back(s.index);
    // Indices are passed in slot order.
    return edit([&](PdfEditor& e) { PdfAnnotationGrouping(e).groupAnnotations(pg, indices); });
}

bool PdfAnnotationSelection::ungroupSelectedAnnotations() {
    if (!canUngroupSelectedAnnotations()) return false;
    const int pg = page();
    std::vector<int> indices;
    for (const auto& s : slots_) indices.push_back(s.index);
    return edit([&](PdfEditor& e) { PdfAnnotationGrouping(e).ungroupAnnotations(pg, indices); });
}

bool PdfAnnotationSelection::canAlignSelected() const {
    if (slots_.empty()) return false;
    const auto& index = hitIndex(page());
    std::set<int> units;
    // At least two units are needed to align against each other, and members of one group count
    // once.
    for (const auto& s : slots_) units.insert(index.groups().slotsFor(s.index).front());
    return units.size() >= 2;
}

bool PdfAnnotationSelection::alignSelected(PdfAlignment alignment) {
    if (slots_.empty()) return false;
    const int pg = page();
    const auto& index = hitIndex(pg);
    // Units: each selected group, or single annotation, moves as one.
    std::map<int, std::vector<int>> units;
    // Keyed by leader, so units run in ascending leader order. rects and the returned offsets line
    // up by that order.
    for (const auto& s : slots_) units[index.groups().slotsFor(s.index).front()].push_back(s.index);
    std::vector<PdfRect> rects;
    std::vector<std::vector<int>> members;
    for (const auto& [leader, list] : units) {
        std::optional<PdfRect> u;
        for (int m : list) {
            const PdfRect& r = index.entries()[size_t(m)].rect;
            u = u ? u->united(r) : r;
        }
        // Each unit's rectangle is the union of its members' rectangles.
        rects.push_back(*u);
        members.push_back(list);
    }
    const auto offsets = pdfAlignmentOffsets(rects, alignment);
    bool any = false;
    for (const auto& o : offsets) any = any || o.x != 0 || o.y != 0;
    // When every offset is zero no edit is made, so aligning items that are already aligned adds
    // no undo step.
    if (!any) return false;
    // The dictionaries come from the live list, read under the same generation as the hit index,
    // so m indexes both.
    const auto list = pdfPageAnnotations(controller_.document(), pg);
    return edit([&](PdfEditor& e) {
        PdfAnnotationEditing editing(e);
        for (size_t u = 0; u < members.size(); ++u) {
            if (offsets[u].x == 0 && offsets[u].y == 0) continue;
            for (int m : members[u])
                editing.moveAnnotation(pg, list[size_t(m)].dictionary(), offsets[u].x,
                                       offsets[u].y);
        }
    });
}

// ---- Locking and flattening -----------------------------------------------------------------

bool PdfAnnotationSelection::canLockSelected() const {
    for (const auto& a : selectedAnnotations())
        if (!(a.flags() & kLocked)) return true;
    return false;
}

bool PdfAnnotationSelection::lockSelectedAnnotations() {
    std::vector<PdfAnnotation> targets;
    for (const auto& a : selectedAnnotations())
        if (!(a.flags() & kLocked)) targets.push_back(a);
    if (targets.empty()) return false;
    const int pg = page();
    // Locked annotations aren't pickable, so the selection is dropped before the flags change.
    slots_.clear();
    const bool done = edit([&](PdfEditor& e) {
        PdfAnnotationEditing editing(e);
        for (const auto& a : targets)
            editing.setAnnotationFlags(pg, a.dictionary(), a.flags() | kLockFlags);
    });
    changed();
    return done;
}

bool PdfAnnotationSelection::setAnnotationLocked(int page, int index, bool locked) {
    // Works on any annotation by page and index, apart from the selection, which is how Unlock
    // reaches annotations that can't be picked.
    if (page < 0 || page >= controller_.document()->pageCount()) return false;
    const auto list = pdfPageAnnotations(controller_.document(), page);
    if (index < 0 || size_t(index) >= list.size()) return false;
    const PdfAnnotation& a = list[size_t(index)];
    if (!a.behavior().selectable) return false;
    // Unlocking clears both lock bits. A call that changes no bit returns false without an edit.
    const int64_t flags = locked ? (a.flags() | kLockFlags) : (a.flags() & ~kLockFlags);
    if (flags == a.flags()) return false;
    if (locked) {
        // Locking removes the annotation's whole group from the selection, with one notification
        // if anything was removed.
        const auto& group = hitIndex(page).groups().slotsFor(index);
        const auto before = slots_.size();
        std::erase_if(slots_, [&](const PdfSelectionSlot& s) {
            return s.page == page && std::find(group.begin(), group.end(), s.index) != group.end();
        });
        if (before != slots_.size()) changed();
    }
    return edit([&](PdfEditor& e) {
        PdfAnnotationEditing(e).setAnnotationFlags(page, a.dictionary(), flags);
    });
}

bool PdfAnnotationSelection::canFlattenSelectedAnnotations() const {
    for (const auto& a : selectedAnnotations())
        if (a.normalAppearance() && !(a.flags() & (kReadOnly | kLocked))) return true;
    return false;
}

bool PdfAnnotationSelection::flattenSelectedAnnotations() {
    if (!canFlattenSelectedAnnotations()) return false;
    const int pg = page();
    const auto dicts = selectedDictionaries(true);
    // Slots are cleared before the edit because flattened annotations leave the page's annotation
    // list.
    slots_.clear();
    bool done = false;
    // The result is what flattenAnnotations reports, not edit's own return.
    edit([&](PdfEditor& e) { done = PdfAnnotationEditing(e).flattenAnnotations(pg, dicts); });
    changed();
    return done;
}

// ---- Properties -----------------------------------------------------------------------------

bool PdfAnnotationSelection::canRestyleSelected() const {
    for (const auto& a : selectedAnnotations())
        if (a.behavior().canRestyle && !(a.flags() & (kReadOnly | kLocked))) return true;
    return false;
}

bool PdfAnnotationSelection::restyleSelected(const Restyle& r) {
    // A request that sets no property is refused.
    if (!r.color && !r.fill && !r.strokeWidth && !r.opacity && !r.dash) return false;
    std::vector<CosDictPtr> targets;
    for (const auto& a : selectedAnnotations()) {
        const auto& b = a.behavior();
        if (!b.canRestyle || (a.flags() & (kReadOnly | kLocked))) continue;
        // An annotation is a target if it supports at least one requested property.
        const bool supported = (r.color && b.supportsColor) || (r.fill && b.supportsFill) ||
                               (r.strokeWidth && b.supportsStrokeWidth) ||
                               (r.opacity && b.supportsOpacity) || (r.dash && b.supportsLineStyle);
        if (supported) targets.push_back(a.dictionary());
    }
    if (targets.empty()) return false;
    const int pg = page();
    return edit([&](PdfEditor& e) {
        PdfAnnotationEditing editing(e);
        for (const auto& d : targets) {
            PdfAnnotation a(e.document(), d);
            const auto& b = a.behavior();
            PdfRestyle s;
            // Each property is applied only where supported, so each member of a mixed selection
            // takes what it can hold.
            if (b.supportsColor) s.color = r.color;
            if (b.supportsFill) s.fill = r.fill;
            if (b.supportsStrokeWidth) s.width = r.strokeWidth;
            if (b.supportsOpacity) s.opacity = r.opacity;
            if (b.supportsLineStyle) s.dash = r.dash;
            editing.restyleAnnotation(pg, d, s);
        }
    });
}

std::pair<PdfLineEnding, PdfLineEnding> PdfAnnotationSelection::lineEndingsOf(
    const PdfAnnotation& a) {
    auto& cos = *a.document()->cos();
    // Entry 0 of the LE array is the start ending and entry 1 the end. A missing array, a missing
    // entry or a non-name gives none.
    auto le = cosCast<CosArray>(cos.resolve(a.dictionary()->get("LE")));
    auto at = [&](size_t i) {
        if (!le || le->size() <= i) return PdfLineEnding::none;
        auto name = cosNameValue(cos.resolve(le->at(i)));
        return name ? pdfLineEndingFromName(*name) : PdfLineEnding::none;
    };
    return {at(0), at(1)};
}

bool PdfAnnotationSelection::canSetLineEndings() const {
    for (const auto& a : selectedAnnotations())
        if (a.behavior().supportsLineEndings && a.normalAppearance() &&
            !(a.flags() & (kReadOnly | kLocked)))
            return true;
    return false;
}

bool PdfAnnotationSelection::setSelectedLineEndings(std::optional<PdfLineEnding> start,
                                                    std::optional<PdfLineEnding> end) {
    // An empty optional keeps that end as it is, and both empty means nothing to change.
    if (!start && !end) return false;
    std::vector<PdfAnnotation> targets;
    for (const auto& a : selectedAnnotations())
        if (a.behavior().supportsLineEndings && a.normalAppearance() &&
            !(a.flags() & (kReadOnly | kLocked)))
            targets.push_back(a);
    if (targets.empty()) return false;
    const int pg = page();
    return edit([&](PdfEditor& e) {
        PdfAnnotationEditing editing(e);
        for (const auto& a : targets) {
            const auto [s0, e0] = lineEndingsOf(a);
            // Members that already match are skipped so they are not rewritten.
            if (s0 == start.value_or(s0) && e0 == end.value_or(e0)) continue;
            editing.setLineEndings(pg, a.dictionary(), start.value_or(s0), end.value_or(e0));
        }
    });
}

bool PdfAnnotationSelection::setSelectedContents(const std::string& text) {
    const auto dicts = selectedDictionaries(true);
    if (dicts.empty()) return false;
    const int pg = page();
    return edit([&](PdfEditor& e) {
        PdfAnnotationEditing editing(e);
        for (const auto& d : dicts)
            editing.setAnnotationContents(
                pg, d, text.empty() ? std::nullopt : std::optional<std::string>(text));
    });
}

bool PdfAnnotationSelection::setSelectedAuthor(const std::string& text) {
    std::vector<CosDictPtr> dicts;
    // Widget annotations are left out of author changes.
    for (const auto& a : selectedAnnotations())
        if (a.subtype() != "Widget" && !(a.flags() & (kReadOnly | kLocked)))
            dicts.push_back(a.dictionary());
    if (dicts.empty()) return false;
    const int pg = page();
    return edit([&](PdfEditor& e) {
        PdfAnnotationEditing editing(e);
        for (const auto& d : dicts)
            editing.setAnnotationAuthor(
                pg, d, text.empty() ? std::nullopt : std::optional<std::string>(text));
    });
}

// ---- Clipboard ------------------------------------------------------------------------------

int PdfAnnotationSelection::copySelectedAnnotations() {
    if (slots_.empty()) return 0;
    // Pending ink is finished first so the bytes opened below include it.
    if (controller_.hasPendingInk()) controller_.finishInk();
    // A private opening of this revision: edits made later never reach the copies.
    auto holder = PdfDocument::open(controller_.bytes(), controller_.password());
    std::vector<PdfAnnotationSnapshot> snapshots;
    std::vector<int> captured;  // annotation index of each snapshot
    for (const auto& s : slots_) {
        // Snapshots that fail to capture are skipped. captured keeps the annotation index of each
        // kept snapshot, in the same order.
        if (auto snap = PdfAnnotationSnapshot::capture(holder, s.page, s.index)) {
            snapshots.push_back(std::move(*snap));
            captured.push_back(s.index);
        }
    }
    if (snapshots.empty()) return 0;
    auto& board = clipboard();
    board.snapshots = std::move(snapshots);
    // A copy replaces the whole clipboard, including the groups from earlier copies.
    board.groups.clear();
    const auto& index = hitIndex(page());
    std::map<int, std::vector<int>> byLeader;
    for (size_t i = 0; i < captured.size(); ++i) {
        const auto& group = index.groups().slotsFor(captured[i]);
        // Group layouts are stored as positions in snapshots. Example: copying indices 4, 7, 9,
        // where 4 and 9 form one group, gives groups {{0, 2}}; a group with a single copied member
        // is not recorded.
        if (group.size() > 1) byLeader[group.front()].push_back(int(i));
    }
    for (auto& [leader, list] : byLeader)
        if (list.size() > 1) board.groups.push_back(list);
    board.source = &controller_;
    board.sourcePage = page();
    // Restarts the cascade for the new contents.
    board.pasteCount = 0;
    return int(board.snapshots.size());
}

int PdfAnnotationSelection::cutSelectedAnnotations() {
    const int n = copySelectedAnnotations();
    // Deletes only after a successful copy. Locked or read-only members are copied but stay on the
    // page.
    if (n > 0) deleteSelected();
    return n;
}

bool PdfAnnotationSelection::hasAnnotationClipboard() {
    return !clipboard().snapshots.empty();
}

void PdfAnnotationSelection::clearAnnotationClipboard() {
    // Resets every field, including the source address.
    clipboard() = AnnotationClipboard{};
}

bool PdfAnnotationSelection::pasteAnnotations(int pg, std::optional<PdfPoint> at) {
    auto& board = clipboard();
    if (board.snapshots.empty() || pg < 0 || pg >= controller_.document()->pageCount())
        return false;
    // u is the union of every snapshot's rectangle.
    PdfRect u = board.snapshots.front().rect.normalized();
    for (const auto& s : board.snapshots) u = u.united(s.rect.normalized());
    double dx = 0, dy = 0;
    const PdfRect crop = controller_.document()->page(pg)->cropBox();
    if (at) {
        // With a point, the copies are centred on it.
        dx = at->x - (u.left() + u.right()) / 2;
        dy = at->y - (u.bottom() + u.top()) / 2;
    } else {
        // Without a point, each paste cascades 12 units further in x and -12 in y. Pasting onto
        // the page the copies came from starts one step out. Example: the first paste on the
        // source page gives n 1, so (12, -12).
        const int n = board.pasteCount + (board.source == &controller_ && board.sourcePage == pg);
        dx = 12.0 * n;
        dy = -12.0 * n;
        // At least a little of the copies stays on the page.
        const double mx = std::min({24.0, u.width(), crop.width()});
        const double my = std::min({24.0, u.height(), crop.height()});
        dx = std::clamp(dx, crop.left() + mx - u.right(), crop.right() - mx - u.left());
        dy = std::clamp(dy, crop.bottom() + my - u.top(), crop.top() - my - u.bottom());
    }
    // Pasted annotations are expected after the existing ones, so snapshot i lands at before + i.
    // The groups are rebuilt from those positions.
    const int before = int(hitIndex(pg).entries().size());
    const auto snapshots = board.snapshots;
    const auto groups = board.groups;
    const bool done = edit([&](PdfEditor& e) {
        for (const auto& s : snapshots) pdfPasteAnnotationSnapshot(e, pg, s, {dx, dy});
        PdfAnnotationGrouping grouping(e);
        for (const auto& g : groups) {
            std::vector<int> members;
            for (int i : g) members.push_back(before + i);
            grouping.groupAnnotations(pg, members);
        }
    });
    if (!done) return false;
    ++board.pasteCount;
    // Switching to select before setting the slots matters, because revisionChanged drops every
    // slot while another tool is active.
    if (controller_.tool() != PdfEditTool::select) controller_.setTool(PdfEditTool::select);
    std::vector<PdfSelectionSlot> pasted;
    for (int i = 0; i < int(snapshots.size()); ++i) pasted.push_back({pg, before + i});
    setEntries(pasted);
    return true;
}

// ---- Listeners ------------------------------------------------------------------------------

int PdfAnnotationSelection::addListener(std::function<void()> listener) {
    // Ids are never reused, so a stale id can't remove a newer listener.
    const int id = nextListener_++;
    listeners_[id] = std::move(listener);
    return id;
}

void PdfAnnotationSelection::removeListener(int id) {
    listeners_.erase(id);
}

void PdfAnnotationSelection::changed() {
    // Iterates a copy so listeners may add or remove listeners. One removed during dispatch is
    // skipped by the count check.
    auto copy = listeners_;
    for (auto& [id, l] : copy)
        if (listeners_.count(id)) l();
}

}  // namespace chalkor
