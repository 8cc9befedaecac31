/*
 * Overlays the page with a rich-text field whose formats carry the PDF font and point size, so
 * text typed or restyled on screen converts back into free-text runs. formatOf turns a run into a
 * screen format scaled by view pixels per point, runOf reads a format back over the base run, and
 * runs() walks blocks and fragments to build merged runs. The style toggles all go through
 * restyle, the field grows through fitHeight on each text change, and close hands the result to
 * the owner's callback once.
 */
#include "pdf_editor/editing/text_box_editor.h"

#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>

namespace chalkor {

namespace {

// The PDF style of a piece of text rides along in its format.
constexpr int kFontProperty = QTextFormat::UserProperty + 1;
// The point size is kept unrounded here, because the font's pixel size is rounded and cannot give
// it back.
constexpr int kSizeProperty = QTextFormat::UserProperty + 2;

bool isBold(PdfStandardFont f) {
    const std::string name = pdfStandardFontBaseName(f);
    return name.find("Bold") != std::string::npos;
}

bool isItalic(PdfStandardFont f) {
    const std::string name = pdfStandardFontBaseName(f);
    return name.find("Italic") != std::string::npos || name.find("Oblique") != std::string::npos;
}

// Prefix tests pick a generic screen family; every other standard font shows as sans-serif.
QString screenFamily(PdfStandardFont f) {
    const std::string name = pdfStandardFontBaseName(f);
    if (name.rfind("Times", 0) == 0) return "serif";
    if (name.rfind("Courier", 0) == 0) return "monospace";
    return "sans-serif";
}

}  // namespace

// A non-positive scale falls back to 1 so sizes never collapse to zero; the placed height becomes
// the floor that fitHeight never goes below.
PdfTextBoxEditor::PdfTextBoxEditor(QWidget* parent, QRectF viewBox, const PdfFreeTextRun& base,
                                   double scale, bool existing, std::function<void(Close)> closed)
    : QTextEdit(parent),
      box_(viewBox),
      minimumHeight_(viewBox.height()),
      base_(base),
      scale_(scale > 0 ? scale : 1),
      existing_(existing),
      closed_(std::move(closed)) {
    setObjectName("pdf-text-box-editor");
    setAcceptRichText(false);  // pasted text takes the style at the caret
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setTabChangesFocus(true);
    setStyleSheet(
        "QTextEdit { border: 1.5px solid #1E88E5; padding: 1px;"
        " background: rgba(255, 255, 255, 200); }");
    document()->setDocumentMargin(2);
    // Set before any text exists, so the first characters typed take the base style.
    setCurrentCharFormat(formatOf(base_));
    // The widget reaches kFrame past the box on every side, so the border sits outside the text
    // area.
    setGeometry(box_.adjusted(-kFrame, -kFrame, kFrame, kFrame).toAlignedRect());
    connect(this, &QTextEdit::textChanged, this, [this] { fitHeight(); });
}

QTextCharFormat PdfTextBoxEditor::formatOf(const PdfFreeTextRun& run) const {
    QTextCharFormat f;
    QFont font(screenFamily(run.font));
    // Example: 12 pt at 1.5 px per pt gives 18 px; 2 pt at scale 1 gives 2, raised to the 4 px
    // floor.
    font.setPixelSize(std::max(4, int(std::lround(run.size * scale_))));
    font.setBold(isBold(run.font));
    font.setItalic(isItalic(run.font));
    font.setUnderline(run.underline);
    f.setFont(font);
    // Only the low 24 bits are used as RGB; any higher byte is dropped.
    f.setForeground(QColor::fromRgb(QRgb(run.color & 0xFFFFFF)));
    f.setProperty(kFontProperty, int(run.font));
    f.setProperty(kSizeProperty, run.size);
    return f;
}

PdfFreeTextRun PdfTextBoxEditor::runOf(const QTextCharFormat& f) const {
    // Starts from the base run, so fields the format does not hold keep the base values; the
    // font's style then follows the format's weight and slant, with DemiBold or heavier counting
    // as bold.
    PdfFreeTextRun run = base_;
    if (f.hasProperty(kFontProperty)) run.font = PdfStandardFont(f.intProperty(kFontProperty));
    if (f.hasProperty(kSizeProperty)) run.size = f.doubleProperty(kSizeProperty);
    run.font = pdfStandardFontStyled(run.font, f.fontWeight() >= QFont::DemiBold, f.fontItalic());
    run.underline = f.fontUnderline();
    run.color = int(f.foreground().color().rgb() & 0xFFFFFF);
    return run;
}

std::vector<PdfFreeTextRun> PdfTextBoxEditor::runs() const {
    std::vector<PdfFreeTextRun> out;
    // Empty pieces are skipped, and a piece with the previous run's style is appended to it, so
    // adjacent runs always differ in style.
    auto add = [&](PdfFreeTextRun run) {
        if (run.text.empty()) return;
        if (!out.empty() && out.back().sameStyle(run))
            out.back().text += run.text;
        else
            out.push_back(std::move(run));
    };
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // A new block means a paragraph break; it becomes a newline in the previous run's style
        // (the base style before any text), so it merges into that run instead of starting one.
        if (block != document()->begin()) {
            PdfFreeTextRun feed = out.empty() ? base_ : out.back();
            feed.text = std::string(1, '\n');
            add(feed);
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid()) continue;
            PdfFreeTextRun run = runOf(fragment.charFormat());
            // Line separators inside a block become newlines too.
            run.text = fragment.text().replace(QChar::LineSeparator, '\n').toStdString();
            add(std::move(run));
        }
    }
    // Trailing white space goes, as for plain text.
    while (!out.empty()) {
        // Trimming goes back across runs: a run left empty is removed and the one before it is
        // trimmed next; "Hi" followed by " \n" leaves just "Hi".
        std::string& t = out.back().text;
        while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
        if (!t.empty()) break;
        out.pop_back();
    }
    return out;
}

