// The editing preferences: defaults, typed persistence, loading rules, libraries, style scopes,
// and the JSON file store (restart, damaged file, crash while writing).
#include "pdf_editor/editing/editing_preferences.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "pdf_editor/editing/preferences_store.h"

namespace chalkor {
namespace {

using Value = PdfEditingPreferences::Value;

// Builds the full store key by putting the preferences prefix before a short name, so the tests
// can read and write the store directly without going through the preferences object.
std::string k(const std::string& name) {
    return PdfEditingPreferences::kKeyPrefix + name;
}

// Counts what reaches the store.
class CountingStore : public PdfMemoryPreferencesStore {
public:
    // Counts every put and remove. Tests take a snapshot before a call and compare after it, to
    // prove the call reached the store not at all.
    int writes = 0;
    // A removal counts as a write too, so clearing a key, as setting a value to none does, shows
    // up in the count.
    void remove(const std::string& key) override {
        ++writes;
        PdfMemoryPreferencesStore::remove(key);
    }

protected:
    // Counted in the same way as remove. The value is passed on moved, so the base store still
    // receives it.
    void put(const std::string& key, PdfPreferenceValue value) override {
        ++writes;
        PdfMemoryPreferencesStore::put(key, std::move(value));
    }
};

// Preferences over `store`, loaded.
std::unique_ptr<PdfEditingPreferences> loaded(std::shared_ptr<PdfPreferencesStore> store) {
    // The load may finish later, so qWaitFor keeps processing events for up to 2000 ms until
    // ready(). EXPECT rather than ASSERT is used because gtest's ASSERT macros only work in
    // functions returning void. On a timeout the test goes on with an object that is not ready.
    auto prefs = std::make_unique<PdfEditingPreferences>(std::move(store));
    EXPECT_TRUE(QTest::qWaitFor([&] { return prefs->ready(); }, 2000));
    return prefs;
}

// Each stroke is a flat list of coordinates, here two x,y points. Each stroke gets one null
// pressure, so the two lists always have the same length. fromJson rejects lists of different
// lengths, as the signature test shows.
std::string inkJson(int strokes = 1) {
    nlohmann::json s = nlohmann::json::array();
    nlohmann::json p = nlohmann::json::array();
    for (int i = 0; i < strokes; ++i) {
        s.push_back({0.0, 0.0, 1.0, 0.5});
        p.push_back(nullptr);
    }
    return nlohmann::json{{"color", 255}, {"aspect", 2.5}, {"strokes", s}, {"pressures", p}}.dump();
}

// Dereferences the parse result without a check, which relies on inkJson always producing a valid
// signature.
PdfSavedSignature sig(const std::string& id) {
    return {id, "Name " + id, *PdfInkSignature::fromJson(nlohmann::json::parse(inkJson()))};
}

TEST(EditingPreferences, FreshStoreGivesTheDefaults) {
    auto prefs = loaded(std::make_shared<PdfMemoryPreferencesStore>());
    // std::monostate stands for "no value stored". For example, no text alignment, no fill and no
    // panel width are the defaults.
    const std::vector<std::pair<std::string, Value>> table = {
        {"color", int64_t(0xFFE53935)},
        {"strokeWidth", 2.0},
        {"eraserRadius", 8.0},
        {"eraserColorFilter", int64_t(-1)},
        {"opacity", 1.0},
        {"fontSize", 14.0},
        {"fontFamily", std::string("helvetica")},
        {"textAlign", std::monostate{}},
        {"lineStyle", std::string("solid")},
        {"lineStartEnding", std::string("none")},
        {"shapeFillColor", std::monostate{}},
        {"fingerDrawsInk", true},
        {"stampTimeFormat", std::string("twentyFourHour")},
        {"gridSpacing", 10.0},
        {"pageColor", int64_t(0xFFFFFFFF)},
        {"smartAlignmentGuides", true},
        {"showSnapGrid", false},
        {"showThumbnailSidebar", true},
        {"searchAnnotations", true},
        {"thumbnailSidebarDock", std::string("left")},
        {"propertiesPanelDock", std::string("right")},
        {"toolbarDock", std::string("bottom")},
        {"colorPickerFormat", std::string("hex")},
        {"themeMode", std::string("system")},
        {"searchPanelWidth", std::monostate{}},
    };
    // Streaming the name labels any failing row with its key.
    for (const auto& [name, expected] : table) EXPECT_EQ(prefs->value(name), expected) << name;
    EXPECT_EQ(prefs->viewMode(), PdfViewMode::pages);
    EXPECT_EQ(prefs->panelGroup("annotationLibrary"), 5);
    // Narrow layouts show the thumbnail sidebar only when the key was stored.
    EXPECT_FALSE(prefs->showsThumbnailSidebar(600));
    // At width 1200 the default of true applies. At width 600 the sidebar shows only when the key
    // was stored, as the comment above says.
    EXPECT_TRUE(prefs->showsThumbnailSidebar(1200));
}

TEST(EditingPreferences, SettersWriteTypedValuesOnceAndNotify) {
    auto store = std::make_shared<CountingStore>();
    auto prefs = loaded(store);
    int notified = 0;
    // Each setter that changes a value notifies once, so the four distinct changes below must give
    // exactly four calls.
    prefs->addListener([&] { ++notified; });

    // The colour goes to the store as an integer and is read back with getInt as int64.
    prefs->setColor(0x80112233);
    EXPECT_EQ(store->getInt(k("color")), int64_t(0x80112233));
    prefs->set("shapeFillColor", int64_t(0xFF00FF00));
    prefs->set("fontFamily", std::string("timesBold"));
    prefs->setStrokeWidth(4.5);
    EXPECT_EQ(store->getDouble(k("strokeWidth")), 4.5);
    EXPECT_EQ(store->getString(k("fontFamily")), "timesBold");
    EXPECT_EQ(notified, 4);

    // Snapshot of the write count, to show that setting an equal value writes and notifies
    // nothing.
    const int writes = store->writes;
    prefs->setStrokeWidth(4.5);  // equal: nothing happens
    EXPECT_EQ(store->writes, writes);
    EXPECT_EQ(notified, 4);

    prefs->set("shapeFillColor", std::monostate{});  // none removes the key
    EXPECT_FALSE(store->containsKey(k("shapeFillColor")));
    // A view mode is stored as two booleans. pageGrid maps to showThumbnailView true and
    // showReflowView false.
    prefs->setViewMode(PdfViewMode::pageGrid);
    EXPECT_EQ(store->getBool(k("showThumbnailView")), true);
    EXPECT_EQ(store->getBool(k("showReflowView")), false);

    // A font family that is not a member and a value of the wrong type both throw
    // std::invalid_argument.
    EXPECT_THROW(prefs->set("fontFamily", std::string("comicSans")), std::invalid_argument);
    EXPECT_THROW(prefs->set("strokeWidth", std::string("2")), std::invalid_argument);
    // Zero, a negative number and NaN are each rejected with the same message.
    for (double bad : {0.0, -1.0, std::nan("")}) {
        try {
            prefs->setGridSpacing(bad);
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "gridSpacing: must be positive");
        }
    }
    // The rejected setters left the default spacing of 10 untouched.
    EXPECT_EQ(prefs->gridSpacing(), 10.0);
}

TEST(EditingPreferences, LoadTakesOnlyValidStoredValues) {
    auto store = std::make_shared<PdfMemoryPreferencesStore>();
    // Each stored value below is either taken as is, ignored in favour of the default, or read
    // from a legacy form.
    store->setInt(k("color"), 0xFF0000FF);
    store->setString(k("strokeWidth"), "3");         // wrong type: default stays
    store->setString(k("fontFamily"), "wingdings");  // not a member
    store->setDouble(k("gridSpacing"), -4);          // not positive
    store->setBool(k("dashedStroke"), true);         // legacy form of lineStyle
    store->setBool(k("showThumbnailSidebar"), false);
    // Colours are stored as decimal strings, and "oops" is skipped. 16711680 is 0xFF0000 and 255
    // is 0x0000FF. Both come back with 0xFF alpha: 0xFFFF0000 and 0xFF0000FF.
    store->setStringList(k("recentColors"), {"16711680", "oops", "255"});
    // Malformed style JSON leaves no stored scope, so storedScope("ink") is empty below.
    store->setString(k("toolStyles"), "{not json");
    // The locale string is parsed into language, script and region, with the case normalised as
    // checked below.
    store->setString(k("locale"), "zh_hant_tw");
    auto prefs = loaded(store);
    EXPECT_EQ(prefs->color(), 0xFF0000FFu);
    EXPECT_EQ(prefs->strokeWidth(), 2.0);
    EXPECT_EQ(prefs->textValue("fontFamily"), "helvetica");
    EXPECT_EQ(prefs->gridSpacing(), 10.0);
    // The legacy dashedStroke flag of true is read as the line style "dashed".
    EXPECT_EQ(prefs->lineStyle(), "dashed");
    // A stored false hides the sidebar even at the wide width, and thumbnailSidebarStored reports
    // that the key exists.
    EXPECT_FALSE(prefs->showsThumbnailSidebar(1200));
    EXPECT_TRUE(prefs->thumbnailSidebarStored());
    EXPECT_EQ(prefs->recentColors(), (std::vector<uint32_t>{0xFFFF0000, 0xFF0000FF}));
    EXPECT_FALSE(prefs->storedScope("ink"));
    EXPECT_EQ(prefs->locale(), (PdfLocaleTag{"zh", "Hant", "TW"}));
}

TEST(EditingPreferences, LocaleTags) {
    // These rows fix the rules. The language is lower-cased, the script title-cased and the region
    // upper-cased. Both '-' and '_' separate parts. A numeric region such as 419 is kept. A part
    // that fits neither a script nor a region, like "abc", is dropped. An empty language gives
    // nullopt.
    const std::vector<std::pair<std::string, std::optional<PdfLocaleTag>>> table = {
        {"en", PdfLocaleTag{"en", "", ""}},        {"DE-de", PdfLocaleTag{"de", "", "DE"}},
        {"es_419", PdfLocaleTag{"es", "", "419"}}, {"sr-latn-rs", PdfLocaleTag{"sr", "Latn", "RS"}},
        {"pt-abc", PdfLocaleTag{"pt", "", ""}},    {"-US", std::nullopt},
    };
    for (const auto& [text, expected] : table)
        EXPECT_EQ(PdfLocaleTag::parse(text), expected) << text;
}

TEST(EditingPreferences, SignatureLibrary) {
    // A legacy single signature becomes the active library entry, written in the new form.
    auto store = std::make_shared<PdfMemoryPreferencesStore>();
    // The legacy key holds one ink signature with two strokes.
    store->setString(k("signature"), inkJson(2));
    auto prefs = loaded(store);
    ASSERT_EQ(prefs->savedSignatures().size(), 1u);
    EXPECT_EQ(prefs->savedSignatures()[0].id, "legacy-signature");
    EXPECT_EQ(prefs->savedSignatures()[0].name, "Signature 1");
    // Loading migrates the legacy signature: it writes activeSignatureId and a one-entry
    // signatures list to the store.
    EXPECT_EQ(store->getString(k("activeSignatureId")), "legacy-signature");
    ASSERT_TRUE(store->getStringList(k("signatures")));
    EXPECT_EQ(store->getStringList(k("signatures"))->size(), 1u);

    // Deleting the active one makes the first remaining one active; deleting the last removes
    // both keys.
    prefs->setSavedSignatures({sig("legacy-signature"), sig("a"), sig("b")});
    // Makes "b" active, so that removing it next tests the fallback.
    prefs->setActiveSavedSignature("b");
    EXPECT_EQ(store->getString(k("activeSignatureId")), "b");
    // "b" is gone, so the first remaining entry becomes active, both in memory and in the store.
    prefs->setSavedSignatures({sig("legacy-signature"), sig("a")});
    EXPECT_EQ(prefs->activeSavedSignature()->id, "legacy-signature");
    EXPECT_EQ(store->getString(k("activeSignatureId")), "legacy-signature");
    // An empty library clears the active id, and the legacy key does not come back.
    prefs->setSavedSignatures({});
    EXPECT_FALSE(store->containsKey(k("activeSignatureId")));
    EXPECT_FALSE(store->containsKey(k("signature")));

    // Decoding rules.
    EXPECT_FALSE(PdfSavedSignature::decode(R"({"v":2,"id":"x","name":"n","signature":{}})"));
    // A version-2 record (above) and a name of only spaces both make decode fail.
    EXPECT_FALSE(
        PdfSavedSignature::decode(R"({"v":1,"id":"x","name":"  ","signature":)" + inkJson() + "}"));
    // A negative stroke width is replaced. The exact comparison below fixes the fallback at 8/3.
    auto ink = PdfInkSignature::fromJson(nlohmann::json::parse(
        R"({"color":1,"aspect":1,"strokeWidth":-2,"strokes":[[0,0,1]],"pressures":[null]})"));
    ASSERT_TRUE(ink);
    EXPECT_EQ(ink->strokeWidth, 8.0 / 3.0);
    EXPECT_EQ(ink->strokes[0].size(), 2u);  // odd trailing number dropped
    // One stroke with no pressures: the list lengths differ, so fromJson gives nothing.
    EXPECT_FALSE(PdfInkSignature::fromJson(
        nlohmann::json::parse(R"({"color":1,"aspect":1,"strokes":[[0,0]],"pressures":[]})")));
}

TEST(EditingPreferences, RecentColorsFontsAndViewports) {
    auto store = std::make_shared<CountingStore>();
    auto prefs = loaded(store);
    // The first colour, and the baseline for the write count.
    prefs->noteRecentColor(0xFF102030);
    const int writes = store->writes;
    // The colour is compared without alpha, so this equals the entry already at the front and
    // nothing is written.
    prefs->noteRecentColor(0x40102030);  // differs only in alpha
    EXPECT_EQ(store->writes, writes);
    // Eighteen more colours: the list keeps 18, newest first. The oldest entry, 0x102030, falls
    // off the end.
    for (uint32_t i = 1; i <= 18; ++i) prefs->noteRecentColor(0xFF000000 | i);
    EXPECT_EQ(prefs->recentColors().size(), 18u);
    EXPECT_EQ(prefs->recentColors().front(), 0xFF000012u);
    EXPECT_EQ(prefs->recentColors().back(), 0xFF000001u);  // 0x102030 dropped as oldest

    // Re-noting B moves it to the front without a duplicate. Only six fonts are kept, so A, the
    // oldest, is dropped.
    for (const char* f : {"A", "B", "C", "D", "E", "F", "G", "B"}) prefs->noteRecentFont(f);
    EXPECT_EQ(prefs->recentFonts(), (std::vector<std::string>{"B", "G", "F", "E", "D", "C"}));

    // 65 documents against a limit of 64: doc0, the oldest, is evicted and doc1 stays.
    for (int i = 0; i < 65; ++i) prefs->setViewport("doc" + std::to_string(i), {{{"page", i}}});
    EXPECT_FALSE(prefs->viewportFor("doc0"));
    EXPECT_TRUE(prefs->viewportFor("doc1"));
    const int before = store->writes;
    // The same viewport again for the newest document writes nothing.
    prefs->setViewport("doc64", {{{"page", 64}}});
    EXPECT_EQ(store->writes, before);
    // The viewports are stored as a JSON array of entries keyed by "k", with the most recent entry
    // last.
    auto stored = nlohmann::json::parse(*store->getString(k("documentViewports")));
    EXPECT_EQ(stored.size(), 64u);
    EXPECT_EQ(stored.back()["k"], "doc64");
}

TEST(EditingPreferences, StoreThatLoadsLate) {
    auto store = std::make_shared<PdfMemoryPreferencesStore>();
    store->setDouble(k("strokeWidth"), 7);
    store->setBool(k("showPageRulers"), true);
    store->setStringList(k("signatures"), {sig("kept").encode()});
    store->setStringList(k("customStamps"), {"stored stamp"});
    // The constructor is given a loader that keeps its completion callback. The test calls that
    // callback itself, which controls when the store arrives.
    std::function<void(std::shared_ptr<PdfPreferencesStore>)> deliver;
    PdfEditingPreferences prefs([&](auto done) { deliver = done; });
    EXPECT_FALSE(prefs.ready());
    EXPECT_EQ(prefs.strokeWidth(), 2.0);  // defaults until loaded

    prefs.setColor(0xFF123456);  // before the load: memory only
    prefs.setCustomStamps({"new stamp"});
    EXPECT_FALSE(store->containsKey(k("color")));
    // This viewport is set before the load. It is written once the store arrives, as the check at
    // the end shows.
    prefs.setViewport("doc", nlohmann::json{{"page", 3}});

    // Delivering the store makes the preferences ready at once, with no event loop needed.
    deliver(store);
    ASSERT_TRUE(prefs.ready());
    // A value set before the load wins over the stored one.
    EXPECT_EQ(prefs.color(), 0xFF123456u);
    EXPECT_EQ(prefs.strokeWidth(), 2.0);  // the other stored settings do not apply this run
    // showPageRulers is stored as true but is not applied in this run, like the stroke width.
    EXPECT_FALSE(prefs.boolValue("showPageRulers"));
    // Libraries are merged, never replaced by what memory happened to hold.
    ASSERT_EQ(prefs.savedSignatures().size(), 1u);
    // The stamp set in memory comes first and the stored stamp follows. The merged list of two is
    // written back.
    EXPECT_EQ(prefs.customStamps(), (std::vector<std::string>{"new stamp", "stored stamp"}));
    EXPECT_EQ(store->getStringList(k("customStamps"))->size(), 2u);
    // "kept" came from the store, so the merged library now holds two signatures.
    prefs.setSavedSignatures({sig("kept"), sig("added")});
    EXPECT_EQ(store->getStringList(k("signatures"))->size(), 2u);
    EXPECT_TRUE(store->containsKey(k("documentViewports")));  // deferred write done
}

TEST(EditingPreferences, StyleScopes) {
    auto store = std::make_shared<PdfMemoryPreferencesStore>();
    auto prefs = loaded(store);
    // The fields that the ink scope manages. The values it applies and records are limited to
    // these.
    const std::set<std::string> inkFields = {"color", "strokeWidth", "opacity"};
    PdfEditingPreferences::FieldValues defaults = {
        {"color", int64_t(0xFF0000FF)}, {"strokeWidth", 5.0}, {"fontSize", 30.0}};

    // Beginning a scope applies its defaults only for its own fields. fontSize is among the
    // defaults but not the fields, so it keeps 14 and is not recorded in the scope.
    prefs->beginStyleScope("ink", inkFields, defaults, false);
    EXPECT_EQ(prefs->color(), 0xFF0000FFu);
    EXPECT_EQ(prefs->strokeWidth(), 5.0);
    EXPECT_EQ(prefs->doubleValue("fontSize"), 14.0);  // not one of the scope's fields
    EXPECT_FALSE(prefs->storedScope("ink")->count("fontSize"));

    // While a scope is active, a setter also records the new value in that scope.
    prefs->setStrokeWidth(9);  // recorded into the active scope
    EXPECT_EQ(prefs->storedScope("ink")->at("strokeWidth"), 9.0);
    const std::set<std::string> markupFields = {"color", "opacity"};
    // Switching to another scope applies that scope's colour.
    prefs->beginStyleScope("markup", markupFields, {{"color", int64_t(0xFFFFFF00)}}, false);
    EXPECT_EQ(prefs->color(), 0xFFFFFF00u);
    // Returning to ink restores its colour default and the width of 9 recorded earlier.
    prefs->beginStyleScope("ink", inkFields, defaults, false);
    EXPECT_EQ(prefs->color(), 0xFF0000FFu);
    EXPECT_EQ(prefs->strokeWidth(), 9.0);

    // The same scope again does nothing unless forced.
    prefs->set("color", int64_t(0xFF00FF00));
    // A read only. The writeScopedStyle call to another scope must not change the current values
    // either.
    prefs->storedScope("ink");
    prefs->writeScopedStyle("other", {"color"}, {{"color", int64_t(1)}});
    EXPECT_EQ(prefs->color(), 0xFF00FF00u);
    // Beginning the already active scope with the last argument false leaves the colour that was
    // set directly.
    prefs->beginStyleScope("ink", inkFields, defaults, false);
    EXPECT_EQ(prefs->color(), 0xFF00FF00u);

    // Resetting sets the current width to 3 and writes 3 into the stored tool styles for the
    // scope.
    prefs->resetScopedStrokeWidths();
    EXPECT_EQ(prefs->strokeWidth(), 3.0);
    auto styles = nlohmann::json::parse(*store->getString(k("toolStyles")));
    EXPECT_EQ(styles["ink"]["strokeWidth"], 3.0);
}

// QTemporaryDir removes its directory when the fixture is destroyed. The file sits in a "prefs"
// subdirectory of it.
class SharedStore : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath("prefs/editing-preferences.json"); }
};

