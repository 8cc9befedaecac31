#pragma once
// The board's default tool styles: blue, 3-point strokes, solid lines, no fills, and the
// editing toolbar at the left edge. Applied once, on the first run (see DocumentManager).

namespace chalkor {

class PdfEditingPreferences;

void initializeChalkorToolStyles(PdfEditingPreferences& preferences);

}  // namespace chalkor
