#pragma once
// The strip of document tabs. A tab is as wide as its name needs, up to kMaxLabelWidth; when the
// tabs do not fit, they share the strip's width equally, each keeping at least kMinLabelWidth for
// its name. A name that does not fit is elided in the middle (the start and the end tell files
// apart) and loses its ".pdf", which every tab has. Only past that the strip scrolls.

#include <QTabBar>

namespace chalkor {

class DocumentTabBar : public QTabBar {
public:
    static constexpr int kMaxLabelWidth = 220;
    static constexpr int kMinLabelWidth = 60;

    explicit DocumentTabBar(QWidget* parent = nullptr);

    // The tab's name as given (an "&" is shown, not taken as a mnemonic).
    void setTabName(int index, const QString& name);
    QString tabName(int index) const;
    // The label as drawn in the room the tab has.
    QString shownLabel(int index) const;
    // The scroll arrows show: the tabs do not fit even at their smallest.
    bool scrolls() const;

protected:
    QSize tabSizeHint(int index) const override;
    QSize minimumTabSizeHint(int index) const override;
    void initStyleOption(QStyleOptionTab* option, int index) const override;

private:
    int labelWidth(int index) const;
    // The width that lets every tab fit the bar when no tab is wider (none when all fit).
    int fairWidth() const;
};

}  // namespace chalkor
