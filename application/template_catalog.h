#pragma once
// The template pages a new board can start from, in the order the home screen shows them. The
// files are installed under the assets folder by the build (chalkor-templates).

#include <QString>
#include <vector>

namespace chalkor {

enum class TemplateIcon {
    noteAdd,
    grid,
    lineSpacing,
    dots,
    fineGrid,
    musicNote,
    pen,
    editNote,
    editNoteOutlined,
    box3d
};

struct ChalkorTemplate {
    QString name;
    QString file;
    TemplateIcon icon;

    QString pdfAsset() const { return "assets/templates/" + file; }
    QString previewAsset() const { return "assets/templates/previews/" + file + ".png"; }
    // A board made from this template is called so until it is saved.
    QString sessionName() const { return name + ".pdf"; }
};

const std::vector<ChalkorTemplate>& chalkorTemplates();

// `asset` (a path relative to the data folder, "assets/...") inside the installed assets folder.
QString installedAssetPath(const QString& assetsDir, const QString& asset);

}  // namespace chalkor
