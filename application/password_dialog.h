#pragma once
// The question for the password of a protected PDF: a masked field, "Cancel" and "Open", and on
// a retry the line that the last password was not correct. The typed text goes back to the
// caller only; the dialog clears its field before it closes.

#include <QDialog>
#include <optional>
#include <string>
#include "pdf_editor/l10n/catalogue.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace chalkor {

class PasswordDialog : public QDialog {
public:
    static constexpr const char* kTitle = CHALKOR_TEXT_NOOP("Password required");
    static constexpr const char* kRetryText =
        CHALKOR_TEXT_NOOP("The password is not correct. Try again.");

    PasswordDialog(const QString& name, bool retry, QWidget* parent = nullptr);

    // Runs the dialog; the password, or none when cancelled.
    static std::optional<std::string> ask(QWidget* parent, const QString& name, bool retry);

private:
    QLineEdit* field_ = nullptr;
    QPushButton* open_ = nullptr;
};

}  // namespace chalkor
