/*
 * Builds the About & Legal dialog: a header with logo, name and version over a text browser that
 * shows the legal text and one section per library, with links opening outside.
 * renderLegalMarkdown splits the Markdown into headings, list items and paragraphs, and passes
 * each run of inline text to linkify, which escapes everything except the links it turns into
 * anchors. loadLegalLibraries reads the JSON list and puts each entry's licence file beside it,
 * and the constructor adds those sections after the rendered text. Any exception while reading or
 * parsing replaces all of this with one failure message and leaves loaded_ false.
 */
#include "application/about_page.h"
#include "pdf_editor/l10n/catalogue.h"

#include <QFile>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <stdexcept>

#include "application/app_style.h"
#include "application/home_screen.h"
#include "application/template_catalog.h"

namespace chalkor {

namespace {

// Reads the whole file as UTF-8. A file that cannot be opened throws std::runtime_error naming the
// path; the constructor turns that into the failure message, and loadLegalLibraries turns it into
// an empty licence text.
QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return QString::fromUtf8(file.readAll());
}

// Text runs with their links: plain text escaped, each link an anchor.
QString linkify(const QString& text) {
    // The first alternative is a Markdown link, with the label in group 1 and an http(s) or mailto
    // address in group 2. The second is a bare address in group 3, ending at whitespace or an
    // angle bracket. Each match fills either group 1 or group 3.
    static const QRegularExpression link(
        R"(\[([^\]]+)\]\((https?://[^)\s]+|mailto:[^)\s]+)\)|(https?://[^\s<>]+|mailto:[^\s<>]+))");
    QString out;
    qsizetype at = 0;
    for (auto it = link.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // The plain text between the previous match's end and this match's start is escaped, so
        // any markup in it shows as literal characters.
        out += text.mid(at, m.capturedStart() - at).toHtmlEscaped();
        QString label = m.captured(1), address = m.captured(2);
        QString trailing;
        // An empty label means the bare-address alternative matched, so the visible text and the
        // target are the same string.
        if (label.isEmpty()) {
            label = address = m.captured(3);
            // A sentence's last mark is not part of a bare address.
            if (!address.isEmpty() && QString(".,;:").contains(address.back())) {
                // Only one mark is moved. For an address followed by a full stop, the regex takes
                // the dot too; it is removed from both the label and the target and written just
                // after the closing tag.
                trailing = address.back();
                address.chop(1);
                label = address;
            }
        }
        // Both the target and the label are escaped, so a quote or an ampersand in them cannot
        // break the attribute or the markup.
        out += QString("<a href=\"%1\">%2</a>").arg(address.toHtmlEscaped(), label.toHtmlEscaped());
        out += trailing.toHtmlEscaped();
        at = m.capturedEnd();
    }
    // Adds what follows the last match, or the whole text when nothing matched.
    out += text.mid(at).toHtmlEscaped();
    return out;
}

}  // namespace

