#pragma once
// The About & Legal page: logo, product name, version label, the legal text (a small Markdown
// dialect rendered here, with clickable links), and every library that is linked or shipped with
// its licence text, from the one list in assets/legal/libraries.json.

#include <QDialog>
#include <QString>
#include <vector>

#include "pdf_editor/l10n/catalogue.h"

class QTextBrowser;

namespace chalkor {

// One entry of assets/legal/libraries.json.
struct LegalLibrary {
    QString id, name, kind, licence, url;
    QStringList libraries;  // file name stems of the shared libraries it provides
    QString text;           // the full licence text (empty when it could not be read)
};

// The list, with each entry's text from legal/licenses/<id>.txt beside it. Throws
// std::runtime_error when the list cannot be read.
std::vector<LegalLibrary> loadLegalLibraries(const QString& legalDir);

// The legal text dialect to HTML: HTML comments removed; "#" headings (30, 24, 19, 17 px);
// "-", "*", "+" and "1." / "1)" items; paragraphs of joined lines; [label](address) and bare
// web and mail addresses as links (a bare address without one trailing . , ; or :).
QString renderLegalMarkdown(const QString& markdown);

class AboutPage : public QDialog {
public:
    static constexpr const char* kLoadFailedText =
        CHALKOR_TEXT_NOOP("Could not load About & Legal content.");

    AboutPage(const QString& assetsDir, QWidget* parent = nullptr);

    const std::vector<LegalLibrary>& libraries() const { return libraries_; }
    // What the page shows as plain text (tests read it).
    QString shownText() const;
    bool loaded() const { return loaded_; }

private:
    std::vector<LegalLibrary> libraries_;
    QTextBrowser* browser_ = nullptr;
    bool loaded_ = false;
};

}  // namespace chalkor
