// The About & Legal page: the legal text's dialect, and every shared library that ldd reports
// for the built programs listed on the page with its licence text.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <set>

#include "application/about_page.h"
#include "application/tests/xvfb_support.h"

namespace chalkor {
namespace {

// Each case renders one snippet, checks for a piece that must appear and, if given, one that must
// not. For example, seven hashes are past the heading levels and stay literal text, and a trailing
// period or comma stays out of an autolinked URL. A comment is dropped whether it spans its own
// lines or sits inside a line.
TEST(LegalMarkdown, HeadingsItemsParagraphsCommentsAndLinks) {
    struct Case {
        const char* markdown;
        const char* expectedHtml;  // a piece the HTML must hold
        const char* absent;        // a piece it must not hold (or "")
    };
    const Case cases[] = {
        {"# One", "font-size:30px", ""},
        {"## Two", "font-size:24px", ""},
        {"### Three", "font-size:19px", ""},
        {"###### Six", "font-size:17px", ""},
        {"####### Seven", "####### Seven", "font-size"},
        {"- dash\n* star\n+ plus", "\u2022", ""},
        {"3) third", ">3.<", "3)"},
        {"12. twelfth", ">12.<", ""},
        {"See https://example.org/a.",
         "<a href=\"https://example.org/a\">https://example.org/a</a>.", "a.\">"},
        {"Mail mailto:x@example.org, now", "<a href=\"mailto:x@example.org\">", "org,\""},
        {"[the site](https://example.org/x) here", "<a href=\"https://example.org/x\">the site</a>",
         ""},
        {"before\n<!-- one\ntwo\nthree -->\nafter", "before</p>", "two"},
        {"before<!-- one\ntwo\nthree -->after", ">beforeafter</p>", "three"},
        {"a <b> & c", "a &lt;b&gt; &amp; c", "<b>"},
        {"line one\nline two\n\nnext", "line one line two</p>", ""},
    };
    for (const Case& c : cases) {
        const QString html = renderLegalMarkdown(QString::fromUtf8(c.markdown));
        EXPECT_TRUE(html.contains(QString::fromUtf8(c.expectedHtml))) << c.markdown << "\n"
                                                                      << html.toStdString();
        // When `absent` is "", its first character is the terminator, so the negative check is
        // skipped.
        if (*c.absent) {
            EXPECT_FALSE(html.contains(QString::fromUtf8(c.absent))) << c.markdown << "\n"
                                                                     << html.toStdString();
        }
    }
}

// The libraries the dynamic loader resolves for a program, by file name.
std::set<QString> linkedLibraries(const QString& program) {
    QProcess ldd;
    ldd.start("ldd", {program});
    // Waits up to 30 seconds. If ldd fails or times out, the output is short or empty, and the
    // caller's check for more than five libraries fails.
    ldd.waitForFinished(30000);
    std::set<QString> out;
    // Only "name => path" lines match, so lines without an arrow are ignored. A "not found" line
    // captures "not" as its path and is skipped as well.
    static const QRegularExpression line(R"(^\s*(\S+)\s+=>\s+(\S+))");
    for (const QString& l : QString::fromLocal8Bit(ldd.readAllStandardOutput()).split('\n')) {
        const QRegularExpressionMatch m = line.match(l);
        if (m.hasMatch() && m.captured(2) != "not") out.insert(m.captured(1));
    }
    return out;
}

TEST(AboutPage, ListsEveryLinkedLibraryWithItsLicenceText) {
    if (QStandardPaths::findExecutable("ldd").isEmpty()) SKIP_OR_FAIL("ldd is missing");
    const QString binary = CHALKOR_BINARY_DIR;
    AboutPage page(binary + "/data/assets");
    ASSERT_TRUE(page.loaded()) << page.shownText().toStdString();
    const QString shown = page.shownText();
    ASSERT_FALSE(page.libraries().empty());
    // Counts every library checked across all three programs. A library linked by several programs
    // is counted once for each.
    int checked = 0;
    for (const QString& program :
         {binary + "/Chalkor", binary + "/data/app.so", binary + "/tools/chalkor-cli"}) {
        ASSERT_TRUE(QFileInfo(program).isFile()) << program.toStdString();
        const std::set<QString> linked = linkedLibraries(program);
        EXPECT_GT(linked.size(), 5u) << program.toStdString();
        for (const QString& file : linked) {
            // "libQt6Core.so.6" -> "libQt6Core"; "ld-linux-x86-64.so.2" -> "ld-linux-x86-64".
            const QString stem = file.left(file.indexOf(".so"));
            // The loops do not stop at a match, so the last matching entry wins. An entry named
            // "ld-linux" covers any loader stem with that start.
            const LegalLibrary* entry = nullptr;
            for (const LegalLibrary& l : page.libraries())
                for (const QString& name : l.libraries)
                    if (stem == name || (name == "ld-linux" && stem.startsWith("ld-linux")))
                        entry = &l;
            ASSERT_NE(entry, nullptr)
                << file.toStdString() << " (linked by " << program.toStdString()
                << ") is not in assets/legal/libraries.json";
            EXPECT_TRUE(shown.contains(entry->name)) << entry->name.toStdString();
            EXPECT_GT(entry->text.size(), 200) << entry->id.toStdString() << ": no licence text";
            // The text itself is on the page, not only its name.
            const QString opening = entry->text.left(200).simplified();
            EXPECT_TRUE(shown.simplified().contains(opening)) << entry->id.toStdString();
            ++checked;
        }
    }
    EXPECT_GT(checked, 30);
    // What ships without being linked: the fonts and the icons.
    for (const char* id : {"dejavu", "texgyre", "carlito", "droid", "breeze", "nlohmann-json"}) {
        bool found = false;
        for (const LegalLibrary& l : page.libraries())
            if (l.id == id) found = !l.text.isEmpty() && shown.contains(l.name);
        EXPECT_TRUE(found) << id;
    }
}

// An empty folder has no legal text, so the page reports not loaded and shows the fixed failure
// text.
TEST(AboutPage, AMissingLegalTextSaysSo) {
    QTemporaryDir empty;
    AboutPage page(empty.path());
    EXPECT_FALSE(page.loaded());
    EXPECT_EQ(page.shownText(), AboutPage::kLoadFailedText);
}

}  // namespace
}  // namespace chalkor