bool PdfTextBoxEditor::hasStyles() const {
    // An empty field has no runs and so counts as unstyled.
    for (const auto& run : runs())
        if (!run.sameStyle(base_)) return true;
    return false;
}

void PdfTextBoxEditor::seed(const std::vector<PdfFreeTextRun>& runs) {
    clear();
    QTextCursor cursor(document());
    for (const auto& run : runs) cursor.insertText(QString::fromStdString(run.text), formatOf(run));
    setTextCursor(cursor);
    // Typing after the seeded text continues in the last run's style.
    if (!runs.empty()) setCurrentCharFormat(formatOf(runs.back()));
}

std::string PdfTextBoxEditor::committedText() const {
    QString text = toPlainText();
    while (!text.isEmpty() && text.back().isSpace()) text.chop(1);
    return text.toStdString();
}

void PdfTextBoxEditor::restyle(
    const std::function<void(QTextCharFormat&, const PdfFreeTextRun&)>& change) {
    QTextCursor cursor = textCursor();
    // Without a selection, the whole document is selected in this cursor copy; the visible caret
    // is untouched.
    const bool whole = !cursor.hasSelection();
    if (whole) cursor.select(QTextCursor::Document);
    // The style at the start of the selection decides a toggle for all of it.
    QTextCursor probe(document());
    // A QTextCursor reports the format of the character before its position, so start + 1 reads
    // the first selected character; characterCount() - 1 is the last valid position. Example: in
    // "ab" (count 3) a selection from 0 probes position 1, the format of 'a'.
    probe.setPosition(cursor.selectionStart() + 1 <= document()->characterCount() - 1
                          ? cursor.selectionStart() + 1
                          : cursor.selectionStart());
    const PdfFreeTextRun at =
        runOf(whole && toPlainText().isEmpty() ? currentCharFormat() : probe.charFormat());
    QTextCharFormat f;
    change(f, at);
    // A merge touches only the properties the change sets, leaving the rest of each character's
    // style.
    if (!toPlainText().isEmpty()) cursor.mergeCharFormat(f);
    // Also applied to the typing format, so text entered next gets the new style.
    mergeCurrentCharFormat(f);
}

void PdfTextBoxEditor::toggleBold() {
    restyle([](QTextCharFormat& f, const PdfFreeTextRun& at) {
        // The toggle follows the probed character: bold there makes the whole range normal,
        // otherwise all of it turns bold.
        f.setFontWeight(isBold(at.font) ? QFont::Normal : QFont::Bold);
    });
}

void PdfTextBoxEditor::toggleItalic() {
    restyle(
        [](QTextCharFormat& f, const PdfFreeTextRun& at) { f.setFontItalic(!isItalic(at.font)); });
}

void PdfTextBoxEditor::toggleUnderline() {
    restyle(
        [](QTextCharFormat& f, const PdfFreeTextRun& at) { f.setFontUnderline(!at.underline); });
}

void PdfTextBoxEditor::applyColor(int rgb) {
    restyle([rgb](QTextCharFormat& f, const PdfFreeTextRun&) {
        f.setForeground(QColor::fromRgb(QRgb(rgb & 0xFFFFFF)));
    });
}

void PdfTextBoxEditor::close(Close how) {
    // A missing callback marks the editor closed, so repeated calls do nothing.
    if (!closed_) return;
    // Taken out and cleared before it runs, so a close reached again from inside the callback
    // returns at once.
    auto closed = std::move(closed_);
    closed_ = nullptr;
    hide();
    closed(how);
}

void PdfTextBoxEditor::keyPressEvent(QKeyEvent* event) {
    // Ctrl without Alt only; Ctrl+Alt combinations fall through to the text edit.
    const bool command =
        (event->modifiers() & Qt::ControlModifier) && !(event->modifiers() & Qt::AltModifier);
    if (event->key() == Qt::Key_Escape) {
        // A new box keeps what was typed; an edited one goes back to what it was.
        close(existing_ ? Close::cancel : Close::commit);
        return;
    }
    if (command && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        close(Close::commit);
        return;
    }
    if (command && event->key() == Qt::Key_B) return toggleBold();
    if (command && event->key() == Qt::Key_I) return toggleItalic();
    if (command && event->key() == Qt::Key_U) return toggleUnderline();
    QTextEdit::keyPressEvent(event);
}

void PdfTextBoxEditor::focusOutEvent(QFocusEvent* event) {
    QTextEdit::focusOutEvent(event);
    // A menu or a dialog of the input method borrows the focus without ending the edit.
    if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason)
        return;
    // Any other loss of focus commits the text.
    close(Close::commit);
}

void PdfTextBoxEditor::fitHeight() {
    // kFrame is added on both sides to match the widget's frame. Example: 40 px of text with a 30
    // px placed height gives 44.
    const double needed = document()->size().height() + 2 * kFrame;
    const double height = std::max(minimumHeight_, needed);
    // Changes under half a pixel are ignored, so small layout jitter does not move the widget.
    if (std::abs(height - box_.height()) < 0.5) return;
    box_.setHeight(height);
    // The box is cut off at the parent's bottom edge rather than growing past it.
    if (parentWidget())
        box_.setHeight(std::min(height, double(parentWidget()->height()) - box_.top()));
    setGeometry(box_.adjusted(-kFrame, -kFrame, kFrame, kFrame).toAlignedRect());
}

}  // namespace chalkor
