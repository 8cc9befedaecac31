/*
 * On Windows, reads the current user's AppsUseLightTheme registry DWORD and sets the window's
 * immersive dark-mode attribute through DWM to match, using the native handle from winId().
 * Elsewhere the function is an empty stub.
 */
#include "host/window_theme.h"

#include <QWidget>

#ifdef _WIN32
#include <dwmapi.h>
#include <windows.h>
#endif

namespace chalkor {

#ifdef _WIN32
void applyTitleBarTheme(QWidget* window) {
    if (!window) return;
    DWORD light = 0;
    DWORD size = sizeof(light);
    LSTATUS status = RegGetValueW(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    // A missing value, or one that is not a DWORD, leaves the title bar unchanged.
    if (status != ERROR_SUCCESS) return;
    constexpr DWORD kUseImmersiveDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE
    BOOL dark = light == 0 ? TRUE : FALSE;
    DwmSetWindowAttribute(reinterpret_cast<HWND>(window->winId()), kUseImmersiveDarkMode, &dark,
                          sizeof(dark));
}
#else
void applyTitleBarTheme(QWidget*) {}
#endif

}  // namespace chalkor
