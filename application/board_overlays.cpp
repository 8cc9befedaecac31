#include "application/board_overlays.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>
#include <cmath>

namespace chalkor {

BoardOverlays::BoardOverlays(PdfEditingController& editing, PdfViewerWidget& view)
    : QObject(&view), editing_(editing), view_(view) {
    auto& viewer = view_.controller();
    connect(&viewer, &PdfViewerController::viewportChanged, this, [this] { sync(); });
    connect(&viewer, &PdfViewerController::changed, this, [this] { sync(); });
    listener_ = editing_.addListener([this] {
        toolChanged();
        sync();
    });
    sync();
}

BoardOverlays::~BoardOverlays() {
    editing_.removeListener(listener_);
}

PdfInkOverlay* BoardOverlays::overlayFor(int page) const {
    auto found = overlays_.find(page);
    return found == overlays_.end() ? nullptr : found->second.data();
}

void BoardOverlays::sync() {
    auto& viewer = view_.controller();
    const auto& pages = viewer.strip().pages();
    const auto [first, last] = viewer.visibleRange();
    // Pages out of view lose their overlay, unless a stroke on them is still going on.
    for (auto it = overlays_.begin(); it != overlays_.end();) {
        PdfInkOverlay* overlay = it->second.data();
        const bool inView = it->first >= first && it->first <= last;
        if (overlay && (inView || overlay->isDrawing()) && it->first < int(pages.size())) {
            ++it;
            continue;
        }
        if (overlay) {
            // A stroke on a page that went away is dropped; pending ink keeps its schedule.
            if (overlay->isDrawing()) editing_.cancelInkStroke();
            // It may be the overlay whose event is being handled.
            overlay->hide();
            overlay->deleteLater();
        }
        it = overlays_.erase(it);
    }
    for (int i = std::max(first, 0); i <= last && i < int(pages.size()); ++i) {
        PdfInkOverlay* overlay = overlayFor(i);
        if (!overlay) {
            overlay = new PdfInkOverlay(editing_, editing_.preferences(), i, view_.viewport());
            overlays_[i] = overlay;
        }
        const QRectF rect = viewer.pageRectInView(i);
        overlay->setPageGeometry(
            PdfPageGeometry(pages[size_t(i)].box, pages[size_t(i)].rotation, rect.width()));
        overlay->move(int(std::lround(rect.left())), int(std::lround(rect.top())));
        overlay->show();
    }
    toolChanged();
}

void BoardOverlays::toolChanged() {
    // Without a drawing tool the pointer goes straight to the viewer, which scrolls.
    const auto tool = editing_.tool();
    const bool draws = tool && (*tool == PdfEditTool::ink || *tool == PdfEditTool::highlight ||
                                *tool == PdfEditTool::eraser);
    for (auto& [page, overlay] : overlays_)
        if (overlay) overlay->setAttribute(Qt::WA_TransparentForMouseEvents, !draws);
}

bool boardOffersToolShortcut(PdfEditTool tool) {
    return tool != PdfEditTool::callout && tool != PdfEditTool::note &&
           tool != PdfEditTool::signatureBox;
}

void installBoardToolShortcuts(QWidget& editor, PdfEditingController& editing) {
    for (PdfEditTool tool : pdfAllEditTools()) {
        const auto shortcut = pdfToolShortcut(tool);
        if (!shortcut || !boardOffersToolShortcut(tool)) continue;
        const int key = Qt::Key_A + (shortcut->key - 'A');
        const QKeySequence sequence =
            shortcut->shift ? QKeySequence(Qt::SHIFT | Qt::Key(key)) : QKeySequence(key);
        // Window-wide, but only while the editor is shown: a hidden tab's editor does not act.
        auto* action = new QShortcut(sequence, &editor);
        action->setContext(Qt::WindowShortcut);
        action->setObjectName(QString("chalkor-tool-shortcut-") + pdfEditToolName(tool));
        QObject::connect(action, &QShortcut::activated, &editor, [&editing, tool] {
            editing.setTool(editing.tool() == tool ? std::nullopt
                                                   : std::optional<PdfEditTool>(tool));
        });
    }
}

}  // namespace chalkor
