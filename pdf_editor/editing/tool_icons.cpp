/*
 * Loads icons from one directory set at start-up and caches each by its full path, misses included
 * as null icons, so each file is looked up on disk at most once per directory.
 */
#include "pdf_editor/editing/tool_icons.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace chalkor {

namespace {

QString& iconDirectory() {
    static QString directory;
    return directory;
}

}  // namespace

void pdfSetIconDirectory(const QString& directory) {
    iconDirectory() = directory;
}

QString pdfIconDirectory() {
    return iconDirectory();
}

QIcon pdfIcon(const QString& name) {
    static QHash<QString, QIcon> cache;
    const QString path = QDir(iconDirectory()).filePath(name + ".svg");
    auto found = cache.find(path);
    if (found != cache.end()) return *found;
    QIcon icon;
    if (QFileInfo(path).isFile()) icon = QIcon(path);
    cache.insert(path, icon);
    return icon;
}

}  // namespace chalkor
