#pragma once
// The scratch pad's model: finished strokes with undo and redo snapshots, the stroke being
// drawn, the tool, the pen colour and width. It belongs to the window, not to a document: it
// survives switching tabs and closing the panel, and is never saved; only the pen width is
// remembered between runs (in the editor's preferences store).

#include <QPointF>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "pdf_editor/editing/preferences_store.h"

namespace chalkor {

enum class ScratchPadTool { pen, eraser };

struct ScratchPadStroke {
    std::vector<QPointF> points;  // panel coordinates
    uint32_t color = 0;           // ARGB
    double width = 3;             // logical pixels
    bool erases = false;
    bool operator==(const ScratchPadStroke&) const = default;
};

class ScratchPadController {
public:
    static constexpr const char* kPenWidthKey = "chalkor.scratchPad.penWidth";
    static constexpr uint32_t kDefaultColor = 0xFF1E88E5;
    static constexpr double kDefaultPenWidth = 3;
    static constexpr double kPenWidths[] = {2, 3, 4, 6, 8};
    static constexpr double kEraserWidth = 18;
    // Closer points add nothing a viewer could see.
    static constexpr double kMinPointDistance = 0.6;

    using StoreOpener =
        std::function<void(std::function<void(std::shared_ptr<PdfPreferencesStore>)>)>;

    // Starts loading the store (none: nothing is remembered).
    explicit ScratchPadController(StoreOpener opener = nullptr);
    ~ScratchPadController();
    ScratchPadController(const ScratchPadController&) = delete;
    ScratchPadController& operator=(const ScratchPadController&) = delete;

    int addListener(std::function<void()> listener);
    void removeListener(int id);
    void dispose();
    bool isDisposed() const { return disposed_; }

    const std::vector<ScratchPadStroke>& strokes() const { return strokes_; }
    const std::vector<QPointF>& activePoints() const { return activePoints_; }
    bool drawing() const { return activePointer_.has_value(); }
    ScratchPadTool tool() const { return tool_; }
    uint32_t color() const { return color_; }
    double penWidth() const { return penWidth_; }
    bool canUndo() const { return !undoStack_.empty() || drawing(); }
    bool canRedo() const { return !redoStack_.empty(); }
    bool canClear() const { return !strokes_.empty() || drawing(); }
    double activeStrokeWidth() const;
    uint32_t activeStrokeColor() const { return activeColor_.value_or(color_); }
    bool activeErases() const { return activeErases_; }

    void beginStroke(QPointF point, bool erase, int pointer);
    void appendPoint(QPointF point, int pointer);
    void endStroke(int pointer);
    void cancelStroke(std::optional<int> pointer = std::nullopt);
    void undo();
    void redo();
    void clear();
    void selectTool(ScratchPadTool tool);
    void setColor(uint32_t argb);
    void setPenWidth(double width);

    static bool isPenWidth(double width);

private:
    void notify();
    void storeArrived(std::shared_ptr<PdfPreferencesStore> store);
    void dropActiveStroke();

    std::vector<ScratchPadStroke> strokes_;
    std::vector<std::vector<ScratchPadStroke>> undoStack_, redoStack_;
    std::vector<QPointF> activePoints_;
    std::optional<int> activePointer_;
    ScratchPadTool tool_ = ScratchPadTool::pen;
    uint32_t color_ = kDefaultColor;
    double penWidth_ = kDefaultPenWidth;
    std::optional<double> activeWidth_;
    std::optional<uint32_t> activeColor_;
    bool activeErases_ = false;
    std::shared_ptr<PdfPreferencesStore> store_;
    bool penWidthChanged_ = false;
    bool disposed_ = false;
    std::map<int, std::function<void()>> listeners_;
    int nextListener_ = 1;
    // Late store results see this gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace chalkor
