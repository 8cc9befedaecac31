#pragma once
// The home screen: a banner with "Open PDF", the template catalogue as a grid of cards with
// previews, a progress bar while something opens, and a footer with the version. Also the
// template picker dialog of "Add page from template", which shows the same cards.

#include <QAbstractButton>
#include <QDialog>
#include <QImage>
#include <functional>
#include <optional>
#include <vector>

#include "application/template_catalog.h"

class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace chalkor {

// One template: preview (a PDF sign when it is missing), icon and name. Side by side from 240
// pixels wide, else stacked; a 2-pixel accent border while hovered, focused or pressed.
class TemplateCard : public QAbstractButton {
public:
    static constexpr int kSideBySideWidth = 240;

    TemplateCard(const ChalkorTemplate& entry, const QString& assetsDir, QWidget* parent = nullptr);
    const ChalkorTemplate& entry() const { return entry_; }
    bool hasPreview() const { return !preview_.isNull(); }
    bool highlighted() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    ChalkorTemplate entry_;
    QImage preview_;
    QImage scaledPreview_;
    bool hovered_ = false;
};

// Columns and row height of the catalogue for the space it has.
struct TemplateGridShape {
    int columns;
    int rowHeight;
};
TemplateGridShape homeTemplateGrid(int areaWidth, int maxHeight);
TemplateGridShape pickerTemplateGrid(int areaWidth);

class HomeScreen : public QWidget {
public:
    HomeScreen(const QString& assetsDir, QWidget* parent = nullptr);

    // Disables the cards and "Open PDF" and shows the progress bar.
    void setOpening(bool opening);
    const std::vector<TemplateCard*>& cards() const { return cards_; }

    std::function<void(int index)> onTemplateChosen;
    std::function<void()> onOpenPdf;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutCards();

    std::vector<TemplateCard*> cards_;
    QGridLayout* grid_ = nullptr;
    QWidget* gridHost_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* banner_ = nullptr;
    QLabel* logo_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QImage logoImage_;
    int columns_ = 0;
    int rowHeight_ = 0;
};

class TemplatePicker : public QDialog {
public:
    TemplatePicker(const QString& assetsDir, QWidget* parent);
    std::optional<int> chosen() const { return chosen_; }
    const std::vector<TemplateCard*>& cards() const { return cards_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutCards();

    std::vector<TemplateCard*> cards_;
    QGridLayout* grid_ = nullptr;
    std::optional<int> chosen_;
    int columns_ = 0;
};

QString versionLabel();

}  // namespace chalkor
