// Auto-hiding bars: what scrolling, pointers, pinning and taps do to their visibility.
#include "pdf_editor/viewer/chrome_auto_hide.h"

#include <gtest/gtest.h>

#include <QTest>

namespace chalkor {
namespace {

constexpr double kExtent = 800;

TEST(ViewerChromeAutoHide, UserScrollsHideAndShowPastTheThreshold) {
    struct Case {
        const char* name;
        std::vector<double> deltas;
        bool visible;
    };
    const Case cases[] = {
        {"30 down in total hides", {10, 10, 10}, false},
        {"20 down then 10 up neither hides nor shows", {20, -10}, true},
        {"a jump over half the view does not count", {500}, true},
        {"24 exactly is not past the threshold", {12, 12}, true},
        {"zero and non-finite deltas are ignored", {0, std::nan(""), 20}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PdfChromeAutoHide chrome;
        chrome.handleUserScroll(true);
        for (double d : k.deltas) EXPECT_FALSE(chrome.handleScrollUpdate(d, kExtent));
        EXPECT_EQ(chrome.visible(), k.visible);
    }
    // Coming back up shows them again; the direction change restarts the sum.
    PdfChromeAutoHide chrome;
    int notified = 0;
    QObject::connect(&chrome, &PdfChromeAutoHide::changed, [&] { ++notified; });
    chrome.handleUserScroll(true);
    chrome.handleScrollUpdate(30, kExtent);
    EXPECT_FALSE(chrome.visible());
    chrome.handleScrollUpdate(-20, kExtent);
    EXPECT_FALSE(chrome.visible());
    chrome.handleScrollUpdate(-10, kExtent);
    EXPECT_TRUE(chrome.visible());
    EXPECT_EQ(notified, 2);
}

TEST(ViewerChromeAutoHide, OnlyOneFingerAndMomentumCount) {
    PdfChromeAutoHide chrome;
    // Not a user scroll and no pointer: a programmatic scroll changes nothing.
    chrome.handleScrollUpdate(100, kExtent);
    EXPECT_TRUE(chrome.visible());
    // Two fingers on the screen: no effect.
    chrome.handlePointerDown();
    chrome.handlePointerDown();
    chrome.handleScrollUpdate(100, kExtent);
    EXPECT_TRUE(chrome.visible());
    chrome.handlePointerUp();
    chrome.handlePointerUp();
    chrome.handleScrollUpdate(100, kExtent);
    EXPECT_TRUE(chrome.visible());
    // One finger, then its fling while settling.
    chrome.handlePointerDown();
    chrome.handlePointerUp();
    chrome.handleScrollUpdate(30, kExtent);
    EXPECT_FALSE(chrome.visible());
    // A wheel notch settles too; after the settle time nothing counts.
    chrome.handlePointerSignal(true);
    chrome.handleScrollUpdate(-30, kExtent);
    EXPECT_TRUE(chrome.visible());
    QTest::qWait(PdfChromeAutoHide::kSettleMs + 200);
    chrome.handleScrollUpdate(100, kExtent);
    EXPECT_TRUE(chrome.visible());
    // An extra pointer up is ignored.
    chrome.handlePointerUp();
    chrome.handleScrollUpdate(100, kExtent);
    EXPECT_TRUE(chrome.visible());
}

TEST(ViewerChromeAutoHide, PinningKeepsTheBarsAndUnpinningSwallowsOneTap) {
    PdfChromeAutoHide chrome;
    chrome.hide();
    EXPECT_FALSE(chrome.visible());
    int notified = 0;
    QObject::connect(&chrome, &PdfChromeAutoHide::changed, [&] { ++notified; });
    chrome.setPinned(true);
    EXPECT_TRUE(chrome.visible());
    EXPECT_EQ(notified, 0);
    chrome.hide();
    chrome.toggle();
    EXPECT_TRUE(chrome.visible());
    chrome.setPinned(false);
    chrome.toggle();  // the tap that unpinned
    EXPECT_TRUE(chrome.visible());
    chrome.toggle();
    EXPECT_FALSE(chrome.visible());
    // After the unpin time the first tap counts.
    chrome.toggle();
    chrome.setPinned(true);
    chrome.setPinned(false);
    QTest::qWait(PdfChromeAutoHide::kUnpinMs + 200);
    chrome.toggle();
    EXPECT_FALSE(chrome.visible());
    chrome.dispose();
    const int before = notified;
    chrome.toggle();
    EXPECT_EQ(notified, before);
}

}  // namespace
}  // namespace chalkor
