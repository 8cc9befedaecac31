/*
 * Builds the board's tool bar: this widget is a vertical bar of undo, redo, hand, select, one chip
 * per tool group and a menu button for the insert and edit tools, and a second widget, the strip,
 * holds the tool buttons and style controls of the open group. Controls never keep state of their
 * own; a click goes to the commands object, the controller or its preferences, and `sync()` then
 * reads those back to set checks, icons, values and visibility. `sync()` runs at the end of
 * construction and whenever the commands signal `changed` or the controller or preferences
 * listeners fire. `buildBar()` and `buildStrip()` must both run before the first `sync()`, which
 * dereferences the pointers they fill. The `syncing_` flag stops slider and combo handlers from
 * writing preferences back while `sync()` sets them.
 */
#include "pdf_editor/editing/editing_toolbar.h"
#include "pdf_editor/l10n/catalogue.h"

#include <QAbstractButton>
#include <QColorDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputDevice>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <algorithm>
#include <cmath>

#include "pdf_editor/editing/tool_icons.h"

namespace chalkor {

namespace {

// Fixed edge of every square button and the icon size inside it, in pixels.
constexpr int kButton = 40;
constexpr int kIcon = 24;
// Dark colour for the ring of the chosen swatch and for the bars of the stroke presets.
const QColor kRing(0x23, 0x26, 0x29);

// A round colour swatch; the chosen one has a thick ring.
class SwatchButton : public QAbstractButton {
public:
    // Checkable so that `sync()` can mark the swatch whose colour matches the controller's colour.
    SwatchButton(uint32_t argb, QWidget* parent) : QAbstractButton(parent), argb_(argb) {
        setCheckable(true);
        setFixedSize(30, 32);
        setCursor(Qt::PointingHandCursor);
    }
    uint32_t argb() const { return argb_; }

protected:
    // Unchecked: pen 1, radius 11 - 0.5 = 10.5. Checked: pen 3, radius 11 - 1.5 + 2 = 11.5, so the
    // chosen swatch grows and gets the thick dark ring. The dotted focus rectangle is the only cue
    // for keyboard focus, since swatches take focus by Tab only.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c = QRectF(rect()).center();
        const double ring = isChecked() ? 3 : 1;
        p.setPen(QPen(isChecked() ? kRing : QColor(0x8A, 0x8F, 0x96), ring));
        // The alpha byte is masked off, so the swatch shows the colour's RGB opaque whatever its
        // alpha.
        p.setBrush(QColor::fromRgb(argb_ & 0xFFFFFF));
        p.drawEllipse(c, 11 - ring / 2 + (isChecked() ? 2 : 0),
                      11 - ring / 2 + (isChecked() ? 2 : 0));
        if (hasFocus()) {
            p.setPen(QPen(palette().highlight().color(), 1, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            p.drawRect(rect().adjusted(0, 0, -1, -1));
        }
    }

private:
    uint32_t argb_;
};

// A stroke width shown as a bar of about that thickness.
class PresetButton : public QAbstractButton {
public:
    // Checkable so that `sync()` can mark the preset nearest the current stroke width.
    PresetButton(double width, QWidget* parent) : QAbstractButton(parent), width_(width) {
        setCheckable(true);
        setFixedSize(30, 32);
        setCursor(Qt::PointingHandCursor);
    }
    double width() const { return width_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The chosen preset gets a pale rounded background from the palette's highlight colour.
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(palette().highlight().color().lighter(170));
            p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        }
        // Bar thickness is the width plus one, held to 2..10: presets 1.5, 3, 5 and 8 draw bars of
        // 2.5, 4, 6 and 9. The bar is inset 5 on each side, centred vertically, with fully rounded
        // ends.
        const double h = std::clamp(width_ + 1, 2.0, 10.0);
        p.setPen(Qt::NoPen);
        p.setBrush(kRing);
        const QRectF r = QRectF(rect());
        p.drawRoundedRect(QRectF(r.left() + 5, r.center().y() - h / 2, r.width() - 10, h), h / 2,
                          h / 2);
    }

private:
    double width_;
};

// Lays the strip's controls out in a row that wraps onto a second line when the window is too
// narrow for them, so that no control is ever out of reach. Each line is centred vertically.
class WrapLayout : public QLayout {
public:
    explicit WrapLayout(QWidget* parent) : QLayout(parent) {}
    // The layout owns its layout items and deletes them here; it does not delete the widgets they
    // wrap.
    ~WrapLayout() override {
        while (QLayoutItem* item = takeAt(0)) delete item;
    }
    // Items keep the order they were added in, which is their order on screen.
    void addItem(QLayoutItem* item) override { items_.push_back(item); }
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int i) const override {
        return i >= 0 && i < count() ? items_[size_t(i)] : nullptr;
    }
    QLayoutItem* takeAt(int i) override {
        if (i < 0 || i >= count()) return nullptr;
        QLayoutItem* item = items_[size_t(i)];
        items_.erase(items_.begin() + i);
        return item;
    }
    // Asks for no extra space in either direction, so items stay at their size hints.
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // Runs the same wrapping as placement but without moving anything, so the height given to the
    // strip matches the number of lines it will actually use.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    // One line, as wide as it needs.
    QSize sizeHint() const override {
        // Hidden widgets count as empty and are skipped here, in `minimumSize` and in `arrange`,
        // so a control `sync()` hides leaves no gap.
        int w = 0, h = 0, n = 0;
        for (QLayoutItem* item : items_) {
            if (item->isEmpty()) continue;
            w += item->sizeHint().width();
            h = std::max(h, item->sizeHint().height());
            ++n;
        }
        const QMargins m = contentsMargins();
        return {w + std::max(0, n - 1) * spacing() + m.left() + m.right(),
                h + m.top() + m.bottom()};
    }
    // Only the largest single item plus margins, so the strip may narrow down to one control per
    // line.
    QSize minimumSize() const override {
        QSize size;
        for (QLayoutItem* item : items_)
            if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
        const QMargins m = contentsMargins();
        return size + QSize(m.left() + m.right(), m.top() + m.bottom());
    }

private:
    // Greedy wrapping: an item starts a new line when adding it with its spacing would pass the
    // area's width. With width 200, spacing 4 and five 40-wide buttons, four fit (172) and the
    // fifth would reach 216, so it wraps. An item wider than the area still goes alone on a line
    // and overflows. Returns the total height used.
    int arrange(const QRect& rect, bool apply) const {
        const QMargins m = contentsMargins();
        const QRect area = rect.marginsRemoved(m);
        int y = area.y();
        std::vector<QLayoutItem*> line;
        int lineWidth = 0, lineHeight = 0;
        // Places the gathered line at size hints from the left edge, centring each item in the
        // line's height, then moves `y` down by that height plus spacing and empties the line.
        auto place = [&] {
            int x = area.x();
            for (QLayoutItem* item : line) {
                const QSize s = item->sizeHint();
                if (apply)
                    item->setGeometry(QRect(QPoint(x, y + (lineHeight - s.height()) / 2), s));
                x += s.width() + spacing();
            }
            y += lineHeight + spacing();
            line.clear();
            lineWidth = lineHeight = 0;
        };
        for (QLayoutItem* item : items_) {
            if (item->isEmpty()) continue;
            const QSize s = item->sizeHint();
            if (!line.empty() && lineWidth + spacing() + s.width() > area.width()) place();
            lineWidth += (line.empty() ? 0 : spacing()) + s.width();
            lineHeight = std::max(lineHeight, s.height());
            line.push_back(item);
        }
        if (!line.empty()) place();
        return y - spacing() - area.y() + m.top() + m.bottom();
    }

