#include "application/document_dialogs.h"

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
    const QString path =
        QFileDialog::getOpenFileName(parent_, QString(), QString(), "PDF files (*.pdf)");
    if (path.isEmpty()) return std::nullopt;
    return fromQString(path);
}

std::optional<std::filesystem::path> QtDocumentDialogs::chooseSaveAsPath(
    const std::string& suggestedName, const std::optional<std::filesystem::path>& folder) {
    QString start = QString::fromStdString(suggestedName);
    if (folder) start = toQString(*folder / pathFromUtf8(suggestedName));
    QString path = QFileDialog::getSaveFileName(parent_, "Save As", start, "PDF files (*.pdf)",
                                                nullptr, QFileDialog::DontConfirmOverwrite);
    if (path.isEmpty()) return std::nullopt;
    if (!path.endsWith(".pdf", Qt::CaseInsensitive)) path += ".pdf";
    return fromQString(path);
}

bool QtDocumentDialogs::confirmReplace(const std::filesystem::path& path) {
    QMessageBox box(parent_);
    box.setObjectName("chalkor-replace-file-dialog");
    box.setWindowTitle("Replace existing file?");
    box.setText("Replace " + toQString(path.filename()) + "?");
    box.addButton("Cancel", QMessageBox::RejectRole);
    QPushButton* replace = box.addButton("Replace", QMessageBox::AcceptRole);
    box.exec();
    return box.clickedButton() == replace;
}

CloseDocumentChoice QtDocumentDialogs::askSaveChanges(const std::string& name, bool offerSaveAs) {
    QMessageBox box(parent_);
    box.setObjectName("chalkor-save-changes-dialog");
    box.setWindowTitle("Save changes?");
    box.setText("Save changes to " + QString::fromStdString(name) + "?");
    box.addButton("Cancel", QMessageBox::RejectRole);
    QPushButton* discard = box.addButton("Don't Save", QMessageBox::DestructiveRole);
    QPushButton* save = box.addButton(offerSaveAs ? "Save As" : "Save", QMessageBox::AcceptRole);
    box.exec();
    if (box.clickedButton() == save) return CloseDocumentChoice::save;
    if (box.clickedButton() == discard) return CloseDocumentChoice::discard;
    return CloseDocumentChoice::cancel;
}

std::optional<std::string> QtDocumentDialogs::askPassword(const std::string& name, bool retry) {
    return PasswordDialog::ask(parent_, QString::fromStdString(name), retry);
}

void QtDocumentDialogs::showMessage(const std::string& text) {
    if (message_) message_(QString::fromStdString(text));
}

}  // namespace chalkor
