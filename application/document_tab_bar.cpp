/*
 * Sizes and labels the document tabs. tabSizeHint caps each tab at its name's width, up to
 * kMaxLabelWidth. minimumTabSizeHint lets QTabBar shrink crowded tabs towards the equal share that
 * fairWidth computes from those hints. initStyleOption then elides the drawn label to whatever
 * room the tab ends up with. Names pass through escaped, so an ampersand is never a mnemonic.
 */
#include "application/document_tab_bar.h"

#include <QProxyStyle>
#include <QStyleOptionTab>
#include <QToolButton>
#include <algorithm>
#include <limits>
#include <vector>

namespace chalkor {

namespace {

// Half the usual padding beside a tab's label: twelve open files fit a 1280-pixel window.
class CompactTabStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        // With a base padding of 24 pixels a tab gets 12; every other metric passes through
        // unchanged.
        return metric == PM_TabBarTabHSpace ? value / 2 : value;
    }
};

// Doubling each ampersand makes QTabBar draw it literally; tabName and shownLabel undo the
// doubling.
QString escaped(QString text) {
    return text.replace('&', "&&");
}

}  // namespace

DocumentTabBar::DocumentTabBar(QWidget* parent) : QTabBar(parent) {
    auto* style = new CompactTabStyle;
    // Parented to the bar so it is deleted with it; setStyle alone does not take ownership.
    style->setParent(this);
    setStyle(style);
    setElideMode(Qt::ElideMiddle);
    // Without expanding, tabs keep their hinted widths instead of stretching to fill the bar.
    setExpanding(false);
    setUsesScrollButtons(true);
}

void DocumentTabBar::setTabName(int index, const QString& name) {
    if (tabText(index) != escaped(name)) setTabText(index, escaped(name));
}

QString DocumentTabBar::tabName(int index) const {
    return tabText(index).replace("&&", "&");
}

QString DocumentTabBar::shownLabel(int index) const {
    QStyleOptionTab option;
    // Runs the same computation as painting, so the result is the elided text actually drawn.
    initStyleOption(&option, index);
    return option.text.replace("&&", "&");
}

bool DocumentTabBar::scrolls() const {
    const auto arrows = findChildren<QToolButton*>(Qt::FindDirectChildrenOnly);
    return std::any_of(arrows.begin(), arrows.end(),
                       [](const QToolButton* b) { return b->isVisible(); });
}

int DocumentTabBar::labelWidth(int index) const {
    return fontMetrics().horizontalAdvance(tabName(index));
}

QSize DocumentTabBar::tabSizeHint(int index) const {
    QSize hint = QTabBar::tabSizeHint(index);
    // A name 300 pixels wide takes 80 off the hint, leaving its label 220.
    const int over = labelWidth(index) - kMaxLabelWidth;
    if (over > 0) hint.setWidth(hint.width() - over);
    return hint;
}

int DocumentTabBar::fairWidth() const {
    // Water filling: tabs narrower than an equal share keep their width, the others share what
    // is left equally.
    std::vector<int> hints;
    for (int i = 0; i < count(); ++i) hints.push_back(tabSizeHint(i).width());
    std::sort(hints.begin(), hints.end());
    int left = width();
    for (size_t k = 0; k < hints.size(); ++k) {
        // With width 600 and sorted hints 100, 150, 400, 400, the shares are 150, then 166, then
        // 175 at the first 400, which is returned.
        const int share = left / int(hints.size() - k);
        if (hints[k] > share) return share;
        left -= hints[k];
    }
    return std::numeric_limits<int>::max();
}

QSize DocumentTabBar::minimumTabSizeHint(int index) const {
    // The bar shrinks every tab towards this, so crowded tabs end up equally wide rather than
    // the short names squeezed first; never below kMinLabelWidth of name.
    QSize hint = tabSizeHint(index);
    // The width the name may give up: a 180-pixel name gives up 120, a name under kMinLabelWidth
    // none, so the clamp's bounds never cross.
    const int spare = std::max(0, std::min(labelWidth(index), kMaxLabelWidth) - kMinLabelWidth);
    hint.setWidth(std::clamp(fairWidth(), hint.width() - spare, hint.width()));
    return hint;
}

void DocumentTabBar::initStyleOption(QStyleOptionTab* option, int index) const {
    QTabBar::initStyleOption(option, index);
    const QString name = tabName(index);
    const int room = style()->subElementRect(QStyle::SE_TabBarTabText, option, this).width();
    const QFontMetrics metrics = fontMetrics();
    if (metrics.horizontalAdvance(name) <= room) {
        option->text = escaped(name);
        return;
    }
    QString stem = name;
    // Only a shortened label loses its extension; elision is measured on unescaped text and
    // escaped afterwards.
    if (stem.endsWith(".pdf", Qt::CaseInsensitive)) stem.chop(4);
    option->text = escaped(metrics.elidedText(stem, Qt::ElideMiddle, room));
}

}  // namespace chalkor