    std::vector<QLayoutItem*> items_;
};

// A plain line in the palette's Mid colour: vertical in the strip's row, horizontal between
// sections of the bar's column.
QFrame* separator(QWidget* parent, bool vertical) {
    auto* line = new QFrame(parent);
    line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// Six upper-case hex digits of the RGB part, alpha dropped: 0xFFE53935 gives "E53935", as in the
// object name "pdf-color-E53935".
QString hex(uint32_t argb) {
    return QString("%1").arg(argb & 0xFFFFFF, 6, 16, QChar('0')).toUpper();
}

// Whole widths print without a fraction: 3.0 gives "3", 1.5 gives "1.5".
QString presetName(double v) {
    return v == std::floor(v) ? QString::number(int(v)) : QString::number(v);
}

// Appends a note to tools for which `pdfBoardToolWorks` is false.
QString toolTipOf(const PdfEditorCommands& commands, PdfEditTool tool) {
    QString tip = QString::fromStdString(pdfToolTooltip(tool, commands.shortcutFor(tool)));
    if (!pdfBoardToolWorks(tool)) tip += " \u2014 not available on the board yet";
    return tip;
}

// Scans every input device on each call; `sync()` calls it each time it runs while the draw group
// is open.
bool hasTouchScreen() {
    for (const QInputDevice* d : QInputDevice::devices())
        if (d->type() == QInputDevice::DeviceType::TouchScreen) return true;
    return false;
}

// The first column is the value stored in the "lineStyle" preference, the second the label, which
// goes through `chalkorText` when the combo is filled; combo indexes follow this order.
const char* const kLineStyles[4][2] = {{"solid", CHALKOR_TEXT_NOOP("Solid")},
                                       {"dashed", CHALKOR_TEXT_NOOP("Dashed")},
                                       {"dotted", CHALKOR_TEXT_NOOP("Dotted")},
                                       {"dashDot", CHALKOR_TEXT_NOOP("Dash-dot")}};

}  // namespace

// `bar_` is this widget itself; the strip is built as a separate widget in `buildStrip()`.
PdfEditingToolbar::PdfEditingToolbar(PdfEditorCommands& commands, QWidget* parent)
    : QWidget(parent), commands_(commands), controller_(commands.controller()) {
    setObjectName("pdf-toolbar");
    bar_ = this;
    buildBar();
    buildStrip();
    connect(&commands_, &PdfEditorCommands::changed, this, [this] { sync(); });
    // The listener ids are kept so that the destructor can remove exactly these listeners.
    controllerListener_ = controller_.addListener([this] { sync(); });
    preferencesListener_ = controller_.preferences().addListener([this] { sync(); });
    sync();
}

// Removing both listeners stops the controller and preferences from calling `sync()` on a
// destroyed toolbar.
PdfEditingToolbar::~PdfEditingToolbar() {
    controller_.removeListener(controllerListener_);
    controller_.preferences().removeListener(preferencesListener_);
}

// The tooltip doubles as the accessible name, and `name` becomes the object name.
QToolButton* PdfEditingToolbar::barButton(const QString& icon, const QString& tooltip,
                                          const char* name) {
    auto* b = new QToolButton(this);
    b->setObjectName(name);
    b->setIcon(pdfIcon(icon));
    b->setIconSize(QSize(kIcon, kIcon));
    b->setFixedSize(kButton, kButton);
    b->setToolTip(tooltip);
    b->setAccessibleName(tooltip);
    b->setAutoRaise(true);
    return b;
}

void PdfEditingToolbar::buildBar() {
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 6, 4, 6);
    column->setSpacing(2);
    // Undo shows the platform's own shortcut text; the redo text is fixed.
    const QString undoKey = QKeySequence(QKeySequence::Undo).toString(QKeySequence::NativeText);
    undo_ = barButton("undo", "Undo (" + undoKey + ")", "pdf-toolbar-undo");
    redo_ = barButton("redo", "Redo (Ctrl+Y)", "pdf-toolbar-redo");
    // A revision that cannot be read back is reported, never thrown into the event loop.
    auto step = [this](bool forward) {
        // Both buttons share this lambda; a failure is logged with `qWarning` and the button stays
        // usable.
        try {
            if (forward)
                controller_.redo();
            else
                controller_.undo();
        } catch (const std::exception& e) {
            qWarning("Chalkor: %s failed: %s", forward ? "redo" : "undo", e.what());
        }
    };
    connect(undo_, &QToolButton::clicked, this, [step] { step(false); });
    connect(redo_, &QToolButton::clicked, this, [step] { step(true); });
    column->addWidget(undo_);
    column->addWidget(redo_);
    column->addWidget(separator(this, false));
    hand_ = barButton("hand", "Hand: move the pages", "pdf-toolbar-hand");
    hand_->setCheckable(true);
    // A click toggles the button itself, but its checked state is set again by `sync()` from the
    // controller's hand mode.
    connect(hand_, &QToolButton::clicked, this, [this] { commands_.activateHandMode(); });
    column->addWidget(hand_);
    // The select button exists only when the commands offer that tool; otherwise `select_` stays
    // null and `sync()` skips it.
    if (commands_.offers(PdfEditTool::select)) {
        select_ =
            barButton("select", toolTipOf(commands_, PdfEditTool::select), "pdf-toolbar-select");
        select_->setCheckable(true);
        connect(select_, &QToolButton::clicked, this, [this] { commands_.openGroup("select"); });
        column->addWidget(select_);
    }
    column->addWidget(separator(this, false));
    // The insert and edit groups share one button, made at whichever of them comes first in the
    // group list; the later one is skipped.
    bool moreAdded = false;
    for (const auto& group : commands_.groups()) {
        if (group.id == "select") continue;
        if (group.id == "insert" || group.id == "edit") {
            if (moreAdded) continue;
            moreAdded = true;
            moreTools_ =
                barButton("more-tools", "More tools (Insert and Edit)", "pdf-toolbar-more-tools");
            moreTools_->setCheckable(true);
            moreTools_->setPopupMode(QToolButton::InstantPopup);
            auto* menu = new QMenu(moreTools_);
            menu->setObjectName("pdf-toolbar-more-tools-menu");
            menu->setToolTipsVisible(true);
            // A second pass over all groups so that the menu lists the tools of both groups, each
            // under its own section, in list order.
            for (const auto& g : commands_.groups()) {
                if (g.id != "insert" && g.id != "edit") continue;
                menu->addSection(chalkorText(pdfToolGroupLabel(g.kind)));
                for (PdfEditTool tool : g.tools) {
                    QString text = chalkorText(pdfToolLabel(tool).c_str());
                    // Qt menus show text after a tab as a right-aligned shortcut column.
                    if (auto s = commands_.shortcutFor(tool))
                        text += "\t" + QString::fromStdString(pdfToolShortcutLabel(*s));
                    QAction* a = menu->addAction(pdfIcon(pdfEditToolName(tool)), text);
                    a->setObjectName(QString("pdf-toolbar-more-") + pdfEditToolName(tool));
                    a->setToolTip(toolTipOf(commands_, tool));
                    // Menu entries arm their tool, while strip buttons call `toggleTool`.
                    connect(a, &QAction::triggered, this,
                            [this, tool] { commands_.armTool(tool); });
                }
            }
            moreTools_->setMenu(menu);
            column->addWidget(moreTools_);
            continue;
        }
        const QString label = chalkorText(pdfToolGroupLabel(group.kind));
        QToolButton* chip = barButton("group-" + QString::fromStdString(group.id), label,
                                      ("pdf-toolbar-group-" + group.id).c_str());
        chip->setObjectName(QString::fromStdString("pdf-toolbar-group-" + group.id));
        chip->setCheckable(true);
        const std::string id = group.id;
        connect(chip, &QToolButton::clicked, this, [this, id] { commands_.openGroup(id); });
        // `sync()` walks this map to check the chip of the current group and show the armed tool's
        // icon on it.
        chips_[group.id] = chip;
        column->addWidget(chip);
    }
    // The stretch keeps the buttons packed at the top of the bar.
    column->addStretch(1);
}

