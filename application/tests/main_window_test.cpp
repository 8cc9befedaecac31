// The main page: home screen and template catalogue, tabs, the document commands and the page
// commands with their guards, against in-memory documents.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <fstream>
#include <set>

#include "application/home_screen.h"
#include "application/main_page.h"
#include "application/template_catalog.h"
#include "application/tests/fake_documents.h"
#include "host/messaging/messenger.h"

namespace chalkor {
namespace {

using testing::FakeDocuments;
using testing::FakePage;
using testing::ScriptedDialogs;

// The same installed assets that the document tests use.
const QString kAssets = QStringLiteral(CHALKOR_BINARY_DIR "/data/assets");

// Pages made without documents of their own keep preferences in the platform's folder: in this
// test executable, the test one, never the user's.
const bool kTestPaths = [] {
    // Runs once during static initialisation, before any test, through an immediately called
    // lambda; the bool only exists to hold that call.
    QStandardPaths::setTestModeEnabled(true);
    return true;
}();

// Creates the directory if it is missing on every call and returns its path.
QString screenshotDir() {
    QString dir = QStringLiteral(CHALKOR_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    return dir;
}

class MainWindow : public ::testing::Test {
protected:
    // Each test gets a fresh page over FakeDocuments and ScriptedDialogs, shown at 1280 by 800.
    // Tests drive the fakes and find widgets by object name.
    void SetUp() override {
        MainPageOptions options;
        options.assetsDir = kAssets;
        options.documents = docs;
        options.dialogs = dialogs;
        page = std::make_unique<MainPage>(messenger.appSide(), options);
        page->resize(1280, 800);
        page->show();
    }

    // Either the home screen or the editor area, depending on what the page shows.
    QWidget* current() {
        return page->findChild<QStackedWidget*>("chalkor-content")->currentWidget();
    }
    QTabBar* tabs() { return page->findChild<QTabBar*>("chalkor-tabs"); }
    QStringList tabTexts() {
        QStringList out;
        for (int i = 0; i < tabs()->count(); ++i) out << tabs()->tabText(i);
        return out;
    }
    // Reads the fake's active document, so a document must have been added first.
    std::vector<int> rotations() {
        std::vector<int> out;
        for (const auto& p : docs->activeDoc().pages) out.push_back(p.rotation);
        return out;
    }
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (const auto& p : docs->activeDoc().pages) out.push_back(p.label);
        return out;
    }
    // Writes the content into the temporary directory, replacing any earlier file. The bytes need
    // not be a PDF, since the fake documents make pages from them; the insert test below shows a
    // file holding "X" becoming a page labelled "X".
    std::string writeFile(const std::string& name, const std::string& content) {
        std::string path = dir.path().toStdString() + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    Messenger messenger;
    std::shared_ptr<FakeDocuments> docs = std::make_shared<FakeDocuments>();
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::unique_ptr<MainPage> page;
    QTemporaryDir dir;
};

// The order matters: other tests pick templates by index, such as 1 for Graph Paper and 5 for
// Music Staff Paper.
TEST(TemplateCatalog, TwelveTemplatesInOrderWithInstalledAssets) {
    const auto& t = chalkorTemplates();
    ASSERT_EQ(t.size(), 12u);
    const char* names[] = {"Blank Page",
                           "Graph Paper",
                           "Lined Paper",
                           "Dot Grid",
                           "Millimeter Paper",
                           "Music Staff Paper",
                           "Calligraphy",
                           "Handwriting Practice 1",
                           "Handwriting Practice 2",
                           "Handwriting Paper 3",
                           "Coordinate System 2D",
                           "Coordinate System 3D"};
    for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_EQ(t[i].name, names[i]);
        // The build installs every file the catalogue names, and its preview.
        EXPECT_TRUE(QFile::exists(installedAssetPath(kAssets, t[i].pdfAsset())))
            << t[i].file.toStdString();
        EXPECT_TRUE(QFile::exists(installedAssetPath(kAssets, t[i].previewAsset())))
            << t[i].file.toStdString();
    }
    // The asset file name differs from the shown name. The preview is the PDF's file name plus
    // ".png" under previews.
    EXPECT_EQ(t[1].pdfAsset(), "assets/templates/Kariertes Papier (A4).pdf");
    EXPECT_EQ(t[1].previewAsset(), "assets/templates/previews/Kariertes Papier (A4).pdf.png");
    EXPECT_EQ(t[0].sessionName(), "Blank Page.pdf");
    // The asset path starts with "assets/" and the assets directory already ends in "assets", so
    // one copy is dropped. For example, "/opt/chalkor/data/assets" with "assets/templates/x.pdf"
    // gives "/opt/chalkor/data/assets/templates/x.pdf".
    EXPECT_EQ(installedAssetPath("/opt/chalkor/data/assets", t[1].pdfAsset()),
              "/opt/chalkor/data/assets/templates/Kariertes Papier (A4).pdf");
}

// Column thresholds from the cases: width 900 gives 3 columns and 899 gives 2; 560 gives 2 and 559
// gives 1. Row height follows the height: 800 and 2000 give 205, 600 gives 192 and 400 gives 145.
// The picker's thresholds sit lower, at 560 for 3 columns.
TEST(TemplateCatalog, GridShapesFollowTheAvailableSpace) {
    struct Case {
        int width, height, columns, rowHeight;
    } cases[] = {
        {1200, 800, 3, 205}, {900, 600, 3, 192}, {899, 600, 2, 192},
        {560, 400, 2, 145},  {559, 400, 1, 145}, {300, 2000, 1, 205},
    };
    for (const auto& c : cases) {
        auto shape = homeTemplateGrid(c.width, c.height);
        EXPECT_EQ(shape.columns, c.columns) << c.width;
        EXPECT_EQ(shape.rowHeight, c.rowHeight) << c.height;
    }
    EXPECT_EQ(pickerTemplateGrid(560).columns, 3);
    EXPECT_EQ(pickerTemplateGrid(559).columns, 2);
}

TEST_F(MainWindow, StartsOnTheHomeScreenWithEveryTemplateCard) {
    EXPECT_EQ(current(), page->homeScreen());
    EXPECT_EQ(page->findChild<QLabel*>("chalkor-title")->text(), "Chalkor");
    EXPECT_EQ(page->findChild<QLabel*>("chalkor-welcome")->text(), "Welcome to Chalkor");
    EXPECT_EQ(page->findChild<QLabel*>("chalkor-choose-template")->text(), "Choose a template");
    const auto& cards = page->homeScreen()->cards();
    ASSERT_EQ(cards.size(), 12u);
    for (size_t i = 0; i < cards.size(); ++i) {
        EXPECT_EQ(cards[i]->text(), chalkorTemplates()[i].name);
        EXPECT_TRUE(cards[i]->hasPreview()) << cards[i]->text().toStdString();
    }
    // No document: no tab strip, no Save.
    EXPECT_FALSE(page->findChild<QWidget*>("chalkor-tab-strip")->isVisible());
    EXPECT_FALSE(page->findChild<QToolButton*>("chalkor-save")->isVisible());
    // With no document open, the home button is disabled as well.
    EXPECT_FALSE(page->findChild<QToolButton*>("chalkor-home")->isEnabled());
}

TEST_F(MainWindow, HomeScreenScreenshots) {
    struct Shot {
        const char* name;
        QSize size;
        int columns;
    } shots[] = {{"home_screen_1280x800.png", {1280, 800}, 3},
                 {"home_screen_760x700.png", {760, 700}, 2},
                 {"home_screen_480x720.png", {480, 720}, 1}};
    for (const auto& s : shots) {
        // The short wait lets the layout settle after the resize before the grab.
        page->resize(s.size);
        QTest::qWait(50);
        QImage image = page->grab().toImage();
        QString path = screenshotDir() + "/" + s.name;
        ASSERT_TRUE(image.save(path)) << path.toStdString();
        std::printf("screenshot: %s\n", path.toStdString().c_str());
        // The cards sit in the expected number of columns.
        const auto& cards = page->homeScreen()->cards();
        std::set<int> lefts;
        // Takes the left edges of the first columns+1 cards. The extra card wraps to the first
        // column, so N columns give exactly N distinct edges; with 3 columns, card 3 shares card
        // 0's edge.
        for (int i = 0; i < s.columns + 1 && i < int(cards.size()); ++i)
            lefts.insert(cards[size_t(i)]->geometry().left());
        EXPECT_EQ(int(lefts.size()), s.columns) << s.name;
        // The first card shows its preview (the Blank Page: a white sheet) and its name (dark
        // text), not just the card's background.
        const QImage card = cards[0]->grab().toImage();
        ASSERT_FALSE(card.isNull());
        int white = 0, dark = 0;
        for (int y = 0; y < card.height(); ++y)
            for (int x = 0; x < card.width(); ++x) {
                const QColor c = card.pixelColor(x, y);
                // Counts exact white pixels for the preview sheet and pixels with gray below 110
                // for the name's text.
                if (c.red() == 255 && c.green() == 255 && c.blue() == 255) ++white;
                if (qGray(c.rgb()) < 110) ++dark;
            }
        const int area = card.width() * card.height();
        // At least an eighth of the card must be pure white, and more than 40 pixels must be dark.
        EXPECT_GT(white, area / 8) << s.name << ": no preview sheet on the first card";
        EXPECT_GT(dark, 40) << s.name << ": no name on the first card";
    }
}

TEST_F(MainWindow, OpeningATemplatePassesItsAssetAndHidesHome) {
    // The click hands the fake the installed asset path, the byte count it read and the session
    // name.
    page->homeScreen()->cards()[1]->click();
    ASSERT_EQ(docs->templates.size(), 1u);
    EXPECT_EQ(docs->templates[0].name, "Graph Paper.pdf");
    QString asset = installedAssetPath(kAssets, chalkorTemplates()[1].pdfAsset());
    EXPECT_EQ(docs->templates[0].asset, std::filesystem::path(asset.toStdString()));
    // The recorded byte count equals the file's size, which shows the whole asset was read before
    // being handed over.
    EXPECT_EQ(docs->templates[0].bytes, size_t(QFileInfo(asset).size()));
    EXPECT_FALSE(page->showHome());
    EXPECT_EQ(page->findChild<QLabel*>("chalkor-title")->text(), "Graph Paper.pdf");
    EXPECT_FALSE(page->openingTemplate());
}

TEST_F(MainWindow, AMissingTemplateAssetIsReported) {
    MainPageOptions options;
    // The empty temporary directory holds no assets, so opening a template fails and no preview is
    // found.
    options.assetsDir = dir.path();
    options.documents = docs;
    options.dialogs = dialogs;
    MainPage empty(messenger.appSide(), options);
    empty.openTemplate(0);
    EXPECT_TRUE(empty.message().startsWith("Could not open template: "))
        << empty.message().toStdString();
    EXPECT_TRUE(docs->templates.empty());
    EXPECT_FALSE(empty.openingTemplate());
    EXPECT_TRUE(empty.showHome());
    // A missing preview shows the PDF sign instead.
    EXPECT_FALSE(empty.homeScreen()->cards()[0]->hasPreview());
}

TEST_F(MainWindow, OneOpenDocumentShowsItsTabAndNewDocument) {
    docs->add("lecture.pdf", 3);
    EXPECT_EQ(current(), page->findChild<QWidget*>("chalkor-editor-area"));
    EXPECT_TRUE(page->findChild<QWidget*>("chalkor-tab-strip")->isVisible());
    EXPECT_EQ(tabTexts(), QStringList{"lecture.pdf"});
    EXPECT_TRUE(page->findChild<QToolButton*>("chalkor-new-document")->isVisible());
    // The right-side tab button holds the close button, whose tooltip names the document.
    auto* close = tabs()->tabButton(0, QTabBar::RightSide)->findChild<QToolButton*>();
    EXPECT_EQ(close->toolTip(), "Close lecture.pdf");
    EXPECT_TRUE(page->findChild<QToolButton*>("chalkor-save")->isVisible());

    // "New document" shows the home screen; the active tab brings the document back.
    page->findChild<QToolButton*>("chalkor-new-document")->click();
    EXPECT_TRUE(page->showHome());
    EXPECT_EQ(page->findChild<QLabel*>("chalkor-title")->text(), "Chalkor");
    // Emitting the signal stands for a click on the tab; clicking the already active tab still
    // leaves the home screen.
    emit tabs()->tabBarClicked(0);
    EXPECT_FALSE(page->showHome());
}

TEST_F(MainWindow, DirtyAndSavingStatesShowOnTheTabAndTitle) {
    docs->add("a.pdf", 1);
    // changed() below makes the page read these states back from the fake.
    docs->activeDoc().tab.dirty = true;
    docs->activeDoc().tab.saving = true;
    docs->changed();
    auto* side = tabs()->tabButton(0, QTabBar::RightSide);
    EXPECT_TRUE(side->findChild<QLabel*>("chalkor-tab-unsaved")->isVisible());
    EXPECT_EQ(side->findChild<QLabel*>("chalkor-tab-unsaved")->accessibleName(), "Unsaved changes");
    EXPECT_TRUE(page->findChild<QLabel*>("chalkor-title-unsaved")->isVisible());
    // While saving, both the tab's close button and Save are disabled.
    EXPECT_FALSE(side->findChild<QToolButton*>("chalkor-tab-close")->isEnabled());
    EXPECT_FALSE(page->findChild<QToolButton*>("chalkor-save")->isEnabled());
    // Closing while saving does nothing.
    page->closeDocument(docs->activeDoc().tab.id);
    EXPECT_FALSE(docs->called("close"));
}

TEST_F(MainWindow, SwitchingAndClosingTabs) {
    // Each added document becomes the active one, so b's tab is current at index 1.
    auto a = docs->add("a.pdf", 1).tab.id;
    auto b = docs->add("b.pdf", 1).tab.id;
    EXPECT_EQ(tabs()->currentIndex(), 1);
    tabs()->setCurrentIndex(0);
    EXPECT_EQ(docs->active, a);
    auto* editor = page->findChild<QStackedWidget*>("chalkor-editors")->currentWidget();
    // The fake supplies a QLabel reading "editor <id>" as each document's editor.
    ASSERT_TRUE(qobject_cast<QLabel*>(editor));
    EXPECT_EQ(qobject_cast<QLabel*>(editor)->text(), QString::fromStdString("editor " + a));
    tabs()->tabButton(1, QTabBar::RightSide)->findChild<QToolButton*>("chalkor-tab-close")->click();
    EXPECT_TRUE(docs->called("close " + b));
    EXPECT_EQ(tabTexts(), QStringList{"a.pdf"});
    page->closeDocument(a);
    // Closing the last document shows the home screen and lets the window close.
    EXPECT_TRUE(page->showHome());
    EXPECT_FALSE(page->hasOpenDocuments());
}

TEST_F(MainWindow, DraggedTabsReorderTheDocuments) {
    auto a = docs->add("a.pdf", 1).tab.id;
    auto b = docs->add("b.pdf", 1).tab.id;
    auto c = docs->add("c.pdf", 1).tab.id;
    // The page reports a move relative to a neighbour. Moving index 0 to 2 puts a after c. Then
    // moving index 2 to 1 puts a just before c, giving b, a, c.
    tabs()->moveTab(0, 2);
    EXPECT_TRUE(docs->called("move " + a + " after " + c));
    EXPECT_EQ(tabTexts(), (QStringList{"b.pdf", "c.pdf", "a.pdf"}));
    tabs()->moveTab(2, 1);
    EXPECT_TRUE(docs->called("move " + a + " before " + c));
    EXPECT_EQ(tabTexts(), (QStringList{"b.pdf", "a.pdf", "c.pdf"}));
    std::vector<std::string> order;
    for (const auto& tab : docs->tabs()) order.push_back(tab.id);
    EXPECT_EQ(order, (std::vector<std::string>{b, a, c}));
}

TEST_F(MainWindow, SaveButtonsRunTheSaveFlow) {
    auto id = docs->add("a.pdf", 1).tab.id;
    page->findChild<QToolButton*>("chalkor-save")->click();
    page->findChild<QToolButton*>("chalkor-save-as")->click();
    // Save As is clicked second, so its call is the last one recorded.
    EXPECT_EQ(docs->calls.back(), "saveAs " + id);
    EXPECT_TRUE(docs->called("save " + id));
}

TEST_F(MainWindow, InsertPdfGoesAfterTheCurrentPageAndJumpsThere) {
    // The fake's current index is zero-based, so 2 is the third page.
    docs->add("five.pdf", 5).current = 2;  // the viewer shows page 3
    std::string file = writeFile("extra.pdf", "X");
    dialogs->insertPdf = [&] { return std::filesystem::path(file); };
    page->insertPdfAfterCurrentPage();
    // The single page made from "X" lands right after p3, at index 3.
    EXPECT_EQ(labels(), (std::vector<std::string>{"p1", "p2", "p3", "X", "p4", "p5"}));
    // The jump to the new page is deferred, so none is recorded until the wait below.
    EXPECT_TRUE(docs->jumps.empty()) << "jumps after the next frame";
    QTest::qWait(10);
    EXPECT_EQ(docs->jumps, std::vector<int>{3});
    EXPECT_FALSE(page->pageCommandBusy());
}

TEST_F(MainWindow, InsertingAPdfWithoutPagesIsReported) {
    docs->add("a.pdf", 2);
    std::string file = writeFile("empty.pdf", "");
    dialogs->insertPdf = [&] { return std::filesystem::path(file); };
    // The fake turns every file into no pages, so the insert must fail without changing the
    // document.
    docs->pagesOf = [](const Bytes&) { return std::vector<FakePage>{}; };
    page->insertPdfAfterCurrentPage();
    EXPECT_EQ(page->message(), "The selected PDF did not contain any pages.");
    EXPECT_EQ(docs->activeDoc().pages.size(), 2u);
}

TEST_F(MainWindow, PageCommandFailuresShowTheirTexts) {
    docs->add("a.pdf", 2);
    struct Case {
        std::function<void()> run;
        std::string expected;
    } cases[] = {
        {[&] {
             dialogs->insertPdf = [&] {
                 return std::filesystem::path(dir.path().toStdString() + "/missing.pdf");
             };
             page->insertPdfAfterCurrentPage();
         },
         "Could not insert PDF: cannot read "},
        {[&] {
             dialogs->pickTemplate = [] { return 0; };
             docs->pagesOf = [](const Bytes&) { return std::vector<FakePage>{}; };
             page->addPageFromTemplate();
         },
         "The template page could not be added."},
        {[&] {
             docs->activeDoc().pages.clear();
             page->duplicateLastPage();
         },
         "This document does not contain a page to duplicate."},
    };
    for (auto& c : cases) {
        c.run();
        EXPECT_EQ(page->message().toStdString().substr(0, c.expected.size()), c.expected);
        EXPECT_FALSE(page->pageCommandBusy());
    }
}

TEST_F(MainWindow, AddPageFromTemplateAppendsTheTemplateAndJumpsToIt) {
    docs->add("a.pdf", 2);
    dialogs->pickTemplate = [] { return 5; };
    // Labels the template page with the size of the bytes it came from, so the check below proves
    // the whole asset of template 5 was read.
    docs->pagesOf = [](const Bytes& b) {
        return std::vector<FakePage>{{"template of " + std::to_string(b.size()), 0}};
    };
    page->addPageFromTemplate();
    ASSERT_EQ(docs->activeDoc().pages.size(), 3u);
    QFileInfo music(installedAssetPath(kAssets, chalkorTemplates()[5].pdfAsset()));
    EXPECT_EQ(docs->activeDoc().pages[2].label, "template of " + std::to_string(music.size()));
    QTest::qWait(10);
    // The appended page is the new last one, index 2, and the viewer jumps there after the wait.
    EXPECT_EQ(docs->jumps, std::vector<int>{2});
}

TEST_F(MainWindow, DuplicateLastPageCopiesWithoutAnnotations) {
    docs->add("a.pdf", 2);
    page->duplicateLastPage();
    // The last page, p2, is copied once, and the page asks for a plain duplicate, not one with
    // annotations.
    EXPECT_EQ(labels(), (std::vector<std::string>{"p1", "p2", "p2"}));
    EXPECT_TRUE(docs->called("duplicate"));
    EXPECT_FALSE(docs->called("duplicate with annotations"));
}

TEST_F(MainWindow, RotateTurnsTheCurrentPage) {
    // The three turns on page index 1 sum to 90.
    docs->add("a.pdf", 3).current = 1;
    page->rotateCurrentPage(90);
    page->rotateCurrentPage(90);
    page->rotateCurrentPage(-90);
    EXPECT_EQ(rotations(), (std::vector<int>{0, 90, 0}));
    // An index past the end is taken as the last page, so the -90 lands on index 2 as 270.
    docs->activeDoc().current = 7;  // past the end: the last page
    page->rotateCurrentPage(-90);
    EXPECT_EQ(rotations(), (std::vector<int>{0, 90, 270}));
    docs->activeDoc().presenting = true;
    docs->changed();
    // While presenting, the rotate menu is disabled and a rotate request is ignored.
    EXPECT_FALSE(page->findChild<QToolButton*>("chalkor-rotate-page-menu")->isEnabled());
    page->rotateCurrentPage(90);
    EXPECT_EQ(rotations(), (std::vector<int>{0, 90, 270}));
}

// Every command that changes pages asks before changing a signed PDF; Cancel leaves it as it
// was and the commands usable again.
TEST_F(MainWindow, SignedDocumentsAskBeforeEveryPageCommand) {
    docs->add("signed.pdf", 3).signed_ = true;
    docs->activeDoc().current = 1;
    std::string file = writeFile("x.pdf", "X");
    dialogs->insertPdf = [&] { return std::filesystem::path(file); };
    dialogs->pickTemplate = [] { return 0; };
    struct Case {
        const char* name;
        std::function<void()> run;
    } cases[] = {
        {"insert", [&] { page->insertPdfAfterCurrentPage(); }},
        {"template", [&] { page->addPageFromTemplate(); }},
        {"duplicate", [&] { page->duplicateLastPage(); }},
        {"rotate", [&] { page->rotateCurrentPage(90); }},
        {"delete", [&] { page->deleteCurrentPage(); }},
        {"move", [&] { page->moveCurrentPage(1); }},
    };
    // Each declined command is checked against this snapshot of the pages.
    auto before = docs->activeDoc().pages;
    for (auto& c : cases) {
        int asked = dialogs->signedAsked;
        bool busyWhileAsking = false;
        // Records whether the page was marked busy at the moment it asked.
        dialogs->signedAnswer = [&] {
            busyWhileAsking = page->pageCommandBusy();
            return false;
        };
        c.run();
        EXPECT_EQ(dialogs->signedAsked, asked + 1) << c.name;
        EXPECT_TRUE(busyWhileAsking) << c.name;
        EXPECT_EQ(docs->activeDoc().pages, before) << c.name;
        EXPECT_FALSE(page->pageCommandBusy()) << c.name;
        // After a declined question, every action on the page-commands toolbar must be enabled
        // again.
        for (QAction* a : page->findChild<QToolBar*>("chalkor-page-commands")->actions())
            EXPECT_TRUE(a->isEnabled()) << c.name;
    }
    dialogs->signedAnswer = [] { return true; };
    // Accepting applies the turn to the current page, index 1.
    page->rotateCurrentPage(90);
    EXPECT_EQ(rotations(), (std::vector<int>{0, 90, 0}));
}

TEST_F(MainWindow, ACommandStopsSilentlyWhenTheTabChangesWhileItWaits) {
    auto a = docs->add("a.pdf", 2).tab.id;
    auto b = docs->add("b.pdf", 2).tab.id;
    std::string file = writeFile("x.pdf", "X");
    // The dialog switches the active tab to a while the command waits for its file. The insert
    // then changes neither document and shows no message.
    dialogs->insertPdf = [&] {
        docs->activate(a);
        return std::optional(std::filesystem::path(file));
    };
    page->insertPdfAfterCurrentPage();
    EXPECT_EQ(docs->doc(a).pages.size(), 2u);
    EXPECT_EQ(docs->doc(b).pages.size(), 2u);
    EXPECT_TRUE(page->message().isEmpty());
    EXPECT_FALSE(page->pageCommandBusy());
    // The same for the signed question.
    docs->doc(a).signed_ = true;
    // The question is asked about signed document a, and b becomes active before the answer. Even
    // with a yes, neither document is rotated.
    dialogs->signedAnswer = [&] {
        docs->activate(b);
        return true;
    };
    page->rotateCurrentPage(90);
    EXPECT_EQ(docs->doc(a).pages[0].rotation, 0);
    EXPECT_EQ(docs->doc(b).pages[0].rotation, 0);
}

TEST_F(MainWindow, OnePageCommandAtATime) {
    docs->add("a.pdf", 2);
    std::string file = writeFile("x.pdf", "X");
    // Both nested calls arrive while the insert waits and are dropped. Only the insert applies,
    // taking the document from 2 pages to 3.
    dialogs->insertPdf = [&] {
        // A second command while the first waits for its file.
        page->duplicateLastPage();
        page->rotateCurrentPage(90);
        return std::optional(std::filesystem::path(file));
    };
    page->insertPdfAfterCurrentPage();
    EXPECT_FALSE(docs->called("duplicate"));
    EXPECT_FALSE(docs->called("rotate"));
    EXPECT_EQ(docs->activeDoc().pages.size(), 3u);
}

TEST_F(MainWindow, DeletingTheOnlyPageIsRefusedBeforeTheDocumentIsAsked) {
    docs->add("one.pdf", 1);
    // The page refuses before calling the documents, so no "delete" call is recorded.
    page->deleteCurrentPage();
    EXPECT_FALSE(docs->called("delete"));
    EXPECT_EQ(page->message(), "The only page of a document cannot be deleted.");
    EXPECT_EQ(docs->activeDoc().pages.size(), 1u);
}

TEST_F(MainWindow, DeleteAndMoveWorkOnTheCurrentPage) {
    docs->add("a.pdf", 4).current = 1;
    // Moving p2 forward from index 1 gives p1, p3, p2, p4, and the viewer follows to index 2. Two
    // moves back then take it to index 0, giving p2, p1, p3, p4.
    page->moveCurrentPage(1);
    EXPECT_EQ(labels(), (std::vector<std::string>{"p1", "p3", "p2", "p4"}));
    QTest::qWait(10);
    EXPECT_EQ(docs->activeDoc().current, 2);
    page->moveCurrentPage(-1);
    QTest::qWait(10);
    page->moveCurrentPage(-1);
    EXPECT_EQ(labels(), (std::vector<std::string>{"p2", "p1", "p3", "p4"}));
    QTest::qWait(10);
    EXPECT_EQ(docs->activeDoc().current, 0);
    page->moveCurrentPage(-1);  // already first: nothing
    EXPECT_EQ(labels(), (std::vector<std::string>{"p2", "p1", "p3", "p4"}));
    docs->activeDoc().current = 3;
    // Deleting the last page, index 3, leaves index 2 as the current page.
    page->deleteCurrentPage();
    EXPECT_EQ(labels(), (std::vector<std::string>{"p2", "p1", "p3"}));
    QTest::qWait(10);
    EXPECT_EQ(docs->activeDoc().current, 2);
}

TEST_F(MainWindow, FilesFromTheCommandLineOpenAsTabs) {
    std::string a = writeFile("a.pdf", "A");
    std::string b = writeFile("b.pdf", "B");
    // The missing file in the middle is reported and skipped, while the files on either side still
    // open as tabs, in order.
    page->openFiles({QString::fromStdString(a),
                     QString::fromStdString(dir.path().toStdString() + "/missing.pdf"),
                     QString::fromStdString(b)});
    EXPECT_EQ(tabTexts(), (QStringList{"a.pdf", "b.pdf"}));
    EXPECT_EQ(page->message(), "Could not open PDF: no such file");
    EXPECT_FALSE(page->showHome());
}

TEST_F(MainWindow, TemplatePickerReturnsTheChosenCard) {
    TemplatePicker picker(kAssets, page.get());
    EXPECT_EQ(picker.windowTitle(), "Choose a template");
    // The window minus 48 pixels, within 320 ... 1000 by 300 ... 720.
    EXPECT_EQ(picker.size(), QSize(1000, 720));
    ASSERT_EQ(picker.cards().size(), 12u);
    EXPECT_FALSE(picker.chosen());
    // A card click records its index and accepts the dialog. The close button instead leaves
    // chosen empty.
    picker.cards()[10]->click();
    EXPECT_EQ(picker.chosen(), 10);
    EXPECT_EQ(picker.result(), QDialog::Accepted);
    TemplatePicker closed(kAssets, page.get());
    closed.findChild<QPushButton*>("chalkor-picker-close")->click();
    EXPECT_FALSE(closed.chosen());
}

TEST_F(MainWindow, WhileOpeningTheCatalogueIsDisabled) {
    bool sawDisabled = false;
    // The hook runs while the first template is opening, which is when the catalogue must be
    // disabled and the progress shown.
    docs->openTemplateHook = [&] {
        sawDisabled = !page->homeScreen()->cards()[0]->isEnabled() &&
                      !page->findChild<QPushButton*>("chalkor-home-open-pdf")->isEnabled() &&
                      page->findChild<QWidget*>("chalkor-home-progress")->isVisibleTo(page.get());
        // A second template while the first opens is ignored.
        page->openTemplate(3);
    };
    page->openTemplate(2);
    EXPECT_TRUE(sawDisabled);
    // The nested request for template 3 was ignored, and the cards are enabled again once opening
    // ends.
    EXPECT_EQ(docs->templates.size(), 1u);
    EXPECT_TRUE(page->homeScreen()->cards()[0]->isEnabled());
}

TEST_F(MainWindow, FailuresReplaceTheMessage) {
    page->showMessage("first");
    page->showMessage("second");
    EXPECT_EQ(page->message(), "second");
    // Each new message replaces the old one in the same single status label.
    EXPECT_EQ(page->findChildren<QLabel*>("chalkor-status").size(), 1);
}

}  // namespace
}  // namespace chalkor
