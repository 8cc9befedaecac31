// The strip of document tabs with several files open at once (as from the command line): tabs
// share the strip's width, long names are elided in the middle, the full path is the tooltip,
// and the strip scrolls only when the tabs do not fit. The keyboard's tab commands: Ctrl+O,
// Ctrl+W through the close flow, Ctrl+Tab and Ctrl+Shift+Tab.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

#include "application/document_tab_bar.h"
#include "application/main_page.h"
#include "application/tests/fake_documents.h"
#include "host/messaging/messenger.h"

namespace chalkor {
namespace {

using testing::FakeDocuments;
using testing::ScriptedDialogs;

const bool kTestPaths = [] {
    QStandardPaths::setTestModeEnabled(true);
    return true;
}();

const char* const kNames[] = {
    "Lesson 01 - Fractions and decimals, worked examples.pdf",
    "Quiz.pdf",
    "Lesson 02 - Percentages.pdf",
    "Geometry homework, week 14 (corrected).pdf",
    "Seating plan.pdf",
    "Lesson 03 - Ratios.pdf",
    "Exam 2024.pdf",
    "Lesson 04 - Equations with one unknown.pdf",
    "Notes.pdf",
    "Lesson 05 - Graphs of linear functions.pdf",
    "Timetable spring term.pdf",
    "Lesson 06 - Probability.pdf",
};

class TabStrip : public ::testing::Test {
protected:
    // `count` files opened before the window shows, as the command line opens them.
    void openWindow(int count, int width = 1280) {
        for (int i = 0; i < count; ++i) {
            auto& doc = docs->add(kNames[i], 1);
            doc.tab.path = "/home/teacher/Documents/Maths/" + std::string(kNames[i]);
        }
        MainPageOptions options;
        options.assetsDir = QStringLiteral(CHALKOR_BINARY_DIR "/data/assets");
        options.documents = docs;
        options.dialogs = std::make_shared<ScriptedDialogs>();
        page = std::make_unique<MainPage>(messenger.appSide(), options);
        docs->changed();
        page->resize(width, 720);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
        QApplication::processEvents();
        bar = page->findChild<DocumentTabBar*>("chalkor-tabs");
        ASSERT_TRUE(bar);
    }

    // The tab's whole box lies inside the part of the strip the bar shows.
    bool tabShown(int i) const {
        const QRect r = bar->tabRect(i);
        return r.width() > 0 && bar->rect().contains(r);
    }

