/*
 * Sits between the tool bar or shortcuts and the editing controller, and routes every group tap
 * and tool command to `controller_.setTool`, emitting `changed` afterwards. The constructor
 * filters the catalogue's groups and shortcuts down to the offered tools. It also registers a
 * listener so each change of the controller's tool updates the newest-first recent list.
 * `storedGroup_` remembers the group opened last, for when the armed tool belongs to no group. The
 * listener is removed in the destructor, so the controller must outlive the commands.
 */
#include "pdf_editor/editing/editor_commands.h"

#include <algorithm>
#include <cctype>

namespace chalkor {

PdfEditorCommands::PdfEditorCommands(PdfEditingController& controller,
                                     std::set<PdfEditTool> offered, QObject* parent)
    : QObject(parent), controller_(controller), offered_(std::move(offered)) {
    // Each catalogue group is copied with only its offered tools, and a group left with none is
    // dropped. A default tool that is missing or not offered becomes the group's first offered
    // tool, so every kept group has an armable default.
    for (const auto& g : pdfToolGroups()) {
        PdfToolGroup shown = g;
        shown.tools.clear();
        for (PdfEditTool t : g.tools)
            if (offers(t)) shown.tools.push_back(t);
        if (shown.tools.empty()) continue;
        if (!shown.defaultTool || !offers(*shown.defaultTool)) shown.defaultTool = shown.tools[0];
        groups_.push_back(std::move(shown));
    }
    for (PdfEditTool t : pdfAllEditTools())
        if (auto s = pdfToolShortcut(t); s && offers(t)) shortcuts_[t] = *s;
    // Seeding `lastTool_` makes the first notification count only a real change; the tool armed at
    // construction becomes the first recent entry.
    lastTool_ = controller_.tool();
    if (lastTool_) recent_.push_back(*lastTool_);
    // The lambda captures `this`, so the id kept here must be removed in the destructor before the
    // object goes away.
    listener_ = controller_.addListener([this] { controllerChanged(); });
}

PdfEditorCommands::~PdfEditorCommands() {
    controller_.removeListener(listener_);
}

const PdfToolGroup* PdfEditorCommands::group(const std::string& id) const {
    for (const auto& g : groups_)
        if (g.id == id) return &g;
    return nullptr;
}

// The search runs over the filtered groups, so an armed tool that is not offered, or belongs to no
// group, gives null.
const PdfToolGroup* PdfEditorCommands::armedGroup() const {
    const auto tool = controller_.tool();
    if (!tool) return nullptr;
    for (const auto& g : groups_)
        if (std::find(g.tools.begin(), g.tools.end(), *tool) != g.tools.end()) return &g;
    return nullptr;
}

std::string PdfEditorCommands::currentGroupId() const {
    if (const PdfToolGroup* g = armedGroup()) return g->id;
    return storedGroup_;
}

void PdfEditorCommands::openGroup(const std::string& id) {
    const PdfToolGroup* g = group(id);
    if (!g) return;
    // A second tap on the open group, while a tool is armed, returns to select; for example, ink
    // armed and the ink chip tapped again arms select. The select chip is left to the next branch.
    if (currentGroupId() == id && id != "select" && controller_.tool()) {
        activateSelectMode();
        return;
    }
    // Select tapped while select is armed disarms everything; `clearTool` also forgets the stored
    // group.
    if (id == "select" && controller_.tool() == PdfEditTool::select) {
        clearTool();
        return;
    }
    storedGroup_ = id;
    const auto tool = controller_.tool();
    const bool armedHere =
        tool && std::find(g->tools.begin(), g->tools.end(), *tool) != g->tools.end();
    // A tool of this group that is already armed stays armed; otherwise the group's default is
    // armed. A group without a default only becomes the stored group.
    if (!armedHere && g->defaultTool) controller_.setTool(*g->defaultTool);
    emit changed();
}

bool PdfEditorCommands::toggleTool(PdfEditTool tool) {
    if (!offers(tool)) return false;
    if (controller_.tool() == tool) {
        activateSelectMode();
        return false;
    }
    // The group comes from the catalogue lookup, not from the filtered `groups_`, so the stored id
    // is the tool's catalogue group.
    if (const PdfToolGroup* g = pdfToolGroupOf(tool)) storedGroup_ = g->id;
    controller_.setTool(tool);
    emit changed();
    // The result is read back from the controller after `setTool`, so it reports the tool the
    // controller actually holds.
    return controller_.tool() == tool;
}

bool PdfEditorCommands::armTool(PdfEditTool tool) {
    // Unlike `toggleTool`, an already armed tool stays armed instead of falling back to select.
    if (controller_.tool() == tool) return true;
    return toggleTool(tool);
}

void PdfEditorCommands::clearTool() {
    if (!controller_.tool()) return;
    storedGroup_.clear();
    controller_.setTool(std::nullopt);
    emit changed();
}

void PdfEditorCommands::activateSelectMode() {
    if (controller_.tool() == PdfEditTool::select) return;
    storedGroup_ = "select";
    controller_.setTool(PdfEditTool::select);
    emit changed();
}

void PdfEditorCommands::activateHandMode() {
    if (controller_.handMode()) return;
    storedGroup_.clear();
    controller_.activateHandMode();
    emit changed();
}

void PdfEditorCommands::applyColor(uint32_t argb) {
    controller_.setColor(argb);
    // The recent colour is noted fully opaque, while the tool gets `argb` with its own alpha:
    // 0x80FF0000 is noted as 0xFFFF0000.
    controller_.preferences().noteRecentColor(argb | 0xFF000000u);
    // Text being typed takes the colour too, even when it already was the tool's colour.
    controller_.restyleEditingTextSelection(argb);
    emit changed();
}

void PdfEditorCommands::setShortcuts(std::map<PdfEditTool, PdfToolShortcut> shortcuts) {
    shortcuts_ = std::move(shortcuts);
    emit changed();
}

std::optional<PdfToolShortcut> PdfEditorCommands::shortcutFor(PdfEditTool tool) const {
    auto it = shortcuts_.find(tool);
    if (it == shortcuts_.end()) return std::nullopt;
    return it->second;
}

std::optional<PdfEditTool> PdfEditorCommands::toolForKey(char key, bool shift) const {
    // The cast to unsigned char keeps `toupper` defined for negative chars; keys are compared
    // upper-case, so 'a' and 'A' find the same entry, while shift must still match.
    key = char(std::toupper(static_cast<unsigned char>(key)));
    // The map iterates in tool order, so when two tools share a key and shift, the lower tool
    // wins.
    for (const auto& [tool, s] : shortcuts_)
        if (s.key == key && s.shift == shift) return tool;
    return std::nullopt;
}

std::vector<PdfEditTool> PdfEditorCommands::recentTools() const {
    std::vector<PdfEditTool> out;
    for (PdfEditTool t : recent_) {
        // The armed tool and tools no longer offered are skipped before counting, so up to
        // `kMaxRecentTools` others can still be listed.
        if (t == controller_.tool() || !offers(t)) continue;
        out.push_back(t);
        if (out.size() == kMaxRecentTools) break;
    }
    return out;
}

void PdfEditorCommands::controllerChanged() {
    const auto tool = controller_.tool();
    // Notifications that leave the tool unchanged, such as colour changes, neither touch the list
    // nor emit.
    if (tool == lastTool_) return;
    lastTool_ = tool;
    if (tool) {
        // The tool moves to the front without duplicates: [ink, arrow, note] with arrow armed
        // becomes [arrow, ink, note]. Disarming (no tool) leaves the list as it is but still
        // emits.
        recent_.erase(std::remove(recent_.begin(), recent_.end(), *tool), recent_.end());
        recent_.insert(recent_.begin(), *tool);
    }
    emit changed();
}

// Every tool listed below returns true; any other value of the enum falls to `default` and returns
// false.
bool pdfBoardToolWorks(PdfEditTool tool) {
    using T = PdfEditTool;
    switch (tool) {
        case T::select:
        case T::ink:
        case T::highlight:
        case T::eraser:
        case T::rectangle:
        case T::ellipse:
        case T::line:
        case T::arrow:
        case T::curve:
        case T::polyline:
        case T::polygon:
        case T::cloudPolygon:
        case T::constructionSegment:
        case T::constructionCircle:
        case T::constructionAngle:
        case T::freeText:
        case T::note:
        case T::stamp:
        case T::count:
        case T::link:
            return true;
        default:
            return false;
    }
}

}  // namespace chalkor
