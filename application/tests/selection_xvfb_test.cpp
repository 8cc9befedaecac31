// End to end under a virtual X server with real X input: a stroke is drawn with the pen, the
// select tool (key V) picks it only where its ink is, a drag moves it, Delete removes it and
// Ctrl+Z brings it back. After each step the board is saved and the file is read with pikepdf:
// the stroke's /Rect and /InkList must have moved by the drag in page space, on an upright page
// and on a page turned by 90 degrees. And a stroke copied in one tab and pasted into another
// draws there as in its source (pdftoppm), bringing nothing else of the source along.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>

#include "application/template_catalog.h"
#include "application/tests/xvfb_support.h"

namespace chalkor {
namespace {

using test::Finished;
using test::runProgram;

// Runs the board driver under a virtual X server on a copied board and checks what it did, from
// the key lines it prints and from the PDFs it saves. Each line the driver or a Python checker
// prints starts with a key, and value returns the words after the first line whose first word is
// that key, or an empty list when no line has it. inksOf reads page 1's Ink annotations through
// pikepdf into Ink records. SelectionOnScreen runs the select, drag, delete and undo steps once
// for each page rotation. SelectionBetweenTabs pastes a stroke from a lecture file into a blank
// template and compares renders.
QStringList value(const QString& output, const QString& key) {
    for (const QString& line : output.split('\n', Qt::SkipEmptyParts)) {
        QStringList words = line.trimmed().split(' ', Qt::SkipEmptyParts);
        if (!words.isEmpty() && words.takeFirst() == key) return words;
    }
    return {};
}

// Every Ink of page 1: its /Rect and the first point of every stroke.
struct Ink {
    // The annotation's /Rect as printed: x1, y1, x2, y2 in page space.
    std::vector<double> rect;
    // Four numbers per stroke, the first point's x and y and then the last point's, so even
    // indexes are x and odd ones are y.
    std::vector<double> firstPoints;
};

// Runs an inline pikepdf script that prints one line per Ink, "rect | points", with every value to
// three decimals.
std::vector<Ink> inksOf(const QString& pdf) {
    const char* script =
        "import sys, pikepdf\n"
        "pdf = pikepdf.open(sys.argv[1])\n"
        "for a in pdf.pages[0].obj.get('/Annots', []):\n"
        "    if a.get('/Subtype') != '/Ink': continue\n"
        "    pts = []\n"
        "    for s in a.InkList: pts += [float(s[0]), float(s[1]), float(s[-2]), float(s[-1])]\n"
        "    print(' '.join('%.3f' % float(v) for v in a.Rect), '|', ' '.join('%.3f' % v for v in "
        "pts))\n";
    const Finished r = runProgram("/usr/bin/python3", {"-c", script, pdf},
                                  QProcessEnvironment::systemEnvironment(), 60000);
    std::vector<Ink> out;
    // A failed script gives an empty list, so callers that need a stroke catch it through their
    // size asserts.
    if (r.exitCode != 0) return out;
    for (const QString& line : r.output.split('\n', Qt::SkipEmptyParts)) {
        // Lines without exactly one '|' are not Ink lines and are skipped.
        const QStringList halves = line.split('|');
        if (halves.size() != 2) continue;
        Ink ink;
        for (const QString& v : halves[0].split(' ', Qt::SkipEmptyParts))
            ink.rect.push_back(v.toDouble());
        for (const QString& v : halves[1].split(' ', Qt::SkipEmptyParts))
            ink.firstPoints.push_back(v.toDouble());
        out.push_back(ink);
    }
    return out;
}

// The parameter is the page rotation in degrees, 0 or 90, and the instantiation below names the
// cases from it.
class SelectionOnScreen : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        if (std::string missing = test::missingOracle({"xvfb-run", "xdotool", "qpdf"}, true);
            !missing.empty())
            SKIP_OR_FAIL(missing);
        driver_ = QString(CHALKOR_BINARY_DIR) + "/application/chalkor_board_driver";
        ASSERT_TRUE(QFileInfo(driver_).isExecutable()) << driver_.toStdString();
        ASSERT_TRUE(home_.isValid());
    }

