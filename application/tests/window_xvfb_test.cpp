// End to end under a virtual X server with real X input (xdotool): `Chalkor FILE` for a file
// protected by a password (a wrong password, the retry, the right one, a pen stroke, Ctrl+S,
// and the working copy checked by qpdf and pikepdf with the password); files that do not open
// (the message at the bottom, no tab, Ctrl+O still brings the file dialog); and three, five and
// twelve files at once (every tab's label in the screenshot). Screenshots are kept in
// <build>/test-artifacts/window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <vector>

#include "application/template_catalog.h"
#include "application/tests/xvfb_support.h"
#include "pdf_document/tests/letter_pages.h"

namespace chalkor {
namespace {

using test::Finished;
using test::runProgram;

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

int gray(QRgb c) {
    return (qRed(c) * 299 + qGreen(c) * 587 + qBlue(c) * 114) / 1000;
}

// The main window's box, from the session's "window X Y W H" line.
QRect windowOf(const Finished& r) {
    const auto match = QRegularExpression("window (\\d+) (\\d+) (\\d+) (\\d+)").match(r.output);
    if (!match.hasMatch()) return {};
    return QRect(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt(),
                 match.captured(4).toInt());
}

// Pixels of the dark red the password dialog writes its retry line in.
int retryRedPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            if (qRed(c) > 140 && qGreen(c) < 80 && qBlue(c) < 80) ++n;
        }
    return n;
}

class WindowOnScreen : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"xvfb-run", "xdotool", "import", "qpdf"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                SKIP_OR_FAIL(tool << " is missing (scripts/deps.sh installs it)");
        chalkor_ = QString(CHALKOR_BINARY_DIR) + "/Chalkor";
        ASSERT_TRUE(QFileInfo(chalkor_).isExecutable()) << chalkor_.toStdString();
        ASSERT_TRUE(home_.isValid() && files_.isValid());
        artifacts_ = QString(CHALKOR_BINARY_DIR) + "/test-artifacts/window";
        QDir().mkpath(artifacts_);
        env_ = test::xcbEnvironment(home_);
    }

    Finished session(const QStringList& arguments, const QString& screen = "1400x900x24") {
        QStringList all = {
            "-a", "-s", "-screen 0 " + screen, "sh",
            QString(CHALKOR_SOURCE_DIR) + "/application/tests/window_xvfb_session.sh"};
        all += arguments;
        return runProgram("xvfb-run", all, env_, 180000);
    }

    QString file(const QString& name) const { return files_.filePath(name); }
    QString templateFile(const char* name) const {
        for (const auto& t : chalkorTemplates())
            if (t.name == name)
                return installedAssetPath(QString(CHALKOR_BINARY_DIR) + "/data/assets",
                                          t.pdfAsset());
        return {};
    }

    QString chalkor_;
    QString artifacts_;
    QTemporaryDir home_;
    QTemporaryDir files_;
    QProcessEnvironment env_;
};

