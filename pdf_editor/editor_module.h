#pragma once
// The viewer and the editing UI; the folder grows the viewer, editing/ and l10n/.

namespace chalkor {

// The name the editor reports itself under.
const char* pdfEditorModuleName();

}  // namespace chalkor