TEST_F(SharedStore, SurvivesARestart) {
    {
        // An empty notice callback and an explicit file path, so the test never touches the user's
        // real preferences.
        auto prefs = PdfEditingPreferences::forPlatform({}, path());
        ASSERT_TRUE(QTest::qWaitFor([&] { return prefs->ready(); }, 2000));
        prefs->setStrokeWidth(6.25);
        prefs->set("eraserColorFilter", int64_t(0x00FF00));
        prefs->set("hiddenAnnotationSubtypes", std::vector<std::string>{"Ink", "Square"});
        prefs->set("bakePageColor", true);
        // Lets the deferred write run before the preferences object is destroyed at the end of the
        // block.
        QCoreApplication::processEvents();  // the write behind
    }
    // A fresh instance over the same file stands in for a new run of the program.
    auto prefs = PdfEditingPreferences::forPlatform({}, path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return prefs->ready(); }, 2000));
    EXPECT_EQ(prefs->strokeWidth(), 6.25);
    // Integers, string lists and booleans each come back with their type.
    EXPECT_EQ(prefs->value("eraserColorFilter"), Value(int64_t(0x00FF00)));
    EXPECT_EQ(prefs->value("hiddenAnnotationSubtypes"),
              Value(std::vector<std::string>{"Ink", "Square"}));
    EXPECT_TRUE(prefs->boolValue("bakePageColor"));
}