QString renderLegalMarkdown(const QString& markdown) {
    // [\s\S] with a lazy quantifier lets a comment span lines and end at its first closing marker.
    // It is removed before the text is split, so no line keeps half of a comment.
    static const QRegularExpression comment("<!--[\\s\\S]*?-->");
    static const QRegularExpression heading(R"(^(#{1,6})\s+(.+)$)");
    static const QRegularExpression item(R"(^(?:([-*+])\s+|(\d+)[.)]\s+)(.*)$)");
    QString text = markdown;
    text.remove(comment);
    const QStringList lines = text.split('\n');
    QString html;
    QStringList paragraph;
    // paragraph gathers consecutive plain lines. flush joins them with single spaces into one p
    // element and empties the list. It runs before every heading, list item and blank line and
    // once at the end, so paragraphs never merge across those blocks and the last one is not lost.
    auto flush = [&] {
        if (paragraph.isEmpty()) return;
        html += "<p style=\"margin-bottom:14px; line-height:155%\">" +
                linkify(paragraph.join(' ')) + "</p>";
        paragraph.clear();
    };
    for (QString line : lines) {
        // The CR of CRLF files is removed. Trimming then takes away indentation, so an indented
        // list item renders like a top-level one.
        if (line.endsWith('\r')) line.chop(1);
        line = line.trimmed();
        if (line.isEmpty()) {
            flush();
            continue;
        }
        if (auto h = heading.match(line); h.hasMatch()) {
            flush();
            const int level = int(h.captured(1).size());
            // Levels 1, 2 and 3 index 30, 24 and 19; levels 4 to 6 are clamped to the last slot,
            // 17. For example, "### Licences" has level 3, so it gets 19 px with a 20 px top
            // margin; levels 1 and 2 get 28.
            static constexpr int kSizes[] = {30, 24, 19, 17};
            const int size = kSizes[std::min(level, 4) - 1];
            html += QString(
                        "<p style=\"font-size:%1px; font-weight:bold; margin-top:%2px; "
                        "margin-bottom:8px\">%3</p>")
                        .arg(size)
                        .arg(level <= 2 ? 28 : 20)
                        .arg(linkify(h.captured(2)));
            continue;
        }
        if (auto i = item.match(line); i.hasMatch()) {
            flush();
            // A numbered item keeps its own number with a dot, so "3) text" shows "3.". Every
            // bullet sign shows the same bullet. Each item is its own one-row table with a 28-wide
            // marker cell.
            const QString marker = i.captured(1).isEmpty() ? i.captured(2) + "." : "\u2022";
            // The accent colour is masked to its low 24 bits, which drops the alpha byte, and
            // written as six hex digits padded with zeros.
            html += QString(
                        "<table style=\"margin-left:12px\"><tr><td width=\"28\" "
                        "style=\"color:#%1\">%2</td><td>%3</td></tr></table>")
                        .arg(kAccentColor & 0xFFFFFF, 6, 16, QChar('0'))
                        .arg(marker.toHtmlEscaped(), linkify(i.captured(3)));
            continue;
        }
        paragraph << line;
    }
    flush();
    return html;
}

// Throws when the file is missing or is not JSON. A valid document without a "libraries" array
// gives an empty list, and a missing string field becomes an empty string.
std::vector<LegalLibrary> loadLegalLibraries(const QString& legalDir) {
    QJsonParseError error;
    const QJsonDocument json =
        QJsonDocument::fromJson(readText(legalDir + "/libraries.json").toUtf8(), &error);
    if (json.isNull())
        throw std::runtime_error("the list of libraries is not JSON: " +
                                 error.errorString().toStdString());
    std::vector<LegalLibrary> out;
    for (const QJsonValue& v : json.object().value("libraries").toArray()) {
        const QJsonObject o = v.toObject();
        LegalLibrary entry;
        entry.id = o.value("id").toString();
        entry.name = o.value("name").toString();
        entry.kind = o.value("kind").toString();
        entry.licence = o.value("licence").toString();
        entry.url = o.value("url").toString();
        // The names of the shared libraries the entry provides; a value that is not a string
        // becomes an empty string.
        for (const QJsonValue& l : o.value("libraries").toArray()) entry.libraries << l.toString();
        try {
            // The licence file is named after the entry's id. When it cannot be read the entry is
            // still listed, with an empty text that the page shows as missing.
            entry.text = readText(legalDir + "/licenses/" + entry.id + ".txt");
        } catch (const std::runtime_error&) {
            // Shown as missing; the build's check fails on it.
        }
        out.push_back(std::move(entry));
    }
    return out;
}

