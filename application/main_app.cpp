#include "application/main_app.h"

#include <QColor>
#include <QFileInfo>
#include <QPalette>
#include <cstdio>

namespace chalkor {

namespace {

// A light palette around the seed colour.
QPalette lightPalette() {
    QColor seed = QColor::fromRgba(MainApp::kThemeSeedColor);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xF7, 0xF9, 0xFC));
    palette.setColor(QPalette::WindowText, QColor(0x1A, 0x1C, 0x20));
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, QColor(0x1A, 0x1C, 0x20));
    palette.setColor(QPalette::Button, QColor(0xE8, 0xEE, 0xF7));
    palette.setColor(QPalette::ButtonText, QColor(0x1A, 0x1C, 0x20));
    palette.setColor(QPalette::Highlight, seed);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, seed);
    return palette;
}

}  // namespace

MainApp::MainApp(BinaryMessenger& messenger, AppPaths paths, QStringList arguments)
    : paths_(std::move(paths)), arguments_(std::move(arguments)) {
    // English is the only language of the application's own texts.
    QLocale::setDefault(locale());
    // The first file named; options (Qt's own among them) and their values are not files.
    QStringList files;
    for (const QString& argument : arguments_)
        if (!argument.isEmpty() && !argument.startsWith('-')) files << argument;
    QString first = files.isEmpty() ? QString() : files.first();
    for (const QString& file : files)
        if (QFileInfo(file).isFile()) {
            first = file;
            break;
        }
    // Loaded before the page is built, so that its first page renders meanwhile.
    QString error;
    std::unique_ptr<MainPage::LoadedDocument> document;
    if (!first.isEmpty()) document = MainPage::load(first, &error);

    page_ = std::make_unique<MainPage>(messenger);
    page_->setWindowTitle(kTitle);
    page_->setLocale(locale());
    page_->setPalette(lightPalette());
    if (document) {
        page_->showDocument(std::move(document));
    } else if (!error.isEmpty()) {
        page_->showFailure(error);
        std::fprintf(stderr, "Chalkor: %s\n", error.toLocal8Bit().constData());
    }
}

MainApp::~MainApp() = default;

}  // namespace chalkor
