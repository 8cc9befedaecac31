#pragma once
// Between the tool bar (and the tool shortcuts) and the editing controller: which tool groups
// the board offers, which group is open, the recently used tools, and the commands that arm
// tools and apply colours. A shortcut and a tap on the tool bar do the same thing through it.

#include <QObject>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pdf_editor/editing/editing_controller.h"
#include "pdf_editor/editing/tool_catalog.h"

namespace chalkor {

class PdfEditorCommands : public QObject {
    Q_OBJECT
public:
    static constexpr size_t kMaxRecentTools = 4;

    // `offered` are the tools the board shows; the controller must outlive the commands.
    PdfEditorCommands(PdfEditingController& controller, std::set<PdfEditTool> offered,
                      QObject* parent = nullptr);
    ~PdfEditorCommands() override;

    PdfEditingController& controller() const { return controller_; }
    bool offers(PdfEditTool tool) const { return offered_.count(tool) > 0; }
    // The groups with at least one offered tool, each listing only its offered tools.
    const std::vector<PdfToolGroup>& groups() const { return groups_; }
    const PdfToolGroup* group(const std::string& id) const;

    std::optional<PdfEditTool> activeTool() const { return controller_.tool(); }
    // The group of the armed tool, or none.
    const PdfToolGroup* armedGroup() const;
    // The armed group's id, else the group opened last ("" for none).
    std::string currentGroupId() const;

    // A tap on a group's chip: opens it and arms its default tool; a second tap on the open
    // group returns to select; select tapped while armed disarms every tool.
    void openGroup(const std::string& id);
    // Arms the tool, or returns to select when it is armed already; whether it is armed after.
    bool toggleTool(PdfEditTool tool);
    // Arms the tool unless it is armed; whether it is armed after.
    bool armTool(PdfEditTool tool);
    void clearTool();
    void activateSelectMode();
    void activateHandMode();
    // The colour for what is drawn next.
    void applyColor(uint32_t argb);

    // Tool shortcuts of this editor (a copy of the catalogue's, editable).
    const std::map<PdfEditTool, PdfToolShortcut>& shortcuts() const { return shortcuts_; }
    void setShortcuts(std::map<PdfEditTool, PdfToolShortcut> shortcuts);
    std::optional<PdfToolShortcut> shortcutFor(PdfEditTool tool) const;
    // The tool a key arms, among the offered ones.
    std::optional<PdfEditTool> toolForKey(char key, bool shift) const;

    // Newest first, without the armed tool, at most kMaxRecentTools.
    std::vector<PdfEditTool> recentTools() const;

signals:
    void changed();

private:
    void controllerChanged();

    PdfEditingController& controller_;
    std::set<PdfEditTool> offered_;
    std::vector<PdfToolGroup> groups_;
    std::string storedGroup_ = "select";
    std::vector<PdfEditTool> recent_;  // newest first
    std::optional<PdfEditTool> lastTool_;
    std::map<PdfEditTool, PdfToolShortcut> shortcuts_;
    int listener_ = 0;
};

// The tools whose taps and drags make something on the board today.
bool pdfBoardToolWorks(PdfEditTool tool);

}  // namespace chalkor
