#pragma once
// The application object: title, locale, theme and the one page.

#include <QLocale>
#include <QString>
#include <QStringList>
#include <memory>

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
    QLocale locale() const { return QLocale(QLocale::English); }

private:
    AppPaths paths_;
    QStringList arguments_;
    std::unique_ptr<MainPage> page_;
};

}  // namespace chalkor