TEST_F(SharedStore, DamagedFileIsKeptAsideWithANotice) {
    // The test writes the file itself, so it creates the directory first.
    QDir().mkpath(QFileInfo(path()).absolutePath());
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Truncated JSON that cannot parse.
        f.write("{\"format\": \"chalkor-preferences\", \"values\": {\"trunc");
    }
    QString notice;
    // The notice callback records the message, so the test can check that one was given.
    auto prefs = PdfEditingPreferences::forPlatform([&](QString n) { notice = n; }, path());
    ASSERT_TRUE(QTest::qWaitFor([&] { return prefs->ready(); }, 2000));
    EXPECT_FALSE(notice.isEmpty());
    EXPECT_EQ(prefs->strokeWidth(), 2.0);
    // The damaged file is renamed with a ".malformed-" part in the same directory. Exactly one
    // such file must exist.
    const QStringList aside =
        QDir(QFileInfo(path()).absolutePath()).entryList({"*.malformed-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QFileInfo(path()).absolutePath() + "/" + aside[0]);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kept.readAll().endsWith("trunc"));  // untouched
    prefs->setStrokeWidth(4);                       // the new file is written beside it
    QCoreApplication::processEvents();
    EXPECT_TRUE(QFile::exists(path()));
}

// A process killed at any moment while writing leaves the old file or the new one.
TEST_F(SharedStore, CrashWhileWritingNeverTearsTheFile) {
    // openNow opens the store synchronously and returns the store together with any notice.
    auto first = PdfSharedPreferencesStore::openNow(path());
    ASSERT_TRUE(first.store);
    // 20000 entries of 40 characters make each rewrite of the file large. The check after each
    // kill is that this list survives whole.
    first.store->setStringList("big", std::vector<std::string>(20000, std::string(40, 'x')));
    ASSERT_TRUE(first.store->flush());
    // Twelve rounds with a growing delay, from 2000 µs in round 0 to 18500 µs in round 11, so the
    // kills land at different points of a write.
    for (int round = 0; round < 12; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child writes and flushes a counter in an endless loop. It is only ever ended by the
        // kill.
        if (child == 0) {
            auto opened = PdfSharedPreferencesStore::openNow(path());
            for (int i = 0;; ++i) {
                opened.store->setInt("counter", i);
                opened.store->flush();
            }
        }
        usleep(2000 + 1500 * round);
        // SIGKILL cannot be caught, so no cleanup runs in the child, just like a crash.
        kill(child, SIGKILL);
        int status = 0;
        // Reaps the child before the file is reopened.
        waitpid(child, &status, 0);
        auto reopened = PdfSharedPreferencesStore::openNow(path());
        // An empty notice means the file parsed without being set aside.
        ASSERT_TRUE(reopened.notice.isEmpty()) << reopened.notice.toStdString();
        ASSERT_TRUE(reopened.store);
        EXPECT_EQ(reopened.store->getStringList("big")->size(), 20000u);
    }
}

}  // namespace
}  // namespace chalkor
