#pragma once
// One entry of a context menu: its stable name, icon, text, whether it can be chosen, and what
// it does; the panels build their menus from these.

#include <QAction>
#include <QMenu>

#include "pdf_editor/editing/tool_icons.h"

namespace chalkor {

template <typename Act>
QAction* addMenuAction(QMenu& menu, QObject* receiver, const char* name, const QString& icon,
                       const QString& text, bool enabled, Act act) {
    QAction* a = menu.addAction(pdfIcon(icon), text);
    a->setObjectName(name);
    a->setEnabled(enabled);
    QObject::connect(a, &QAction::triggered, receiver, act);
    return a;
}

}  // namespace chalkor
