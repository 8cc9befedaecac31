#include "application/main_app.h"

#include <QColor>
#include <QPalette>
#include <QTimer>

#include "pdf_editor/editing/preferences_store.h"
#include "pdf_editor/l10n/catalogue.h"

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
    // The interface speaks the system's language, or the one chosen in the settings.
    language_ = installChalkorCatalogue(paths_.assetsPath, storedLanguage());
    MainPageOptions options;
    options.assetsDir = paths_.assetsPath;
    page_ = std::make_unique<MainPage>(messenger, std::move(options));
    page_->setWindowTitle(kTitle);
    page_->setLocale(QLocale());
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

std::optional<std::string> MainApp::storedLanguage() {
    // Read once before the window exists; the document manager opens the store for writing
    // later, so this copy only reads.
    auto opened = PdfSharedPreferencesStore::openNow(PdfSharedPreferencesStore::defaultPath());
    if (!opened.store) return std::nullopt;
    return opened.store->getString(kLanguageKey);
}

}  // namespace chalkor