    QString driver_;
    // Given to xcbEnvironment as the driver's home, so the run gets a fresh temporary directory.
    QTemporaryDir home_;
};

TEST_P(SelectionOnScreen, StrokePickedByItsInkMovesDeletesAndComesBack) {
    const int rotation = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString asset = installedAssetPath(QString(CHALKOR_BINARY_DIR) + "/data/assets",
                                             chalkorTemplates().at(0).pdfAsset());
    const QString original = folder.filePath("board.pdf");
    // Upright: the template's bytes as they are. Otherwise qpdf turns page 1 by the parameter, so
    // the same stroke lands on a rotated page.
    if (rotation == 0) {
        ASSERT_TRUE(QFile::copy(asset, original));
    } else {
        ASSERT_EQ(
            runProgram("qpdf", {"--rotate=+" + QString::number(rotation) + ":1", asset, original})
                .exitCode,
            0);
    }
    // Makes the copy readable and writable by its owner whatever mode the asset has, so the driver
    // can save over it.
    QFile::setPermissions(original, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString out = folder.filePath("out");
    // -a makes xvfb-run pick a free display, and the screen is 1400 by 900 at 24 bits. The driver
    // gets 240 seconds and writes drawn, moved, deleted and restored PDFs into out.
    const Finished r = runProgram(
        "xvfb-run", {"-a", "-s", "-screen 0 1400x900x24", driver_, "select", out, original},
        test::xcbEnvironment(home_), 240000, false);
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    const std::string log = r.output.toStdString();
    EXPECT_EQ(value(r.output, "armed"), QStringList{"select"}) << log;
    EXPECT_EQ(value(r.output, "picked-on-empty"), QStringList{"0"})
        << "a click inside the stroke's box, away from its ink, picks nothing\n"
        << log;
    EXPECT_EQ(value(r.output, "picked-on-ink"), QStringList{"1"}) << log;

    // Both ends of the drag in page space, two numbers each. For example, from 100 200 to 160 200
    // gives dx 60 and dy 0.
    const QStringList from = value(r.output, "drag-from"), to = value(r.output, "drag-to");
    ASSERT_EQ(from.size(), 2);
    ASSERT_EQ(to.size(), 2);
    const double dx = to[0].toDouble() - from[0].toDouble();
    const double dy = to[1].toDouble() - from[1].toDouble();
    // A drag to the right on screen: along page x upright, along page y on a page turned by 90
    // degrees clockwise.
    if (rotation == 0) {
        EXPECT_GT(dx, 30);
        EXPECT_NEAR(dy, 0, 0.5);
    } else {
        EXPECT_GT(dy, 30);
        EXPECT_NEAR(dx, 0, 0.5);
    }

    const auto drawn = inksOf(out + "/drawn.pdf");
    const auto moved = inksOf(out + "/moved.pdf");
    const auto deleted = inksOf(out + "/deleted.pdf");
    const auto restored = inksOf(out + "/restored.pdf");
    ASSERT_EQ(drawn.size(), 1u) << log;
    ASSERT_EQ(moved.size(), 1u) << log;
    ASSERT_EQ(drawn[0].rect.size(), 4u);
    ASSERT_EQ(moved[0].rect.size(), 4u);
    ASSERT_EQ(drawn[0].firstPoints.size(), moved[0].firstPoints.size());
    // Even /Rect indexes are x and odd ones are y, so each must shift by the drag within one unit.
    // For example, dx 40 takes [100 200 150 260] to [140 200 190 260].
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(moved[0].rect[size_t(k)] - drawn[0].rect[size_t(k)], k % 2 ? dy : dx, 1.0)
            << "/Rect[" << k << "]";
    // The stroke end points shift the same way, x by dx and y by dy.
    for (size_t k = 0; k < drawn[0].firstPoints.size(); ++k)
        EXPECT_NEAR(moved[0].firstPoints[k] - drawn[0].firstPoints[k], k % 2 ? dy : dx, 1.0)
            << "/InkList coordinate " << k;
    EXPECT_TRUE(deleted.empty()) << "Delete removes the stroke";
    ASSERT_EQ(restored.size(), 1u) << "Ctrl+Z brings it back";
    // Undo brings back the stroke as it was after the move, so the printed rectangles must match
    // exactly.
    EXPECT_EQ(restored[0].rect, moved[0].rect);
    // Each saved step must also pass qpdf's structural check.
    for (const char* step : {"drawn", "moved", "deleted", "restored"})
        EXPECT_EQ(runProgram("qpdf", {"--check", out + "/" + step + ".pdf"}).exitCode, 0) << step;
}

// Per line: what the check found (see the keys printed).
const char* kPasteCheck = R"PY(
import sys, subprocess, tempfile, os
import pikepdf
from PIL import Image, ImageChops
source, target, blank = sys.argv[1:4]
def inks(path):
    pdf = pikepdf.open(path)
    return pdf, [a for a in pdf.pages[0].obj.get('/Annots', []) if a.get('/Subtype') == '/Ink']
spdf, s = inks(source)
tpdf, t = inks(target)
print('source-inks', len(s), 'target-inks', len(t))
sr = [float(v) for v in s[0].Rect]; tr = [float(v) for v in t[0].Rect]
print('rect-shift', max(abs(a - b) for a, b in zip(sr, tr)))
# Objects the paste brought: every new object must be reachable from the pasted annotation.
orig = pikepdf.open(blank)
before = {o.objgen for o in orig.objects}
new = {o.objgen for o in tpdf.objects if o.objgen not in before and o.objgen != (0, 0)}
reach = set()
stack = [t[0]]
while stack:
    o = stack.pop()
    if isinstance(o, pikepdf.Object) and o.is_indirect:
        if o.objgen in reach: continue
        reach.add(o.objgen)
    if isinstance(o, (pikepdf.Dictionary, pikepdf.Stream)):
        for k in o.keys():
            if k in ('/P', '/Parent'): continue
            stack.append(o[k])
    elif isinstance(o, pikepdf.Array):
        stack.extend(list(o))
print('new-objects', len(new), 'outside-annotation', len(new - reach))
d = tempfile.mkdtemp()
def render(path, name, hide):
    out = os.path.join(d, name)
    subprocess.run(['pdftoppm', '-r', '72', '-f', '1', '-l', '1', '-cropbox', '-singlefile', '-png']
                   + (['-hide-annotations'] if hide else []) + [path, out], check=True)
    return Image.open(out + '.png').convert('RGB')
hs = float(spdf.pages[0].mediabox[3]); ht = float(tpdf.pages[0].mediabox[3])
S, S0 = render(source, 's', False), render(source, 's0', True)
T, T0 = render(target, 't', False), render(target, 't0', True)
x0, y0, x1, y1 = [int(v) for v in (sr[0] - 2, sr[1] - 2, sr[2] + 2, sr[3] + 2)]
inked = agree = mismatch = 0
for x in range(x0, x1):
    for y in range(y0, y1):
        ps, ps0 = S.getpixel((x, int(hs - y))), S0.getpixel((x, int(hs - y)))
        pt, pt0 = T.getpixel((x, int(ht - y))), T0.getpixel((x, int(ht - y)))
        ins = max(abs(a - b) for a, b in zip(ps, ps0)) > 60
        intt = max(abs(a - b) for a, b in zip(pt, pt0)) > 60
        if ins: inked += 1
        if ins != intt: mismatch += 1
        if ins and intt and max(abs(a - b) for a, b in zip(ps, pt)) <= 40: agree += 1
print('annotation-pixels', inked, 'mask-mismatch', mismatch, 'same-colour', agree)
)PY";

