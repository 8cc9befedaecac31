/*
 * Keeps the scratch pad's strokes, undo history, tool, colour and pen width, and tells listeners
 * about every visible change. Finished strokes live in one vector. Ending a stroke or clearing
 * first pushes a full copy onto the undo stack and empties the redo stack, and undo and redo move
 * whole vectors between the two stacks. A stroke in progress belongs to one pointer id: only that
 * id can extend, finish or cancel it, and its width, colour and eraser mode are fixed at
 * beginStroke. Only the pen width is written to the preferences store, which arrives through the
 * opener's callback, and a width the user chose before it arrived wins over the stored one.
 */
#include "application/scratch_pad.h"

#include <QLineF>
#include <QtGlobal>
#include <algorithm>
#include <exception>

namespace chalkor {

// Exact comparison against kPenWidths, so 2.5 or 3.0001 is rejected.
bool ScratchPadController::isPenWidth(double width) {
    return std::find(std::begin(kPenWidths), std::end(kPenWidths), width) != std::end(kPenWidths);
}

ScratchPadController::ScratchPadController(StoreOpener opener) {
    if (!opener) return;
    // This weak copy expires once dispose resets alive_ or the controller is destroyed, so a
    // callback that comes later returns without touching this object.
    std::weak_ptr<bool> alive = alive_;
    // The opener may call back at once or later; if it throws, the error is logged and the pad
    // works without a store.
    try {
        opener([this, alive](std::shared_ptr<PdfPreferencesStore> store) {
            if (alive.expired() || disposed_ || !store) return;
            storeArrived(std::move(store));
        });
    } catch (const std::exception& e) {
        // The width stays at its default or at the user's choice for this run.
        qWarning("Chalkor: the scratch pad's settings could not be read: %s", e.what());
    }
}

ScratchPadController::~ScratchPadController() {
    disposed_ = true;
}

void ScratchPadController::storeArrived(std::shared_ptr<PdfPreferencesStore> store) {
    store_ = std::move(store);
    try {
        // A width the user already picked in this run is written to the store instead of being
        // replaced by the stored value.
        if (penWidthChanged_) {
            store_->setDouble(kPenWidthKey, penWidth_);
            return;
        }
        // The double is tried first and the integer is read only as a fallback.
        std::optional<double> stored = store_->getDouble(kPenWidthKey);
        if (!stored) {
            // A width written as a whole number reads back as one.
            if (auto whole = store_->getInt(kPenWidthKey)) stored = double(*whole);
        }
        // A stored value outside kPenWidths is ignored, and listeners hear of it only when the
        // width really changes.
        if (stored && isPenWidth(*stored) && *stored != penWidth_) {
            penWidth_ = *stored;
            notify();
        }
    } catch (const std::exception& e) {
        qWarning("Chalkor: the scratch pad's pen width could not be kept: %s", e.what());
    }
}

int ScratchPadController::addListener(std::function<void()> listener) {
    // Ids start at 1 and only grow, so a removed id is never handed out again.
    const int id = nextListener_++;
    listeners_[id] = std::move(listener);
    return id;
}

void ScratchPadController::removeListener(int id) {
    listeners_.erase(id);
}

// After this, notify returns early and any store callback still pending finds alive_ expired.
void ScratchPadController::dispose() {
    disposed_ = true;
    listeners_.clear();
    alive_.reset();
}

void ScratchPadController::notify() {
    if (disposed_) return;
    // A listener may remove itself (or others) while it runs.
    auto listeners = listeners_;
    // Listeners removed during the loop are skipped by the count check. Listeners added during the
    // loop are not in the copy, so they are not called this round.
    for (auto& [id, listener] : listeners)
        if (listeners_.count(id)) listener();
}

double ScratchPadController::activeStrokeWidth() const {
    // An eraser stroke always reports kEraserWidth. Otherwise the width fixed at beginStroke is
    // used, or the current pen width when nothing is being drawn.
    if (activeErases_) return kEraserWidth;
    return activeWidth_.value_or(penWidth_);
}

void ScratchPadController::beginStroke(QPointF point, bool erase, int pointer) {
    // A second pointer pressing while a stroke is under way is ignored: only one stroke is drawn
    // at a time.
    if (activePointer_) return;
    activePointer_ = pointer;
    activeWidth_ = penWidth_;
    activeColor_ = color_;
    // The stroke erases if the device asked for it (the pen's eraser end) or if the eraser tool is
    // selected.
    activeErases_ = erase || tool_ == ScratchPadTool::eraser;
    activePoints_ = {point};
    notify();
}

void ScratchPadController::appendPoint(QPointF point, int pointer) {
    if (activePointer_ != pointer || activePoints_.empty()) return;
    // A point closer than 0.6 to the last kept point is dropped: a move from (10,10) to (10.5,10)
    // is 0.5 long and adds nothing.
    if (QLineF(activePoints_.back(), point).length() < kMinPointDistance) return;
    activePoints_.push_back(point);
    notify();
}

void ScratchPadController::endStroke(int pointer) {
    if (!activePointer_ || activePointer_ != pointer) return;
    // The undo snapshot is the stroke list as it was before this stroke, and any redo is lost.
    redoStack_.clear();
    undoStack_.push_back(strokes_);
    ScratchPadStroke stroke;
    stroke.points = std::move(activePoints_);
    stroke.erases = activeErases_;
    // Width and colour are read here, before dropActiveStroke resets the values fixed for this
    // stroke.
    stroke.width = activeStrokeWidth();
    stroke.color = activeStrokeColor();
    strokes_.push_back(std::move(stroke));
    dropActiveStroke();
    notify();
}

void ScratchPadController::dropActiveStroke() {
    activePoints_.clear();
    activePointer_.reset();
    activeWidth_.reset();
    activeColor_.reset();
    activeErases_ = false;
}

void ScratchPadController::cancelStroke(std::optional<int> pointer) {
    if (!activePointer_) return;
    // Without a pointer, any stroke is cancelled; with one, the stroke is cancelled only if that
    // pointer owns it.
    if (pointer && *pointer != *activePointer_) return;
    dropActiveStroke();
    notify();
}

void ScratchPadController::undo() {
    // Undo while drawing only drops the stroke in progress and leaves the history alone, which is
    // why canUndo is true while drawing.
    if (activePointer_) {
        cancelStroke();
        return;
    }
    if (undoStack_.empty()) return;
    redoStack_.push_back(std::move(strokes_));
    strokes_ = std::move(undoStack_.back());
    undoStack_.pop_back();
    notify();
}

void ScratchPadController::redo() {
    // Redo is refused while a stroke is being drawn.
    if (activePointer_ || redoStack_.empty()) return;
    undoStack_.push_back(std::move(strokes_));
    strokes_ = std::move(redoStack_.back());
    redoStack_.pop_back();
    notify();
}

void ScratchPadController::clear() {
    // Clearing an empty pad does nothing, so no empty step is added to the history; a real clear
    // can be undone.
    if (strokes_.empty() && !activePointer_) return;
    redoStack_.clear();
    undoStack_.push_back(strokes_);
    strokes_.clear();
    dropActiveStroke();
    notify();
}

void ScratchPadController::selectTool(ScratchPadTool tool) {
    if (tool_ == tool) return;
    tool_ = tool;
    notify();
}

void ScratchPadController::setColor(uint32_t argb) {
    if (color_ == argb) return;
    color_ = argb;
    notify();
}

void ScratchPadController::setPenWidth(double width) {
    // Widths outside kPenWidths and the unchanged width are ignored.
    if (!isPenWidth(width) || width == penWidth_) return;
    penWidth_ = width;
    // The flag makes a store that arrives later take this width instead of replacing it.
    penWidthChanged_ = true;
    if (store_) {
        try {
            store_->setDouble(kPenWidthKey, width);
        } catch (const std::exception& e) {
            qWarning("Chalkor: the scratch pad's pen width could not be kept: %s", e.what());
        }
    }
    notify();
}

}  // namespace chalkor
