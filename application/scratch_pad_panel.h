#pragma once
// The scratch pad panel: a white sheet with a light grid floating over the top-right corner of
// the editor area, its header of actions (colour, width, pen, eraser, undo, redo, clear, place on
// the page, close) and a grip at the bottom-left corner that resizes it. It draws the
// controller's strokes; mouse and pen draw, the pen's eraser end erases, fingers do nothing.

#include <QFrame>
#include <QImage>
#include <QSize>
#include <functional>

#include "application/scratch_pad.h"
#include "pdf_graphics/geometry.h"

class QLabel;
class QTabletEvent;
class QToolButton;

namespace chalkor {

class PdfEditingController;

// Where the panel goes in an editor area of `area`: at the top-right corner, 16 pixels in; its
// size the stored one clamped to min(424, A)…A by min(160, B)…B, A and B the area less 24.
QRect scratchPadGeometry(QSize area, QSize stored);

// Lays the visible ink of the pad onto a page, in view orientation, centred and scaled to fit
// (never enlarged past one point per pixel): erasers cut the strokes drawn before them; one Ink
// annotation per colour and width, all in one revision (one undo step). False when nothing is
// left to place.
bool placeScratchPadOnPage(const std::vector<ScratchPadStroke>& strokes,
                           PdfEditingController& editing, int page);

class ScratchPadCanvas : public QWidget {
public:
    static constexpr int kGrid = 32;
    static constexpr int kHandle = 48;
    static constexpr uint32_t kGridColor = 0xFFE6ECF2;

    ScratchPadCanvas(ScratchPadController& controller, QWidget* parent = nullptr);
    ~ScratchPadCanvas() override;
    // The picture of the pad at this size, as painted (tests compare its pixels).
    QImage render() const;
    // Drags on the grip report the panel's new size here.
    std::function<void(QPoint globalPointer, bool start, bool end)> onResizeDrag;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void tabletEvent(QTabletEvent* event) override;
    bool event(QEvent* event) override;

private:
    void paintPad(QPainter& painter) const;
    QPointF clamp(QPointF p) const;
    bool inHandle(QPointF p) const;

    ScratchPadController& controller_;
    int listener_ = 0;
    bool resizing_ = false;
};

class ScratchPadPanel : public QFrame {
public:
    static constexpr int kHeader = 48;
    static constexpr QSize kInitialSize{360, 260};

    // Placed over `area` (its parent) and kept at its top-right corner as it resizes.
    ScratchPadPanel(ScratchPadController& controller, QWidget* area);
    ~ScratchPadPanel() override;

    ScratchPadCanvas* canvas() const { return canvas_; }
    QSize storedSize() const { return stored_; }
    void setStoredSize(QSize size);
    // Places the pad's ink on the active board; disabled without one.
    void setPlaceHandler(std::function<bool()> place);
    // The close button and the tool bar's toggle: strokes and history stay.
    std::function<void()> onClose;
    void place();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void sync();
    void relayout();
    QToolButton* action(const QString& name, const QString& icon, const QString& tip);

    ScratchPadController& controller_;
    QWidget* area_;
    ScratchPadCanvas* canvas_ = nullptr;
    QLabel* title_ = nullptr;
    QToolButton* color_ = nullptr;
    QToolButton* width_ = nullptr;
    QToolButton* pen_ = nullptr;
    QToolButton* eraser_ = nullptr;
    QToolButton* undo_ = nullptr;
    QToolButton* redo_ = nullptr;
    QToolButton* clear_ = nullptr;
    QToolButton* place_ = nullptr;
    QToolButton* close_ = nullptr;
    std::function<bool()> placeHandler_;
    QSize stored_ = kInitialSize;
    int listener_ = 0;
    // The resize drag: pointer offset in the grip, the panel's top-right corner at the start.
    QPoint dragOffset_;
    QRect dragStart_;
};

}  // namespace chalkor
