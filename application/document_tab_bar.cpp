#include "application/document_tab_bar.h"

#include <QStyleOptionTab>
#include <QToolButton>
#include <algorithm>

namespace chalkor {

DocumentTabBar::DocumentTabBar(QWidget* parent) : QTabBar(parent) {
    setElideMode(Qt::ElideMiddle);
    setExpanding(false);
    setUsesScrollButtons(true);
}

void DocumentTabBar::setTabName(int index, const QString& name) {
    QString text = name;
    text.replace('&', "&&");
    if (tabText(index) != text) setTabText(index, text);
}

QString DocumentTabBar::tabName(int index) const {
    QString text = tabText(index);
    return text.replace("&&", "&");
}

QString DocumentTabBar::shownLabel(int index) const {
    QStyleOptionTab option;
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
    const int over = labelWidth(index) - kMaxLabelWidth;
    if (over > 0) hint.setWidth(hint.width() - over);
    return hint;
}

QSize DocumentTabBar::minimumTabSizeHint(int index) const {
    QSize hint = tabSizeHint(index);
    const int spare = std::min(labelWidth(index), kMaxLabelWidth) - kMinLabelWidth;
    if (spare > 0) hint.setWidth(hint.width() - spare);
    return hint;
}

}  // namespace chalkor
