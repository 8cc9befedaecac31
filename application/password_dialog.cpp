/*
 * Builds the modal prompt for one attempt at opening a protected file and runs it. The constructor
 * lays out the prompt, the masked field, the error line and the two buttons. ask() runs a dialog
 * on its stack with exec() and copies the text out only when it was accepted. It then clears the
 * field before the dialog is destroyed on return.
 */
#include "application/password_dialog.h"
#include "pdf_editor/l10n/catalogue.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace chalkor {

PasswordDialog::PasswordDialog(const QString& name, bool retry, QWidget* parent) : QDialog(parent) {
    setObjectName("chalkor-password-dialog");
    setWindowTitle(chalkorText(kTitle));
    setModal(true);
    auto* prompt = new QLabel(
        chalkorText("%1 is protected by a password. Enter it to open the file.").arg(name));
    prompt->setObjectName("chalkor-password-prompt");
    prompt->setWordWrap(true);
    // Dark red on the light dialog: well above 4.5:1.
    auto* error = new QLabel(chalkorText(kRetryText));
    error->setObjectName("chalkor-password-error");
    QPalette errorPalette = error->palette();
    errorPalette.setColor(QPalette::WindowText, QColor(0xB3, 0x26, 0x1E));
    error->setPalette(errorPalette);
    // The error line is always in the layout, and the retry flag only decides whether it shows.
    error->setVisible(retry);
    field_ = new QLineEdit;
    field_->setObjectName("chalkor-password-field");
    field_->setEchoMode(QLineEdit::Password);
    // These hints keep input methods from predicting or capitalising the typed password, as they
    // might in a plain text field.
    field_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                Qt::ImhNoAutoUppercase);
    field_->setAccessibleName(chalkorText("Password"));
    field_->setMinimumWidth(280);
    auto* buttons = new QDialogButtonBox;
    QPushButton* cancel = buttons->addButton(chalkorText("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName("chalkor-password-cancel");
    open_ = buttons->addButton(chalkorText("Open"), QDialogButtonBox::AcceptRole);
    open_->setObjectName("chalkor-password-open");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(field_);
    layout->addWidget(error);
    layout->addWidget(buttons);
    // Enter opens: the default button is set once the buttons belong to the dialog.
    open_->setDefault(true);
    field_->setFocus();
}

std::optional<std::string> PasswordDialog::ask(QWidget* parent, const QString& name, bool retry) {
    PasswordDialog dialog(name, retry, parent);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    std::optional<std::string> password;
    // Cancel or closing the window leaves the optional empty. That way a cancel is never confused
    // with an accepted empty password, which comes back as an empty string.
    if (accepted) password = dialog.field_->text().toStdString();
    // The field is cleared in both outcomes, after the text was copied out, so it no longer holds
    // the password while the dialog is torn down.
    dialog.field_->clear();
    return password;
}

}  // namespace chalkor
