#pragma once
// The layer above one page that turns taps, drags and clicks into shapes, text boxes, notes,
// stamps, marks and links for the armed tool (pen, highlighter and eraser belong to the ink
// overlay). A drag shows its shape until the release commits it; point tools collect clicks
// until a double click or Enter.

#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "pdf_editor/editing/editing_controller.h"
#include "pdf_editor/editing/text_box_editor.h"
#include "pdf_editor/page_geometry.h"

class QPainter;

namespace chalkor {

// The questions the tools ask; replaceable so that tests answer them.
class PdfToolPrompts {
public:
    virtual ~PdfToolPrompts() = default;
    // Text for a note, a text box or a stamp; none when cancelled.
    virtual std::optional<std::string> askText(QWidget* parent, const QString& title,
                                               const QString& label, const QString& initial,
                                               bool multiline) = 0;
    // A link target: a web address, or "#N" for page N (one-based); none when cancelled.
    virtual std::optional<std::string> askLink(QWidget* parent, int pageCount) = 0;
    // A plain sentence for the user (a tool that cannot act here, a failed edit).
    virtual void notice(const QString& text) = 0;
};

// The platform's dialogs; notices go to `notice`.
std::shared_ptr<PdfToolPrompts> pdfDialogToolPrompts(std::function<void(QString)> notice);

class PdfToolOverlay : public QWidget {
public:
    PdfToolOverlay(PdfEditingController& controller, int page,
                   std::shared_ptr<PdfToolPrompts> prompts, QWidget* parent = nullptr);
    ~PdfToolOverlay() override;

    void setPageGeometry(const PdfPageGeometry& geometry);
    const PdfPageGeometry& pageGeometry() const { return geometry_; }
    int page() const { return page_; }
    bool isDragging() const { return press_.has_value(); }
    // The live readout painted last (length and direction, or an angle), empty when none.
    const QString& readout() const { return readout_; }
    // The text box being typed on this page, or null.
    PdfTextBoxEditor* textBoxEditor() const { return textBox_; }
    // Opens the editor over `viewBox` (clamped to the page); an open one is committed first.
    // For an existing box, its annotation and its runs.
    void openTextBox(QRectF viewBox, CosDictPtr existing = nullptr,
                     std::vector<PdfFreeTextRun> seed = {});
    // Opens the editor on the topmost plain text box under the point; false when there is none.
    bool editTextBoxAt(QPointF view);
    // Ends the text box being typed; its text becomes a FreeText when `commit` and not blank.
    void closeTextBox(bool commit);

    // Drags shorter than this (view pixels, each side) count as taps.
    static constexpr double kMinimumDrag = 4;
    // Construction points this close (view pixels) to a point of a figure land on it.
    static constexpr double kSnapDistance = 10;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointF clampIntoPage(QPointF view) const;
    // The drag's end with Shift: squares and circles, lines at multiples of 45 degrees.
    QPointF constrained(QPointF end, bool shift) const;
    PdfPoint toPage(QPointF view) const;
    // Where a point placed at `view` lands: on a figure's corner (construction tools), else on
    // the grid when snapping is on and Alt is not held; always on the page.
    QPointF placed(QPointF view, bool alt) const;
    // The pointer for the armed tool and what lies under `view`.
    Qt::CursorShape cursorFor(QPointF view) const;
    // For the construction tools: the nearest end or corner of a line figure on the page, or of
    // the draft, when one is close; else the point itself.
    QPointF snapToFigures(QPointF view) const;
    void drag(QPointF from, QPointF to);
    void tap(QPointF at);
    // Runs a creation; a failure becomes a notice, never an escaping exception.
    void attempt(const std::function<bool()>& create);
    void paintReadout(QPainter& painter, QPointF anchor, const QString& text);

    PdfEditingController& controller_;
    int page_;
    std::shared_ptr<PdfToolPrompts> prompts_;
    PdfPageGeometry geometry_;
    std::optional<QPointF> press_;
    QPointF current_;
    bool shift_ = false;
    std::optional<QPointF> hover_;  // the pointer, for the point tools' rubber band
    QPointer<PdfTextBoxEditor> textBox_;
    CosDictPtr editedBox_;                    // the annotation being edited, if any
    std::vector<PdfFreeTextRun> seededRuns_;  // its runs when the editor opened
    int restyleSeen_ = 0;                     // the last colour request applied to the box
    QString readout_;
    // The press that took the focus from a text box only ends that box.
    bool swallowPress_ = false;
    int listener_ = 0;
};

}  // namespace chalkor