AboutPage::AboutPage(const QString& assetsDir, QWidget* parent) : QDialog(parent) {
    setObjectName("chalkor-about-page");
    setWindowTitle(tr("About & Legal"));
    setAutoFillBackground(true);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(0x07, 0x1A, 0x2E));
    dark.setColor(QPalette::WindowText, QColor(0xEE, 0xF2, 0xF6));
    dark.setColor(QPalette::Base, QColor(0x0E, 0x26, 0x40));
    dark.setColor(QPalette::Text, QColor(0xEE, 0xF2, 0xF6));
    dark.setColor(QPalette::Link, QColor(0x7F, 0xC8, 0xFF));
    setPalette(dark);

    auto* back = new QPushButton(tr("Back"), this);
    back->setObjectName("chalkor-about-back");
    back->setToolTip(tr("Back to the boards"));
    // Back closes the dialog through accept.
    connect(back, &QPushButton::clicked, this, &QDialog::accept);
    auto* title = new QLabel(tr("About & Legal"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    title->setFont(titleFont);
    auto* bar = new QHBoxLayout;
    bar->addWidget(back);
    bar->addWidget(title, 1);

    auto* logo = new QLabel(this);
    // When the image cannot be loaded the logo label is hidden, so the header holds only the name
    // and the version.
    QPixmap picture(installedAssetPath(assetsDir, "assets/branding/chalkor_logo_standard_ui.png"));
    if (!picture.isNull())
        logo->setPixmap(picture.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    logo->setVisible(!picture.isNull());
    auto* name = new QLabel(chalkorText("Chalkor"), this);
    name->setObjectName("chalkor-about-name");
    QFont big = name->font();
    big.setPointSizeF(big.pointSizeF() * 2.2);
    big.setBold(true);
    name->setFont(big);
    auto* version = new QLabel(versionLabel(), this);
    version->setObjectName("chalkor-about-version");
    auto* names = new QVBoxLayout;
    names->addWidget(name);
    names->addWidget(version);
    auto* header = new QHBoxLayout;
    header->addWidget(logo);
    header->addLayout(names, 1);

    browser_ = new QTextBrowser(this);
    browser_->setObjectName("chalkor-about-text");
    browser_->setOpenExternalLinks(true);
    browser_->setFrameShape(QFrame::NoFrame);
    const QString legalDir = installedAssetPath(assetsDir, "assets/legal");
    // Rendering and loading share one try, so a failure in either one shows only the failure text,
    // and loaded_ becomes true only after setHtml.
    try {
        QString html = renderLegalMarkdown(readText(legalDir + "/about_legal.md"));
        libraries_ = loadLegalLibraries(legalDir);
        for (const LegalLibrary& l : libraries_) {
            html += QString("<h3 style=\"margin-top:20px\">%1</h3>").arg(l.name.toHtmlEscaped());
            QString line = tr("Licence: %1").arg(l.licence.toHtmlEscaped());
            // The line reads: licence, then the linked library names if there are any, otherwise
            // "Shipped" for kind "shipped" and "Compiled into" for any other kind, then the URL as
            // a link if one is given. The parts are joined by middle dots.
            if (!l.libraries.isEmpty())
                line += " \u00B7 " + tr("Linked: %1").arg(l.libraries.join(", ").toHtmlEscaped());
            else
                line += " \u00B7 " + (l.kind == "shipped" ? tr("Shipped with Chalkor")
                                                          : tr("Compiled into Chalkor"));
            if (!l.url.isEmpty())
                line += QString(" \u00B7 <a href=\"%1\">%1</a>").arg(l.url.toHtmlEscaped());
            html += "<p>" + line + "</p>";
            // The licence text is shown as plain preformatted text, escaped and not rendered as
            // Markdown; pre-wrap lets long lines wrap.
            html += "<pre style=\"font-size:11px; white-space:pre-wrap\">" +
                    (l.text.isEmpty() ? tr("The licence text is missing from this installation.")
                                      : l.text)
                        .toHtmlEscaped() +
                    "</pre>";
        }
        browser_->setHtml(html);
        loaded_ = true;
    } catch (const std::exception& e) {
        qWarning("Chalkor: %s", e.what());
        // The constant is only marked for extraction where it is declared; it is translated here.
        browser_->setPlainText(tr(kLoadFailedText));
    }

    auto* column = new QVBoxLayout;
    column->addLayout(bar);
    column->addLayout(header);
    column->addWidget(browser_, 1);
    // The stretches on both sides and the 960 maximum width keep the content in a centred column
    // on wide windows.
    auto* outer = new QHBoxLayout(this);
    outer->addStretch(0);
    auto* middle = new QWidget(this);
    middle->setLayout(column);
    middle->setMaximumWidth(960);
    outer->addWidget(middle, 1);
    outer->addStretch(0);
    // Opens at the size of the parent's window.
    if (parent) resize(parent->window()->size());
}

// Returns the browser's plain text: the rendered content, or the failure message.
QString AboutPage::shownText() const {
    return browser_->toPlainText();
}

}  // namespace chalkor