#include "application/user_guide.h"

namespace chalkor {
namespace {

TEST(UserGuide, ShipsInTheInterfaceLanguageWhereWrittenElseInEnglish) {
    const QString assets = QString(CHALKOR_BINARY_DIR) + "/data/assets";
    struct Case {
        const char* language;
        const char* file;
    };
    // "de" has its own guide, while "en_GB", "fr", "zh_Hant" and an empty language all fall back
    // to the English file.
    for (const Case& c : {Case{"de", "de.html"}, Case{"en_GB", "en.html"}, Case{"fr", "en.html"},
                          Case{"zh_Hant", "en.html"}, Case{"", "en.html"}})
        EXPECT_TRUE(userGuidePath(assets, c.language).endsWith(QString("/guide/") + c.file))
            << c.language << " " << userGuidePath(assets, c.language).toStdString();
    UserGuide english(userGuidePath(assets, "en"));
    EXPECT_TRUE(english.shownText().contains("Printing")) << english.shownText().toStdString();
    UserGuide german(userGuidePath(assets, "de"));
    EXPECT_TRUE(german.shownText().contains("Drucken"));
    QTemporaryDir empty;
    // An assets folder without any guide yields an empty path rather than a path to a missing
    // file.
    EXPECT_TRUE(userGuidePath(empty.path(), "de").isEmpty());
}

}  // namespace
}  // namespace chalkor
