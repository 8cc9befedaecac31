#pragma once
// The user guide that ships with the application: one HTML page per language it is written in,
// shown in a window of its own; links to the web open in the browser.

#include <QDialog>
#include <QString>

class QTextBrowser;

namespace chalkor {

// The guide in `language` (a catalogue name such as "de" or "zh_Hant"), else in its base
// language, else in English; empty when none is installed.
QString userGuidePath(const QString& assetsDir, const std::string& language);

class UserGuide : public QDialog {
public:
    UserGuide(const QString& path, QWidget* parent = nullptr);
    QString shownText() const;

private:
    QTextBrowser* browser_;
};

}  // namespace chalkor
