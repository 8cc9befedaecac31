/*
 * Copies pages into a process-wide clipboard held as standalone PDF bytes and pastes them into a
 * controller's document, and renders the annotation selection as a picture. Copying normalises the
 * indexes, finishes pending ink, then extracts the pages from a fresh opening of the controller's
 * bytes; pasting inserts those bytes through controller.apply. The selection picture renders the
 * whole page, then crops it with a mapping that follows the page's rotation.
 */
#include "pdf_editor/editing/page_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>

#include "pdf_document/page.h"
#include "pdf_document/pages/page_editing.h"
#include "pdf_editor/canvas/page_recording.h"
#include "pdf_editor/canvas/page_renderer.h"
#include "pdf_editor/editing/annotation_selection.h"

namespace chalkor {

namespace {

// A count of 0 means empty; the bytes only matter while the count is positive.
struct PageClipboard {
    Bytes pdf;
    int count = 0;
};

PageClipboard& pageClipboard() {
    // A function-local static: one clipboard for every controller in the process, created on first
    // use.
    static PageClipboard board;
    return board;
}

}  // namespace

bool pdfCopyPages(PdfEditingController& controller, std::vector<int> indexes) {
    const int n = controller.document()->pageCount();
    // Out-of-range indexes are dropped, then the rest are sorted and deduplicated; {3, 1, 3, -1,
    // 9} on five pages becomes {1, 3}.
    std::erase_if(indexes, [n](int i) { return i < 0 || i >= n; });
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    if (indexes.empty()) return false;
    // Pending ink is finished before the bytes are read, so they include it.
    if (controller.hasPendingInk()) controller.finishInk();
    // Extracted from a private opening of this revision: later edits never reach the copy.
    auto holder = PdfDocument::open(controller.bytes(), controller.password());
    pageClipboard() = {PdfPageExtraction::extractPages(holder, indexes), int(indexes.size())};
    return true;
}

bool pdfHasPageClipboard() {
    return pageClipboard().count > 0;
}

int pdfPageClipboardCount() {
    return pageClipboard().count;
}

bool pdfPastePages(PdfEditingController& controller, int at) {
    const auto& board = pageClipboard();
    if (board.count == 0) return false;
    // A position past the end appends: at 99 on a five-page document becomes 5.
    at = std::clamp(at, 0, controller.document()->pageCount());
    const Bytes pdf = board.pdf;
    controller.selection().clear();
    return controller.apply(
        [&](PdfEditor& e) { PdfPageOperations(e).insertPagesFromBytes(pdf, at); });
}

QImage pdfSelectionImage(PdfEditingController& controller, double pixelsPerPoint) {
    auto& selection = controller.selection();
    const auto bounds = selection.bounds();
    // A missing selection or one with no area yields a null image, which pdfCopySelectionAsImage
    // reports as false.
    if (!bounds || !bounds->hasArea()) return {};
    auto document = controller.document();
    const PdfPage& page = *document->pages().at(size_t(selection.page()));
    const auto recording = pdfRecordPage(*document, page, true);
    const PdfPageFrame frame = PdfPageFrame::of(page);
    const QImage whole =
        pdfRenderPageImage(frame, recording.commands, PdfCanvasImages{}, pixelsPerPoint);
    // The selection's box in the picture's pixels: through the page's own view mapping.
    const PdfRect crop = page.cropBox();
    const double s = pixelsPerPoint;
    QRectF area;
    // Normalises rotation into 0..359, so -90 is handled as 270; any angle that is not a right
    // angle takes the unrotated mapping.
    switch (((page.rotation() % 360) + 360) % 360) {
        case 90:
            area = QRectF(
                QPointF((bounds->bottom() - crop.bottom()) * s, (bounds->left() - crop.left()) * s),
                QPointF((bounds->top() - crop.bottom()) * s, (bounds->right() - crop.left()) * s));
            break;
        case 180:
            area = QRectF(
                QPointF((crop.right() - bounds->right()) * s,
                        (bounds->bottom() - crop.bottom()) * s),
                QPointF((crop.right() - bounds->left()) * s, (bounds->top() - crop.bottom()) * s));
            break;
        case 270:
            area = QRectF(
                QPointF((crop.top() - bounds->top()) * s, (crop.right() - bounds->right()) * s),
                QPointF((crop.top() - bounds->bottom()) * s, (crop.right() - bounds->left()) * s));
            break;
        default:
            // Page y grows upward and image y downward. With crop 0,0 to 600,800, bounds 100..200
            // by 600..700 and s 2, the area runs from (200, 200) to (400, 400).
            area = QRectF(
                QPointF((bounds->left() - crop.left()) * s, (crop.top() - bounds->top()) * s),
                QPointF((bounds->right() - crop.left()) * s, (crop.top() - bounds->bottom()) * s));
    }
    // toAlignedRect rounds outward to whole pixels; intersecting with the image keeps the copy
    // inside the rendered page.
    const QRect pixels = area.toAlignedRect().intersected(whole.rect());
    if (pixels.isEmpty()) return {};
    return whole.copy(pixels);
}

bool pdfCopySelectionAsImage(PdfEditingController& controller) {
    const QImage image = pdfSelectionImage(controller);
    if (image.isNull()) return false;
    QGuiApplication::clipboard()->setImage(image);
    return true;
}

}  // namespace chalkor
