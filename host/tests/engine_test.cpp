// What the host hands the application library when it starts it.
#include "host/engine.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QWidget>
#include <string>
#include <vector>

namespace chalkor {
namespace {

// What recordingEntry saw in its start record, kept in a global because the entry point takes no
// user data; each test resets it first.
struct Seen {
    int version = 0;
    std::string dataPath, assetsPath;
    std::vector<std::string> arguments;
    bool hadMessenger = false;
    int shutdowns = 0;
};
Seen gSeen;

bool recordingEntry(const ChalkorAppStart* start, ChalkorAppInstance* instance) {
    gSeen.version = start->version;
    gSeen.dataPath = start->dataPath;
    gSeen.assetsPath = start->assetsPath;
    for (int i = 0; i < start->argc; ++i) gSeen.arguments.push_back(start->argv[i]);
    gSeen.hadMessenger = start->messenger != nullptr;
    // The argument array must end with a null pointer after its argc entries, as a C argv does.
    EXPECT_EQ(start->argv[start->argc], nullptr);
    auto* view = new QWidget();
    // The view doubles as the application object, so shutdown deletes it and counts the call.
    instance->app = view;
    instance->rootView = view;
    instance->shutdown = [](void* app) {
        delete static_cast<QWidget*>(app);
        ++gSeen.shutdowns;
    };
    return true;
}

bool throwingEntry(const ChalkorAppStart*, ChalkorAppInstance*) {
    throw std::runtime_error("no");
}

TEST(ProjectPaths, DataFolderBesideTheProgram) {
    ProjectPaths paths = ProjectPaths::forExecutableDir("/opt/chalkor");
    EXPECT_EQ(paths.dataPath, "/opt/chalkor/data");
    EXPECT_EQ(paths.assetsPath, "/opt/chalkor/data/assets");
#ifdef _WIN32
    EXPECT_EQ(paths.appLibraryPath, "/opt/chalkor/data/app.dll");
#else
    EXPECT_EQ(paths.appLibraryPath, "/opt/chalkor/data/app.so");
#endif
}

TEST(Engine, PassesPathsAndEveryArgumentToTheEntryPoint) {
    gSeen = Seen();
    ProjectPaths paths = ProjectPaths::forExecutableDir("/opt/chalkor");
    QString error;
    {
        // An empty string and non-ASCII text check that every argument arrives byte for byte and
        // none is dropped.
        auto engine = Engine::start(&recordingEntry, paths, {"board.pdf", "", "Grüße"}, &error);
        ASSERT_TRUE(engine) << error.toStdString();
        EXPECT_NE(engine->rootView(), nullptr);
        // No shutdown while the engine lives; leaving the scope destroys it, which must shut the
        // application down exactly once.
        EXPECT_EQ(gSeen.shutdowns, 0);
    }
    EXPECT_EQ(gSeen.version, kAppEntryVersion);
    EXPECT_EQ(gSeen.dataPath, "/opt/chalkor/data");
    EXPECT_EQ(gSeen.assetsPath, "/opt/chalkor/data/assets");
    EXPECT_EQ(gSeen.arguments, (std::vector<std::string>{"board.pdf", "", "Grüße"}));
    EXPECT_TRUE(gSeen.hadMessenger);
    EXPECT_EQ(gSeen.shutdowns, 1);  // the engine shuts the application down
}

TEST(Engine, AnEntryPointThatThrowsDoesNotStart) {
    QString error;
    // A throw from the entry point gives no engine and its message reaches error; a default
    // ProjectPaths is enough because the entry never looks at it.
    EXPECT_FALSE(Engine::start(&throwingEntry, ProjectPaths(), {}, &error));
    EXPECT_TRUE(error.contains("no")) << error.toStdString();
}

TEST(Engine, RealApplicationLibraryStarts) {
    QString error;
    auto engine = Engine::start(ProjectPaths::forExecutableDir(CHALKOR_BINARY_DIR), {}, &error);
    ASSERT_TRUE(engine) << error.toStdString();
    ASSERT_NE(engine->rootView(), nullptr);
    EXPECT_EQ(engine->rootView()->windowTitle(), "Chalkor");
}

}  // namespace
}  // namespace chalkor
