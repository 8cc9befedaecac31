#pragma once
// The editor that opens over the page where a text box is being typed: a multi-line field in
// the box's place, in the tool's colour and size, that grows downwards with its lines. It does
// not write anything itself; the page overlay decides what a commit makes of the text.

#include <QPlainTextEdit>
#include <functional>

namespace chalkor {

class PdfTextBoxEditor : public QPlainTextEdit {
public:
    enum class Close { commit, cancel };

    // `closed` is called once, when the user commits (Ctrl+Enter, Escape on a new box, leaving
    // the field) or cancels; the editor is deleted later by its owner.
    PdfTextBoxEditor(QWidget* parent, QRectF viewBox, double fontPixels, QColor color,
                     std::function<void(Close)> closed);

    // The box in the parent's coordinates: as placed, or taller when the text needs it.
    QRectF viewBox() const { return box_; }
    // The text as it will be saved: line ends kept, trailing white space dropped.
    std::string committedText() const;
    bool isClosed() const { return closed_ == nullptr; }
    void close(Close how);

    static constexpr double kFrame = 2;  // the field reaches this far past the box

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void fitHeight();

    QRectF box_;
    double minimumHeight_;
    std::function<void(Close)> closed_;
};

}  // namespace chalkor
