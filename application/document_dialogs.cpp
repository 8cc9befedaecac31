/*
 * Implements the document questions with Qt's standard file dialogs and message boxes, all modal
 * over the parent widget. Paths cross between std::filesystem and QString as UTF-16 in both
 * directions, so names outside ASCII keep their characters. Each message box gets a fixed object
 * name. Its answer comes from comparing the clicked button with the buttons added, so any other
 * way of dismissing it gives the rejecting answer. Messages go to the stored callback.
 */
#include "application/document_dialogs.h"
#include "pdf_editor/l10n/catalogue.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "application/file_system.h"
#include "application/password_dialog.h"

namespace chalkor {

namespace {

QString toQString(const std::filesystem::path& path) {
    return QString::fromStdU16String(path.u16string());
}

std::filesystem::path fromQString(const QString& text) {
    return std::filesystem::path(text.toStdU16String());
}

}  // namespace

QtDocumentDialogs::QtDocumentDialogs(QWidget* parent, std::function<void(const QString&)> message)
    : parent_(parent), message_(std::move(message)) {}

std::optional<std::filesystem::path> QtDocumentDialogs::chooseOpenPdf() {
    const QString path = QFileDialog::getOpenFileName(parent_, QString(), QString(),
                                                      chalkorText("PDF files (*.pdf)"));
    // Qt returns an empty string when the dialog is cancelled.
    if (path.isEmpty()) return std::nullopt;
    return fromQString(path);
}

std::optional<std::filesystem::path> QtDocumentDialogs::chooseSaveAsPath(
    const std::string& suggestedName, const std::optional<std::filesystem::path>& folder) {
    QString start = QString::fromStdString(suggestedName);
    // With a folder, the dialog starts at folder/name; without one, it starts at the bare
    // suggested name.
    if (folder) start = toQString(*folder / pathFromUtf8(suggestedName));
    QString path =
        QFileDialog::getSaveFileName(parent_, chalkorText("Save As"), start, "PDF files (*.pdf)",
                                     nullptr, QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty()) return std::nullopt;
    // The test ignores case, so "Lesson.PDF" stays as typed and "Lesson" becomes "Lesson.pdf".
    if (!path.endsWith(".pdf", Qt::CaseInsensitive)) path += ".pdf";
    return fromQString(path);
}

bool QtDocumentDialogs::confirmReplace(const std::filesystem::path& path) {
    QMessageBox box(parent_);
    box.setObjectName("chalkor-replace-file-dialog");
    box.setWindowTitle(chalkorText("Replace existing file?"));
    // Only the file name is shown, not the folder.
    box.setText(chalkorText("Replace %1?").arg(toQString(path.filename())));
    box.addButton(chalkorText("Cancel"), QMessageBox::RejectRole);
    QPushButton* replace = box.addButton(chalkorText("Replace"), QMessageBox::AcceptRole);
    box.exec();
    // Any answer other than the Replace button, including dismissing the box, returns false.
    return box.clickedButton() == replace;
}

CloseDocumentChoice QtDocumentDialogs::askSaveChanges(const std::string& name, bool offerSaveAs) {
    QMessageBox box(parent_);
    box.setObjectName("chalkor-save-changes-dialog");
    box.setWindowTitle(chalkorText("Save changes?"));
    box.setText(chalkorText("Save changes to %1?").arg(QString::fromStdString(name)));
    box.addButton(chalkorText("Cancel"), QMessageBox::RejectRole);
    QPushButton* discard = box.addButton(chalkorText("Don't Save"), QMessageBox::DestructiveRole);
    QPushButton* save = box.addButton(offerSaveAs ? chalkorText("Save As") : chalkorText("Save"),
                                      QMessageBox::AcceptRole);
    box.exec();
    // Save is checked first, then discard; anything else, including dismissing the box, counts as
    // cancel.
    if (box.clickedButton() == save) return CloseDocumentChoice::save;
    if (box.clickedButton() == discard) return CloseDocumentChoice::discard;
    return CloseDocumentChoice::cancel;
}

std::optional<std::string> QtDocumentDialogs::askPassword(const std::string& name, bool retry) {
    return PasswordDialog::ask(parent_, QString::fromStdString(name), retry);
}

void QtDocumentDialogs::showMessage(const std::string& text) {
    // With no callback given, the message is dropped.
    if (message_) message_(QString::fromStdString(text));
}

}  // namespace chalkor
