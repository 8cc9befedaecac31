#pragma once
// The board's tool bar: a dock bar with undo and redo, hand and select and one chip per tool
// group, and a strip beside it with the open group's tools and the armed tool's style (quick
// colours, more colours, stroke width, opacity, eraser size, line type). Everything follows the
// commands object, so a shortcut and a tap show the same armed tool.

#include <QWidget>
#include <map>
#include <vector>

#include "pdf_editor/editing/editor_commands.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QSlider;
class QToolButton;
class QComboBox;
class QBoxLayout;
class QScrollArea;

namespace chalkor {

class PdfEditingToolbar : public QWidget {
public:
    static constexpr uint32_t kQuickColors[5] = {0xFFE53935, 0xFFFFD100, 0xFF43A047, 0xFF1E88E5,
                                                 0xFF000000};
    static constexpr double kStrokePresets[4] = {1.5, 3, 5, 8};

    // The bar is this widget; `strip()` is a separate widget for the caller to place (beside the
    // bar on a side dock). Both are children of `parent`.
    PdfEditingToolbar(PdfEditorCommands& commands, QWidget* parent = nullptr);
    ~PdfEditingToolbar() override;

    QWidget* strip() const { return strip_; }
    // Brings every button and control in line with the controller and the preferences.
    void sync();
    // A colour picker instead of the platform's dialog (tests); returns the chosen ARGB or 0.
    void setColorChooser(std::function<uint32_t(uint32_t current)> chooser) {
        chooseColor_ = std::move(chooser);
    }

private:
    QToolButton* barButton(const QString& icon, const QString& tooltip, const char* name);
    void buildBar();
    void buildStrip();
    void setStrokeWidth(double width);
    void setOpacityPercent(int percent);

    PdfEditorCommands& commands_;
    PdfEditingController& controller_;
    QWidget* bar_ = nullptr;
    QWidget* strip_ = nullptr;
    QToolButton* undo_ = nullptr;
    QToolButton* redo_ = nullptr;
    QToolButton* hand_ = nullptr;
    QToolButton* select_ = nullptr;
    std::map<std::string, QToolButton*> chips_;
    QToolButton* moreTools_ = nullptr;

    QLabel* stripLabel_ = nullptr;
    std::map<PdfEditTool, QToolButton*> toolButtons_;
    QWidget* colorBox_ = nullptr;
    std::vector<QAbstractButton*> swatches_;
    QWidget* strokeBox_ = nullptr;
    std::vector<QAbstractButton*> presets_;
    QWidget* opacityBox_ = nullptr;
    QSlider* opacity_ = nullptr;
    QLineEdit* opacityValue_ = nullptr;
    QWidget* eraserBox_ = nullptr;
    QSlider* eraserSize_ = nullptr;
    QToolButton* style_ = nullptr;
    QSlider* styleWidth_ = nullptr;
    QLineEdit* styleWidthValue_ = nullptr;
    QComboBox* lineType_ = nullptr;
    QWidget* lineTypeRow_ = nullptr;
    QToolButton* finger_ = nullptr;
    QToolButton* inkConfirm_ = nullptr;
    QToolButton* inkDiscard_ = nullptr;
    std::vector<QWidget*> separators_;
    std::function<uint32_t(uint32_t)> chooseColor_;
    int controllerListener_ = 0;
    int preferencesListener_ = 0;
    bool syncing_ = false;
};

}  // namespace chalkor
