#pragma once
// The page range dialog: a line like "1-3,7,last" (or page labels such as "iv"), checked
// against the document before it closes; the answer is the pages in the order typed, each
// once.

#include <QDialog>
#include <optional>
#include <vector>

#include "pdf_editor/viewer/viewer_controller.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace chalkor {

// The pages a line names among the viewer's pages, or the sentence that says what is wrong.
struct PdfPageRangeResult {
    std::vector<int> pages;  // 0-based, each once, in the order typed
    QString error;
};
PdfPageRangeResult pdfParsePageRange(const QString& text, const PdfViewerController& viewer);

class PdfPageRangeDialog : public QDialog {
public:
    PdfPageRangeDialog(const PdfViewerController& viewer, const QString& title,
                       const QString& confirmLabel, const QString& initial,
                       QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    QString error() const;
    const std::vector<int>& pages() const { return pages_; }
    // Checks the line; closes with the pages when it names some.
    void submit();

private:
    const PdfViewerController& viewer_;
    QLineEdit* field_ = nullptr;
    QLabel* error_ = nullptr;
    std::vector<int> pages_;
};

// Asks for pages; none when cancelled.
std::optional<std::vector<int>> showPdfPageRangeDialog(QWidget* parent,
                                                       const PdfViewerController& viewer,
                                                       const QString& title,
                                                       const QString& confirmLabel,
                                                       const QString& initial = {});

}  // namespace chalkor
