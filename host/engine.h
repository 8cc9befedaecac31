#pragma once
// The running application library: loaded from the data folder, started through its entry
// point, and joined to the host by the messenger.

#include <QString>
#include <QStringList>
#include <memory>

#include "host/messaging/app_entry.h"
#include "host/messaging/messenger.h"
#include "host/project_paths.h"

class QLibrary;
class QWidget;

namespace chalkor {

class Engine {
public:
    // Loads the application library from `paths` and starts it; null, with `error` set, when
    // the library cannot be loaded or the application does not start.
    static std::unique_ptr<Engine> start(const ProjectPaths& paths, const QStringList& arguments,
                                         QString* error);
    // Starts an entry point that is already in the process.
    static std::unique_ptr<Engine> start(ChalkorAppMain entry, const ProjectPaths& paths,
                                         const QStringList& arguments, QString* error);

    // Shuts the application down; the library stays loaded, since objects of its code may
    // still be queued for deletion.
    ~Engine();

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    BinaryMessenger& messenger() { return messenger_.hostSide(); }
    Messenger& messengerPair() { return messenger_; }
    QWidget* rootView() const { return instance_.rootView; }

private:
    Engine() = default;
    bool run(ChalkorAppMain entry, const ProjectPaths& paths, const QStringList& arguments,
             QString* error);

    Messenger messenger_;
    std::unique_ptr<QLibrary> library_;
    ChalkorAppInstance instance_{};
};

}  // namespace chalkor
