#include "application/template_catalog.h"

#include <QDir>

namespace chalkor {

const std::vector<ChalkorTemplate>& chalkorTemplates() {
    static const std::vector<ChalkorTemplate> templates = {
        {"Blank Page", "Leeres Papier (A4).pdf", TemplateIcon::noteAdd},
        {"Graph Paper", "Kariertes Papier (A4).pdf", TemplateIcon::grid},
        {"Lined Paper", "Liniertes Papier (A4).pdf", TemplateIcon::lineSpacing},
        {"Dot Grid", "Punktraster Papier (Dot Grid A4).pdf", TemplateIcon::dots},
        {"Millimeter Paper", "Millimeterpapier (A4).pdf", TemplateIcon::fineGrid},
        {"Music Staff Paper", "Notenpapier (A4).pdf", TemplateIcon::musicNote},
        {"Calligraphy", "Kalligrafie Papier (A4).pdf", TemplateIcon::pen},
        {"Handwriting Practice 1", "Schreiblernpapier Lineatur 1.pdf", TemplateIcon::editNote},
        {"Handwriting Practice 2", "Schreiblernpapier Lineatur 2.pdf",
         TemplateIcon::editNoteOutlined},
        {"Handwriting Paper 3", "Schreiblernpapier Lineatur 3.pdf", TemplateIcon::editNoteOutlined},
        {"Coordinate System 2D", "Koordinatensystem_2D_-10_bis_10.pdf", TemplateIcon::fineGrid},
        {"Coordinate System 3D", "Koordinatensystem_3D_-10_bis_10.pdf", TemplateIcon::box3d},
    };
    return templates;
}

QString installedAssetPath(const QString& assetsDir, const QString& asset) {
    QString relative = asset;
    // The catalogue names assets as they lie under the data folder; the installed folder is
    // the "assets" folder itself.
    if (relative.startsWith("assets/")) relative = relative.mid(7);
    return QDir::cleanPath(QDir(assetsDir).absoluteFilePath(relative));
}

}  // namespace chalkor
