#pragma once
// The keyboard shortcut editor of the board's settings: every tool with its key, grouped as on
// the tool bar, searchable; a tap on a tool asks for a new key (Shift for a variant, Delete to
// clear). Edits stay with the editor window; "Reset" brings back the catalogue's keys.

#include <QDialog>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "pdf_editor/editing/tool_catalog.h"

class QLineEdit;
class QTreeWidget;

namespace chalkor {

using PdfToolShortcuts = std::map<PdfEditTool, PdfToolShortcut>;

// Gives `tool` the shortcut (none unbinds it); another tool holding the same key loses it.
void pdfAssignToolShortcut(PdfToolShortcuts& shortcuts, PdfEditTool tool,
                           std::optional<PdfToolShortcut> shortcut);
// Whether a row matches the search: an empty query, or the query in the lower-cased display
// name or shortcut label.
bool pdfShortcutMatches(PdfEditTool tool, const std::optional<PdfToolShortcut>& shortcut,
                        const QString& query);
// The catalogue's keys of the given tools.
PdfToolShortcuts pdfDefaultToolShortcuts(const std::set<PdfEditTool>& tools);

// The question "press a key": a letter (with Shift for a variant) gives that shortcut, Delete or
// Backspace an empty one (unbind), Escape or Cancel nothing at all.
class PdfKeyCaptureDialog : public QDialog {
public:
    explicit PdfKeyCaptureDialog(QWidget* parent = nullptr);
    // Set once the dialog is accepted: the key, or an empty shortcut to unbind.
    const std::optional<std::optional<PdfToolShortcut>>& result() const { return result_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::optional<std::optional<PdfToolShortcut>> result_;
};

class PdfShortcutEditor : public QDialog {
public:
    PdfShortcutEditor(PdfToolShortcuts shortcuts, std::set<PdfEditTool> tools,
                      QWidget* parent = nullptr);
    const PdfToolShortcuts& shortcuts() const { return shortcuts_; }
    // Replaces the key question (tests); it returns what the dialog would.
    void setCapture(std::function<std::optional<std::optional<PdfToolShortcut>>(PdfEditTool)> c) {
        capture_ = std::move(c);
    }
    // Asks for the tool's key and applies the answer.
    void edit(PdfEditTool tool);

private:
    void fill();

    PdfToolShortcuts shortcuts_;
    std::set<PdfEditTool> tools_;
    QLineEdit* search_ = nullptr;
    QTreeWidget* list_ = nullptr;
    std::function<std::optional<std::optional<PdfToolShortcut>>(PdfEditTool)> capture_;
};

}  // namespace chalkor
