#pragma once
// The "Properties" panel: the current annotation selection's colour, fill, stroke width, line
// type, opacity, contents, author, position and size, for one or many annotations. It never
// writes the document itself: each change is one call of the selection, so one undo step, and
// a slider commits once, when it is let go.

#include <QWidget>
#include <optional>

#include "pdf_editor/editing/editing_controller.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSlider;
class QToolButton;

namespace chalkor {

// The user's word for an annotation's kind ("Rectangle" for /Square, …).
QString pdfAnnotationKindLabel(const std::string& subtype);

class PdfPropertiesPanel : public QWidget {
public:
    explicit PdfPropertiesPanel(PdfEditingController& controller, QWidget* parent = nullptr);
    ~PdfPropertiesPanel() override;

    // Where a colour comes from; replaceable so that tests choose one. None when cancelled.
    using ColorPicker = std::function<std::optional<uint32_t>(QWidget*, uint32_t initial)>;
    void setColorPicker(ColorPicker picker) { pickColor_ = std::move(picker); }

    // Fills every control from the selection (not the fields being typed in).
    void refresh();

    // The dash of a line type: "solid", "dashed", "dotted" or "dashDot", for a stroke width.
    static std::vector<double> dashFor(const QString& lineType, double width);
    // The line type a dash array reads as.
    static QString lineTypeOf(const std::vector<double>& dash);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void commitGeometry();
    // The stroke or the opacity slider's value, when it changes anything.
    void commitSlider(bool stroke);

    PdfEditingController& controller_;
    ColorPicker pickColor_;
    QLabel* prompt_ = nullptr;
    QWidget* body_ = nullptr;
    QLabel* header_ = nullptr;
    QWidget* appearance_ = nullptr;
    QToolButton* color_ = nullptr;
    QLabel* colorVaries_ = nullptr;
    QToolButton* fill_ = nullptr;
    QToolButton* noFill_ = nullptr;
    QSlider* stroke_ = nullptr;
    QLabel* strokeValue_ = nullptr;
    QComboBox* lineType_ = nullptr;
    QWidget* endings_ = nullptr;
    QComboBox* lineStart_ = nullptr;
    QComboBox* lineEnd_ = nullptr;
    QSlider* opacity_ = nullptr;
    QLabel* opacityValue_ = nullptr;
    QPlainTextEdit* contents_ = nullptr;
    QLineEdit* author_ = nullptr;
    QLineEdit* x_ = nullptr;
    QLineEdit* y_ = nullptr;
    QLineEdit* width_ = nullptr;
    QLineEdit* height_ = nullptr;
    bool filling_ = false;
    int listener_ = 0;
    int selectionListener_ = 0;
};

}  // namespace chalkor
