/*
 * Derives the host's three paths from the executable's folder by joining fixed names with
 * QDir::filePath; only the library's file extension depends on the platform.
 */
#include "host/project_paths.h"

#include <QDir>

namespace chalkor {

ProjectPaths ProjectPaths::forExecutableDir(const QString& executableDir) {
    QDir dir(executableDir);
    ProjectPaths paths;
    paths.dataPath = dir.filePath("data");
    paths.assetsPath = QDir(paths.dataPath).filePath("assets");
#ifdef _WIN32
    paths.appLibraryPath = QDir(paths.dataPath).filePath("app.dll");
#else
    paths.appLibraryPath = QDir(paths.dataPath).filePath("app.so");
#endif
    return paths;
}

}  // namespace chalkor
