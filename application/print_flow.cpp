/*
 * Carries one Print command from the button to its final message. print() raises the printing flag
 * and snapshots the document with its password. It then asks the replaceable dialog for pages and
 * scaling and hands the printer and settings to a PrintJob running on its own thread, with a
 * window-modal progress dialog. The job reports progress and its outcome through queued callbacks.
 * finish() removes the progress dialog, shows at most one message and lowers the flag, so
 * printing_ stays true from print() until finish() or a cancelled dialog.
 */
#include "application/print_flow.h"

#include <QButtonGroup>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWidget>

#include "pdf_document/document.h"
#include "pdf_editor/editing/editing_controller.h"

namespace chalkor {

namespace {

// A4 with 2 cm margins, unless the dialog chooses otherwise.
void prepare(QPrinter& printer, const QString& name) {
    printer.setDocName(name);
    // 56.6929 points is 2 cm (2 / 2.54 × 72), and the same margin is used on all four sides.
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                      QMarginsF(56.6929, 56.6929, 56.6929, 56.6929),
                                      QPageLayout::Point));
}

}  // namespace

std::optional<PrintFlow::Choice> PrintFlow::systemDialog(QPrinter& printer, int pageCount,
                                                         QWidget* parent) {
    QPrintDialog dialog(&printer, parent);
    dialog.setObjectName("chalkor-print-dialog");
    dialog.setWindowTitle(QObject::tr("Print"));
    // The dialog numbers pages from 1, so it offers 1 ... pageCount.
    dialog.setMinMax(1, pageCount);
    dialog.setOptions(QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintToFile |
                      QAbstractPrintDialog::PrintCollateCopies |
                      QAbstractPrintDialog::PrintShowPageSize);
    auto* scaling = new QWidget;
    scaling->setObjectName("chalkor-print-scaling");
    scaling->setWindowTitle(QObject::tr("Scaling"));
    auto* fit = new QRadioButton(QObject::tr("Fit to page"), scaling);
    fit->setObjectName("chalkor-print-fit");
    fit->setChecked(true);
    auto* actual = new QRadioButton(QObject::tr("Actual size"), scaling);
    actual->setObjectName("chalkor-print-actual-size");
    auto* column = new QVBoxLayout(scaling);
    column->addWidget(fit);
    column->addWidget(actual);
    column->addStretch(1);
    // The scaling buttons become an extra tab of the system dialog, and their state is read only
    // after an accepted exec().
    dialog.setOptionTabs({scaling});
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    Choice choice;
    choice.scaling = actual->isChecked() ? PrintScaling::actualSize : PrintScaling::fitToPage;
    // Only an explicit page range fills pages. Any other choice leaves the list empty, which the
    // job reads as all pages.
    if (printer.printRange() == QPrinter::PageRange) {
        const QPageRanges ranges = printer.pageRanges();
        for (const QPageRanges::Range& r : ranges.toRangeList())
            for (int n = r.from; n <= r.to; ++n)
                if (n >= 1 && n <= pageCount) choice.pages.push_back(n - 1);
        // A range that contains no page of the document is treated like a cancel rather than as a
        // request to print everything.
        if (choice.pages.empty()) return std::nullopt;
    }
    return choice;
}

PrintFlow::PrintFlow(QWidget* parent, std::function<void(const QString&)> showMessage)
    : QObject(parent), parent_(parent), showMessage_(std::move(showMessage)) {}

PrintFlow::~PrintFlow() {
    // The job's thread is told to stop and awaited before its printer and callbacks go.
    job_.reset();
}

void PrintFlow::setPrinting(bool printing) {
    // Setting the same state again does not call the listener a second time.
    if (printing_ == printing) return;
    printing_ = printing;
    if (onPrintingChanged_) onPrintingChanged_(printing);
}

void PrintFlow::print(PdfEditingController& editing, const QString& name) {
    if (printing_) return;
    // A controller without a document counts as zero pages, so it gets the same no-pages message.
    const int pageCount = editing.document() ? int(editing.document()->pages().size()) : 0;
    if (pageCount == 0) {
        showMessage_(tr(kNoPagesText));
        return;
    }
    // The flag is raised before the modal dialog opens, so a second Print meanwhile returns at the
    // check above.
    setPrinting(true);
    try {
        PrintJobSettings settings;
        // Taken before the dialog: what prints is the board as it was when Print was pressed.
        settings.snapshot = pdfPrintSnapshot(editing);
        settings.password = editing.password();
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        prepare(*printer, name);
        std::optional<Choice> choice = dialog_(*printer, pageCount, parent_);
        // No job or progress dialog exists yet, so the flag is lowered here directly.
        if (!choice) {
            setPrinting(false);
            return;
        }
        settings.pages = choice->pages;
        settings.scaling = choice->scaling;
        settings.copies = printer->copyCount();
        settings.collate = printer->collateCopies();
        // For example, 3 chosen pages and 2 copies give a maximum of 6, and a copy count below 1
        // counts as 1. The job later replaces the maximum with its own total through the progress
        // callback.
        const int sheets = int(choice->pages.empty() ? pageCount : choice->pages.size());
        progress_ = new QProgressDialog(tr("Printing %1\u2026").arg(name), tr("Cancel"), 0,
                                        sheets * std::max(1, settings.copies), parent_);
        progress_->setObjectName("chalkor-print-progress");
        progress_->setWindowTitle(tr("Print"));
        progress_->setWindowModality(Qt::WindowModal);
        progress_->setMinimumDuration(300);
        // With auto close and auto reset off, the dialog stays up at its maximum until finish()
        // hides it.
        progress_->setAutoClose(false);
        progress_->setAutoReset(false);
        connect(progress_, &QProgressDialog::canceled, this, [this] { cancel(); });
        job_ = std::make_unique<PrintJob>();
        // The callback holds a guarded pointer, so a queued update that arrives after the dialog
        // was deleted does nothing.
        QPointer<QProgressDialog> progress = progress_;
        job_->start(
            std::move(printer), std::move(settings), this,
            [progress](int done, int total) {
                if (!progress) return;
                progress->setMaximum(total);
                progress->setValue(done);
            },
            [this](QString failure) { finish(failure); });
    } catch (const std::exception& e) {
        qWarning("Chalkor: printing failed: %s", e.what());
        finish(QString::fromUtf8(e.what()));
    }
}

void PrintFlow::cancel() {
    if (job_) job_->cancel();
}

void PrintFlow::finish(const QString& failure) {
    if (progress_) {
        progress_->hide();
        progress_->deleteLater();
    }
    // "cancelled" is the job's word for a user cancel and shows nothing. The no-pages text keeps
    // its own message, and any other failure gets the generic one.
    if (!failure.isEmpty() && failure != "cancelled") {
        qWarning("Chalkor: printing failed: %s", failure.toUtf8().constData());
        showMessage_(failure == kNoPagesText ? tr(kNoPagesText) : tr(kFailedText));
    }
    setPrinting(false);
}

}  // namespace chalkor
