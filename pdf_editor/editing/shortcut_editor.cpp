/*
 * Keeps a map from tools to keys, lets the user rebind keys in a searchable list, and shows a
 * dialog that asks for a single key press. Giving a key to a tool takes it away from any other
 * tool that holds an equal shortcut, so no two tools share one. The capture dialog returns a
 * nested optional: the outer one is empty when cancelled, and the inner one is empty to unbind.
 * The editor edits its own copy of the map. It rebuilds the whole list after every search change,
 * reset or edit. Each tool row stores its tool id, so a click on the row leads to edit().
 */
#include "pdf_editor/editing/shortcut_editor.h"
#include "pdf_editor/l10n/catalogue.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace chalkor {

void pdfAssignToolShortcut(PdfToolShortcuts& shortcuts, PdfEditTool tool,
                           std::optional<PdfToolShortcut> shortcut) {
    // An absent shortcut unbinds the tool; erasing a tool that had no key does nothing.
    if (!shortcut) {
        shortcuts.erase(tool);
        return;
    }
    // Erasing through the returned iterator keeps the loop valid while entries are removed. The
    // tool's own entry is skipped here and overwritten below, so if Pen holds P and Highlighter is
    // given P, Pen's entry is removed.
    for (auto it = shortcuts.begin(); it != shortcuts.end();)
        it = it->first != tool && it->second == *shortcut ? shortcuts.erase(it) : std::next(it);
    shortcuts[tool] = *shortcut;
}

bool pdfShortcutMatches(PdfEditTool tool, const std::optional<PdfToolShortcut>& shortcut,
                        const QString& query) {
    // An empty search shows every row.
    if (query.isEmpty()) return true;
    const QString name = QString::fromStdString(pdfToolDisplayName(tool)).toLower();
    // An unbound tool has an empty label, so it can match only by its name.
    const QString label =
        shortcut ? QString::fromStdString(pdfToolShortcutLabel(*shortcut)).toLower() : QString();
    return name.contains(query) || label.contains(query);
}

PdfToolShortcuts pdfDefaultToolShortcuts(const std::set<PdfEditTool>& tools) {
    PdfToolShortcuts map;
    // Tools without a catalogue key stay out of the map, and the list shows them as Unbound.
    for (PdfEditTool t : tools)
        if (auto s = pdfToolShortcut(t)) map[t] = *s;
    return map;
}

PdfKeyCaptureDialog::PdfKeyCaptureDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("pdf-shell-key-capture");
    setWindowTitle(chalkorText("Press a key"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(
        chalkorText("Press a letter key, add Shift for a variant, or Delete to clear."), this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    // The keys belong to the question, not to the buttons.
    for (QAbstractButton* b : buttons->buttons()) b->setFocusPolicy(Qt::NoFocus);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // The dialog itself takes focus, so key presses reach keyPressEvent and not the Cancel button.
    setFocusPolicy(Qt::StrongFocus);
}

void PdfKeyCaptureDialog::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Escape) {
        reject();
        return;
    }
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
        // This is an engaged outer optional holding an empty shortcut, which the editor reads as
        // unbind. Escape leaves result_ empty, which means no change.
        result_ = std::optional<PdfToolShortcut>();
        accept();
        return;
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        // Qt's letter key codes run consecutively from Key_A, so Key_C minus Key_A is 2, which
        // gives 'C'. Shift is stored as a flag beside the letter.
        result_ = PdfToolShortcut{char('A' + (key - Qt::Key_A)),
                                  bool(event->modifiers() & Qt::ShiftModifier)};
        accept();
        return;
    }
    // Arrows, function keys and the like are not tool keys.
    event->accept();
}

