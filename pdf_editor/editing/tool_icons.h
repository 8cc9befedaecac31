#pragma once
// The board's icons by name ("ink", "undo", "zoom-fit-width"): SVG files in the installed
// assets, drawn sharp at any device pixel ratio.

#include <QIcon>
#include <QString>

namespace chalkor {

// The folder that holds the icons (data/assets/icons); set once at start-up.
void pdfSetIconDirectory(const QString& directory);
QString pdfIconDirectory();
// The named icon; a null icon when the file is missing.
QIcon pdfIcon(const QString& name);

}  // namespace chalkor