TEST_F(WindowOnScreen, ProtectedFileAsksForItsPasswordAndStaysEncryptedWhenSaved) {
    if (!QFileInfo("/usr/bin/python3").isExecutable()) SKIP_OR_FAIL("/usr/bin/python3 is missing");
    if (runProgram("/usr/bin/python3", {"-c", "import pikepdf"}).exitCode != 0)
        SKIP_OR_FAIL("pikepdf (python3-pikepdf) is missing");
    const QString password = "Tafel 2025";
    const QString lesson = file("lesson.pdf");
    const Finished made = runProgram("qpdf", {"--encrypt", password, "owner-pw", "256", "--",
                                              templateFile("Graph Paper"), lesson});
    ASSERT_EQ(made.exitCode, 0) << made.output.toStdString();
    const QByteArray before = readAll(lesson);
    const QString shots = artifacts_ + "/password";
    QDir().mkpath(shots);

    const Finished r = session({"password", chalkor_, lesson, shots, "tafel 2025", password});
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    // The retry line shows only after the wrong password.
    EXPECT_EQ(retryRedPixels(QImage(shots + "/password_asked.png")), 0);
    EXPECT_GT(retryRedPixels(QImage(shots + "/password_retry.png")), 40)
        << "no retry line in password_retry.png";
    EXPECT_FALSE(r.output.contains(password)) << "the password reached the output";

    EXPECT_EQ(readAll(lesson), before) << "the opened file changed";
    const QStringList copies = QDir(files_.path()).entryList({"lesson_*.pdf"}, QDir::Files);
    ASSERT_EQ(copies.size(), 1) << r.output.toStdString();
    const QString copy = file(copies[0]);
    EXPECT_TRUE(readAll(copy).startsWith(before)) << "the working copy does not extend the file";
    // The same security handler: qpdf shows the same encryption with the password, and refuses
    // the copy without it.
    const QStringList show = {"--show-encryption", "--password=" + password};
    const Finished original = runProgram("qpdf", show + QStringList{lesson});
    const Finished saved = runProgram("qpdf", show + QStringList{copy});
    EXPECT_TRUE(original.output.contains("AESv3")) << original.output.toStdString();
    EXPECT_EQ(saved.output, original.output);
    EXPECT_EQ(runProgram("qpdf", {"--check", copy}).exitCode, 2);
    const Finished check = runProgram("qpdf", {"--check", "--password=" + password, copy});
    EXPECT_TRUE(check.exitCode == 0 || check.exitCode == 3) << check.output.toStdString();
    // qpdf decrypts the appended update: one Ink annotation whose appearance paints a path.
    const QString plain = file("decrypted.pdf");
    const Finished decrypted = runProgram("qpdf", {"--password=" + password, "--decrypt", "--qdf",
                                                   "--object-streams=disable", copy, plain});
    ASSERT_TRUE(decrypted.exitCode == 0 || decrypted.exitCode == 3)
        << decrypted.output.toStdString();
    EXPECT_EQ(readAll(plain).count("/Subtype /Ink"), 1);
    const char* script =
        "import sys, pikepdf\n"
        "p = pikepdf.open(sys.argv[1], password=sys.argv[2])\n"
        "inks = [a for a in p.pages[0].obj.get('/Annots', []) if a.get('/Subtype') == '/Ink']\n"
        "ap = inks[0].AP.N.read_bytes() if inks else b''\n"
        "print(len(inks), b' m' in ap and b'S' in ap)\n";
    const Finished ink = runProgram("/usr/bin/python3", {"-c", script, copy, password});
    EXPECT_EQ(ink.output.trimmed(), "1 True") << ink.output.toStdString();
}

TEST_F(WindowOnScreen, FilesThatDoNotOpenLeaveNoTabAndTheWindowWorking) {
    ASSERT_TRUE(writeAll(file("notes.txt"), "Bring the compasses on Monday.\n"));
    ASSERT_TRUE(writeAll(file("empty.pdf"), {}));
    // Letter pages cut before their catalog: objects without a document.
    const QByteArray whole = QByteArray::fromStdString(test_documents::letterPages(3).toString());
    const qsizetype cut =
        whole.lastIndexOf('\n', whole.lastIndexOf(" obj", whole.indexOf("/Catalog")));
    ASSERT_TRUE(writeAll(file("truncated.pdf"), whole.left(cut + 1)));
    ASSERT_TRUE(QDir(files_.path()).mkdir("lectures"));
    ASSERT_TRUE(QDir(files_.path()).mkdir("gone"));
    ASSERT_TRUE(QDir(file("gone")).removeRecursively());
    // Unreadable: the tests run as root, who reads any mode; a link to itself fails for root
    // too. As another user, a file of mode 000 is tried as well.
    ASSERT_TRUE(QFile::link(file("loop.pdf"), file("loop.pdf")));
    QStringList inputs = {"notes.txt", "empty.pdf",       "truncated.pdf",
                          "lectures",  "gone/lesson.pdf", "loop.pdf"};
    if (::geteuid() != 0) {
        ASSERT_TRUE(writeAll(file("locked.pdf"), whole));
        QFile::setPermissions(file("locked.pdf"), QFileDevice::Permissions());
        inputs << "locked.pdf";
    }
    for (const QString& input : inputs) {
        SCOPED_TRACE(input.toStdString());
        const QString shot = QString(input).replace('/', '_') + ".png";
        const Finished r = session({"open", chalkor_, artifacts_, shot, "0", file(input)});
        ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
        EXPECT_TRUE(r.output.contains("file dialog shown")) << r.output.toStdString();
        const QRect window = windowOf(r);
        const QImage screen(artifacts_ + "/" + shot);
        ASSERT_FALSE(window.isEmpty() || screen.isNull()) << r.output.toStdString();
        // No tab strip: the home screen's dark banner starts right under the title bar.
        const int x = window.left() + window.width() / 2, top = window.top() + 64;
        for (int y = top; y < top + 40; y += 8)
            EXPECT_LT(gray(screen.pixel(x, y)), 60) << "something light under the title at y " << y;
        // The message bar: dark along the bottom, with light text in it.
        const int bar = window.bottom() - 16;
        int light = 0;
        for (int px = window.left(); px < window.left() + window.width() / 2; ++px)
            if (gray(screen.pixel(px, bar)) > 200) ++light;
        EXPECT_LT(gray(screen.pixel(window.right() - 8, bar)), 70) << "no message bar";
        EXPECT_GT(light, 0) << "no text in the message bar";
        // The technical detail went to the log, the plain words to the window.
        EXPECT_TRUE(r.output.contains("Chalkor: ")) << r.output.toStdString();
    }
}

