#include "application/main_app.h"

#include <QColor>
#include <QPalette>
#include <QTimer>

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
    MainPageOptions options;
    options.assetsDir = paths_.assetsPath;
    page_ = std::make_unique<MainPage>(messenger, std::move(options));
    page_->setWindowTitle(kTitle);
    page_->setLocale(locale());
    page_->setPalette(lightPalette());
    // Files named on the command line open as tabs once the event loop runs: the window is
    // there by then, and a password question opens over it.
    QStringList files;
    for (const QString& argument : arguments_)
        if (!argument.isEmpty() && !argument.startsWith('-')) files << argument;
    if (!files.isEmpty()) {
        MainPage* page = page_.get();
        QTimer::singleShot(0, page, [page, files] { page->openFiles(files); });
    }
}

MainApp::~MainApp() = default;

}  // namespace chalkor
