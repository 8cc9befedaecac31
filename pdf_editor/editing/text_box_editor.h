#pragma once
// The editor that opens over the page where a text box is being typed: a multi-line field in
// the box's place, in the tool's colour and size, that grows downwards with its lines. Parts of
// the text can be made bold (Ctrl+B), italic (Ctrl+I), underlined (Ctrl+U) or coloured; the text
// comes out as free-text runs. It does not write anything itself: the page overlay decides what
// a commit makes of the text.

#include <QTextEdit>
#include <functional>
#include <vector>

#include "pdf_document/annotations/annotation_editing.h"

namespace chalkor {

class PdfTextBoxEditor : public QTextEdit {
public:
    enum class Close { commit, cancel };

    // `closed` is called once, when the user commits (Ctrl+Enter, Escape on a new box, leaving
    // the field) or cancels (Escape on an existing box); the owner deletes the editor later.
    // `base` is the style of text typed without any styling; `scale` view pixels per point.
    PdfTextBoxEditor(QWidget* parent, QRectF viewBox, const PdfFreeTextRun& base, double scale,
                     bool existing, std::function<void(Close)> closed);

    // The box in the parent's coordinates: as placed, or taller when the text needs it.
    QRectF viewBox() const { return box_; }
    // The text as it will be saved: line ends kept, trailing white space dropped.
    std::string committedText() const;
    // The text in runs of one style each (trailing white space dropped); adjacent runs differ.
    std::vector<PdfFreeTextRun> runs() const;
    // True when any run differs from the base style.
    bool hasStyles() const;
    // Replaces the text with these runs (an existing box being edited); the caret goes to the end.
    void seed(const std::vector<PdfFreeTextRun>& runs);
    // Styles the selection, or all of the text when nothing is selected.
    void toggleBold();
    void toggleItalic();
    void toggleUnderline();
    void applyColor(int rgb);

    bool isClosed() const { return closed_ == nullptr; }
    void close(Close how);

    static constexpr double kFrame = 2;  // the field reaches this far past the box

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QTextCharFormat formatOf(const PdfFreeTextRun& run) const;
    PdfFreeTextRun runOf(const QTextCharFormat& format) const;
    // Runs `change` over the selection, or the whole text when nothing is selected.
    void restyle(const std::function<void(QTextCharFormat&, const PdfFreeTextRun&)>& change);
    void fitHeight();

    QRectF box_;
    double minimumHeight_;
    PdfFreeTextRun base_;
    double scale_;
    bool existing_;
    std::function<void(Close)> closed_;
};

}  // namespace chalkor
