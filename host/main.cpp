// Chalkor: the program the user starts. It owns the main window and the event loop and runs
// the application library inside the window.

#include <QApplication>
#include <QPoint>
#include <QSize>
#include <QStringList>
#include <cstdio>

#include "host/main_window.h"
#include "host/project_paths.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <iostream>
#include <string>
#endif

namespace {

#ifdef _WIN32
// A program started from a console writes there; under a debugger without one, a new console.
void attachConsole() {
    if (AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!IsDebuggerPresent() || !AllocConsole()) return;
    FILE* unused = nullptr;
    // When reopening fails, the descriptors of the new console's output are shared instead.
    if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
    if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
}

// Every argument after the program name, UTF-16 to UTF-8; one that cannot be converted is empty.
QStringList commandLineArguments(int, char**) {
    QStringList arguments;
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv) return arguments;
    for (int i = 1; i < count; ++i) {
        int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argv[i], -1, nullptr, 0,
                                        nullptr, nullptr);
        if (bytes <= 0) {
            arguments << QString();
            continue;
        }
        std::string utf8(static_cast<size_t>(bytes), '\0');
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argv[i], -1, utf8.data(), bytes, nullptr,
                            nullptr);
        utf8.resize(static_cast<size_t>(bytes) - 1);
        arguments << QString::fromStdString(utf8);
    }
    LocalFree(argv);
    return arguments;
}
#else
// Every argument after the program name, taken before Qt removes its own options.
QStringList commandLineArguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    attachConsole();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
#endif
    const QStringList arguments = commandLineArguments(argc, argv);

    QApplication application(argc, argv);
    QApplication::setApplicationName("Chalkor");
    QApplication::setApplicationVersion("1.0.1+2");
    // The window decides when the program ends (after the close handshake).
    QApplication::setQuitOnLastWindowClosed(false);

    const chalkor::ProjectPaths paths =
        chalkor::ProjectPaths::forExecutableDir(QCoreApplication::applicationDirPath());
    int exitCode = 0;
    {
        chalkor::MainWindow window([paths, arguments](QString* error) {
            return chalkor::Engine::start(paths, arguments, error);
        });
        if (!window.create("Chalkor", QPoint(10, 10), QSize(1280, 720))) {
            exitCode = 1;
        } else {
            window.setQuitOnClose(true);
            QApplication::exec();
        }
    }
#ifdef _WIN32
    CoUninitialize();
#endif
    return exitCode;
}
