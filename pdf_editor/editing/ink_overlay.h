#pragma once
// The layer above one page that turns pen, touch and mouse input into ink: it samples strokes in
// page space, paints them live with a short predicted lead, hands finished strokes to the
// controller and drives the eraser.

#include <QImage>
#include <QWidget>
#include <optional>
#include <vector>

#include "pdf_editor/editing/editing_controller.h"
#include "pdf_editor/page_geometry.h"

class QTabletEvent;
class QTouchEvent;

namespace chalkor {

enum class PdfPointerKind { mouse, touch, stylus, invertedStylus, trackpad };

// What the overlay is doing, for the viewer (when tiles may be refreshed) and for tests.
struct PdfEditingInteractionSession {
    enum class Intent { none, ink, erase, viewportPan };
    enum class Phase { idle, active };
    enum class Effect { none, canceled, completed, committed };
    Intent intent = Intent::none;
    Phase phase = Phase::idle;
    Effect effect = Effect::none;
    int samples = 0;
    int transitions = 0;
};

// One predicted point ahead of the last sample; none when the stroke is too slow or turns.
std::optional<PdfPoint> pdfPredictStrokeLead(const std::vector<PdfPoint>& points);

class PdfInkOverlay : public QWidget {
    Q_OBJECT
public:
    PdfInkOverlay(PdfEditingController& controller, PdfEditingPreferences& preferences, int page,
                  QWidget* parent = nullptr);
    ~PdfInkOverlay() override;

    // Where the page sits: the overlay takes the page's view size.
    void setPageGeometry(const PdfPageGeometry& geometry);
    const PdfPageGeometry& pageGeometry() const { return geometry_; }
    int page() const { return page_; }
    const PdfEditingInteractionSession& session() const { return session_; }
    bool isDrawing() const { return active_.has_value(); }
    // Whether a pointer of this kind draws (rather than scrolls) with the armed tool.
    bool pointerDraws(PdfPointerKind kind) const;
    // What the live stroke changed since the last frame, in view pixels.
    QRect liveDirtyRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void tabletEvent(QTabletEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    // The pen dot (stroke width × zoom, at least 1.5 px) or the eraser's radius, in view pixels.
    double hoverRadius() const;
    QRectF hoverRect() const;

    struct Stroke {
        std::vector<PdfPoint> points;                  // page space
        std::optional<std::vector<double>> pressures;  // one per point
        std::vector<size_t> breaks;                    // indexes where a new part starts
        bool leftView = false;
        std::optional<size_t> anchor;  // straight-line mode from this point on
        bool erase = false;
    };

    bool drawToolArmed() const;
    void begin(QPointF view, std::optional<double> pressure, bool erase);
    void sample(QPointF view, std::optional<double> pressure, bool shift);
    void finish(bool canceled);
    void setSession(PdfEditingInteractionSession::Intent intent,
                    PdfEditingInteractionSession::Phase phase,
                    PdfEditingInteractionSession::Effect effect);
    PdfPoint clampIntoPage(PdfPoint p) const;
    std::vector<std::pair<std::vector<PdfPoint>, std::optional<std::vector<double>>>> parts(
        const Stroke& s) const;
    std::vector<PdfPoint> toView(const std::vector<PdfPoint>& page) const;
    double viewWidth() const;
    bool liveStrokeBakes() const;
    void prepareLayer();
    void scheduleLivePaint();

    PdfEditingController& controller_;
    PdfEditingPreferences& preferences_;
    int page_;
    PdfPageGeometry geometry_;
    std::optional<QPointF> hover_;  // the pointer over the page, while no stroke is drawn
    PdfEditingInteractionSession session_;
    std::optional<Stroke> active_;
    std::optional<double> pressure_;   // latest normalised pressure of the drawing pointer
    std::optional<int> touchDrawing_;  // id of the touch point that draws
    int touchesDown_ = 0;
    bool touchBlocked_ = false;  // two fingers: no drawing until all are up
    bool tabletDrawing_ = false;
    int listener_ = 0;

    QImage layer_;  // pending strokes and the live stroke's finished segments, opaque
    bool layerDirty_ = true;
    size_t layerPending_ = 0;  // pending strokes the layer holds
    QColor layerColor_;
    double layerWidth_ = 0;
    size_t bakedPartStart_ = 0;  // first point of the live stroke's part being baked
    size_t baked_ = 0;           // segments of that part already in the layer
    QRect lastLiveRect_;
};

}  // namespace chalkor
