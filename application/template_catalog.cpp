/*
 * Holds the fixed list of template pages and turns catalogue asset paths into paths inside the
 * installed assets folder. chalkorTemplates builds its vector once, on the first call, as a
 * function-local static and hands every caller a reference to that same vector, valid for the rest
 * of the run. installedAssetPath undoes the "assets/" prefix that ChalkorTemplate's asset paths
 * carry and joins the rest onto the installed folder.
 */
#include "application/template_catalog.h"

#include "pdf_editor/l10n/catalogue.h"

#include <QDir>

namespace chalkor {

const std::vector<ChalkorTemplate>& chalkorTemplates() {
    static const std::vector<ChalkorTemplate> templates = {
        {CHALKOR_TEXT_NOOP("Blank Page"), "Leeres Papier (A4).pdf", TemplateIcon::noteAdd},
        {CHALKOR_TEXT_NOOP("Graph Paper"), "Kariertes Papier (A4).pdf", TemplateIcon::grid},
        {CHALKOR_TEXT_NOOP("Lined Paper"), "Liniertes Papier (A4).pdf", TemplateIcon::lineSpacing},
        {CHALKOR_TEXT_NOOP("Dot Grid"), "Punktraster Papier (Dot Grid A4).pdf", TemplateIcon::dots},
        {CHALKOR_TEXT_NOOP("Millimeter Paper"), "Millimeterpapier (A4).pdf",
         TemplateIcon::fineGrid},
        {CHALKOR_TEXT_NOOP("Music Staff Paper"), "Notenpapier (A4).pdf", TemplateIcon::musicNote},
        {CHALKOR_TEXT_NOOP("Calligraphy"), "Kalligrafie Papier (A4).pdf", TemplateIcon::pen},
        {CHALKOR_TEXT_NOOP("Handwriting Practice 1"), "Schreiblernpapier Lineatur 1.pdf",
         TemplateIcon::editNote},
        {CHALKOR_TEXT_NOOP("Handwriting Practice 2"), "Schreiblernpapier Lineatur 2.pdf",
         TemplateIcon::editNoteOutlined},
        {CHALKOR_TEXT_NOOP("Handwriting Paper 3"), "Schreiblernpapier Lineatur 3.pdf",
         TemplateIcon::editNoteOutlined},
        {CHALKOR_TEXT_NOOP("Coordinate System 2D"), "Koordinatensystem_2D_-10_bis_10.pdf",
         TemplateIcon::fineGrid},
        {CHALKOR_TEXT_NOOP("Coordinate System 3D"), "Koordinatensystem_3D_-10_bis_10.pdf",
         TemplateIcon::box3d},
    };
    return templates;
}

QString installedAssetPath(const QString& assetsDir, const QString& asset) {
    QString relative = asset;
    // The catalogue names assets as they lie under the data folder; the installed folder is
    // the "assets" folder itself.
    if (relative.startsWith("assets/")) relative = relative.mid(7);
    // Example: assetsDir "/opt/c/assets" and asset "assets/templates/x.pdf" give relative
    // "templates/x.pdf" and then "/opt/c/assets/templates/x.pdf". An asset without the prefix is
    // joined as it stands, and cleanPath folds "." and ".." segments and doubled separators.
    return QDir::cleanPath(QDir(assetsDir).absoluteFilePath(relative));
}

}  // namespace chalkor
