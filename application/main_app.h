#pragma once
// The application object: title, locale, theme and the one page.

#include <QLocale>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>

#include "application/app_style.h"
#include "application/main_page.h"

namespace chalkor {

struct AppPaths {
    QString dataPath;
    QString assetsPath;
};

class MainApp {
public:
    static constexpr const char* kTitle = "Chalkor";
    static constexpr unsigned kThemeSeedColor = kAccentColor;

    // Arguments that are not options name files to open as tabs.
    MainApp(BinaryMessenger& messenger, AppPaths paths, QStringList arguments);
    ~MainApp();

    MainPage* page() const { return page_.get(); }
    const AppPaths& paths() const { return paths_; }
    // The language of the interface: the catalogue's name ("de", "zh_Hant", ...).
    const std::string& language() const { return language_; }
    QLocale locale() const { return QLocale(); }
    // The settings key of the chosen language; absent means the system's.
    static constexpr const char* kLanguageKey = "chalkor.language";
    static std::optional<std::string> storedLanguage();

private:
    AppPaths paths_;
    QStringList arguments_;
    std::string language_;
    std::unique_ptr<MainPage> page_;
};

}  // namespace chalkor