PdfShortcutEditor::PdfShortcutEditor(PdfToolShortcuts shortcuts, std::set<PdfEditTool> tools,
                                     QWidget* parent)
    : QDialog(parent), shortcuts_(std::move(shortcuts)), tools_(std::move(tools)) {
    setObjectName("pdf-shell-shortcuts");
    setWindowTitle(chalkorText("Keyboard shortcuts"));
    resize(420, 560);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    search_ = new QLineEdit(this);
    search_->setObjectName("pdf-shell-shortcuts-search");
    search_->setPlaceholderText(chalkorText("Search tools or keys"));
    search_->setClearButtonEnabled(true);
    auto* reset = new QPushButton(chalkorText("Reset"), this);
    reset->setObjectName("pdf-shell-shortcuts-reset");
    reset->setToolTip(chalkorText("Bring back the standard keys"));
    top->addWidget(search_, 1);
    top->addWidget(reset);
    layout->addLayout(top);
    list_ = new QTreeWidget(this);
    list_->setObjectName("pdf-shell-shortcuts-list");
    list_->setColumnCount(2);
    list_->setHeaderLabels({"Tool", "Key"});
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list_->setRootIsDecorated(false);
    layout->addWidget(list_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    QPushButton* done = buttons->addButton(chalkorText("Done"), QDialogButtonBox::AcceptRole);
    done->setObjectName("pdf-shell-shortcuts-done");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(search_, &QLineEdit::textChanged, this, [this] { fill(); });
    connect(reset, &QPushButton::clicked, this, [this] {
        // Reset replaces every custom binding with the catalogue keys, limited to the tools this
        // editor was given.
        shortcuts_ = pdfDefaultToolShortcuts(tools_);
        fill();
    });
    // Headings and the no-match row carry no UserRole data, so clicking them does nothing.
    connect(list_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
        const QVariant tool = item->data(0, Qt::UserRole);
        if (tool.isValid()) edit(PdfEditTool(tool.toInt()));
    });
    fill();
}

void PdfShortcutEditor::edit(PdfEditTool tool) {
    // The outer optional being empty means the question was cancelled. A set capture_ answers
    // without opening the modal dialog.
    std::optional<std::optional<PdfToolShortcut>> answer;
    if (capture_) {
        answer = capture_(tool);
    } else {
        PdfKeyCaptureDialog dialog(this);
        dialog.exec();
        answer = dialog.result();
    }
    if (!answer) return;
    pdfAssignToolShortcut(shortcuts_, tool, *answer);
    fill();
}

void PdfShortcutEditor::fill() {
    // clear() deletes the old items, so no pointer to a row outlives a rebuild.
    list_->clear();
    const QString query = search_->text();
    QFont bold = list_->font();
    bold.setBold(true);
    int shown = 0;
    for (const auto& group : pdfToolGroups()) {
        // The heading is created only when its first matching tool appears, so a group with no
        // visible tools gets no heading.
        QTreeWidgetItem* heading = nullptr;
        for (PdfEditTool t : group.tools) {
            if (!tools_.count(t)) continue;
            auto found = shortcuts_.find(t);
            const std::optional<PdfToolShortcut> s =
                found == shortcuts_.end() ? std::nullopt
                                          : std::optional<PdfToolShortcut>(found->second);
            if (!pdfShortcutMatches(t, s, query)) continue;
            if (!heading) {
                heading = new QTreeWidgetItem(list_, {chalkorText(pdfToolGroupLabel(group.kind))});
                heading->setFont(0, bold);
                heading->setFlags(Qt::ItemIsEnabled);
            }
            auto* row = new QTreeWidgetItem(
                list_, {QString::fromStdString(pdfToolDisplayName(t)),
                        s ? QString::fromStdString(pdfToolShortcutLabel(*s)) : "Unbound"});
            row->setData(0, Qt::UserRole, int(t));
            row->setToolTip(0, chalkorText("Tap to give this tool another key"));
            ++shown;
        }
    }
    // This row appears when the search hides every tool, or when the editor was given no tools.
    if (shown == 0) new QTreeWidgetItem(list_, {chalkorText("No tool matches \"%1\"").arg(query)});
}

}  // namespace chalkor
