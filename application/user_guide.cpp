/*
 * Finds the installed HTML user guide for a language and shows it in a dialog. userGuidePath tries
 * the full catalogue name, then the part before the first underscore, then "en", and returns the
 * first path that is an existing file. UserGuide loads that path into a text browser above a Close
 * button that accepts the dialog, and shownText reads back the browser's plain text.
 */
#include "application/user_guide.h"

#include <QFileInfo>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "application/template_catalog.h"
#include "pdf_editor/l10n/catalogue.h"

namespace chalkor {

QString userGuidePath(const QString& assetsDir, const std::string& language) {
    const QString dir = installedAssetPath(assetsDir, "assets/guide");
    // For "zh_Hant" the base is "zh". With no underscore, find returns npos, substr keeps the
    // whole name, and the same file is tried twice; an empty language is skipped and falls through
    // to English.
    const std::string base = language.substr(0, language.find('_'));
    for (const std::string& name : {language, base, std::string("en")}) {
        const QString path = dir + "/" + QString::fromStdString(name) + ".html";
        if (!name.empty() && QFileInfo(path).isFile()) return path;
    }
    return {};
}

UserGuide::UserGuide(const QString& path, QWidget* parent) : QDialog(parent) {
    setObjectName("chalkor-user-guide");
    setWindowTitle(chalkorText("User manual"));
    browser_ = new QTextBrowser(this);
    browser_->setObjectName("chalkor-user-guide-text");
    browser_->setOpenExternalLinks(true);
    browser_->setSource(QUrl::fromLocalFile(path));
    auto* close = new QPushButton(chalkorText("Close"), this);
    close->setObjectName("chalkor-user-guide-close");
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* column = new QVBoxLayout(this);
    column->addWidget(browser_, 1);
    column->addWidget(close, 0, Qt::AlignRight);
    resize(760, 640);
}

QString UserGuide::shownText() const {
    return browser_->toPlainText();
}

}  // namespace chalkor
