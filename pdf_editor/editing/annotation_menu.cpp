#include "pdf_editor/editing/annotation_menu.h"
#include "pdf_editor/l10n/catalogue.h"

#include "pdf_document/annotations/annotation_groups.h"
#include "pdf_editor/editing/annotation_selection.h"
#include "pdf_editor/editing/page_clipboard.h"

namespace chalkor {

namespace {

// Runs a menu action; a refused change is a warning, never an exception through Qt.
void guarded(const std::function<void()>& action) {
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
    if (!selected && !clip && !context.unlockTarget) return nullptr;
    auto* menu = new QMenu(parent);
    menu->setObjectName("pdf-annot-menu");
    // Each action re-reads the controller: the document may have changed behind the menu.
    PdfEditingController* c = &controller;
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
        add("unlock", chalkorText("Unlock"), true,
            [c, page, target] { c->selection().setAnnotationLocked(page, target, false); });
        menu->addSeparator();
    }
    if (selected) {
        add("copy", chalkorText("Copy"), true, [c] { c->selection().copySelectedAnnotations(); });
        add("cut", chalkorText("Cut"), true, [c] { c->selection().cutSelectedAnnotations(); });
        add("copy-image", chalkorText("Copy as image"), true, [c] { pdfCopySelectionAsImage(*c); });
        add("duplicate", chalkorText("Duplicate"), true, [c] {
            auto& s = c->selection();
            if (s.copySelectedAnnotations() > 0) s.pasteAnnotations(s.page());
        });
    }
    if (selected || clip) {
        const auto at = context.at;
        add("paste", chalkorText("Paste"), clip,
            [c, page, at] { c->selection().pasteAnnotations(page, at); });
    }
    if (selected) {
        menu->addSeparator();
        if (selection.entries().size() >= 2)
            add("group", chalkorText("Group"), selection.canGroupSelectedAnnotations(),
                [c] { c->selection().groupSelectedAnnotations(); });
        if (selection.canUngroupSelectedAnnotations())
            add("ungroup", chalkorText("Ungroup"), true,
                [c] { c->selection().ungroupSelectedAnnotations(); });
        add("front", chalkorText("Bring to front"), true,
            [c] { c->selection().bringSelectedToFront(); });
        add("back", chalkorText("Send to back"), true,
            [c] { c->selection().sendSelectedToBack(); });
        if (selection.canAlignSelected()) {
            QMenu* align = menu->addMenu(chalkorText("Align"));
            align->setObjectName("pdf-annot-menu-align");
            struct Entry {
                const char* id;
                const char* label;
                PdfAlignment alignment;
            };
            static const Entry entries[] = {
                {"left", CHALKOR_TEXT_NOOP("Left edges"), PdfAlignment::left},
                {"hcenter", CHALKOR_TEXT_NOOP("Centers horizontally"),
                 PdfAlignment::horizontalCenter},
                {"right", CHALKOR_TEXT_NOOP("Right edges"), PdfAlignment::right},
                {"top", CHALKOR_TEXT_NOOP("Top edges"), PdfAlignment::top},
                {"vcenter", CHALKOR_TEXT_NOOP("Centers vertically"), PdfAlignment::verticalCenter},
                {"bottom", CHALKOR_TEXT_NOOP("Bottom edges"), PdfAlignment::bottom},
                {"distribute-h", CHALKOR_TEXT_NOOP("Distribute horizontally"),
                 PdfAlignment::distributeHorizontal},
                {"distribute-v", CHALKOR_TEXT_NOOP("Distribute vertically"),
                 PdfAlignment::distributeVertical},
            };
            for (const auto& e : entries) {
                QAction* a = align->addAction(chalkorText(e.label));
                a->setObjectName(QString("pdf-annot-menu-align-") + e.id);
                const PdfAlignment alignment = e.alignment;
                QObject::connect(a, &QAction::triggered, menu, [c, alignment] {
                    guarded([&] { c->selection().alignSelected(alignment); });
                });
            }
        }
        if (context.showProperties) {
            menu->addSeparator();
            add("properties", chalkorText("Properties…"), true, context.showProperties);
        }
        menu->addSeparator();
        add("flatten", chalkorText("Flatten into the page"),
            selection.canFlattenSelectedAnnotations(),
            [c] { c->selection().flattenSelectedAnnotations(); });
        add("lock", chalkorText("Lock"), selection.canLockSelected(),
            [c] { c->selection().lockSelectedAnnotations(); });
        add("delete", chalkorText("Delete"), true, [c] { c->selection().deleteSelected(); });
    }
    return menu;
}

}  // namespace chalkor
