// The interface in German, Arabic (right to left) and Japanese under a virtual X server, chosen
// by the environment's language as on a user's machine: the home screen and a board are kept as
// screenshots in <build>/screenshots/l10n, the title bar's texts come from the catalogue files,
// and Arabic mirrors the layout.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "application/tests/xvfb_support.h"

namespace chalkor {
namespace {

using test::Finished;
using test::runProgram;

// Runs the board driver once per locale, including Sorani Kurdish ("ckb"), and checks its printed
// report against the catalogue files and the expected text direction.
TEST(LanguagesOnScreen, GermanArabicJapaneseAndKurdishFromTheEnvironment) {
    for (const char* tool : {"xvfb-run", "xdotool"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            SKIP_OR_FAIL(tool << " is missing (scripts/deps.sh installs it)");
    const QString corpus =
        QString(CHALKOR_CORPUS_DIR) + "/sample-files/004-pdflatex-4-pages__pdflatex-4-pages.pdf";
    if (!QFileInfo(corpus).isFile()) SKIP_OR_FAIL("corpus file missing: " << corpus.toStdString());
    const QString shots = QString(CHALKOR_BINARY_DIR) + "/screenshots/l10n";
    QDir().mkpath(shots);
    // In "screens" mode the driver writes the screenshots into shots and prints the language,
    // direction, tooltip and positions that the checks below parse.
    const QString driver = QString(CHALKOR_BINARY_DIR) + "/application/chalkor_board_driver";
    struct Case {
        const char* lang;
        const char* catalogue;
        bool rtl;
    };
    // Arabic and ckb are the right-to-left cases; German and Japanese stay left to right.
    for (const Case& c : {Case{"de_DE.UTF-8", "de", false}, Case{"ar_EG.UTF-8", "ar", true},
                          Case{"ja_JP.UTF-8", "ja", false}, Case{"ckb_IQ.UTF-8", "ckb", true}}) {
        SCOPED_TRACE(c.lang);
        // Each language gets its own temporary home and its own copy of the PDF.
        QTemporaryDir home, work;
        const QString file = work.filePath("lecture.pdf");
        ASSERT_TRUE(QFile::copy(corpus, file));
        QProcessEnvironment env = test::xcbEnvironment(home);
        for (const char* name : {"LANG", "LC_ALL", "LC_MESSAGES"}) env.insert(name, c.lang);
        // Removing LANGUAGE leaves the three variables set above as the only statement of the
        // language.
        env.remove("LANGUAGE");
        const Finished run = runProgram(
            "xvfb-run", {"-a", "-s", "-screen 0 1400x900x24", driver, "screens", shots, file}, env,
            240000, false);
        ASSERT_EQ(run.exitCode, 0) << run.output.toStdString();
        const QString out = run.output;
        EXPECT_TRUE(out.contains(QString("language %1\n").arg(c.catalogue))) << out.toStdString();
        EXPECT_TRUE(out.contains(c.rtl ? "direction rtl" : "direction ltr")) << out.toStdString();
        // The Save button's tooltip is the catalogue's word for "Save".
        QFile json(QString(CHALKOR_BINARY_DIR) + "/data/assets/l10n/" + c.catalogue + ".json");
        ASSERT_TRUE(json.open(QIODevice::ReadOnly));
        // Reads messages.Save from the built catalogue. An empty result means the key is absent,
        // and the tooltip check would then prove nothing.
        const QString save = QJsonDocument::fromJson(json.readAll())
                                 .object()["messages"]
                                 .toObject()["Save"]
                                 .toString();
        ASSERT_FALSE(save.isEmpty());
        EXPECT_TRUE(out.contains("save-tooltip " + save + "\n")) << out.toStdString();
        // The driver prints the x positions of the Save and More buttons and the window width.
        const QRegularExpressionMatch at =
            QRegularExpression("save-x (\\d+) more-x (\\d+) window (\\d+)").match(out);
        ASSERT_TRUE(at.hasMatch()) << out.toStdString();
        const int saveX = at.captured(1).toInt(), moreX = at.captured(2).toInt(),
                  width = at.captured(3).toInt();
        // Mirroring puts Save in the left half, to the right of More. For example, in a 1280-wide
        // window Save must sit below x = 640 for Arabic, and above it for German.
        if (c.rtl) {
            EXPECT_LT(saveX, width / 2) << "the title bar is not mirrored";
            EXPECT_GT(saveX, moreX);
        } else {
            EXPECT_GT(saveX, width / 2);
            EXPECT_LT(saveX, moreX);
        }
        // Only checks that <catalogue>-home.png and <catalogue>-board.png load, not what they
        // show.
        for (const char* screen : {"home", "board"}) {
            const QImage shot(shots + "/" + c.catalogue + "-" + screen + ".png");
            EXPECT_FALSE(shot.isNull()) << screen;
        }
    }
}

}  // namespace
}  // namespace chalkor
