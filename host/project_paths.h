#pragma once
// Where the host finds the application library and the assets, relative to the executable.

#include <QString>
#include <QStringList>

namespace chalkor {

struct ProjectPaths {
    QString dataPath;        // "data" beside the executable
    QString assetsPath;      // "data/assets"
    QString appLibraryPath;  // "data/app.so" ("data/app.dll" on Windows)

    static ProjectPaths forExecutableDir(const QString& executableDir);
};

}  // namespace chalkor