// Columns of label ink across the tab strip, gathered into runs (the letters of a label, the
// spaces between its words and an ellipsis stay one run). A column dark over most of the strip's
// height is a tab's edge, not a letter.
std::vector<std::pair<int, int>> labelRuns(const QImage& screen, const QRect& window) {
    const int top = window.top() + 64, bottom = window.top() + 106;
    std::vector<std::pair<int, int>> runs;
    int gap = 1000;
    for (int x = window.left(); x <= window.right(); ++x) {
        int dark = 0;
        for (int y = top; y < bottom; ++y) dark += gray(screen.pixel(x, y)) < 170;
        const bool ink = dark > 0 && dark < 18;
        if (!ink) {
            ++gap;
            continue;
        }
        if (gap > 6 || runs.empty())
            runs.emplace_back(x, x);
        else
            runs.back().second = x;
        gap = 0;
    }
    return runs;
}

TEST_F(WindowOnScreen, ThreeFiveAndTwelveFilesShowEveryTabLabel) {
    const char* names[] = {
        "Fractions and decimals, worked examples.pdf",
        "Quiz.pdf",
        "Percentages.pdf",
        "Geometry homework week 14.pdf",
        "Seating plan.pdf",
        "Ratios.pdf",
        "Exam 2024.pdf",
        "Equations with one unknown.pdf",
        "Notes.pdf",
        "Graphs of linear functions.pdf",
        "Timetable spring term.pdf",
        "Probability.pdf",
    };
    const QString page = templateFile("Lined Paper");
    for (const char* name : names) ASSERT_TRUE(QFile::copy(page, file(name)));
    struct Case {
        int count;
        int width;
    } cases[] = {{3, 0}, {5, 0}, {12, 1800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        QStringList arguments = {"open", chalkor_, artifacts_, QString("tabs_%1.png").arg(c.count),
                                 QString::number(c.width)};
        for (int i = 0; i < c.count; ++i) arguments << file(names[i]);
        const Finished r = session(arguments, "1920x1080x24");
        ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
        const QRect window = windowOf(r);
        const QImage screen(artifacts_ + QString("/tabs_%1.png").arg(c.count));
        ASSERT_FALSE(window.isEmpty() || screen.isNull()) << r.output.toStdString();
        // A label and its close button per tab, then the "+" of a new document: every label is
        // a run of ink at least a short word wide, all inside the window.
        std::vector<int> labels;
        for (auto [from, to] : labelRuns(screen, window))
            if (to - from + 1 >= 30) labels.push_back(to - from + 1);
        EXPECT_EQ(int(labels.size()), c.count);
        for (int width : labels) EXPECT_GE(width, 40);
        if (c.count <= 5) {
            // Room enough: "Quiz.pdf" and "Percentages.pdf" whole, the longest near its cap.
            ASSERT_GE(labels.size(), 3u);
            EXPECT_GE(labels[0], 180);
            EXPECT_GE(labels[2], 80);
        }
    }
}

}  // namespace
}  // namespace chalkor
