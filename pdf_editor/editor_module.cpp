/*
 * Supplies the fixed name under which the editor reports itself.
 */
#include "pdf_editor/editor_module.h"

namespace chalkor {

const char* pdfEditorModuleName() {
    return "Chalkor PDF editor";
}

}  // namespace chalkor
