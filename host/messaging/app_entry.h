#pragma once
// The C entry point of the application library, resolved by name when the host loads it.
// Host and library are built together with one compiler, so C++ types may cross it.

#include "host/messaging/binary_messenger.h"

class QWidget;

namespace chalkor {
// Raised whenever the structs below change.
inline constexpr int kAppEntryVersion = 1;
inline constexpr const char* kAppEntryName = "chalkorAppMain";
}  // namespace chalkor

extern "C" {

struct ChalkorAppStart {
    int version;                          // kAppEntryVersion of the host
    chalkor::BinaryMessenger* messenger;  // the application's side of the messenger
    const char* dataPath;                 // UTF-8
    const char* assetsPath;               // UTF-8
    int argc;                             // the command-line arguments after the program name
    const char* const* argv;
};

struct ChalkorAppInstance {
    void* app;          // owned by the library until shutdown
    QWidget* rootView;  // owned by `app`; the host embeds it in its window
    void (*shutdown)(void* app);
};

// Starts the application; false (with the reason on standard error) when it cannot.
typedef bool (*ChalkorAppMain)(const ChalkorAppStart* start, ChalkorAppInstance* instance);
}