TEST(SelectionBetweenTabs, PastedStrokeDrawsAsItsSourceAndBringsNothingElse) {
    // Only the tools are checked here; the Python modules are tried next by importing them.
    for (const char* tool : {"xvfb-run", "xdotool", "pdftoppm"})
        if (QStandardPaths::findExecutable(tool).isEmpty())
            SKIP_OR_FAIL(tool << " is missing (scripts/deps.sh installs it)");
    if (runProgram("/usr/bin/python3", {"-c", "import pikepdf, PIL"},
                   QProcessEnvironment::systemEnvironment(), 30000)
            .exitCode != 0)
        SKIP_OR_FAIL("pikepdf or PIL is missing (scripts/deps.sh installs them)");
    // A four-page pdflatex file from the corpus, which has text under the place where the stroke
    // is drawn.
    const QString corpus = QDir(CHALKOR_CORPUS_DIR)
                               .filePath("sample-files/004-pdflatex-4-pages__pdflatex-4-pages.pdf");
    if (!QFileInfo(corpus).isFile()) SKIP_OR_FAIL("corpus file missing: " << corpus.toStdString());
    QTemporaryDir folder, home;
    ASSERT_TRUE(folder.isValid() && home.isValid());
    // The source has text under the stroke; the target is a blank template.
    const QString source = folder.filePath("lecture.pdf"), target = folder.filePath("blank.pdf");
    ASSERT_TRUE(QFile::copy(corpus, source));
    ASSERT_TRUE(QFile::copy(installedAssetPath(QString(CHALKOR_BINARY_DIR) + "/data/assets",
                                               chalkorTemplates().at(0).pdfAsset()),
                            target));
    // Both copies made owner-writable so the driver can save each tab.
    for (const QString& f : {source, target})
        QFile::setPermissions(f, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString out = folder.filePath("out");
    const QString driver = QString(CHALKOR_BINARY_DIR) + "/application/chalkor_board_driver";
    const Finished r = runProgram(
        "xvfb-run", {"-a", "-s", "-screen 0 1400x900x24", driver, "paste", out, source, target},
        test::xcbEnvironment(home), 240000, false);
    ASSERT_EQ(r.exitCode, 0) << r.output.toStdString();
    const std::string log = r.output.toStdString();
    EXPECT_EQ(value(r.output, "picked"), QStringList{"1"}) << log;
    // The driver prints "pasted" with the count and then "revisions 1", so all four words are
    // compared.
    EXPECT_EQ(value(r.output, "pasted"), (QStringList{"1", "revisions", "1"})) << log;
    const Finished check = runProgram(
        "/usr/bin/python3", {"-c", kPasteCheck, out + "/source.pdf", out + "/target.pdf", target},
        QProcessEnvironment::systemEnvironment(), 120000);
    ASSERT_EQ(check.exitCode, 0) << check.output.toStdString();
    const std::string found = check.output.toStdString();
    // The script prints both counts on one line, so the words after "source-inks" are the source
    // count, "target-inks" and the target count.
    EXPECT_EQ(value(check.output, "source-inks"), (QStringList{"1", "target-inks", "1"})) << found;
    // Into another document the copy keeps its place.
    EXPECT_LT(value(check.output, "rect-shift").value(0).toDouble(), 0.01) << found;
    // Only the annotation and what it draws with came along.
    const QStringList objects = value(check.output, "new-objects");
    // The words are the new-object count, "outside-annotation" and the count of those not
    // reachable from the pasted annotation. The walk skips /P and /Parent, and an object counts as
    // new when it is absent from the blank template.
    ASSERT_EQ(objects.size(), 3) << found;
    EXPECT_GE(objects[0].toInt(), 2) << "the annotation and its appearance";
    EXPECT_EQ(objects[2], "0") << found;
    // pdftoppm draws the pasted stroke where and as the source draws it.
    const QStringList pixels = value(check.output, "annotation-pixels");
    // Five words: inked pixels, "mask-mismatch" and its count, "same-colour" and its count. A
    // pixel is inked when the render with annotations differs from the one without by more than 60
    // in some channel.
    ASSERT_EQ(pixels.size(), 5) << found;
    const double inked = pixels[0].toDouble();
    EXPECT_GT(inked, 200) << found;
    // With 1000 inked pixels, fewer than 50 may be inked in one file only, and more than 900 must
    // also match in colour within 40.
    EXPECT_LT(pixels[2].toDouble(), 0.05 * inked) << "stroke pixels that differ in place\n"
                                                  << found;
    EXPECT_GT(pixels[4].toDouble(), 0.9 * inked) << "stroke pixels of the same colour\n" << found;
}

// The cases are named Rotated0 and Rotated90.
INSTANTIATE_TEST_SUITE_P(PageRotations, SelectionOnScreen, ::testing::Values(0, 90),
                         [](const auto& info) { return "Rotated" + std::to_string(info.param); });

}  // namespace
}  // namespace chalkor
