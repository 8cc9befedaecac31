/*
 * Loads the application library, resolves its entry point and calls it with the paths, the
 * arguments and the app side of the messenger, then keeps the returned instance until destruction.
 * Both start overloads share run, which fills the start record and turns any failure into a null
 * engine with a message.
 */
#include "host/engine.h"

#include <QFileInfo>
#include <QLibrary>
#include <QWidget>
#include <exception>
#include <string>
#include <vector>

namespace chalkor {

std::unique_ptr<Engine> Engine::start(const ProjectPaths& paths, const QStringList& arguments,
                                      QString* error) {
    if (!QFileInfo(paths.appLibraryPath).isFile()) {
        if (error) *error = "The application library is missing: " + paths.appLibraryPath;
        return nullptr;
    }
    auto library = std::make_unique<QLibrary>(paths.appLibraryPath);
    if (!library->load()) {
        if (error) *error = "Cannot load the application library: " + library->errorString();
        return nullptr;
    }
    auto entry = reinterpret_cast<ChalkorAppMain>(library->resolve(kAppEntryName));
    if (!entry) {
        if (error)
            *error = QString("The application library %1 has no entry point %2.")
                         .arg(paths.appLibraryPath, kAppEntryName);
        return nullptr;
    }
    // The library is owned by the engine before run, so a failed start destroys both together.
    std::unique_ptr<Engine> engine(new Engine());
    engine->library_ = std::move(library);
    if (!engine->run(entry, paths, arguments, error)) return nullptr;
    return engine;
}

std::unique_ptr<Engine> Engine::start(ChalkorAppMain entry, const ProjectPaths& paths,
                                      const QStringList& arguments, QString* error) {
    std::unique_ptr<Engine> engine(new Engine());
    if (!engine->run(entry, paths, arguments, error)) return nullptr;
    return engine;
}

bool Engine::run(ChalkorAppMain entry, const ProjectPaths& paths, const QStringList& arguments,
                 QString* error) {
    // These strings and argv live until run returns and back every pointer in the start record;
    // argv ends with a null entry that argc does not count, so two arguments give argc 2 and three
    // pointers.
    std::string dataPath = paths.dataPath.toStdString();
    std::string assetsPath = paths.assetsPath.toStdString();
    std::vector<std::string> args;
    for (const QString& a : arguments) args.push_back(a.toStdString());
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    ChalkorAppStart start{kAppEntryVersion,   &messenger_.appSide(),         dataPath.c_str(),
                          assetsPath.c_str(), static_cast<int>(args.size()), argv.data()};
    ChalkorAppInstance instance{};
    bool started = false;
    try {
        // Exceptions from the application are caught here so none reaches the caller; a null entry
        // counts as not started.
        started = entry && entry(&start, &instance);
    } catch (const std::exception& e) {
        if (error) *error = QString("The application failed to start: ") + e.what();
        return false;
    } catch (...) {
        if (error) *error = "The application failed to start.";
        return false;
    }
    if (!started || !instance.rootView) {
        // A half-started instance is shut down here, because it is never stored in instance_ and
        // the destructor would not see it.
        if (instance.shutdown && instance.app) instance.shutdown(instance.app);
        if (error) *error = "The application did not start.";
        return false;
    }
    // Stored only on success, so the destructor shuts down each started instance once.
    instance_ = instance;
    return true;
}

Engine::~Engine() {
    if (instance_.shutdown && instance_.app) {
        // Any exception from shutdown is swallowed, since one leaving a destructor would terminate
        // the program.
        try {
            instance_.shutdown(instance_.app);
        } catch (...) {
        }
    }
    instance_ = {};
}

}  // namespace chalkor
