// The entry point of the application library, called by the host once it has loaded it.

#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <exception>

#include "application/main_app.h"
#include "host/messaging/app_entry.h"

#ifdef _WIN32
#define CHALKOR_APP_EXPORT __declspec(dllexport)
#else
#define CHALKOR_APP_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// Given to the host as instance->shutdown together with the pointer in instance->app, so the host
// ends the application by handing back the same MainApp it received.
void shutdownApp(void* app) {
    delete static_cast<chalkor::MainApp*>(app);
}

}  // namespace

// Checks the start record, its version and the presence of a QApplication before building
// anything, and returns false instead of letting an exception cross the C boundary; every failure
// goes to stderr because no window exists yet.
extern "C" CHALKOR_APP_EXPORT bool chalkorAppMain(const ChalkorAppStart* start,
                                                  ChalkorAppInstance* instance) {
    try {
        if (!start || !instance || !start->messenger) {
            std::fprintf(stderr, "Chalkor: the application was started without a messenger.\n");
            return false;
        }
        if (start->version != chalkor::kAppEntryVersion) {
            std::fprintf(stderr, "Chalkor: host entry version %d, application expects %d.\n",
                         start->version, chalkor::kAppEntryVersion);
            return false;
        }
        if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
            std::fprintf(stderr, "Chalkor: the host has no QApplication.\n");
            return false;
        }
        QStringList arguments;
        // Stops at argc, at a null argv or at the first null entry, whichever comes first.
        for (int i = 0; i < start->argc && start->argv && start->argv[i]; ++i)
            arguments << QString::fromUtf8(start->argv[i]);
        // A missing data or assets path becomes an empty string.
        chalkor::AppPaths paths{QString::fromUtf8(start->dataPath ? start->dataPath : ""),
                                QString::fromUtf8(start->assetsPath ? start->assetsPath : "")};
        auto* app = new chalkor::MainApp(*start->messenger, paths, arguments);
        instance->app = app;
        instance->rootView = app->page();
        instance->shutdown = &shutdownApp;
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Chalkor: the application failed to start: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "Chalkor: the application failed to start.\n");
    }
    return false;
}

// The host calls through this type.
static_assert(std::is_same_v<decltype(&chalkorAppMain), ChalkorAppMain>);
