/*
 * Turns a typed page list into 0-based page indexes and hosts the modal dialog that asks for one.
 * pdfParsePageRange does the checking; the dialog runs it on Enter or on the confirm button, shows
 * the returned sentence in red and stays open when it fails, and otherwise stores the pages and
 * accepts. showPdfPageRangeDialog wraps exec() and hands back those stored pages only when the
 * dialog was accepted.
 */
#include "application/page_range_dialog.h"
#include "pdf_editor/l10n/catalogue.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <set>

#include "pdf_document/pages/page_ranges.h"

namespace chalkor {

// The parser's own syntax: "last" reads the same in every language.
static const QString kExample = QStringLiteral("1-3,7,last");

// Every failure (an empty line, a part that cannot be read, a page outside 0..count-1) returns the
// same bounds sentence with no pages, so a caller never gets a partial list.
PdfPageRangeResult pdfParsePageRange(const QString& text, const PdfViewerController& viewer) {
    PdfPageRangeResult result;
    const int count = viewer.pageCount();
    const QString bounds = chalkorText("Enter pages between 1 and %1, like 1-3,7,last.").arg(count);
    if (text.trimmed().isEmpty()) {
        result.error = bounds;
        return result;
    }
    std::set<int> seen;
    // Each comma-separated part is resolved on its own and its pages are appended; the set keeps
    // only the first mention, so parts naming pages 2, then 0, 1, 2 give 2, 0, 1.
    for (const QString& part : text.split(',')) {
        std::vector<int> pages;
        // A page label names its page ("iv", "A-3"); anything else reads as numbers.
        if (auto labelled =
                viewer.hasPageLabels() ? viewer.pageForLabel(part.trimmed()) : std::nullopt) {
            pages = {*labelled};
        } else {
            // Reached when the document has no labels or the part matches none, so a label that
            // also reads as a number means the labelled page; a std::invalid_argument from
            // pdfPageList becomes the bounds sentence.
            try {
                pages = pdfPageList(part.toStdString(), count);
            } catch (const std::invalid_argument&) {
                result.error = bounds;
                result.pages.clear();
                return result;
            }
        }
        for (int p : pages) {
            // Checked here too, because a page found by label never passes through pdfPageList and
            // its count.
            if (p < 0 || p >= count) {
                result.error = bounds;
                result.pages.clear();
                return result;
            }
            if (seen.insert(p).second) result.pages.push_back(p);
        }
    }
    return result;
}

PdfPageRangeDialog::PdfPageRangeDialog(const PdfViewerController& viewer, const QString& title,
                                       const QString& confirmLabel, const QString& initial,
                                       QWidget* parent)
    : QDialog(parent), viewer_(viewer) {
    setObjectName("pdf-page-range-dialog");
    setWindowTitle(title);
    setMinimumWidth(320);
    auto* count =
        new QLabel(chalkorText("The document has %1 pages.").arg(viewer.pageCount()), this);
    // With no initial text the field offers every page, "1-5" for a five-page document; it is
    // selected so that typing replaces it.
    field_ =
        new QLineEdit(initial.isEmpty() ? QString("1-%1").arg(viewer.pageCount()) : initial, this);
    field_->setObjectName("pdf-page-range-field");
    field_->setPlaceholderText(kExample);
    field_->setAccessibleName(chalkorText("Pages"));
    error_ = new QLabel(this);
    error_->setObjectName("pdf-page-range-error");
    // The error label stays hidden until a failed submit shows it.
    QPalette red = error_->palette();
    red.setColor(QPalette::WindowText, QColor(0xB3, 0x26, 0x1E));
    error_->setPalette(red);
    error_->hide();
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName("pdf-page-range-cancel");
    QPushButton* confirm = buttons->addButton(confirmLabel, QDialogButtonBox::AcceptRole);
    confirm->setObjectName("pdf-page-range-confirm");
    confirm->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, [this] { submit(); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { submit(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(count);
    layout->addWidget(new QLabel(chalkorText("Pages"), this));
    layout->addWidget(field_);
    layout->addWidget(error_);
    layout->addWidget(buttons);
    field_->selectAll();
}

QString PdfPageRangeDialog::error() const {
    // The last failure's sentence, or an empty string before any failed submit.
    return error_->isVisible() || !error_->text().isEmpty() ? error_->text() : QString();
}

void PdfPageRangeDialog::submit() {
    const PdfPageRangeResult result = pdfParsePageRange(field_->text(), viewer_);
    if (!result.error.isEmpty()) {
        error_->setText(result.error);
        error_->show();
        return;
    }
    // Only a line with no error reaches here; the pages are kept for pages() and the dialog closes
    // as accepted.
    pages_ = result.pages;
    accept();
}

std::optional<std::vector<int>> showPdfPageRangeDialog(QWidget* parent,
                                                       const PdfViewerController& viewer,
                                                       const QString& title,
                                                       const QString& confirmLabel,
                                                       const QString& initial) {
    PdfPageRangeDialog dialog(viewer, title, confirmLabel, initial, parent);
    // Cancel, Escape or closing the window all come back as not accepted, giving no pages.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.pages();
}

}  // namespace chalkor
