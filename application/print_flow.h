#pragma once
// The Print command of the window: the snapshot of the active board, the system print dialog
// (pages, copies, fit to page or actual size), then the print job off the user-interface thread
// with a progress dialog that can cancel it. Failures end in one message.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "application/print_job.h"
#include "pdf_editor/l10n/catalogue.h"

#include <QProgressDialog>

class QPrinter;
class QProgressDialog;
class QWidget;

namespace chalkor {

class PdfEditingController;

class PrintFlow : public QObject {
public:
    static constexpr const char* kNoPagesText =
        CHALKOR_TEXT_NOOP("This document has no pages to print.");
    static constexpr const char* kFailedText = CHALKOR_TEXT_NOOP("Could not print this document.");

    // What the user chose in the dialog. Replaceable, so that tests can answer it.
    struct Choice {
        std::vector<int> pages;  // by index from 0; empty for all
        PrintScaling scaling = PrintScaling::fitToPage;
    };
    using Dialog =
        std::function<std::optional<Choice>(QPrinter& printer, int pageCount, QWidget* parent)>;
    static std::optional<Choice> systemDialog(QPrinter& printer, int pageCount, QWidget* parent);

    PrintFlow(QWidget* parent, std::function<void(const QString&)> showMessage);
    ~PrintFlow() override;

    // Nothing while a print runs. `name` names the job.
    void print(PdfEditingController& editing, const QString& name);
    bool printing() const { return printing_; }
    void setDialog(Dialog dialog) { dialog_ = std::move(dialog); }
    // Called with the printing state whenever it changes (the Print button follows it).
    void setOnPrintingChanged(std::function<void(bool)> f) { onPrintingChanged_ = std::move(f); }
    QProgressDialog* progressDialog() const { return progress_; }
    void cancel();

private:
    void finish(const QString& failure);
    void setPrinting(bool printing);

    QWidget* parent_;
    std::function<void(const QString&)> showMessage_;
    Dialog dialog_ = &PrintFlow::systemDialog;
    std::function<void(bool)> onPrintingChanged_;
    bool printing_ = false;
    QPointer<QProgressDialog> progress_;
    std::unique_ptr<PrintJob> job_;
};

}  // namespace chalkor
