#pragma once
// Keeps the title bar in step with the system's light or dark mode (Windows only).

class QWidget;

namespace chalkor {

// Reads the user's "AppsUseLightTheme" setting and darkens the title bar when it is 0; when the
// setting cannot be read nothing changes. Does nothing on other systems.
void applyTitleBarTheme(QWidget* window);

}  // namespace chalkor