void PdfEditingToolbar::buildStrip() {
    // The strip wraps onto a second line in a window too narrow for the open group's controls.
    auto* content = new QWidget(parentWidget());
    content->setObjectName("pdf-toolbar-strip");
    content->setAutoFillBackground(true);
    strip_ = content;
    QWidget* const parentOfControls = content;
    auto* row = new WrapLayout(content);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    stripLabel_ = new QLabel(parentOfControls);
    stripLabel_->setObjectName("pdf-toolbar-strip-label");
    QFont bold = stripLabel_->font();
    bold.setBold(true);
    stripLabel_->setFont(bold);
    row->addWidget(stripLabel_);
    // Every tool of every group but select gets one strip button, all in one row; `sync()` shows
    // only those of the open group.
    for (const auto& group : commands_.groups()) {
        if (group.id == "select") continue;
        for (PdfEditTool tool : group.tools) {
            auto* b = new QToolButton(parentOfControls);
            b->setObjectName(QString("pdf-tool-") + pdfEditToolName(tool));
            b->setIcon(pdfIcon(pdfEditToolName(tool)));
            b->setIconSize(QSize(kIcon, kIcon));
            b->setFixedSize(kButton, kButton);
            b->setCheckable(true);
            b->setAutoRaise(true);
            b->setToolTip(toolTipOf(commands_, tool));
            b->setAccessibleName(chalkorText(pdfToolLabel(tool).c_str()));
            connect(b, &QToolButton::clicked, this, [this, tool] { commands_.toggleTool(tool); });
            toolButtons_[tool] = b;
            row->addWidget(b);
        }
    }
    // Called once, placing a single divider between the tool buttons and the style controls.
    auto addSeparator = [&] {
        QFrame* s = separator(parentOfControls, true);
        s->setFixedHeight(28);
        separators_.push_back(s);
        row->addWidget(s);
    };
    addSeparator();

    colorBox_ = new QWidget(parentOfControls);
    auto* colors = new QHBoxLayout(colorBox_);
    colors->setContentsMargins(0, 0, 0, 0);
    colors->setSpacing(2);
    // The names follow the order of `kQuickColors`.
    static const char* const kColorNames[5] = {"Red", "Yellow", "Green", "Blue", "Black"};
    for (int i = 0; i < 5; ++i) {
        const uint32_t c = kQuickColors[i];
        auto* s = new SwatchButton(c, colorBox_);
        s->setObjectName("pdf-color-" + hex(c));
        s->setToolTip(kColorNames[i]);
        s->setAccessibleName(kColorNames[i]);
        // Reached by Tab; a click leaves the focus where it is, so that a colour picked while a
        // text box is typed colours its selection.
        s->setFocusPolicy(Qt::TabFocus);
        connect(s, &QAbstractButton::clicked, this, [this, c] { commands_.applyColor(c); });
        swatches_.push_back(s);
        colors->addWidget(s);
    }
    auto* more = new QToolButton(colorBox_);
    more->setObjectName("pdf-toolbar-more-colors");
    more->setIcon(pdfIcon("more-colors"));
    more->setIconSize(QSize(kIcon, kIcon));
    more->setFixedSize(kButton, kButton);
    more->setAutoRaise(true);
    more->setToolTip(chalkorText("More colors"));
    more->setAccessibleName(chalkorText("More colors"));
    // A custom chooser, when set, replaces the platform dialog; a result of 0 means nothing was
    // chosen. The dialog's pick is forced opaque, so pure red becomes 0xFFFF0000, which is never
    // 0.
    connect(more, &QToolButton::clicked, this, [this] {
        const uint32_t current = controller_.color();
        uint32_t chosen = 0;
        if (chooseColor_) {
            chosen = chooseColor_(current);
        } else {
            const QColor c = QColorDialog::getColor(QColor::fromRgb(current & 0xFFFFFF), this,
                                                    chalkorText("More colors"));
            if (c.isValid()) chosen = 0xFF000000u | (c.rgb() & 0xFFFFFF);
        }
        if (chosen) commands_.applyColor(chosen);
    });
    colors->addWidget(more);
    row->addWidget(colorBox_);

    strokeBox_ = new QWidget(parentOfControls);
    auto* strokes = new QHBoxLayout(strokeBox_);
    strokes->setContentsMargins(4, 0, 0, 0);
    strokes->setSpacing(0);
    // One button per entry of `kStrokePresets` (1.5, 3, 5 and 8 pt).
    for (double v : kStrokePresets) {
        auto* b = new PresetButton(v, strokeBox_);
        b->setObjectName("pdf-stroke-preset-" + presetName(v));
        b->setToolTip(chalkorText("Stroke width %1 pt").arg(presetName(v)));
        b->setAccessibleName(b->toolTip());
        connect(b, &QAbstractButton::clicked, this, [this, v] { setStrokeWidth(v); });
        presets_.push_back(b);
        strokes->addWidget(b);
    }
    row->addWidget(strokeBox_);

    opacityBox_ = new QWidget(parentOfControls);
    auto* opacity = new QHBoxLayout(opacityBox_);
    opacity->setContentsMargins(6, 0, 0, 0);
    opacity->setSpacing(4);
    opacity_ = new QSlider(Qt::Horizontal, opacityBox_);
    opacity_->setObjectName("pdf-toolbar-opacity");
    // The slider stops at 10%, but the text field accepts 0..100; `sync()` places the slider at no
    // less than 10.
    opacity_->setRange(10, 100);
    opacity_->setFixedWidth(84);
    opacity_->setToolTip(chalkorText("Opacity"));
    opacity_->setAccessibleName(chalkorText("Opacity"));
    opacityValue_ = new QLineEdit(opacityBox_);
    opacityValue_->setObjectName("pdf-toolbar-opacity-value");
    // Wide enough for "1000%" plus padding.
    opacityValue_->setFixedWidth(opacityValue_->fontMetrics().horizontalAdvance("1000%") + 12);
    opacityValue_->setAlignment(Qt::AlignRight);
    opacityValue_->setToolTip(chalkorText("Opacity in percent"));
    // `sync()` moves this slider with `setValue`, which emits `valueChanged`; without the guard it
    // would write the shown value back, and an opacity under 10% would jump to 10%.
    connect(opacity_, &QSlider::valueChanged, this, [this](int v) {
        if (!syncing_) setOpacityPercent(v);
    });
    // Keeps only digits and dots: "45 %" gives 45 and "12.6%" rounds to 13. Text with no number,
    // such as "abc", fails to parse and sets nothing. The `sync()` call afterwards rewrites the
    // field in the standard form either way.
    connect(opacityValue_, &QLineEdit::editingFinished, this, [this] {
        QString digits;
        for (QChar c : opacityValue_->text())
            if (c.isDigit() || c == '.') digits += c;
        bool ok = false;
        const double v = digits.toDouble(&ok);
        if (ok) setOpacityPercent(int(std::lround(std::clamp(v, 0.0, 100.0))));
        sync();
    });
    opacity->addWidget(opacity_);
    opacity->addWidget(opacityValue_);
    row->addWidget(opacityBox_);

    eraserBox_ = new QWidget(parentOfControls);
    auto* eraser = new QHBoxLayout(eraserBox_);
    eraser->setContentsMargins(6, 0, 0, 0);
    auto* eraserLabel = new QLabel(chalkorText("Eraser size"), eraserBox_);
    eraserSize_ = new QSlider(Qt::Horizontal, eraserBox_);
    eraserSize_->setObjectName("pdf-toolbar-eraser-size");
    // The slider spans 2..40; `sync()` sets it from the rounded eraser radius.
    eraserSize_->setRange(2, 40);
    eraserSize_->setFixedWidth(120);
    eraserSize_->setToolTip(chalkorText("Eraser size"));
    eraserSize_->setAccessibleName(chalkorText("Eraser size"));
    connect(eraserSize_, &QSlider::valueChanged, this, [this](int v) {
        if (!syncing_) controller_.preferences().setEraserRadius(v);
    });
    eraser->addWidget(eraserLabel);
    eraser->addWidget(eraserSize_);
    row->addWidget(eraserBox_);

    style_ = new QToolButton(parentOfControls);
    style_->setObjectName("pdf-toolbar-style");
    style_->setIcon(pdfIcon("style"));
    style_->setIconSize(QSize(kIcon, kIcon));
    style_->setFixedSize(kButton, kButton);
    style_->setAutoRaise(true);
    style_->setToolTip(chalkorText("Style"));
    style_->setAccessibleName(chalkorText("Style"));
    // The popup is a menu holding one widget action whose panel carries the width and line type
    // rows.
    style_->setPopupMode(QToolButton::InstantPopup);
    auto* styleMenu = new QMenu(style_);
    auto* panel = new QWidget(styleMenu);
    panel->setObjectName("pdf-toolbar-style-panel");
    auto* form = new QFormLayout(panel);
    form->setContentsMargins(12, 8, 12, 8);
    auto* widthRow = new QWidget(panel);
    auto* widthLayout = new QHBoxLayout(widthRow);
    widthLayout->setContentsMargins(0, 0, 0, 0);
    styleWidth_ = new QSlider(Qt::Horizontal, widthRow);
    styleWidth_->setObjectName("pdf-toolbar-style-width");
    // Slider steps are half points: 7 means 3.5 pt. `sync()` maps a width w to round(clamp(w, 0.5,
    // 12) × 2), so 20 pt pins the slider at 24.
    styleWidth_->setRange(1, 24);  // half points, 0.5 … 12
    styleWidth_->setMinimumWidth(140);
    styleWidthValue_ = new QLineEdit(widthRow);
    styleWidthValue_->setObjectName("pdf-toolbar-style-width-value");
    styleWidthValue_->setFixedWidth(56);
    connect(styleWidth_, &QSlider::valueChanged, this, [this](int v) {
        if (!syncing_) setStrokeWidth(v / 2.0);
    });
    // The text accepts widths above the slider's 12 pt, up to 1000; zero, negative or unparsable
    // text sets nothing, and `sync()` then restores the shown value.
    connect(styleWidthValue_, &QLineEdit::editingFinished, this, [this] {
        QString digits;
        for (QChar c : styleWidthValue_->text())
            if (c.isDigit() || c == '.') digits += c;
        bool ok = false;
        const double v = digits.toDouble(&ok);
        if (ok && v > 0) setStrokeWidth(std::min(v, 1000.0));
        sync();
    });
    widthLayout->addWidget(styleWidth_);
    widthLayout->addWidget(styleWidthValue_);
    form->addRow(chalkorText("Stroke width"), widthRow);
    lineType_ = new QComboBox(panel);
    lineType_->setObjectName("pdf-toolbar-line-type");
    for (const auto& s : kLineStyles) lineType_->addItem(chalkorText(s[1]), QString(s[0]));
    // Stores the style key such as "dashed", not the label; index -1 comes when the combo has no
    // current item.
    connect(lineType_, &QComboBox::currentIndexChanged, this, [this](int i) {
        if (syncing_ || i < 0) return;
        controller_.preferences().set("lineStyle", lineType_->itemData(i).toString().toStdString());
    });
    form->addRow(chalkorText("Line type"), lineType_);
    // The row's field is the combo itself; `sync()` enables it only for tools that use a line
    // style.
    lineTypeRow_ = lineType_;
    auto* action = new QWidgetAction(styleMenu);
    action->setDefaultWidget(panel);
    styleMenu->addAction(action);
    style_->setMenu(styleMenu);
    row->addWidget(style_);

    finger_ = new QToolButton(parentOfControls);
    finger_->setObjectName("pdf-toolbar-finger");
    finger_->setIcon(pdfIcon("finger"));
    finger_->setIconSize(QSize(kIcon, kIcon));
    finger_->setFixedSize(kButton, kButton);
    finger_->setAutoRaise(true);
    finger_->setCheckable(true);
    finger_->setToolTip(chalkorText("Finger draws - tap so it scrolls instead"));
    // Flips the preference; the check mark and tooltip follow from `sync()`.
    connect(finger_, &QToolButton::clicked, this, [this] {
        auto& p = controller_.preferences();
        p.setFingerDrawsInk(!p.fingerDrawsInk());
    });
    row->addWidget(finger_);

    inkConfirm_ = new QToolButton(parentOfControls);
    inkConfirm_->setObjectName("pdf-toolbar-ink-confirm");
    inkConfirm_->setIcon(pdfIcon("ink-confirm"));
    inkConfirm_->setIconSize(QSize(kIcon, kIcon));
    inkConfirm_->setFixedSize(kButton, kButton);
    inkConfirm_->setAutoRaise(true);
    inkConfirm_->setToolTip(chalkorText("Add ink annotation"));
    inkConfirm_->setAccessibleName(chalkorText("Add ink annotation"));
    // Both act on the controller's pending ink; `sync()` shows them only while the draw group is
    // open and ink is pending.
    connect(inkConfirm_, &QToolButton::clicked, this, [this] { controller_.finishInk(); });
    row->addWidget(inkConfirm_);
    inkDiscard_ = new QToolButton(parentOfControls);
    inkDiscard_->setObjectName("pdf-toolbar-ink-discard");
    inkDiscard_->setIcon(pdfIcon("ink-discard"));
    inkDiscard_->setIconSize(QSize(kIcon, kIcon));
    inkDiscard_->setFixedSize(kButton, kButton);
    inkDiscard_->setAutoRaise(true);
    inkDiscard_->setToolTip(chalkorText("Discard drawing"));
    inkDiscard_->setAccessibleName(chalkorText("Discard drawing"));
    connect(inkDiscard_, &QToolButton::clicked, this, [this] { controller_.discardInk(); });
    row->addWidget(inkDiscard_);
}