    Messenger messenger;
    std::shared_ptr<FakeDocuments> docs = std::make_shared<FakeDocuments>();
    std::unique_ptr<MainPage> page;
    DocumentTabBar* bar = nullptr;
};

// The label as drawn is the whole name, or the name without ".pdf", whole or elided in the
// middle to at least the tab's smallest label width.
void expectReadable(const DocumentTabBar& bar, int i) {
    const QString name = bar.tabName(i);
    const QString shown = bar.shownLabel(i);
    SCOPED_TRACE(shown.toStdString());
    if (shown == name) return;
    QString stem = name;
    stem.chop(4);
    if (shown == stem) return;
    const QStringList parts = shown.split(QChar(0x2026));
    ASSERT_EQ(parts.size(), 2) << "not elided in the middle";
    EXPECT_TRUE(stem.startsWith(parts[0]) && stem.endsWith(parts[1]));
    EXPECT_GE(parts[0].size(), 3);
    EXPECT_GE(parts[1].size(), 3);
    EXPECT_GE(bar.fontMetrics().horizontalAdvance(shown),
              DocumentTabBar::kMinLabelWidth - 2 * bar.fontMetrics().averageCharWidth());
}

TEST_F(TabStrip, ThreeFiveAndTwelveFilesShowEveryLabel) {
    const QString shots = QStringLiteral(CHALKOR_BINARY_DIR "/screenshots");
    QDir().mkpath(shots);
    struct Case {
        int count;
        int width;
    } cases[] = {{3, 1280}, {5, 1280}, {12, 1600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        docs = std::make_shared<FakeDocuments>();
        openWindow(c.count, c.width);
        auto* strip = page->findChild<QWidget*>("chalkor-tab-strip");
        EXPECT_FALSE(bar->scrolls());
        int used = 0;
        for (int i = 0; i < c.count; ++i) {
            SCOPED_TRACE(kNames[i]);
            EXPECT_TRUE(tabShown(i)) << "tab off the strip";
            used += bar->tabRect(i).width();
            expectReadable(*bar, i);
            // With room to spare a name is whole up to the widest label.
            const int width = bar->fontMetrics().horizontalAdvance(kNames[i]);
            if (c.count < 12 && width <= DocumentTabBar::kMaxLabelWidth) {
                EXPECT_EQ(bar->shownLabel(i), kNames[i]);
            } else if (c.count < 12) {
                EXPECT_GE(bar->fontMetrics().horizontalAdvance(bar->shownLabel(i)),
                          DocumentTabBar::kMaxLabelWidth - 16);
            }
            EXPECT_EQ(bar->tabToolTip(i).toStdString(),
                      "/home/teacher/Documents/Maths/" + std::string(kNames[i]));
        }
        if (c.count == 12) {
            // Crowded: the tabs share the whole strip.
            EXPECT_GT(used, strip->width() * 8 / 10) << "tabs left the strip empty";
        }
        // "New document" follows the last tab.
        auto* add = page->findChild<QToolButton*>("chalkor-new-document");
        const int lastRight = bar->mapTo(strip, bar->tabRect(c.count - 1).topRight()).x();
        EXPECT_GE(add->x(), lastRight);
        EXPECT_LE(add->x(), lastRight + 24);
        strip->grab().save(shots + QString("/tab_strip_%1.png").arg(c.count));
        page.reset();
    }
}

TEST_F(TabStrip, ScrollsOnlyWhenTheTabsDoNotFit) {
    openWindow(12, 1280);
    // Twelve do not fit 1280 pixels with a readable part of each name: the strip scrolls, and
    // the tabs keep that part.
    EXPECT_TRUE(bar->scrolls());
    for (int i = 0; i < bar->count(); ++i) expectReadable(*bar, i);
    page->resize(1600, 720);
    QApplication::processEvents();
    EXPECT_FALSE(bar->scrolls());
    page->resize(700, 720);
    QApplication::processEvents();
    EXPECT_TRUE(bar->scrolls());
    for (int i = 0; i < bar->count(); ++i) expectReadable(*bar, i);
}

TEST_F(TabStrip, AnAmpersandIsShownNotUnderlined) {
    docs->add("Q&A.pdf", 1);
    openWindow(0);
    ASSERT_EQ(bar->count(), 1);
    EXPECT_EQ(bar->shownLabel(0), "Q&A.pdf");
    EXPECT_EQ(bar->tabToolTip(0), "Q&A.pdf");
}

TEST_F(TabStrip, KeyboardOpensClosesAndCyclesTabs) {
    openWindow(3);
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    auto active = [&] { return docs->activeDoc().tab.name; };
    EXPECT_EQ(active(), kNames[2]);
    QTest::keyClick(page.get(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(active(), kNames[0]) << "Ctrl+Tab goes round to the first tab";
    QTest::keyClick(page.get(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(active(), kNames[1]);
    QTest::keyClick(page.get(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(active(), kNames[0]);
    QTest::keyClick(page.get(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(active(), kNames[2]) << "Ctrl+Shift+Tab goes round to the last tab";
    EXPECT_EQ(bar->currentIndex(), 2);

    // Ctrl+W closes the tab on screen through the close flow (which asks about changes).
    const std::string closing = docs->activeDoc().tab.id;
    QTest::keyClick(page.get(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(docs->called("close " + closing));
    EXPECT_EQ(bar->count(), 2);
    // On the home screen it leaves the hidden tab alone.
    page->setShowHome(true);
    QTest::keyClick(page.get(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(bar->count(), 2);
    // From the home screen Ctrl+Tab goes back to the document.
    QTest::keyClick(page.get(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_FALSE(page->showHome());

    QTest::keyClick(page.get(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(docs->called("openPdf"));
    EXPECT_EQ(bar->count(), 3);
}

}  // namespace
}  // namespace chalkor
