/*
 * Builds the start screen and the template picker dialog from TemplateCard, a button that paints a
 * template's preview image (or a drawn PDF sign when the image is missing), a small line icon and
 * the template's name. HomeScreen stacks a dark banner with the logo, welcome texts and an Open
 * PDF button above a scrolling grid that holds one card per chalkorTemplates() entry, a busy bar
 * and a footer. Clicks reach the optional onOpenPdf and onTemplateChosen callbacks, the latter
 * with the template's index. On every resize, layoutCards rescales the logo, moves the button and
 * re-flows the grid when homeTemplateGrid gives a new shape. TemplatePicker shows the same cards
 * in a dialog and accepts with the chosen index in chosen_.
 */
#include "application/home_screen.h"
#include "pdf_editor/l10n/catalogue.h"

#include <QCoreApplication>
#include <QDate>
#include <QDialogButtonBox>
#include <QEnterEvent>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "application/app_style.h"

namespace chalkor {

namespace {

// Below this width the banner puts the button under the texts and uses a smaller logo.
constexpr int kBannerNarrowWidth = 620;
// Windows shorter than this also get a smaller logo.
constexpr int kShortWindowHeight = 520;

// A small line drawing for each template icon, in a 20 x 20 box.
void drawTemplateIcon(QPainter& p, TemplateIcon icon, const QRectF& box, const QColor& color) {
    // save and restore keep this translation, scale and pen from leaking into the rest of the
    // card's painting.
    p.save();
    p.translate(box.topLeft());
    // Maps the 20-unit drawing onto the box: a 22-pixel box scales by 1.1.
    p.scale(box.width() / 20, box.height() / 20);
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (icon) {
        case TemplateIcon::noteAdd:
            p.drawRect(QRectF(4, 2, 12, 16));
            p.drawLine(QPointF(10, 7), QPointF(10, 13));
            p.drawLine(QPointF(7, 10), QPointF(13, 10));
            break;
        case TemplateIcon::grid:
        case TemplateIcon::fineGrid: {
            // The grid rules fall at 8 and 13, the fine grid's at 6, 9, 12 and 15; both loops stop
            // before the frame's edge at 17.
            int step = icon == TemplateIcon::grid ? 5 : 3;
            p.drawRect(QRectF(3, 3, 14, 14));
            p.setPen(QPen(color, icon == TemplateIcon::grid ? 1.0 : 0.7));
            for (int v = 3 + step; v < 17; v += step) {
                p.drawLine(QPointF(v, 3), QPointF(v, 17));
                p.drawLine(QPointF(3, v), QPointF(17, v));
            }
            break;
        }
        case TemplateIcon::lineSpacing:
            for (int y = 5; y <= 15; y += 5) p.drawLine(QPointF(3, y), QPointF(17, y));
            break;
        case TemplateIcon::dots:
            p.setBrush(color);
            for (int x = 4; x <= 16; x += 4)
                for (int y = 4; y <= 16; y += 4) p.drawEllipse(QPointF(x, y), 0.8, 0.8);
            break;
        case TemplateIcon::musicNote:
            p.drawLine(QPointF(12, 4), QPointF(12, 14));
            p.drawLine(QPointF(12, 4), QPointF(16, 6));
            p.setBrush(color);
            p.drawEllipse(QPointF(9.5, 14.5), 2.5, 2);
            break;
        case TemplateIcon::pen:
            p.drawLine(QPointF(4, 16), QPointF(15, 5));
            p.drawLine(QPointF(13, 3), QPointF(17, 7));
            p.drawLine(QPointF(4, 16), QPointF(3, 17));
            break;
        case TemplateIcon::editNote:
        case TemplateIcon::editNoteOutlined:
            if (icon == TemplateIcon::editNote) p.setBrush(color.lighter(170));
            p.drawRect(QRectF(3, 3, 11, 14));
            p.setBrush(Qt::NoBrush);
            p.drawLine(QPointF(5, 7), QPointF(12, 7));
            p.drawLine(QPointF(5, 10), QPointF(10, 10));
            p.drawLine(QPointF(11, 17), QPointF(17, 11));
            break;
        case TemplateIcon::box3d:
            p.drawRect(QRectF(3, 7, 10, 10));
            p.drawLine(QPointF(3, 7), QPointF(7, 3));
            p.drawLine(QPointF(13, 7), QPointF(17, 3));
            p.drawLine(QPointF(13, 17), QPointF(17, 13));
            p.drawLine(QPointF(7, 3), QPointF(17, 3));
            p.drawLine(QPointF(17, 3), QPointF(17, 13));
            break;
    }
    p.restore();
}

// The sign shown where a preview image is missing.
void drawPdfSign(QPainter& p, const QRectF& box) {
    // The sheet is a 3:4 portrait at 60% of the largest one that fits: a 100 x 80 box gives
    // min(100, 60) * 0.6 = 36 wide and 48 tall, centred in the box.
    QRectF sheet(0, 0, std::min(box.width(), box.height() * 0.75) * 0.6, 0);
    sheet.setHeight(sheet.width() / 0.75);
    sheet.moveCenter(box.center());
    p.setPen(QPen(QColor(0x9A, 0xA4, 0xB2), 1.5));
    p.setBrush(Qt::white);
    p.drawRect(sheet);
    QFont f = p.font();
    f.setBold(true);
    // The letters are about a third of the sheet's width and at least 8 pixels: a 36-pixel sheet
    // gives 11.
    f.setPixelSize(std::max(8, int(sheet.width() / 3.2)));
    p.setFont(f);
    p.setPen(QColor(0xC6, 0x28, 0x28));
    p.drawText(sheet, Qt::AlignCenter, "PDF");
}

QLabel* textLabel(const QString& text, const char* name, double scale, bool bold, QColor color,
                  QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * scale);
    f.setBold(bold);
    label->setFont(f);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

}  // namespace

QString versionLabel() {
    // Read once: the version the running program was built with.
    static const QString label = [] {
        QString v = QCoreApplication::applicationVersion();
        // An empty application version gives the unavailable text instead of an empty version
        // number.
        return v.isEmpty() ? chalkorText("Version unavailable") : chalkorText("Version %1").arg(v);
    }();
    return label;
}

TemplateGridShape homeTemplateGrid(int areaWidth, int maxHeight) {
    // Columns: 3 from 900 pixels, 2 from 560, otherwise 1. The row height is a third of the height
    // less 24, clamped to 145..205: a height of 720 gives 232 and so 205, while 500 gives 158.
    int columns = areaWidth >= 900 ? 3 : areaWidth >= 560 ? 2 : 1;
    return {columns, std::clamp((maxHeight - 24) / 3, 145, 205)};
}

TemplateGridShape pickerTemplateGrid(int areaWidth) {
    // The picker's rows have a fixed height of 165, with 3 columns from 560 pixels and 2 below.
    return {areaWidth >= 560 ? 3 : 2, 165};
}

TemplateCard::TemplateCard(const ChalkorTemplate& entry, const QString& assetsDir, QWidget* parent)
    : QAbstractButton(parent), entry_(entry) {
    setObjectName("chalkor-template-card");
    // The text, accessible name and tooltip all show the translated template name; paintEvent
    // translates the name again instead of reading text().
    setText(chalkorText(qPrintable(entry.name)));
    setAccessibleName(chalkorText(qPrintable(entry.name)));
    setToolTip(chalkorText(qPrintable(entry.name)));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // A failed load leaves preview_ null, and paintEvent then draws the PDF sign.
    preview_.load(installedAssetPath(assetsDir, entry.previewAsset()));
    setMinimumSize(120, 120);
}

// The accent border shows on hover, on keyboard focus and while the card is pressed.
bool TemplateCard::highlighted() const {
    return hovered_ || hasFocus() || isDown();
}

void TemplateCard::enterEvent(QEnterEvent* event) {
    // update() repaints the border at once when the pointer enters or leaves.
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TemplateCard::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TemplateCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Inset by one pixel so the 2-pixel highlight border is not clipped at the widget's edge.
    QRectF outer = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor accent = QColor::fromRgba(kAccentColor);
    p.setPen(highlighted() ? QPen(accent, 2) : QPen(QColor(0xD5, 0xDC, 0xE6), 1));
    p.setBrush(isEnabled() ? QColor(Qt::white) : QColor(0xF1, 0xF3, 0xF6));
    p.drawRoundedRect(outer, 10, 10);

    QRectF inner = outer.adjusted(10, 10, -10, -10);
    QRectF previewBox, labelBox;
    // From kSideBySideWidth on, the preview takes 5/11 of the inner width beside the label: an
    // inner width of 220 gives a 100-pixel preview and, after the 10-pixel gap, a 110-pixel label.
    // Narrower cards put the label under the preview, at most 48 pixels or 35% of the inner
    // height.
    if (width() >= kSideBySideWidth) {
        double previewWidth = inner.width() * 5 / 11;
        previewBox = QRectF(inner.left(), inner.top(), previewWidth, inner.height());
        labelBox = QRectF(previewBox.right() + 10, inner.top(), inner.width() - previewWidth - 10,
                          inner.height());
    } else {
        double labelHeight = std::min(48.0, inner.height() * 0.35);
        previewBox =
            QRectF(inner.left(), inner.top(), inner.width(), inner.height() - labelHeight - 6);
        labelBox = QRectF(inner.left(), previewBox.bottom() + 6, inner.width(), labelHeight);
    }
    if (!preview_.isNull()) {
        // Keeps the preview's aspect ratio inside its box and centres it there.
        QSizeF size = QSizeF(preview_.size()).scaled(previewBox.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(), size);
        target.moveCenter(previewBox.center());
        p.setPen(QPen(QColor(0xC9, 0xD1, 0xDC), 1));
        p.drawRect(target.adjusted(-0.5, -0.5, 0.5, 0.5));
        // Scaled once per size with filtering: a plain scaled draw of fine rulings moirés.
        QSize pixels = (target.size() * devicePixelRatioF()).toSize();
        if (scaledPreview_.size() != pixels)
            scaledPreview_ = preview_.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        p.drawImage(target, scaledPreview_);
    } else {
        drawPdfSign(p, previewBox);
    }

    QColor ink = isEnabled() ? QColor(0x1A, 0x1C, 0x20) : QColor(0x8A, 0x90, 0x99);
    // The 22-pixel icon box is centred vertically on the label, and the text starts 30 pixels in,
    // leaving an 8-pixel gap after the icon.
    QRectF iconBox(labelBox.left(), labelBox.center().y() - 11, 22, 22);
    drawTemplateIcon(p, entry_.icon, iconBox, accent);
    QRectF textBox = labelBox.adjusted(30, 0, 0, 0);
    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    p.setPen(ink);
    // At most two lines.
    QFontMetricsF fm(f);
    QString text = chalkorText(qPrintable(entry_.name));
    // A name wider than two lines is elided to two line widths less one average character, leaving
    // some slack for where word wrapping breaks the lines.
    if (fm.horizontalAdvance(text) > textBox.width() * 2)
        text = fm.elidedText(text, Qt::ElideRight, textBox.width() * 2 - fm.averageCharWidth());
    QRectF twoLines = textBox;
    // The text box is cut to two lines plus 2 pixels and centred on the label, so one or two lines
    // sit in its middle.
    twoLines.setHeight(std::min(textBox.height(), fm.lineSpacing() * 2 + 2));
    twoLines.moveCenter(textBox.center());
    p.drawText(twoLines, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text);
}

HomeScreen::HomeScreen(const QString& assetsDir, QWidget* parent) : QWidget(parent) {
    setObjectName("chalkor-home-screen");
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xF4, 0xF6, 0xFA));
    setPalette(pal);

    banner_ = new QWidget(this);
    banner_->setObjectName("chalkor-home-banner");
    banner_->setAutoFillBackground(true);
    QPalette bannerPalette = banner_->palette();
    bannerPalette.setColor(QPalette::Window, QColor(0x1C, 0x27, 0x36));
    banner_->setPalette(bannerPalette);
    logo_ = new QLabel(banner_);
    logo_->setObjectName("chalkor-home-logo");
    logoImage_.load(installedAssetPath(assetsDir, "assets/branding/chalkor_logo_standard_ui.png"));
    auto* welcome = textLabel(chalkorText("Welcome to Chalkor"), "chalkor-welcome", 2.0, true,
                              Qt::white, banner_);
    auto* tagline = textLabel(chalkorText("Your digital blackboard."), "chalkor-tagline", 1.2,
                              false, Qt::white, banner_);
    auto* motto = textLabel(chalkorText("Write. Draw. Teach."), "chalkor-motto", 1.0, false,
                            QColor(0xB8, 0xC7, 0xDC), banner_);
    openButton_ = new QPushButton(chalkorText("Open PDF"), banner_);
    openButton_->setObjectName("chalkor-home-open-pdf");
    openButton_->setMinimumHeight(40);
    // Both callbacks are optional; a click with no callback set does nothing.
    connect(openButton_, &QPushButton::clicked, this, [this] {
        if (onOpenPdf) onOpenPdf();
    });
    auto* texts = new QVBoxLayout;
    texts->addWidget(welcome);
    texts->addWidget(tagline);
    texts->addWidget(motto);
    auto* bannerLayout = new QGridLayout(banner_);
    bannerLayout->setContentsMargins(28, 20, 28, 20);
    bannerLayout->setHorizontalSpacing(20);
    // The logo spans two rows, so in the narrow layout the button can sit in row 1 under the
    // texts, beside the logo.
    bannerLayout->addWidget(logo_, 0, 0, 2, 1);
    bannerLayout->addLayout(texts, 0, 1);
    bannerLayout->addWidget(openButton_, 0, 2, Qt::AlignVCenter);
    bannerLayout->setColumnStretch(1, 1);

    auto* heading = textLabel(chalkorText("Choose a template"), "chalkor-choose-template", 1.5,
                              true, QColor(0x1A, 0x1C, 0x20), this);
    auto* subheading = textLabel(chalkorText("Start with a new page."), "chalkor-start-new-page",
                                 1.0, false, QColor(0x55, 0x5E, 0x6B), this);

    gridHost_ = new QWidget;
    gridHost_->setObjectName("chalkor-template-grid");
    grid_ = new QGridLayout(gridHost_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(14);
    const auto& templates = chalkorTemplates();
    for (size_t i = 0; i < templates.size(); ++i) {
        auto* card = new TemplateCard(templates[i], assetsDir, gridHost_);
        // The captured index is the card's position in chalkorTemplates(), which onTemplateChosen
        // receives.
        connect(card, &QAbstractButton::clicked, this, [this, i] {
            if (onTemplateChosen) onTemplateChosen(int(i));
        });
        cards_.push_back(card);
    }
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName("chalkor-template-scroll");
    scroll_->setWidget(gridHost_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The transparent viewport and grid host let the screen's light background show between the
    // cards.
    scroll_->viewport()->setAutoFillBackground(false);
    gridHost_->setAutoFillBackground(false);

    progress_ = new QProgressBar(this);
    progress_->setObjectName("chalkor-home-progress");
    // A range of 0..0 turns the bar into a busy indicator; it stays hidden until setOpening(true).
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedHeight(4);
    progress_->hide();

    // The year is taken from the current date when the screen is built.
    auto* maker = textLabel(chalkorText("\u00A9 %1 Chalkor").arg(QDate::currentDate().year()),
                            "chalkor-home-maker", 0.9, false, QColor(0x55, 0x5E, 0x6B), this);
    auto* version = textLabel(versionLabel(), "chalkor-home-version", 0.9, false,
                              QColor(0x55, 0x5E, 0x6B), this);
    auto* footer = new QHBoxLayout;
    footer->addWidget(maker);
    footer->addStretch(1);
    footer->addWidget(version);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(28, 18, 28, 12);
    body->setSpacing(6);
    body->addWidget(heading);
    body->addWidget(subheading);
    body->addSpacing(10);
    body->addWidget(scroll_, 1);
    body->addWidget(progress_);
    body->addLayout(footer);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(banner_);
    layout->addLayout(body, 1);
    // Places the cards once at construction; resizeEvent repeats this for every new size.
    layoutCards();
}

// While a document is opening, the button and every card are disabled and the busy bar shows;
// false reverses all three.
void HomeScreen::setOpening(bool opening) {
    openButton_->setEnabled(!opening);
    for (auto* card : cards_) card->setEnabled(!opening);
    progress_->setVisible(opening);
}

void HomeScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutCards();
}

