/*
 * Builds the annotation context menu for one click. It reads the controller's selection and the
 * shared annotation clipboard once, to decide which entries appear and which are enabled. Each
 * entry is wired to a lambda that calls back into the controller when triggered. Every callback
 * runs through guarded, so an exception from a selection method becomes a warning instead of
 * escaping into Qt's signal dispatch. Entry object names share a fixed prefix, so entries can be
 * found by name.
 */
#include "pdf_editor/editing/annotation_menu.h"

#include "pdf_document/annotations/annotation_groups.h"
#include "pdf_editor/editing/annotation_selection.h"
#include "pdf_editor/editing/page_clipboard.h"

namespace chalkor {

namespace {

// Runs a menu action; a refused change is a warning, never an exception through Qt.
void guarded(const std::function<void()>& action) {
    // Only std::exception subclasses are caught. The action's own result, such as a refused edit
    // returning false, is dropped.
    try {
        action();
    } catch (const std::exception& e) {
        qWarning("Chalkor: a menu action failed: %s", e.what());
    }
}

}  // namespace

QMenu* pdfAnnotationMenu(PdfEditingController& controller, const PdfAnnotationMenuContext& context,
                         QWidget* parent) {
    PdfAnnotationSelection& selection = controller.selection();
    const bool selected = !selection.empty();
    const bool clip = PdfAnnotationSelection::hasAnnotationClipboard();
    // With no selection, an empty clipboard and no locked annotation under the pointer, there is
    // nothing to offer, so no menu is created and the caller gets nullptr.
    if (!selected && !clip && !context.unlockTarget) return nullptr;
    auto* menu = new QMenu(parent);
    menu->setObjectName("pdf-annot-menu");
    // Each action re-reads the controller: the document may have changed behind the menu.
    PdfEditingController* c = &controller;
    // Captures menu by reference, which holds only while this function runs. Each connection uses
    // menu as its context object, so it ends when the menu is destroyed.
    auto add = [&](const char* id, const QString& label, bool enabled, std::function<void()> act) {
        QAction* a = menu->addAction(label);
        a->setObjectName(QString("pdf-annot-menu-") + id);
        a->setEnabled(enabled);
        QObject::connect(a, &QAction::triggered, menu, [act = std::move(act)] { guarded(act); });
        return a;
    };
    const int page = context.page;
    if (context.unlockTarget) {
        const int target = *context.unlockTarget;
        // Unlock acts on the annotation under the pointer, not on the selection, so it is offered
        // even when nothing is selected.
        add("unlock", "Unlock", true,
            [c, page, target] { c->selection().setAnnotationLocked(page, target, false); });
        menu->addSeparator();
    }
    if (selected) {
        add("copy", "Copy", true, [c] { c->selection().copySelectedAnnotations(); });
        add("cut", "Cut", true, [c] { c->selection().cutSelectedAnnotations(); });
        add("copy-image", "Copy as image", true, [c] { pdfCopySelectionAsImage(*c); });
        // Duplicate copies into the shared clipboard, replacing whatever it held. It then pastes
        // on the selection's page with no point, so pasteAnnotations applies its cascade offset.
        add("duplicate", "Duplicate", true, [c] {
            auto& s = c->selection();
            if (s.copySelectedAnnotations() > 0) s.pasteAnnotations(s.page());
        });
    }
    // Paste is listed whenever something is selected or copied, but is enabled only when the
    // clipboard has content. An empty at, as from the keyboard, makes pasteAnnotations offset the
    // copies instead of centring them on a point.
    if (selected || clip) {
        const auto at = context.at;
        add("paste", "Paste", clip, [c, page, at] { c->selection().pasteAnnotations(page, at); });
    }
    if (selected) {
        menu->addSeparator();
        // Group is hidden for a single entry. With two or more entries it is enabled only when
        // they span at least two groups or loose annotations.
        if (selection.entries().size() >= 2)
            add("group", "Group", selection.canGroupSelectedAnnotations(),
                [c] { c->selection().groupSelectedAnnotations(); });
        if (selection.canUngroupSelectedAnnotations())
            add("ungroup", "Ungroup", true, [c] { c->selection().ungroupSelectedAnnotations(); });
        add("front", "Bring to front", true, [c] { c->selection().bringSelectedToFront(); });
        add("back", "Send to back", true, [c] { c->selection().sendSelectedToBack(); });
        if (selection.canAlignSelected()) {
            QMenu* align = menu->addMenu("Align");
            align->setObjectName("pdf-annot-menu-align");
            struct Entry {
                const char* id;
                const char* label;
                PdfAlignment alignment;
            };
            // The table is static, so it is built once. Each entry's alignment is copied out of it
            // into its lambda by value.
            static const Entry entries[] = {
                {"left", "Left edges", PdfAlignment::left},
                {"hcenter", "Centres horizontally", PdfAlignment::horizontalCenter},
                {"right", "Right edges", PdfAlignment::right},
                {"top", "Top edges", PdfAlignment::top},
                {"vcenter", "Centres vertically", PdfAlignment::verticalCenter},
                {"bottom", "Bottom edges", PdfAlignment::bottom},
                {"distribute-h", "Distribute horizontally", PdfAlignment::distributeHorizontal},
                {"distribute-v", "Distribute vertically", PdfAlignment::distributeVertical},
            };
            for (const auto& e : entries) {
                QAction* a = align->addAction(e.label);
                a->setObjectName(QString("pdf-annot-menu-align-") + e.id);
                const PdfAlignment alignment = e.alignment;
                QObject::connect(a, &QAction::triggered, menu, [c, alignment] {
                    guarded([&] { c->selection().alignSelected(alignment); });
                });
            }
        }
        if (context.showProperties) {
            menu->addSeparator();
            // The caller's callback is used directly and is still wrapped by guarded inside add.
            add("properties", "Properties…", true, context.showProperties);
        }
        menu->addSeparator();
        // Flatten and Lock stay visible but are disabled when no selected annotation can take
        // them. Delete is always enabled and returns false without an edit when every selected
        // annotation is read-only or locked.
        add("flatten", "Flatten into the page", selection.canFlattenSelectedAnnotations(),
            [c] { c->selection().flattenSelectedAnnotations(); });
        add("lock", "Lock", selection.canLockSelected(),
            [c] { c->selection().lockSelectedAnnotations(); });
        add("delete", "Delete", true, [c] { c->selection().deleteSelected(); });
    }
    return menu;
}

}  // namespace chalkor
