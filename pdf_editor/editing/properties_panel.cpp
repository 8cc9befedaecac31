/*
 * Builds the panel's controls once in the constructor, then keeps them in step with the selection
 * through refresh, which runs from both the controller's and the selection's listeners. Edits flow
 * the other way: each control's handler builds one request for the selection (a Restyle, line
 * endings, author, contents, a move or a resize), catches and logs any exception, and then
 * refreshes. The filling_ flag is true while refresh writes into the controls, so the signals
 * those writes raise commit nothing back. Sliders commit on release or on a non-drag change,
 * contents when the field loses focus, and geometry fields when their editing finishes.
 */
#include "pdf_editor/editing/properties_panel.h"

#include <QColorDialog>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <map>

#include "pdf_editor/editing/annotation_selection.h"

namespace chalkor {

namespace {

// One decimal, without a trailing ".0".
QString points(double v) {
    // Rounds to tenths before formatting, so 2.46 gives "2.5", and 3.04 gives "3.0", which the
    // next step shortens to "3".
    QString s = QString::number(std::round(v * 10) / 10, 'f', 1);
    if (s.endsWith(".0")) s.chop(2);
    return s;
}

// Paints an 18 x 18 icon. rgb holds 0xRRGGBB in its low 24 bits, and the OR with 0xFF000000 makes
// the colour opaque; with no colour the icon is a white box with a red diagonal.
void swatch(QToolButton* button, std::optional<int> rgb) {
    QPixmap p(18, 18);
    if (rgb) {
        p.fill(QColor::fromRgb(QRgb(0xFF000000u | uint32_t(*rgb))));
    } else {
        // None: a crossed box.
        p.fill(Qt::white);
        QPainter painter(&p);
        painter.setPen(QPen(Qt::red, 2));
        painter.drawLine(0, 18, 18, 0);
        painter.setPen(Qt::gray);
        // The size is 17, not 18, because a one-pixel outline adds a pixel, so the border lands on
        // the icon's last row and column.
        painter.drawRect(0, 0, 17, 17);
    }
    button->setIcon(QIcon(p));
}

// The common value of the selection, none when it varies or nothing has one.
template <typename T, typename F>
std::optional<T> common(const std::vector<PdfAnnotation>& list, F read, bool* varies) {
    // The first annotation's value is the result even when later ones differ; callers must check
    // *varies. Comparing the optionals means one annotation with a value and one without also
    // counts as varying. An empty list gives nullopt and leaves varies false.
    std::optional<T> first;
    bool seen = false;
    *varies = false;
    for (const auto& a : list) {
        auto v = read(a);
        if (!seen) {
            first = v;
            seen = true;
        } else if (v != first) {
            *varies = true;
        }
    }
    return first;
}

}  // namespace

// Known PDF subtypes get a readable word; any other subtype is shown as its raw name.
QString pdfAnnotationKindLabel(const std::string& subtype) {
    static const std::map<std::string, QString> words = {{"Ink", "Ink"},
                                                         {"Square", "Rectangle"},
                                                         {"Circle", "Ellipse"},
                                                         {"Line", "Line"},
                                                         {"PolyLine", "Polyline"},
                                                         {"Polygon", "Polygon"},
                                                         {"FreeText", "Text box"},
                                                         {"Text", "Note"},
                                                         {"Stamp", "Stamp"},
                                                         {"Highlight", "Highlight"},
                                                         {"Underline", "Underline"},
                                                         {"StrikeOut", "Strike-out"},
                                                         {"Squiggly", "Squiggly underline"}};
    auto it = words.find(subtype);
    return it == words.end() ? QString::fromStdString(subtype) : it->second;
}

std::vector<double> PdfPropertiesPanel::dashFor(const QString& lineType, double width) {
    // The width is floored at 0.5 so a hairline still gets a visible pattern. For width 2: dashed
    // {6, 6}, dotted {2, 4}, and dash-dot repeats {8, 4, 2, 4} twice. "solid" and any unknown name
    // give an empty dash.
    const double w = std::max(width, 0.5);
    if (lineType == "dashed") return {3 * w, 3 * w};
    if (lineType == "dotted") return {w, 2 * w};
    if (lineType == "dashDot") return {4 * w, 2 * w, w, 2 * w, 4 * w, 2 * w, w, 2 * w};
    return {};
}

QString PdfPropertiesPanel::lineTypeOf(const std::vector<double>& dash) {
    // Reads a dash by its shape only, as the inverse of dashFor: {6, 6} reads dashed (equal counts
    // as dashed), {2, 4} dotted, and a single entry solid.
    if (dash.size() < 2) return "solid";
    if (dash.size() >= 8) return "dashDot";
    return dash[0] >= dash[1] ? "dashed" : "dotted";
}

PdfPropertiesPanel::PdfPropertiesPanel(PdfEditingController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName("pdf-properties-panel");
    // The default picker opens the colour dialog with the 0xRRGGBB value made opaque. A cancelled
    // dialog returns an invalid colour, which becomes nullopt, and the alpha byte is masked off
    // the result.
    pickColor_ = [](QWidget* parent, uint32_t initial) -> std::optional<uint32_t> {
        const QColor c =
            QColorDialog::getColor(QColor::fromRgb(initial | 0xFF000000u), parent, "Colour");
        if (!c.isValid()) return std::nullopt;
        return uint32_t(c.rgb()) & 0xFFFFFF;
    };
    // Either prompt_ or body_ is visible, depending on whether anything is selected; the trailing
    // stretch keeps both at the top.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    prompt_ = new QLabel("Select an annotation to see its properties", this);
    prompt_->setObjectName("pdf-properties-prompt");
    prompt_->setWordWrap(true);
    outer->addWidget(prompt_);
    body_ = new QWidget(this);
    outer->addWidget(body_);
    outer->addStretch(1);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    header_ = new QLabel(body_);
    header_->setObjectName("pdf-properties-header");
    header_->setWordWrap(true);
    QFont bold = header_->font();
    bold.setBold(true);
    header_->setFont(bold);
    column->addWidget(header_);

    // refresh hides this whole group when the selection cannot be restyled.
    appearance_ = new QWidget(body_);
    auto* form = new QFormLayout(appearance_);
    form->setContentsMargins(0, 6, 0, 6);
    auto* colorRow = new QHBoxLayout;
    color_ = new QToolButton(appearance_);
    color_->setObjectName("pdf-properties-color");
    color_->setToolTip("Colour");
    color_->setAccessibleName("Colour");
    colorVaries_ = new QLabel("Varies", appearance_);
    colorRow->addWidget(color_);
    colorRow->addWidget(colorVaries_);
    colorRow->addStretch(1);
    form->addRow("Colour", colorRow);
    auto* fillRow = new QHBoxLayout;
    fill_ = new QToolButton(appearance_);
    fill_->setObjectName("pdf-properties-fill");
    fill_->setToolTip("Fill");
    fill_->setAccessibleName("Fill");
    noFill_ = new QToolButton(appearance_);
    noFill_->setObjectName("pdf-properties-no-fill");
    noFill_->setText("No fill");
    fillRow->addWidget(fill_);
    fillRow->addWidget(noFill_);
    fillRow->addStretch(1);
    form->addRow("Fill", fillRow);
    auto* strokeRow = new QHBoxLayout;
    stroke_ = new QSlider(Qt::Horizontal, appearance_);
    stroke_->setObjectName("pdf-properties-stroke");
    // 5 to 160 tenths is 0.5 to 16 pt, the same range refresh clamps widths into before setting
    // the slider.
    stroke_->setRange(5, 160);  // tenths of a point
    strokeValue_ = new QLabel(appearance_);
    strokeRow->addWidget(stroke_, 1);
    strokeRow->addWidget(strokeValue_);
    form->addRow("Stroke", strokeRow);
    lineType_ = new QComboBox(appearance_);
    lineType_->setObjectName("pdf-properties-line-type");
    lineType_->addItem("Solid", "solid");
    lineType_->addItem("Dashed", "dashed");
    lineType_->addItem("Dotted", "dotted");
    lineType_->addItem("Dash-dot", "dashDot");
    form->addRow("Line type", lineType_);
    auto* opacityRow = new QHBoxLayout;
    opacity_ = new QSlider(Qt::Horizontal, appearance_);
    opacity_->setObjectName("pdf-properties-opacity");
    // Opacity runs in whole percent, from 5 to 100.
    opacity_->setRange(5, 100);
    opacityValue_ = new QLabel(appearance_);
    opacityRow->addWidget(opacity_, 1);
    opacityRow->addWidget(opacityValue_);
    form->addRow("Opacity", opacityRow);
    column->addWidget(appearance_);
    endings_ = new QWidget(body_);
    auto* endingsForm = new QFormLayout(endings_);
    endingsForm->setContentsMargins(0, 0, 0, 6);
    // Each item's data is the integer value of its PdfLineEnding, from 0 up to slash; refresh
    // finds the current item by that integer.
    auto endingMenu = [&](const char* name) {
        auto* box = new QComboBox(endings_);
        box->setObjectName(QString("pdf-properties-") + name);
        for (int e = 0; e <= int(PdfLineEnding::slash); ++e)
            box->addItem(pdfLineEndingName(PdfLineEnding(e)), e);
        return box;
    };
    lineStart_ = endingMenu("line-start");
    lineEnd_ = endingMenu("line-end");
    endingsForm->addRow("Line start", lineStart_);
    endingsForm->addRow("Line end", lineEnd_);
    column->addWidget(endings_);

    auto* content = new QFormLayout;
    contents_ = new QPlainTextEdit(body_);
    contents_->setObjectName("pdf-properties-contents");
    contents_->setFixedHeight(64);
    author_ = new QLineEdit(body_);
    author_->setObjectName("pdf-properties-author");
    content->addRow("Contents", contents_);
    content->addRow("Author", author_);
    column->addLayout(content);

    auto* geometryTitle = new QLabel("Position & size (pt)", body_);
    geometryTitle->setFont(bold);
    column->addWidget(geometryTitle);
    auto* geometry = new QFormLayout;
    // Each of the four geometry fields calls commitGeometry when Qt reports its editing finished,
    // on Return or on losing focus.
    auto field = [&](const char* name, const char* label) {
        auto* f = new QLineEdit(body_);
        f->setObjectName(QString("pdf-properties-") + name);
        geometry->addRow(label, f);
        connect(f, &QLineEdit::editingFinished, this, [this] { commitGeometry(); });
        return f;
    };
    x_ = field("x", "X");
    y_ = field("y", "Y");
    width_ = field("width", "Width");
    height_ = field("height", "Height");
    column->addLayout(geometry);

    // The handlers below capture this reference and the guarded wrapper.
    auto& selection = controller_.selection();
    // refresh runs even after a failed change, so the controls always show the selection's real
    // state.
    auto guarded = [this](const std::function<void()>& change) {
        try {
            change();
        } catch (const std::exception& e) {
            qWarning("Chalkor: a property change failed: %s", e.what());
        }
        refresh();
    };
    connect(color_, &QToolButton::clicked, this, [this, &selection, guarded] {
        const auto list = selection.selectedAnnotations();
        // Starts from the preferred colour masked to 24 bits, unless the last selected annotation
        // has a colour of its own.
        uint32_t initial = controller_.preferences().color() & 0xFFFFFF;
        if (!list.empty() && list.back().color()) initial = uint32_t(*list.back().color());
        if (auto c = pickColor_(this, initial)) {
            PdfAnnotationSelection::Restyle r;
            r.color = int(*c);
            guarded([&] { selection.restyleSelected(r); });
        }
    });
    connect(fill_, &QToolButton::clicked, this, [this, &selection, guarded] {
        const auto list = selection.selectedAnnotations();
        // This fixed colour is the starting point when the last selected annotation has no
        // interior colour.
        uint32_t initial = 0xFFF59D;
        if (!list.empty() && list.back().interiorColor())
            initial = uint32_t(*list.back().interiorColor());
        if (auto c = pickColor_(this, initial)) {
            PdfAnnotationSelection::Restyle r;
            // The Fill button puts a colour into r.fill, while "No fill" below puts an empty
            // std::optional<int> into the same field.
            r.fill = std::optional<int>(int(*c));
            guarded([&] { selection.restyleSelected(r); });
        }
    });
    connect(noFill_, &QToolButton::clicked, this, [&selection, guarded] {
        PdfAnnotationSelection::Restyle r;
        r.fill = std::optional<int>();
        guarded([&] { selection.restyleSelected(r); });
    });
    // The label always follows the slider. Keyboard, wheel and page-step changes commit at once.
    // During a drag, isSliderDown holds the commit back until sliderReleased, so a drag commits
    // once.
    connect(stroke_, &QSlider::valueChanged, this, [this](int v) {
        strokeValue_->setText(points(v / 10.0) + " pt");
        if (!filling_ && !stroke_->isSliderDown()) commitSlider(true);
    });
    connect(stroke_, &QSlider::sliderReleased, this, [this] { commitSlider(true); });
    connect(opacity_, &QSlider::valueChanged, this, [this](int v) {
        opacityValue_->setText(QString::number(v) + "%");
        if (!filling_ && !opacity_->isSliderDown()) commitSlider(false);
    });
    connect(opacity_, &QSlider::sliderReleased, this, [this] { commitSlider(false); });
    connect(lineType_, &QComboBox::activated, this, [this, &selection, guarded] {
        const auto list = selection.selectedAnnotations();
        // The dash is scaled to the last selected annotation's border width, or to the slider when
        // it has none. For example, width 2 and "dotted" give {2, 4}.
        const double width =
            list.empty() ? 1 : list.back().borderWidth().value_or(stroke_->value() / 10.0);
        PdfAnnotationSelection::Restyle r;
        r.dash = dashFor(lineType_->currentData().toString(), width);
        guarded([&] { selection.restyleSelected(r); });
    });
    // Both menus share one handler. The end that was not touched is passed as nullopt, so it keeps
    // its current ending.
    for (QComboBox* box : {lineStart_, lineEnd_})
        connect(box, &QComboBox::activated, this, [this, box, &selection, guarded] {
            const auto ending = PdfLineEnding(box->currentData().toInt());
            guarded([&] {
                if (box == lineStart_)
                    selection.setSelectedLineEndings(ending, std::nullopt);
                else
                    selection.setSelectedLineEndings(std::nullopt, ending);
            });
        });
    connect(author_, &QLineEdit::editingFinished, this, [this, &selection, guarded] {
        // setModified(false) comes before the write, so a second editingFinished (Return, then
        // focus loss) does not write the same author again.
        if (filling_ || !author_->isModified()) return;
        author_->setModified(false);
        guarded([&] { selection.setSelectedAuthor(author_->text().toStdString()); });
    });
    // Typing only marks the "edited" property; eventFilter writes the whole text when focus
    // leaves. Text set by refresh is ignored because filling_ is true then.
    contents_->installEventFilter(this);
    connect(contents_, &QPlainTextEdit::textChanged, this, [this] {
        if (!filling_) contents_->setProperty("edited", true);
    });

    // The listener ids are kept so that the destructor can unregister both callbacks.
    listener_ = controller_.addListener([this] { refresh(); });
    selectionListener_ = selection.addListener([this] { refresh(); });
    refresh();
}

PdfPropertiesPanel::~PdfPropertiesPanel() {
    // Unregistering here stops the controller and the selection from calling refresh on a
    // destroyed panel.
    controller_.removeListener(listener_);
    controller_.selection().removeListener(selectionListener_);
}

bool PdfPropertiesPanel::eventFilter(QObject* watched, QEvent* event) {
    // The contents are written when the field is left, as one change.
    if (watched == contents_ && event->type() == QEvent::FocusOut &&
        contents_->property("edited").toBool()) {
        // The flag is cleared before the write, so a later focus loss without new typing writes
        // nothing.
        contents_->setProperty("edited", false);
        try {
            controller_.selection().setSelectedContents(contents_->toPlainText().toStdString());
        } catch (const std::exception& e) {
            qWarning("Chalkor: a property change failed: %s", e.what());
        }
    }
    // The event is never consumed here, so the editor still receives its focus-out.
    return QWidget::eventFilter(watched, event);
}

void PdfPropertiesPanel::commitSlider(bool stroke) {
    if (filling_) return;
    // Slider units become page units: a stroke of 25 tenths is 2.5 pt, and an opacity of 40
    // percent is 0.4.
    const double value = stroke ? stroke_->value() / 10.0 : opacity_->value() / 100.0;
    // A value every selected annotation has already is no change.
    bool same = true;
    for (const auto& a : controller_.selection().selectedAnnotations()) {
        // An annotation with no border width reads as -1, so it always differs and the restyle
        // goes ahead. An empty selection leaves same true, so nothing is sent.
        const double now = stroke ? a.borderWidth().value_or(-1) : a.appearanceOpacity();
        same = same && std::abs(now - value) < 0.005;
    }
    if (same) return;
    PdfAnnotationSelection::Restyle r;
    (stroke ? r.strokeWidth : r.opacity) = value;
    try {
        controller_.selection().restyleSelected(r);
    } catch (const std::exception& e) {
        qWarning("Chalkor: a property change failed: %s", e.what());
    }
    refresh();
}

void PdfPropertiesPanel::commitGeometry() {
    if (filling_) return;
    auto& selection = controller_.selection();
    const auto bounds = selection.bounds();
    if (!bounds) return;
    // An empty, unparsable or non-finite field falls back to the current bound, so that field
    // causes no change.
    auto read = [](QLineEdit* f, double fallback) {
        bool ok = false;
        const double v = f->text().trimmed().toDouble(&ok);
        return ok && std::isfinite(v) ? v : fallback;
    };
    // Y is the bounds' bottom, the same value refresh shows in the field.
    const double x = read(x_, bounds->left()), y = read(y_, bounds->bottom());
    const double w = read(width_, bounds->width()), h = read(height_, bounds->height());
    try {
        // A resize needs a size change over 0.05, resizable annotations, and both sides at least
        // 1. It also places the rectangle at the typed X and Y. For example, bounds at 100, 200,
        // 50 x 30 with the width typed as 80 become 100, 200, 180, 230. Otherwise only a position
        // change is applied, as a move.
        const bool sized =
            std::abs(w - bounds->width()) > 0.05 || std::abs(h - bounds->height()) > 0.05;
        if (sized && selection.canResizeSelected() && w >= 1 && h >= 1)
            selection.resizeSelected(PdfRect(x, y, x + w, y + h));
        else if (std::abs(x - bounds->left()) > 0.05 || std::abs(y - bounds->bottom()) > 0.05)
            selection.moveSelected(x - bounds->left(), y - bounds->bottom());
    } catch (const std::exception& e) {
        qWarning("Chalkor: a property change failed: %s", e.what());
    }
    refresh();
}

void PdfPropertiesPanel::refresh() {
    auto& selection = controller_.selection();
    const auto list = selection.selectedAnnotations();
    prompt_->setVisible(list.empty());
    body_->setVisible(!list.empty());
    // With no selection the controls keep their old values, hidden behind the prompt.
    if (list.empty()) return;
    filling_ = true;
    // A single annotation shows its kind and its 1-based page; several show a count.
    if (list.size() == 1)
        header_->setText(QString("%1 · page %2")
                             .arg(pdfAnnotationKindLabel(list[0].subtype()))
                             .arg(selection.page() + 1));
    else
        header_->setText(QString("%1 annotations selected\nEdits apply to all compatible "
                                 "annotations")
                             .arg(list.size()));
    const bool restyle = selection.canRestyleSelected();
    appearance_->setVisible(restyle);
    bool varies = false;
    const auto color = common<int>(
        list, [](const PdfAnnotation& a) { return a.color(); }, &varies);
    swatch(color_, color);
    colorVaries_->setVisible(varies);
    bool fillVaries = false;
    const auto fill = common<int>(
        list, [](const PdfAnnotation& a) { return a.interiorColor(); }, &fillVaries);
    swatch(fill_, fill);
    // The fill buttons appear when any selected annotation supports a fill. "No fill" is enabled
    // only when there is a fill to remove, either shared or varying.
    bool anyFill = false;
    for (const auto& a : list) anyFill = anyFill || a.behavior().supportsFill;
    fill_->setVisible(anyFill);
    noFill_->setVisible(anyFill);
    noFill_->setEnabled(fill.has_value() || fillVaries);
    // The width comes from the first annotation, or else from the preferred width. The slider is
    // clamped to its range, but the label shows the real width: 20 pt puts the slider at 160 and
    // the label at "20 pt". Nothing is set during a drag, so the thumb does not jump under the
    // user.
    const double width =
        list.front().borderWidth().value_or(controller_.preferences().strokeWidth());
    if (!stroke_->isSliderDown()) {
        stroke_->setValue(int(std::lround(std::clamp(width, 0.5, 16.0) * 10)));
        strokeValue_->setText(points(width) + " pt");
    }
    bool dashVaries = false;
    // A missing dash counts as empty, that is solid. When dashes vary, the first annotation's line
    // type is shown.
    const auto dash = common<std::vector<double>>(
        list, [](const PdfAnnotation& a) { return a.borderDash().value_or(std::vector<double>{}); },
        &dashVaries);
    lineType_->setCurrentIndex(
        lineType_->findData(lineTypeOf(dash.value_or(std::vector<double>{}))));
    if (!opacity_->isSliderDown()) {
        // The slider is clamped to at least 5 percent, while the label shows the unclamped
        // percent.
        const int percent = int(std::lround(list.front().appearanceOpacity() * 100));
        opacity_->setValue(std::clamp(percent, 5, 100));
        opacityValue_->setText(QString::number(percent) + "%");
    }
    endings_->setVisible(selection.canSetLineEndings());
    // The end menus show the first annotation that supports line endings.
    for (const auto& a : list)
        if (a.behavior().supportsLineEndings) {
            const auto [start, end] = PdfAnnotationSelection::lineEndingsOf(a);
            lineStart_->setCurrentIndex(lineStart_->findData(int(start)));
            lineEnd_->setCurrentIndex(lineEnd_->findData(int(end)));
            break;
        }
    bool contentsVary = false, authorVaries = false;
    const auto contents = common<std::string>(
        list, [](const PdfAnnotation& a) { return a.contents(); }, &contentsVary);
    const auto author = common<std::string>(
        list, [](const PdfAnnotation& a) { return a.author(); }, &authorVaries);
    // A field that has focus is left alone so refresh does not overwrite typing. A varying value
    // shows as an empty field.
    if (!contents_->hasFocus()) {
        contents_->setPlainText(contentsVary ? QString()
                                             : QString::fromStdString(contents.value_or("")));
        contents_->setProperty("edited", false);
    }
    if (!author_->hasFocus())
        author_->setText(authorVaries ? QString() : QString::fromStdString(author.value_or("")));
    if (const auto bounds = selection.bounds()) {
        for (auto [f, v] :
             {std::pair(x_, bounds->left()), std::pair(y_, bounds->bottom()),
              std::pair(width_, bounds->width()), std::pair(height_, bounds->height())})
            if (!f->hasFocus()) f->setText(points(v));
    }
    // Width and height can only be edited when the selection can be resized; X and Y stay editable
    // for moves.
    const bool resizable = selection.canResizeSelected();
    width_->setEnabled(resizable);
    height_->setEnabled(resizable);
    filling_ = false;
}

}  // namespace chalkor
