#pragma once
// The layer above one page while the select tool is armed: clicks pick annotations (ink where
// its ink is), a drag on empty space draws a marquee, and the selection is framed with handles
// that move, resize (Shift keeps the aspect) and rotate it; Alt and a drag draw a lasso. It only
// previews: each finished gesture or key press is one call of the selection, so one undo step.

#include <QPointF>
#include <QRectF>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "pdf_editor/editing/annotation_selection.h"
#include "pdf_editor/editing/editing_controller.h"
#include "pdf_editor/page_geometry.h"

namespace chalkor {

class PdfSelectionOverlay : public QWidget {
public:
    // Handle sizes in screen pixels.
    static constexpr double kHandleReach = 12;
    static constexpr double kRotateDistance = 22;
    static constexpr double kPickSlop = 4;  // how near ink a click counts, screen pixels
    static constexpr int kLongPressMs = 550;

    PdfSelectionOverlay(PdfEditingController& controller, int page, QWidget* parent = nullptr);
    ~PdfSelectionOverlay() override;

    void setPageGeometry(const PdfPageGeometry& geometry);
    const PdfPageGeometry& pageGeometry() const { return geometry_; }
    int page() const { return page_; }
    bool isDragging() const { return drag_.has_value(); }

    // Opens the annotation menu (right click, long press); `at` is the page point, none from
    // the keyboard. Set by whoever owns the menu.
    using MenuRequest = std::function<void(PdfSelectionOverlay&, QPoint global,
                                           std::optional<PdfPoint> at, std::optional<int> locked)>;
    void setMenuRequest(MenuRequest request) { menu_ = std::move(request); }

    // The selection frame in this overlay's pixels; empty when the selection is elsewhere.
    QRectF frame() const;
    // The bar over the selection after touch or pen input: delete, and the menu.
    QWidget* chip() const { return chip_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    enum class Gesture { move, resize, rotate, marquee, lasso };
    struct Drag {
        Gesture gesture = Gesture::move;
        QPointF start, current;
        QRectF frame;        // at the start
        int hx = 0, hy = 0;  // the resize handle: -1, 0 or 1 per axis
        bool shift = false;
        bool additive = false;
        bool moved = false;
        std::vector<QPointF> lasso;
    };

    PdfPoint toPage(QPointF view) const;
    QPointF toView(PdfPoint page) const;
    // -1..1 handle offsets of the handle under the point, if any.
    std::optional<std::pair<int, int>> resizeHandleAt(QPointF at) const;
    bool rotateHandleAt(QPointF at) const;
    QPointF rotateHandle() const;
    QRectF resizedFrame(const Drag& d, bool* flipX, bool* flipY) const;
    double rotationDegrees(const Drag& d) const;  // clockwise on screen
    QPointF moveOffset(const Drag& d) const;
    void finish();
    void openMenu(QPoint global, std::optional<QPointF> at);
    // Runs a selection change; a failure is kept for the notice, never thrown into Qt.
    void attempt(const std::function<void()>& change);
    void placeChip();

    PdfEditingController& controller_;
    PdfAnnotationSelection& selection_;
    int page_;
    PdfPageGeometry geometry_;
    std::optional<Drag> drag_;
    MenuRequest menu_;
    QTimer longPress_;
    QWidget* chip_ = nullptr;
    bool touched_ = false;  // the last press came from a finger or a pen
    QPointF longPressAt_;
    int listener_ = 0;
    int selectionListener_ = 0;
};

}  // namespace chalkor
