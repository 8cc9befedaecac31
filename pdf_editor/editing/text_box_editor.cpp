#include "pdf_editor/editing/text_box_editor.h"

#include <QKeyEvent>
#include <QTextBlock>
#include <cmath>

namespace chalkor {

PdfTextBoxEditor::PdfTextBoxEditor(QWidget* parent, QRectF viewBox, double fontPixels, QColor color,
                                   std::function<void(Close)> closed)
    : QPlainTextEdit(parent),
      box_(viewBox),
      minimumHeight_(viewBox.height()),
      closed_(std::move(closed)) {
    setObjectName("pdf-text-box-editor");
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(true);
    QFont font = this->font();
    font.setPixelSize(std::max(6, int(std::lround(fontPixels))));
    setFont(font);
    // The box's own border colour, over paper that still shows through.
    setStyleSheet(QString("QPlainTextEdit { border: 1.5px solid #1E88E5; padding: 1px;"
                          " background: rgba(255, 255, 255, 200); color: %1; }")
                      .arg(color.name()));
    document()->setDocumentMargin(2);
    setGeometry(box_.adjusted(-kFrame, -kFrame, kFrame, kFrame).toAlignedRect());
    connect(this, &QPlainTextEdit::textChanged, this, [this] { fitHeight(); });
}

std::string PdfTextBoxEditor::committedText() const {
    QString text = toPlainText();
    while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
    return text.toStdString();
}

void PdfTextBoxEditor::close(Close how) {
    if (!closed_) return;
    auto closed = std::move(closed_);
    closed_ = nullptr;
    hide();
    closed(how);
}

void PdfTextBoxEditor::keyPressEvent(QKeyEvent* event) {
    const bool command = event->modifiers() & Qt::ControlModifier;
    if (event->key() == Qt::Key_Escape) {
        // A new box keeps what was typed; there is nothing to go back to.
        close(Close::commit);
        return;
    }
    if (command && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        close(Close::commit);
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void PdfTextBoxEditor::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    // A menu or a dialog of the input method borrows the focus without ending the edit.
    if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason)
        return;
    close(Close::commit);
}

void PdfTextBoxEditor::fitHeight() {
    const double needed = document()->size().height() * fontMetrics().lineSpacing() +
                          2 * document()->documentMargin() + 2 * kFrame;
    const double height = std::max(minimumHeight_, needed);
    if (std::abs(height - box_.height()) < 0.5) return;
    box_.setHeight(height);
    if (parentWidget())
        box_.setHeight(std::min(height, double(parentWidget()->height()) - box_.top()));
    setGeometry(box_.adjusted(-kFrame, -kFrame, kFrame, kFrame).toAlignedRect());
}

}  // namespace chalkor