void HomeScreen::layoutCards() {
    bool narrow = width() < kBannerNarrowWidth;
    int logoSize = narrow ? (height() < kShortWindowHeight ? 64 : 78)
                          : (height() < kShortWindowHeight ? 88 : 108);
    if (!logoImage_.isNull()) {
        logo_->setPixmap(QPixmap::fromImage(
            logoImage_.scaled(logoSize, logoSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        logo_->show();
    } else {
        logo_->hide();
    }
    // A narrow banner puts the button below the texts.
    auto* bannerLayout = static_cast<QGridLayout*>(banner_->layout());
    // Removing and re-adding moves the button between row 0, column 2 and row 1, column 1 under
    // the texts; this runs on every resize, even when the grid shape is unchanged.
    bannerLayout->removeWidget(openButton_);
    if (narrow)
        bannerLayout->addWidget(openButton_, 1, 1, Qt::AlignLeft);
    else
        bannerLayout->addWidget(openButton_, 0, 2, Qt::AlignVCenter);

    // The body's side margins.
    int area = width() - 56;
    TemplateGridShape shape = homeTemplateGrid(area, height());
    // Returns early when the shape is unchanged, so the grid is only re-flowed when a column
    // threshold is crossed or the clamped row height changes.
    if (shape.columns == columns_ && shape.rowHeight == rowHeight_) return;
    columns_ = shape.columns;
    rowHeight_ = shape.rowHeight;
    for (auto* card : cards_) grid_->removeWidget(card);
    // Only the columns in use stretch, so with 2 columns the third one takes no space.
    for (int c = 0; c < 3; ++c) grid_->setColumnStretch(c, c < columns_ ? 1 : 0);
    for (size_t i = 0; i < cards_.size(); ++i) {
        cards_[i]->setFixedHeight(rowHeight_);
        // Cards fill the grid row by row: index 4 with 3 columns goes to row 1, column 1.
        grid_->addWidget(cards_[i], int(i) / columns_, int(i) % columns_);
    }
}

TemplatePicker::TemplatePicker(const QString& assetsDir, QWidget* parent) : QDialog(parent) {
    setObjectName("chalkor-template-picker");
    setWindowTitle(chalkorText("Choose a template"));
    // Without a parent a 1000 x 720 window is assumed; the dialog is 48 pixels smaller in each
    // direction, clamped to 320..1000 by 300..720.
    QSize window = parent ? parent->window()->size() : QSize(1000, 720);
    resize(std::clamp(window.width() - 48, 320, 1000), std::clamp(window.height() - 48, 300, 720));

    auto* title = textLabel(chalkorText("Choose a template"), "chalkor-picker-title", 1.4, true,
                            QColor(0x1A, 0x1C, 0x20), this);
    auto* closeButton = new QPushButton(chalkorText("Close"), this);
    closeButton->setObjectName("chalkor-picker-close");
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    auto* line = new QLabel(chalkorText("Choose a page to add to this document."), this);
    auto* top = new QHBoxLayout;
    top->addWidget(title, 1);
    top->addWidget(closeButton);

    auto* host = new QWidget;
    grid_ = new QGridLayout(host);
    grid_->setSpacing(12);
    const auto& templates = chalkorTemplates();
    for (size_t i = 0; i < templates.size(); ++i) {
        auto* card = new TemplateCard(templates[i], assetsDir, host);
        // The row height is fixed, so it does not depend on the width at this point.
        card->setFixedHeight(pickerTemplateGrid(width()).rowHeight);
        connect(card, &QAbstractButton::clicked, this, [this, i] {
            chosen_ = int(i);
            accept();
        });
        cards_.push_back(card);
    }
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(host);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(line);
    layout->addWidget(scroll, 1);
    layoutCards();
}

void TemplatePicker::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    layoutCards();
}

void TemplatePicker::layoutCards() {
    int columns = pickerTemplateGrid(width()).columns;
    // Only the column count can change here, so the cards are re-placed just when it does.
    if (columns == columns_) return;
    columns_ = columns;
    for (auto* card : cards_) grid_->removeWidget(card);
    for (size_t i = 0; i < cards_.size(); ++i)
        grid_->addWidget(cards_[i], int(i) / columns_, int(i) % columns_);
}

}  // namespace chalkor