void PdfEditingToolbar::setStrokeWidth(double width) {
    controller_.preferences().setStrokeWidth(width);
}

void PdfEditingToolbar::setOpacityPercent(int percent) {
    // The percent is held to 0..100 and turned into a fraction: 45 gives 0.45.
    controller_.preferences().setOpacity(std::clamp(percent, 0, 100) / 100.0);
}

void PdfEditingToolbar::sync() {
    // Returns at once when called from inside itself, since the controls it updates emit signals.
    if (syncing_) return;
    syncing_ = true;
    const auto tool = controller_.tool();
    const std::string current = commands_.currentGroupId();
    undo_->setEnabled(controller_.canUndo());
    redo_->setEnabled(controller_.canRedo());
    hand_->setChecked(controller_.handMode());
    if (select_) select_->setChecked(tool == PdfEditTool::select);
    for (auto& [id, chip] : chips_) {
        // A chip is checked only when its group is the current one and a tool is armed.
        chip->setChecked(current == id && tool);
        const PdfToolGroup* g = commands_.group(id);
        // The chip of the armed tool's group shows that tool.
        const bool armedHere =
            tool && g && std::find(g->tools.begin(), g->tools.end(), *tool) != g->tools.end();
        // When the armed tool belongs to this group, the chip shows that tool's icon and adds its
        // name to the tooltip.
        chip->setIcon(pdfIcon(armedHere ? QString(pdfEditToolName(*tool))
                                        : "group-" + QString::fromStdString(id)));
        QString tip = chalkorText(pdfToolGroupLabel(g->kind));
        if (armedHere) tip += ": " + chalkorText(pdfToolLabel(*tool).c_str());
        chip->setToolTip(tip);
    }
    if (moreTools_) {
        // The shared button is checked and shows the armed tool's icon when the insert or edit
        // group is current and a tool is armed.
        const bool open = (current == "insert" || current == "edit") && tool;
        moreTools_->setChecked(open);
        moreTools_->setIcon(open ? pdfIcon(pdfEditToolName(*tool)) : pdfIcon("more-tools"));
    }

    // Tooltips are rebuilt on each sync so that they follow the commands' current shortcuts.
    for (auto& [t, b] : toolButtons_) {
        b->setChecked(tool == t);
        b->setToolTip(toolTipOf(commands_, t));
    }
    // The strip is shown only while a tool is armed and the current group is not select.
    const PdfToolGroup* group = tool ? commands_.group(current) : nullptr;
    const bool showStrip = group && group->id != "select";
    // While presenting, the editor hides the strip with the rest of its chrome.
    const QWidget* top = window();
    // Full screen with the bar not visible inside its window counts as presenting.
    const bool presenting = top && top->isFullScreen() && !isVisibleTo(top);
    strip_->setVisible(showStrip && !presenting);
    if (showStrip) {
        stripLabel_->setText(chalkorText(pdfToolGroupLabel(group->kind)));
        for (auto& [t, b] : toolButtons_) {
            const bool inGroup =
                std::find(group->tools.begin(), group->tools.end(), t) != group->tools.end();
            b->setVisible(inGroup);
        }
        // Style controls follow the armed tool if it is in the open group, else the group's
        // default tool, else its first tool, so the group needs at least one tool when it has no
        // default.
        const PdfEditTool styled =
            tool && std::find(group->tools.begin(), group->tools.end(), *tool) != group->tools.end()
                ? *tool
                : group->defaultTool.value_or(group->tools.front());
        // The tool's scoped fields pick which style boxes show; a tool listing only "color" shows
        // the swatches alone.
        const auto& fields = pdfToolBehavior(styled).scopedFields;
        auto& prefs = controller_.preferences();
        const bool eraser = styled == PdfEditTool::eraser;
        colorBox_->setVisible(fields.count("color") > 0);
        strokeBox_->setVisible(fields.count("strokeWidth") > 0);
        opacityBox_->setVisible(fields.count("opacity") > 0);
        eraserBox_->setVisible(eraser);
        const bool lineStyle = fields.count("lineStyle") > 0;
        // The style button appears for stroke width or line style, but the line type combo works
        // only when line style applies.
        style_->setVisible(fields.count("strokeWidth") > 0 || lineStyle);
        lineTypeRow_->setEnabled(lineStyle);
        // Only the RGB parts are compared, so a colour from the dialog that matches no quick
        // colour leaves every swatch unchecked.
        const uint32_t color = controller_.color() | 0xFF000000u;
        for (auto* s : swatches_)
            s->setChecked((static_cast<SwatchButton*>(s)->argb() & 0xFFFFFF) == (color & 0xFFFFFF));
        const double width = prefs.strokeWidth();
        // A preset is checked within 0.4 pt: width 3.2 checks 3, width 4 checks none. Presets lie
        // at least 1.5 pt apart, so at most one is checked.
        for (auto* b : presets_)
            b->setChecked(std::abs(static_cast<PresetButton*>(b)->width() - width) <= 0.4);
        styleWidth_->setValue(int(std::lround(std::clamp(width, 0.5, 12.0) * 2)));
        // A field that has focus is left alone so that typing is not overwritten.
        if (!styleWidthValue_->hasFocus())
            styleWidthValue_->setText(QString::number(width) + chalkorText(" pt"));
        const int percent = int(std::lround(std::clamp(prefs.opacity(), 0.0, 1.0) * 100));
        opacity_->setValue(std::max(percent, 10));
        if (!opacityValue_->hasFocus()) opacityValue_->setText(QString::number(percent) + "%");
        eraserSize_->setValue(int(std::lround(prefs.eraserRadius())));
        const QString ls = QString::fromStdString(prefs.lineStyle());
        // An empty style counts as "solid"; an unknown key makes `findData` return -1, and the
        // combo falls back to index 0.
        const int li = lineType_->findData(ls.isEmpty() ? QString("solid") : ls);
        lineType_->setCurrentIndex(std::max(li, 0));
        const bool drawGroup = group->id == "draw";
        // The finger toggle appears only for the draw group on a device with a touch screen.
        finger_->setVisible(drawGroup && hasTouchScreen());
        finger_->setChecked(prefs.fingerDrawsInk());
        finger_->setToolTip(prefs.fingerDrawsInk()
                                ? "Finger draws - tap so it scrolls instead"
                                : "Finger scrolls (pen draws) - tap so it draws");
        const bool pending = drawGroup && controller_.hasPendingInk();
        inkConfirm_->setVisible(pending);
        inkDiscard_->setVisible(pending);
    }
    syncing_ = false;
}

}  // namespace chalkor
