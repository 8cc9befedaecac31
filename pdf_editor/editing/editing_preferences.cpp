/*
 * Holds the PDF editor's preferences in memory and mirrors each change into a key-value
 * preferences store under prefixed keys. A static table gives every plain setting a kind, a
 * default, its accepted names and whether style scopes track it. value() and set() check names and
 * values against that table, and assign() stores the value, writes it and notifies listeners. The
 * store arrives later through an opener callback; until load() runs, setters change only memory
 * and note which libraries they touched, so load() can merge or replay those writes. Besides plain
 * settings, the class keeps signature, annotation and stamp libraries, recent colours and fonts,
 * per-document viewports, panel layout and named per-tool style scopes, the last three stored as
 * JSON text.
 */
#include "pdf_editor/editing/editing_preferences.h"

#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace chalkor {

namespace pdf_pref_enums {
// Name lists for the enumeration settings. A stored or assigned string is accepted only when it
// appears in its list, and dockablePanel's order gives each panel its default group index.
const std::vector<std::string> standardFont = {
    "helvetica", "helveticaBold", "helveticaOblique", "helveticaBoldOblique",
    "times",     "timesBold",     "timesItalic",      "timesBoldItalic",
    "courier",   "courierBold",   "courierOblique",   "courierBoldOblique"};
const std::vector<std::string> textAlign = {"left", "center", "right"};
const std::vector<std::string> lineStyle = {"solid", "dashed", "dotted", "dashDot"};
const std::vector<std::string> lineEnding = {"none",         "square",      "circle", "diamond",
                                             "openArrow",    "closedArrow", "butt",   "rOpenArrow",
                                             "rClosedArrow", "slash"};
// Valid dock names. They also serve as the keys for panel-group widths, stored as
// panelGroupWidth.<dock>.
const std::vector<std::string> panelDock = {"left", "right", "top", "bottom"};
const std::vector<std::string> dockablePanel = {"thumbnails",  "search",     "bookmarks",
                                                "annotations", "properties", "annotationLibrary"};
const std::vector<std::string> colorFormat = {"hex", "rgb", "hsl", "cmyk"};
const std::vector<std::string> themePreference = {"system", "light", "dark"};
const std::vector<std::string> stampDateFormat = {"iso", "dayMonthYear", "monthDayYear",
                                                  "dayMonthNameYear", "monthNameDayYear"};
const std::vector<std::string> stampTimeFormat = {"twentyFourHour", "twelveHour",
                                                  "twentyFourHourSeconds", "twelveHourSeconds"};
}  // namespace pdf_pref_enums

namespace {

using Value = PdfEditingPreferences::Value;
namespace en = pdf_pref_enums;

// Decides how a setting is read from the store and checked by set(). color holds a 32-bit ARGB
// value widened to a non-negative int64, textList holds a string vector and enumeration holds a
// name from the setting's member list.
enum class Kind { boolean, integer, real, color, text, textList, enumeration };

// A null member list accepts no name, so an enumeration without a list can never be read or set.
bool isMember(const std::vector<std::string>* members, const std::string& name) {
    return members && std::find(members->begin(), members->end(), name) != members->end();
}

// Builds a store key by putting kKeyPrefix in front of the name. Every key this class reads or
// writes goes through it, including dotted ones such as panelGroup.<panel>.
std::string key(std::string_view name) {
    return std::string(PdfEditingPreferences::kKeyPrefix) + std::string(name);
}

// The order in which a restored scope applies its fields.
const std::vector<std::string> kScopedFieldOrder = {
    "color",           "strokeWidth",   "cornerRadius",  "eraserRadius",    "opacity",
    "fontSize",        "fontFamily",    "textAlign",     "lineStyle",       "lineScale",
    "lineStartEnding", "lineEndEnding", "textFillColor", "textBorderColor", "shapeFillColor"};

// Writes v in base 36 with lower-case letters, most significant digit first. The do-while makes 0
// come out as "0" rather than an empty string. Example: 37 is 1×36+1, so the result is "11".
std::string toBase36(uint64_t v) {
    static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string out;
    do {
        out.insert(out.begin(), digits[v % 36]);
        v /= 36;
    } while (v != 0);
    return out;
}

// Also true for an empty string, since all_of over no characters holds. The decoders use it to
// reject names made only of spaces.
bool isBlank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

// Strips whitespace at both ends, so "  Shapes  " becomes "Shapes" and an all-space string becomes
// empty.
std::string trimmed(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Parses without throwing: with exceptions turned off, malformed text yields a discarded value,
// which callers receive as nullopt.
std::optional<nlohmann::json> parseJson(const std::string& text) {
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

}  // namespace

// One row of the settings table. def is what value() returns while nothing is held; settings that
// start unset use monostate. optional lets set() clear the value, members lists an enumeration's
// accepted names, and scoped marks the fields that style scopes save and restore.
struct PdfEditingPreferences::Setting {
    std::string name;
    Kind kind;
    Value def;
    bool optional = false;
    const std::vector<std::string>* members = nullptr;
    bool scoped = false;
};

// Builds the table once, on first use, as a function-local static. The loops below append the many
// boolean, width and dock settings that share a kind and default. Rows that give no extra fields
// are neither optional nor scoped and have no member list.
const std::vector<PdfEditingPreferences::Setting>& PdfEditingPreferences::settings() {
    static const std::vector<Setting> table = [] {
        std::vector<Setting> t = {
            // Style and drawing.
            {"color", Kind::color, int64_t(0xFFE53935), false, nullptr, true},
            {"strokeWidth", Kind::real, 2.0, false, nullptr, true},
            {"cornerRadius", Kind::real, 0.0, false, nullptr, true},
            {"eraserRadius", Kind::real, 8.0, false, nullptr, true},
            {"eraserColorFilter", Kind::integer, int64_t(-1)},
            {"opacity", Kind::real, 1.0, false, nullptr, true},
            {"fontSize", Kind::real, 14.0, false, nullptr, true},
            {"fontFamily", Kind::enumeration, std::string("helvetica"), false, &en::standardFont,
             true},
            {"textAlign", Kind::enumeration, std::monostate{}, true, &en::textAlign, true},
            {"lineStyle", Kind::enumeration, std::string("solid"), false, &en::lineStyle, true},
            {"lineScale", Kind::real, 1.0, false, nullptr, true},
            {"lineStartEnding", Kind::enumeration, std::string("none"), false, &en::lineEnding,
             true},
            {"lineEndEnding", Kind::enumeration, std::string("none"), false, &en::lineEnding, true},
            {"textFillColor", Kind::color, std::monostate{}, true, nullptr, true},
            {"textBorderColor", Kind::color, std::monostate{}, true, nullptr, true},
            {"shapeFillColor", Kind::color, std::monostate{}, true, nullptr, true},
            {"fingerDrawsInk", Kind::boolean, true},
            {"measurementScale", Kind::text, std::monostate{}, true},
            {"stampDateFormat", Kind::enumeration, std::string("iso"), false, &en::stampDateFormat},
            {"stampTimeFormat", Kind::enumeration, std::string("twentyFourHour"), false,
             &en::stampTimeFormat},
            {"author", Kind::text, std::monostate{}, true},
            // Workspace and view.
            {"gridSpacing", Kind::real, 10.0},
            {"pageColor", Kind::color, int64_t(0xFFFFFFFF)},
            {"hiddenAnnotationSubtypes", Kind::textList, std::vector<std::string>{}},
            {"thumbnailViewTileWidth", Kind::real, std::monostate{}, true},
            {"colorPickerFormat", Kind::enumeration, std::string("hex"), false, &en::colorFormat},
            {"themeMode", Kind::enumeration, std::string("system"), false, &en::themePreference},
            {"locale", Kind::text, std::monostate{}, true},
            {"toolbarDock", Kind::enumeration, std::string("bottom"), false, &en::panelDock},
        };
        // These flags start off.
        for (const char* name :
             {"showVerticalCursorGuide", "showHorizontalCursorGuide", "showPageRulers",
              "showSnapGrid", "snapToGrid", "bakePageColor", "showScrollbarChapters",
              "showReflowView", "showThumbnailView", "showBookmarkSidebar", "showAnnotationSidebar",
              "showAnnotationLibraryPanel", "showPropertiesPanel", "showSearchResultsPanel",
              "searchMatchCase", "searchWholeWord", "searchRegex", "searchReplaceExpanded"})
            t.push_back({name, Kind::boolean, false});
        for (const char* name : {"smartAlignmentGuides", "showAnnotations", "highlightFormFields",
                                 "showThumbnailSidebar", "searchAnnotations"})
            t.push_back({name, Kind::boolean, true});
        // Panel widths start unset, so optionalDouble returns nullopt for them until a width is
        // set or read from the store.
        for (const char* name :
             {"thumbnailSidebarWidth", "bookmarkSidebarWidth", "annotationSidebarWidth",
              "annotationLibraryPanelWidth", "propertiesPanelWidth", "searchPanelWidth"})
            t.push_back({name, Kind::real, std::monostate{}, true});
        // Three panels dock left by default; the loop below docks the other three right.
        for (const char* name : {"thumbnailSidebarDock", "searchPanelDock", "bookmarkSidebarDock"})
            t.push_back({name, Kind::enumeration, std::string("left"), false, &en::panelDock});
        for (const char* name :
             {"annotationSidebarDock", "propertiesPanelDock", "annotationLibraryPanelDock"})
            t.push_back({name, Kind::enumeration, std::string("right"), false, &en::panelDock});
        return t;
    }();
    return table;
}

// Linear search over the table. Unknown names give null, which value() and set() turn into an
// exception and isSetting into false.
const PdfEditingPreferences::Setting* PdfEditingPreferences::settingNamed(std::string_view name) {
    for (const Setting& s : settings())
        if (s.name == name) return &s;
    return nullptr;
}

bool PdfEditingPreferences::isSetting(std::string_view name) {
    return settingNamed(name) != nullptr;
}

// ---- Library entries -------------------------------------------------------------------------

std::optional<PdfInkSignature> PdfInkSignature::fromJson(const nlohmann::json& j) {
    // Reads an ink signature all-or-nothing. color, aspect, strokes and pressures must exist with
    // the right JSON types, and pressures needs exactly one entry per stroke; otherwise nothing is
    // returned.
    if (!j.is_object()) return std::nullopt;
    PdfInkSignature s;
    auto color = j.find("color");
    auto aspect = j.find("aspect");
    auto strokes = j.find("strokes");
    auto pressures = j.find("pressures");
    if (color == j.end() || !color->is_number_integer()) return std::nullopt;
    if (aspect == j.end() || !aspect->is_number()) return std::nullopt;
    if (strokes == j.end() || !strokes->is_array()) return std::nullopt;
    if (pressures == j.end() || !pressures->is_array() || pressures->size() != strokes->size())
        return std::nullopt;
    // Only the RGB bits are kept, so a stored 0xFF112233 becomes 0x112233.
    s.color = uint32_t(color->get<int64_t>()) & 0xFFFFFF;
    s.aspect = aspect->get<double>();
    auto width = j.find("strokeWidth");
    // This default width is used when strokeWidth is absent, null, non-finite or not positive. Any
    // other non-number type rejects the whole signature.
    s.strokeWidth = 8.0 / 3.0;
    if (width != j.end()) {
        if (!width->is_number() && !width->is_null()) return std::nullopt;
        if (width->is_number()) {
            double w = width->get<double>();
            if (std::isfinite(w) && w > 0) s.strokeWidth = w;
        }
    }
    // Each stroke is a flat list of x, y numbers. A trailing unpaired number is dropped, so
    // [1,2,3] keeps [1,2].
    for (const auto& stroke : *strokes) {
        if (!stroke.is_array()) return std::nullopt;
        std::vector<double> xy;
        for (const auto& n : stroke) {
            if (!n.is_number()) return std::nullopt;
            xy.push_back(n.get<double>());
        }
        if (xy.size() % 2 == 1) xy.pop_back();  // pairs only
        s.strokes.push_back(std::move(xy));
    }
    // A null pressure entry stands for a stroke without pressure data. It stays null so the
    // pressure list lines up index by index with the strokes.
    for (const auto& p : *pressures) {
        if (p.is_null()) {
            s.pressures.push_back(std::nullopt);
            continue;
        }
        if (!p.is_array()) return std::nullopt;
        std::vector<double> values;
        for (const auto& n : p) {
            if (!n.is_number()) return std::nullopt;
            values.push_back(n.get<double>());
        }
        s.pressures.push_back(std::move(values));
    }
    return s;
}

// Writes the field names and layout that fromJson reads, keeping a null at each stroke position
// that has no pressures.
nlohmann::json PdfInkSignature::toJson() const {
    nlohmann::json p = nlohmann::json::array();
    for (const auto& entry : pressures) p.push_back(entry ? nlohmann::json(*entry) : nullptr);
    return {{"color", color & 0xFFFFFF},
            {"aspect", aspect},
            {"strokeWidth", strokeWidth},
            {"strokes", strokes},
            {"pressures", p}};
}

// Accepts only version-1 records with a non-empty id, a name that is not blank and a signature
// that fromJson accepts. A missing v reads as null and so fails the version check.
std::optional<PdfSavedSignature> PdfSavedSignature::decode(const std::string& text) {
    auto j = parseJson(text);
    if (!j || !j->is_object()) return std::nullopt;
    if (j->value("v", nlohmann::json()) != 1) return std::nullopt;
    auto id = j->find("id");
    auto name = j->find("name");
    auto sig = j->find("signature");
    if (id == j->end() || !id->is_string() || id->get<std::string>().empty()) return std::nullopt;
    if (name == j->end() || !name->is_string() || isBlank(name->get<std::string>()))
        return std::nullopt;
    if (sig == j->end()) return std::nullopt;
    auto ink = PdfInkSignature::fromJson(*sig);
    if (!ink) return std::nullopt;
    return PdfSavedSignature{id->get<std::string>(), name->get<std::string>(), *ink};
}

// Writes the v/id/name/signature record that decode reads.
std::string PdfSavedSignature::encode() const {
    return nlohmann::json{{"v", 1}, {"id", id}, {"name", name}, {"signature", signature.toJson()}}
        .dump();
}

// Applies the same version, id and name checks as signature records, and the snapshot must be a
// JSON object, kept as is. A group that is missing, null or blank after trimming leaves the
// annotation ungrouped; a group of any other non-string type rejects the record.
std::optional<PdfSavedAnnotation> PdfSavedAnnotation::decode(const std::string& text) {
    auto j = parseJson(text);
    if (!j || !j->is_object()) return std::nullopt;
    if (j->value("v", nlohmann::json()) != 1) return std::nullopt;
    auto id = j->find("id");
    auto name = j->find("name");
    auto group = j->find("group");
    auto snapshot = j->find("snapshot");
    if (id == j->end() || !id->is_string() || id->get<std::string>().empty()) return std::nullopt;
    if (name == j->end() || !name->is_string() || isBlank(name->get<std::string>()))
        return std::nullopt;
    if (snapshot == j->end() || !snapshot->is_object()) return std::nullopt;
    PdfSavedAnnotation a{id->get<std::string>(), name->get<std::string>(), std::nullopt, *snapshot};
    if (group != j->end() && !group->is_null()) {
        if (!group->is_string()) return std::nullopt;
        std::string g = trimmed(group->get<std::string>());
        if (!g.empty()) a.group = g;
    }
    return a;
}

// The group key is written only when a group is present, so an ungrouped entry has none.
std::string PdfSavedAnnotation::encode() const {
    nlohmann::json j = {{"v", 1}, {"id", id}, {"name", name}};
    if (group) j["group"] = *group;
    j["snapshot"] = snapshot;
    return j.dump();
}

// Splits on '-' or '_' and normalizes case. The language becomes lower-case, a four-letter part
// before any country becomes a title-case script, and the first two-letter or three-digit part
// becomes an upper-case country; other parts are ignored. Example: "ZH_hant-tw" gives zh, Hant and
// TW, and "es-419" gives country 419.
std::optional<PdfLocaleTag> PdfLocaleTag::parse(std::string_view text) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == '-' || c == '_') {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.push_back(current);
    // parts always holds at least one element here, so the tag fails only when its first part is
    // empty, as with empty text or a leading separator.
    if (parts.empty() || parts[0].empty()) return std::nullopt;
    PdfLocaleTag tag;
    for (char c : parts[0]) tag.language += char(std::tolower(static_cast<unsigned char>(c)));
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        // A script is taken only while no script and no country has been seen, so in "en-US-Latn"
        // the trailing four-letter part is ignored.
        if (p.size() == 4 && tag.script.empty() && tag.country.empty()) {
            tag.script = p;
            tag.script[0] = char(std::toupper(static_cast<unsigned char>(p[0])));
            for (size_t k = 1; k < 4; ++k)
                tag.script[k] = char(std::tolower(static_cast<unsigned char>(p[k])));
        } else if (tag.country.empty() &&
                   (p.size() == 2 ||
                    (p.size() == 3 && std::all_of(p.begin(), p.end(), [](unsigned char c) {
                         return std::isdigit(c);
                     })))) {
            for (char c : p) tag.country += char(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return tag;
}

// Builds ids as prefix-time-counter, with microseconds since the epoch and a process-wide counter,
// both in base 36. The atomic counter keeps two ids made in the same microsecond apart within one
// process.
std::string pdfNewLibraryId(std::string_view prefix) {
    static std::atomic<uint64_t> counter{0};
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    return std::string(prefix) + "-" + toBase36(uint64_t(micros)) + "-" + toBase36(counter++);
}

// ---- Construction and load -------------------------------------------------------------------

PdfEditingPreferences::PdfEditingPreferences(std::shared_ptr<PdfPreferencesStore> store) {
    // Wraps an already open store in an opener that passes it on through a zero-delay Qt timer.
    // load() therefore runs from the event loop after construction, not inside the constructor.
    startLoad([store](std::function<void(std::shared_ptr<PdfPreferencesStore>)> done) {
        QTimer::singleShot(0, [store, done] { done(store); });
    });
}

PdfEditingPreferences::PdfEditingPreferences(StoreOpener opener) {
    startLoad(std::move(opener));
}

// Opens the shared store at path, or at the default path when path is empty. A non-empty notice in
// the open result is passed to notice when one was given, and the result's store goes on to
// load(), which also handles a null store.
std::unique_ptr<PdfEditingPreferences> PdfEditingPreferences::forPlatform(
    std::function<void(QString)> notice, QString path) {
    if (path.isEmpty()) path = PdfSharedPreferencesStore::defaultPath();
    return std::make_unique<PdfEditingPreferences>(
        [path, notice](std::function<void(std::shared_ptr<PdfPreferencesStore>)> done) {
            PdfSharedPreferencesStore::open(
                path, [notice, done](PdfSharedPreferencesStore::OpenResult result) {
                    if (!result.notice.isEmpty() && notice) notice(result.notice);
                    done(result.store);
                });
        });
}

// Clears the shared alive flag so an opener that completes after destruction does not call load()
// on this object.
PdfEditingPreferences::~PdfEditingPreferences() {
    *alive_ = false;
}

// Seeds each panel's group with its index in dockablePanel, thumbnails 0 through annotationLibrary
// 5, before any store is read. panelGroup() can therefore answer for all six panels from the
// start.
void PdfEditingPreferences::startLoad(StoreOpener opener) {
    for (const char* panel :
         {"thumbnails", "search", "bookmarks", "annotations", "properties", "annotationLibrary"}) {
        auto it = std::find(en::dockablePanel.begin(), en::dockablePanel.end(), panel);
        panelGroups_[panel] = it - en::dockablePanel.begin();
    }
    // The opener may complete at any later time; the weak copy of the flag lets the callback
    // detect that this object is gone.
    std::weak_ptr<bool> alive = alive_;
    opener([this, alive](std::shared_ptr<PdfPreferencesStore> store) {
        auto flag = alive.lock();
        if (!flag || !*flag) return;
        load(std::move(store));
    });
}

// Runs the callback at once if the load has finished; otherwise queues it for the end of load().
void PdfEditingPreferences::whenReady(std::function<void()> callback) {
    if (ready_)
        callback();
    else
        readyCallbacks_.push_back(std::move(callback));
}

// Runs once the opener delivers a store. With no store, or after dispose(), it only marks the
// object ready, so setters keep working in memory while writeKey drops their writes.
void PdfEditingPreferences::load(std::shared_ptr<PdfPreferencesStore> store) {
    auto finish = [this] {
        ready_ = true;
        // Moving the queue out first means a callback that calls whenReady again runs at once
        // instead of changing the list being iterated.
        auto callbacks = std::move(readyCallbacks_);
        for (auto& c : callbacks) c();
    };
    if (!store || disposed_) {
        finish();  // stays in memory; nothing will be written
        return;
    }
    bool migrated = false;
    // Without earlier writes, readSettings reads stored plain settings and libraries. If anything
    // was written before the load, no stored plain setting, recent list or panel layout is read at
    // all, and only the libraries are merged.
    if (!writtenBeforeLoad_) {
        readSettings(*store);
        // True when signatures came only from the legacy single-signature key, so the list form is
        // written once below.
        migrated = !store->containsKey(key("signatures")) && !signatures_.empty();
    } else {
        // What was set in memory wins over the stored values. Libraries are the exception:
        // they are written whole, so the stored entries are merged in rather than lost at the
        // next write.
        mergeLibraries(*store);
    }
    // Viewports are merged in both cases, with stored entries placed before those set in memory.
    readViewports(*store);
    store_ = std::move(store);
    ready_ = true;  // from here on every setter writes
    // Libraries touched before the load are now written whole, so the merged lists replace the
    // stored ones. This must follow ready_ = true, because writeKey discards writes while not
    // ready.
    if (migrated || librariesTouchedBeforeLoad_.count("signatures")) writeSignatureLibrary();
    if (librariesTouchedBeforeLoad_.count("savedAnnotations")) {
        std::vector<std::string> texts;
        for (const auto& a : savedAnnotations_) texts.push_back(a.encode());
        store_->setStringList(key("savedAnnotations"), texts);
    }
    if (librariesTouchedBeforeLoad_.count("customStamps"))
        store_->setStringList(key("customStamps"), customStamps_);
    if (librariesTouchedBeforeLoad_.count("toolStyles")) writeToolStyles();
    // A viewport change made before the load is written once, with the merged list.
    if (viewportsPending_) {
        viewportsPending_ = false;
        writeViewports();
    }
    // The replay is done; this set is only filled while the object is not ready.
    librariesTouchedBeforeLoad_.clear();
    finish();
    // Listeners hear about the loaded values once, after the ready callbacks have run.
    notifyListeners();
}

void PdfEditingPreferences::readSettings(PdfPreferencesStore& store) {
    // Every table setting, each replacing the default only when present, typed and valid.
    auto readOne = [&](const Setting& s) {
        const std::string k = key(s.name);
        Value v;
        switch (s.kind) {
            case Kind::boolean:
                if (auto b = store.getBool(k)) v = *b;
                break;
            case Kind::integer:
                if (auto i = store.getInt(k)) v = *i;
                break;
            case Kind::real:
                if (auto d = store.getDouble(k); d && std::isfinite(*d)) v = *d;
                break;
            case Kind::color:
                // Stored integers are cut to 32 bits and widened again, so a stored -1 reads as
                // 4294967295 and every colour is non-negative.
                if (auto i = store.getInt(k)) v = int64_t(uint32_t(*i));
                break;
            case Kind::text:
                if (auto t = store.getString(k)) v = *t;
                break;
            case Kind::textList:
                if (auto l = store.getStringList(k)) v = *l;
                break;
            case Kind::enumeration:
                // A name outside the member list is ignored and the default stays.
                if (auto t = store.getString(k); t && isMember(s.members, *t)) v = *t;
                break;
        }
        // Missing, mistyped or non-finite values leave no entry, so value() keeps returning the
        // table default.
        if (std::holds_alternative<std::monostate>(v)) return;
        // gridSpacing must be positive and locale must parse as a tag; otherwise the default
        // stays.
        if (s.name == "gridSpacing" && !(std::get<double>(v) > 0)) return;
        if (s.name == "locale" && !PdfLocaleTag::parse(std::get<std::string>(v))) return;
        values_[s.name] = v;
    };
    // Scoped fields are read first, in kScopedFieldOrder, then every other setting in table order,
    // so each name is read once.
    for (const std::string& name : kScopedFieldOrder) readOne(*settingNamed(name));
    for (const Setting& s : settings())
        if (!s.scoped) readOne(s);
    // Legacy flag: when no lineStyle is stored, a stored true dashedStroke becomes the dashed line
    // style.
    if (!store.containsKey(key("lineStyle")) && store.getBool(key("dashedStroke")).value_or(false))
        values_["lineStyle"] = std::string("dashed");
    // Records whether this flag was ever stored; showsThumbnailSidebar relies on it for narrow
    // widths.
    thumbnailSidebarStored_ = store.containsKey(key("showThumbnailSidebar"));
    // Stored panel groups replace the seeded indexes, and stored group widths are kept only when
    // finite.
    for (const auto& panel : en::dockablePanel)
        if (auto i = store.getInt(key("panelGroup." + panel))) panelGroups_[panel] = *i;
    for (const auto& dock : en::panelDock)
        if (auto d = store.getDouble(key("panelGroupWidth." + dock)); d && std::isfinite(*d))
            groupWidths_[dock] = *d;
    // Recent colours are stored as decimal RGB text. An entry counts only if stoll consumes all of
    // it, and reading stops at kMaxRecentColors. Example: "1193046" reads as 0x123456 and becomes
    // 0xFF123456, while "12ab" and "" are skipped.
    if (auto list = store.getStringList(key("recentColors"))) {
        for (const auto& text : *list) {
            if (recentColors_.size() >= kMaxRecentColors) break;
            try {
                size_t used = 0;
                long long v = std::stoll(text, &used);
                if (used != text.size()) continue;
                // Alpha is forced opaque and only the low 24 bits are kept, matching what
                // noteRecentColor writes.
                recentColors_.push_back(0xFF000000u | (uint32_t(v) & 0xFFFFFF));
            } catch (const std::invalid_argument&) {
            } catch (const std::out_of_range&) {
            }
        }
    }
    // Stored fonts keep their order and are cut to kMaxRecentFonts.
    if (auto list = store.getStringList(key("recentFonts"))) {
        recentFonts_ = *list;
        if (recentFonts_.size() > kMaxRecentFonts) recentFonts_.resize(kMaxRecentFonts);
    }
    mergeLibraries(store);
}

void PdfEditingPreferences::mergeLibraries(PdfPreferencesStore& store) {
    // Signatures: entries in memory stay first; stored ones with other ids follow.
    std::vector<PdfSavedSignature> stored;
    std::string storedActive;
    if (auto list = store.getStringList(key("signatures"))) {
        for (const auto& text : *list)
            if (auto s = PdfSavedSignature::decode(text)) stored.push_back(*s);
        // The active id is read only alongside the list form; for the legacy key, the single entry
        // is itself made active.
        storedActive = store.getString(key("activeSignatureId")).value_or("");
    } else if (auto legacy = store.getString(key("signature"))) {
        if (auto j = parseJson(*legacy))
            if (auto ink = PdfInkSignature::fromJson(*j)) {
                // A legacy single signature becomes one entry with a fixed id and name.
                stored.push_back({"legacy-signature", "Signature 1", *ink});
                storedActive = "legacy-signature";
            }
    }
    // Stored entries whose id is already in memory are dropped, so the in-memory version wins on a
    // conflict.
    for (auto& s : stored) {
        bool present = std::any_of(signatures_.begin(), signatures_.end(),
                                   [&](const PdfSavedSignature& m) { return m.id == s.id; });
        if (!present) signatures_.push_back(std::move(s));
    }
    auto has = [&](const std::string& id) {
        return std::any_of(signatures_.begin(), signatures_.end(),
                           [&](const PdfSavedSignature& s) { return s.id == id; });
    };
    // The active id is chosen in this order: the in-memory id if it names a signature, then the
    // stored id, then the first signature, else empty.
    if (activeSignatureId_.empty() || !has(activeSignatureId_)) activeSignatureId_ = storedActive;
    if (!has(activeSignatureId_))
        activeSignatureId_ = signatures_.empty() ? std::string() : signatures_.front().id;

    // Saved annotations merge by id and custom stamps by exact text, with in-memory entries first;
    // stored annotations that fail to decode are skipped.
    if (auto list = store.getStringList(key("savedAnnotations"))) {
        for (const auto& text : *list) {
            auto a = PdfSavedAnnotation::decode(text);
            if (!a) continue;
            bool present = std::any_of(savedAnnotations_.begin(), savedAnnotations_.end(),
                                       [&](const PdfSavedAnnotation& m) { return m.id == a->id; });
            if (!present) savedAnnotations_.push_back(std::move(*a));
        }
    }
    if (auto list = store.getStringList(key("customStamps"))) {
        for (const auto& text : *list)
            if (std::find(customStamps_.begin(), customStamps_.end(), text) == customStamps_.end())
                customStamps_.push_back(text);
    }
    // Tool styles form a JSON object of scopes, each an object of field values. emplace leaves
    // fields already held in memory untouched, and scopes that are not objects are skipped.
    if (auto text = store.getString(key("toolStyles"))) {
        auto j = parseJson(*text);
        if (j && j->is_object()) {
            for (const auto& [scopeKey, fields] : j->items()) {
                if (!fields.is_object()) continue;
                FieldValues& scope = scopes_[scopeKey];
                for (const auto& [field, value] : fields.items())
                    scope.emplace(field, value);  // fields set in memory win
            }
        }
    }
}

// Reads the per-document viewport list, a JSON array of {k, v} objects. Entries with an empty or
// non-string k or a non-object v are skipped, as are keys already in memory or seen earlier in the
// stored list.
void PdfEditingPreferences::readViewports(PdfPreferencesStore& store) {
    auto text = store.getString(key("documentViewports"));
    if (!text) return;
    auto j = parseJson(*text);
    if (!j || !j->is_array()) return;
    // Stored entries are older than any set before the load finished.
    std::vector<std::pair<std::string, nlohmann::json>> stored;
    auto known = [](const auto& list, const std::string& k) {
        return std::any_of(list.begin(), list.end(), [&](const auto& p) { return p.first == k; });
    };
    for (const auto& entry : *j) {
        if (!entry.is_object()) continue;
        auto k = entry.find("k");
        auto v = entry.find("v");
        if (k == entry.end() || !k->is_string() || k->get<std::string>().empty()) continue;
        if (v == entry.end() || !v->is_object()) continue;
        const std::string documentKey = k->get<std::string>();
        if (known(viewports_, documentKey) || known(stored, documentKey)) continue;
        stored.emplace_back(documentKey, *v);
    }
    // Stored entries go in front because the list runs oldest first. Trimming to kMaxViewports
    // then removes from the front, so the oldest stored entries are dropped first.
    viewports_.insert(viewports_.begin(), stored.begin(), stored.end());
    while (viewports_.size() > kMaxViewports) viewports_.erase(viewports_.begin());
}

// ---- Listeners ---------------------------------------------------------------------------------

int PdfEditingPreferences::addListener(std::function<void()> listener) {
    // Ids come from a counter that only increases, so removing one listener leaves every other id
    // valid.
    int id = nextListener_++;
    listeners_[id] = std::move(listener);
    return id;
}

void PdfEditingPreferences::removeListener(int id) {
    listeners_.erase(id);
}

// After this, writeKey ignores all writes, notifyListeners does nothing and a pending load only
// runs the ready callbacks.
void PdfEditingPreferences::dispose() {
    disposed_ = true;
    listeners_.clear();
}

void PdfEditingPreferences::notifyListeners() {
    if (disposed_) return;
    // A listener may remove itself or others while we iterate.
    auto copy = listeners_;
    // Iterates a copy and checks the live map. A listener removed by an earlier one in the same
    // round is skipped, and one added during the round is first called on the next notification.
    for (auto& [id, listener] : copy)
        if (listeners_.count(id)) listener();
}

// ---- Plain settings
// ------------------------------------------------------------------------------

Value PdfEditingPreferences::value(std::string_view name) const {
    // Unknown names throw. A setting with no held value answers with its table default, which is
    // monostate for settings that start unset.
    const Setting* s = settingNamed(name);
    if (!s) throw std::invalid_argument("unknown setting");
    auto it = values_.find(name);
    return it == values_.end() ? s->def : it->second;
}

// Throws unless the held value is a bool, so only boolean settings can be read here.
bool PdfEditingPreferences::boolValue(std::string_view name) const {
    Value v = value(name);
    if (!std::holds_alternative<bool>(v)) throw std::invalid_argument("not a boolean setting");
    return std::get<bool>(v);
}

// An unset optional real throws here; optionalDouble returns nullopt for it instead.
double PdfEditingPreferences::doubleValue(std::string_view name) const {
    Value v = value(name);
    if (!std::holds_alternative<double>(v)) throw std::invalid_argument("not a number setting");
    return std::get<double>(v);
}

std::optional<double> PdfEditingPreferences::optionalDouble(std::string_view name) const {
    Value v = value(name);
    if (const double* d = std::get_if<double>(&v)) return *d;
    return std::nullopt;
}

// Gives an empty string for unset text and for any value that is not a string.
std::string PdfEditingPreferences::textValue(std::string_view name) const {
    Value v = value(name);
    if (const std::string* t = std::get_if<std::string>(&v)) return *t;
    return {};
}

// Gives nullopt for unset colours and for any value that is not an integer.
std::optional<uint32_t> PdfEditingPreferences::argbValue(std::string_view name) const {
    Value v = value(name);
    if (const int64_t* i = std::get_if<int64_t>(&v)) return uint32_t(*i);
    return std::nullopt;
}

// An unset or empty locale gives nullopt. Otherwise the text is parsed on each call, and text that
// does not parse also gives nullopt.
std::optional<PdfLocaleTag> PdfEditingPreferences::locale() const {
    std::string text = textValue("locale");
    if (text.empty()) return std::nullopt;
    return PdfLocaleTag::parse(text);
}

// Validates against the table before assigning. monostate is allowed only for optional settings;
// otherwise the type must match the kind, reals must be finite and enumeration names must be
// members. Any failure throws invalid_argument and changes nothing.
void PdfEditingPreferences::set(std::string_view name, Value v) {
    const Setting* s = settingNamed(name);
    if (!s) throw std::invalid_argument("unknown setting");
    if (std::holds_alternative<std::monostate>(v)) {
        if (!s->optional) throw std::invalid_argument("setting cannot be unset");
    } else {
        bool ok = false;
        switch (s->kind) {
            case Kind::boolean:
                ok = std::holds_alternative<bool>(v);
                break;
            case Kind::integer:
                ok = std::holds_alternative<int64_t>(v);
                break;
            case Kind::real:
                ok = std::holds_alternative<double>(v) && std::isfinite(std::get<double>(v));
                break;
            case Kind::color:
                ok = std::holds_alternative<int64_t>(v);
                // Colours are normalized the same way readSettings does. set(-1) on a colour
                // therefore holds 4294967295 and compares equal with the value read back from the
                // store.
                if (ok) v = int64_t(uint32_t(std::get<int64_t>(v)));
                break;
            case Kind::text:
                ok = std::holds_alternative<std::string>(v);
                break;
            case Kind::textList:
                ok = std::holds_alternative<std::vector<std::string>>(v);
                break;
            case Kind::enumeration:
                ok = std::holds_alternative<std::string>(v) &&
                     isMember(s->members, std::get<std::string>(v));
                break;
        }
        if (!ok) throw std::invalid_argument("invalid value for setting");
    }
    // v can only be a double here, since gridSpacing is not optional and the real check above
    // already required one.
    if (s->name == "gridSpacing" && !(std::get<double>(v) > 0))
        throw std::invalid_argument("gridSpacing: must be positive");
    assign(*s, std::move(v));
}

// Makes the current thumbnail-sidebar choice count as stored even when the value stays the same.
// If assign changes the value, assign already marks it stored, and if it was stored before there
// is nothing to do. Otherwise the same value is written and listeners are told.
void PdfEditingPreferences::setThumbnailSidebarExplicitly(bool shown) {
    const bool wasStored = thumbnailSidebarStored_;
    if (assign(*settingNamed("showThumbnailSidebar"), shown) || wasStored) return;
    // The same value, now the user's own choice: narrow windows follow it too.
    thumbnailSidebarStored_ = true;
    writeValue(key("showThumbnailSidebar"), Value(shown));
    notifyListeners();
}

// Checks before calling set() so a bad spacing gets the gridSpacing message rather than the
// generic one.
void PdfEditingPreferences::setGridSpacing(double spacing) {
    if (!std::isfinite(spacing) || spacing <= 0)
        throw std::invalid_argument("gridSpacing: must be positive");
    set("gridSpacing", spacing);
}

// Compares against value(), which includes the default, so assigning a never-stored default writes
// nothing and returns false. Otherwise it stores the value, writes its key (removing the key for
// monostate), records the field in the active style scope and notifies when notify is set. Returns
// whether anything changed.
bool PdfEditingPreferences::assign(const Setting& s, Value v, bool notify) {
    if (value(s.name) == v) return false;
    values_[s.name] = v;
    if (s.name == "showThumbnailSidebar") thumbnailSidebarStored_ = true;
    writeValue(key(s.name), v);
    if (s.scoped) recordScoped(s.name, v);
    if (notify) notifyListeners();
    return true;
}

// Before the load finishes, writes stay in memory and only raise writtenBeforeLoad_, which makes
// load() skip reading stored plain settings. After the load, a null store drops every write and
// nullopt removes the key.
void PdfEditingPreferences::writeKey(const std::string& k,
                                     const std::optional<PdfPreferenceValue>& v) {
    if (disposed_) return;
    if (!ready_) {
        writtenBeforeLoad_ = true;  // memory only until the load has finished
        return;
    }
    if (!store_) return;
    if (!v) {
        store_->remove(k);
        return;
    }
    // Passes the value to the store setter matching its type.
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, int64_t>) store_->setInt(k, x);
            if constexpr (std::is_same_v<T, double>) store_->setDouble(k, x);
            if constexpr (std::is_same_v<T, bool>) store_->setBool(k, x);
            if constexpr (std::is_same_v<T, std::string>) store_->setString(k, x);
            if constexpr (std::is_same_v<T, std::vector<std::string>>) store_->setStringList(k, x);
        },
        *v);
}

// monostate becomes nullopt, which writeKey turns into removing the key.
void PdfEditingPreferences::writeValue(const std::string& k, const Value& v) {
    std::optional<PdfPreferenceValue> stored;
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (!std::is_same_v<T, std::monostate>) stored = PdfPreferenceValue(x);
        },
        v);
    writeKey(k, stored);
}

// Below 700 wide, the sidebar shows only if it is on and its flag was stored, so an unstored
// default alone does not open it. Example: default true, never stored, width 600 gives hidden;
// width 800 gives shown.
bool PdfEditingPreferences::showsThumbnailSidebar(double availableWidth) const {
    bool shown = boolValue("showThumbnailSidebar");
    if (availableWidth < 700) return shown && thumbnailSidebarStored_;
    return shown;
}

// Sets both flags directly instead of through assign, so each mode change writes both keys and
// notifies once. Example: pageGrid stores showReflowView false and showThumbnailView true.
void PdfEditingPreferences::setViewMode(PdfViewMode mode) {
    bool reflow = mode == PdfViewMode::reflow;
    bool grid = mode == PdfViewMode::pageGrid;
    if (viewMode() == mode) return;
    // The two keys always travel together.
    values_["showReflowView"] = reflow;
    values_["showThumbnailView"] = grid;
    writeValue(key("showReflowView"), reflow);
    writeValue(key("showThumbnailView"), grid);
    notifyListeners();
}

// Reflow wins when both flags are on; with neither on, the mode is plain pages.
PdfViewMode PdfEditingPreferences::viewMode() const {
    if (boolValue("showReflowView")) return PdfViewMode::reflow;
    if (boolValue("showThumbnailView")) return PdfViewMode::pageGrid;
    return PdfViewMode::pages;
}

namespace {
// The map's transparent comparator lets a string_view be looked up without building a string.
// Unknown panels throw.
std::string dockKeyFor(std::string_view panel) {
    static const std::map<std::string, std::string, std::less<>> keys = {
        {"thumbnails", "thumbnailSidebarDock"},
        {"search", "searchPanelDock"},
        {"bookmarks", "bookmarkSidebarDock"},
        {"annotations", "annotationSidebarDock"},
        {"properties", "propertiesPanelDock"},
        {"annotationLibrary", "annotationLibraryPanelDock"}};
    auto it = keys.find(panel);
    if (it == keys.end()) throw std::invalid_argument("unknown panel");
    return it->second;
}
}  // namespace

// Goes through set(), so a dock name outside panelDock throws invalid_argument and an unchanged
// dock writes nothing.
void PdfEditingPreferences::setPanelDock(std::string_view panel, std::string_view dock) {
    set(dockKeyFor(panel), std::string(dock));
}

std::string PdfEditingPreferences::panelDock(std::string_view panel) const {
    return textValue(dockKeyFor(panel));
}

// The index is stored as given. An unchanged index writes nothing and notifies no one.
void PdfEditingPreferences::setPanelGroup(std::string_view panel, int64_t index) {
    if (!isMember(&en::dockablePanel, std::string(panel)))
        throw std::invalid_argument("unknown panel");
    auto& current = panelGroups_[std::string(panel)];
    if (current == index) return;
    current = index;
    writeKey(key("panelGroup." + std::string(panel)), PdfPreferenceValue(index));
    notifyListeners();
}

// Throws for any name outside dockablePanel, since only those panels are seeded or read.
int64_t PdfEditingPreferences::panelGroup(std::string_view panel) const {
    auto it = panelGroups_.find(std::string(panel));
    if (it == panelGroups_.end()) throw std::invalid_argument("unknown panel");
    return it->second;
}

// nullopt removes both the held width and its key. Unknown docks and non-finite widths throw, and
// an equal value does nothing.
void PdfEditingPreferences::setPanelGroupWidth(std::string_view dock, std::optional<double> width) {
    const std::string d(dock);
    if (!isMember(&en::panelDock, d)) throw std::invalid_argument("unknown dock");
    if (width && !std::isfinite(*width)) throw std::invalid_argument("width must be finite");
    if (panelGroupWidth(dock) == width) return;
    if (width)
        groupWidths_[d] = *width;
    else
        groupWidths_.erase(d);
    writeKey(key("panelGroupWidth." + d),
             width ? std::optional<PdfPreferenceValue>(*width) : std::nullopt);
    notifyListeners();
}

std::optional<double> PdfEditingPreferences::panelGroupWidth(std::string_view dock) const {
    auto it = groupWidths_.find(std::string(dock));
    if (it == groupWidths_.end()) return std::nullopt;
    return it->second;
}

// ---- Recent lists and viewports --------------------------------------------------------------

void PdfEditingPreferences::noteRecentColor(uint32_t argb) {
    // Compares RGB only: if the newest colour already has this RGB, nothing happens even when
    // alpha differs. Otherwise the colour moves to the front with full alpha, older entries with
    // the same RGB are dropped and the list is cut to kMaxRecentColors. Example: [A, B, C] plus B
    // gives [B, A, C].
    const uint32_t rgb = argb & 0xFFFFFF;
    if (!recentColors_.empty() && (recentColors_.front() & 0xFFFFFF) == rgb) return;
    std::vector<uint32_t> list = {0xFF000000u | rgb};
    for (uint32_t c : recentColors_)
        if ((c & 0xFFFFFF) != rgb && list.size() < kMaxRecentColors) list.push_back(c);
    recentColors_ = std::move(list);
    std::vector<std::string> texts;
    // Written as decimal RGB text, the form readSettings parses back.
    for (uint32_t c : recentColors_) texts.push_back(std::to_string(c & 0xFFFFFF));
    writeKey(key("recentColors"), PdfPreferenceValue(texts));
    notifyListeners();
}

// Fonts follow the same move-to-front rule, matched by exact name; empty names are ignored.
void PdfEditingPreferences::noteRecentFont(const std::string& name) {
    if (name.empty()) return;
    if (!recentFonts_.empty() && recentFonts_.front() == name) return;
    std::vector<std::string> list = {name};
    for (const auto& f : recentFonts_)
        if (f != name && list.size() < kMaxRecentFonts) list.push_back(f);
    recentFonts_ = std::move(list);
    writeKey(key("recentFonts"), PdfPreferenceValue(recentFonts_));
    notifyListeners();
}

// Keeps viewports ordered by last use: setting one moves it to the end, and entries beyond
// kMaxViewports are dropped from the front. nullopt removes the entry, and empty keys are ignored.
void PdfEditingPreferences::setViewport(const std::string& documentKey,
                                        std::optional<nlohmann::json> viewport) {
    if (documentKey.empty()) return;
    auto it = std::find_if(viewports_.begin(), viewports_.end(),
                           [&](const auto& p) { return p.first == documentKey; });
    if (!viewport) {
        if (it == viewports_.end()) return;
        viewports_.erase(it);
    } else {
        // Nothing changes when the same value is already the newest entry.
        if (it != viewports_.end() && it->second == *viewport && it + 1 == viewports_.end()) return;
        if (it != viewports_.end()) viewports_.erase(it);
        viewports_.emplace_back(documentKey, *viewport);
        while (viewports_.size() > kMaxViewports) viewports_.erase(viewports_.begin());
    }
    // Before the store is ready, the write waits; load() writes the merged list once.
    if (!ready_ || !store_)
        viewportsPending_ = true;  // written at the end of the load
    else
        writeViewports();
    notifyListeners();
}

std::optional<nlohmann::json> PdfEditingPreferences::viewportFor(
    const std::string& documentKey) const {
    for (const auto& [k, v] : viewports_)
        if (k == documentKey) return v;
    return std::nullopt;
}

// The whole list is written as one JSON string of {k, v} objects, the layout readViewports reads.
void PdfEditingPreferences::writeViewports() {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [k, v] : viewports_) list.push_back({{"k", k}, {"v", v}});
    writeKey(key("documentViewports"), PdfPreferenceValue(list.dump()));
}

// ---- Libraries
// -----------------------------------------------------------------------------------

void PdfEditingPreferences::writeSignatureLibrary() {
    // Writes the whole list, then the active id and the legacy single-signature key holding the
    // active signature's JSON. Both keys are removed when no signature is active.
    std::vector<std::string> texts;
    for (const auto& s : signatures_) texts.push_back(s.encode());
    writeKey(key("signatures"), PdfPreferenceValue(texts));
    auto active = activeSavedSignature();
    if (active) {
        writeKey(key("activeSignatureId"), PdfPreferenceValue(active->id));
        writeKey(key("signature"), PdfPreferenceValue(active->signature.toJson().dump()));
    } else {
        writeKey(key("activeSignatureId"), std::nullopt);
        writeKey(key("signature"), std::nullopt);
    }
}

// Falls back to the first signature when the active id names none, so a signature is returned
// whenever the list is not empty.
std::optional<PdfSavedSignature> PdfEditingPreferences::activeSavedSignature() const {
    for (const auto& s : signatures_)
        if (s.id == activeSignatureId_) return s;
    if (!signatures_.empty()) return signatures_.front();
    return std::nullopt;
}

std::optional<PdfInkSignature> PdfEditingPreferences::signature() const {
    auto active = activeSavedSignature();
    if (!active) return std::nullopt;
    return active->signature;
}

// Unknown ids and the current id are ignored. Before the load, the library is marked as touched so
// load() writes the merged list.
void PdfEditingPreferences::setActiveSavedSignature(const std::string& id) {
    bool exists = std::any_of(signatures_.begin(), signatures_.end(),
                              [&](const PdfSavedSignature& s) { return s.id == id; });
    if (!exists || id == activeSignatureId_) return;
    activeSignatureId_ = id;
    if (!ready_) librariesTouchedBeforeLoad_.insert("signatures");
    writeSignatureLibrary();
    notifyListeners();
}

// Change detection compares encoded entries position by position, so a reorder counts as a change.
// If the active signature is gone, the first one becomes active, or none when the list is empty.
void PdfEditingPreferences::setSavedSignatures(std::vector<PdfSavedSignature> list) {
    bool same = list.size() == signatures_.size();
    for (size_t i = 0; same && i < list.size(); ++i)
        same = list[i].encode() == signatures_[i].encode();
    if (same) return;
    signatures_ = std::move(list);
    bool activeKept = std::any_of(signatures_.begin(), signatures_.end(),
                                  [&](const auto& s) { return s.id == activeSignatureId_; });
    if (!activeKept) activeSignatureId_ = signatures_.empty() ? "" : signatures_.front().id;
    if (!ready_) librariesTouchedBeforeLoad_.insert("signatures");
    writeSignatureLibrary();
    notifyListeners();
}

// Uses the same positional comparison, and the whole list is written as encoded texts.
void PdfEditingPreferences::setSavedAnnotations(std::vector<PdfSavedAnnotation> list) {
    bool same = list.size() == savedAnnotations_.size();
    for (size_t i = 0; same && i < list.size(); ++i)
        same = list[i].encode() == savedAnnotations_[i].encode();
    if (same) return;
    savedAnnotations_ = std::move(list);
    if (!ready_) librariesTouchedBeforeLoad_.insert("savedAnnotations");
    std::vector<std::string> texts;
    for (const auto& a : savedAnnotations_) texts.push_back(a.encode());
    writeKey(key("savedAnnotations"), PdfPreferenceValue(texts));
    notifyListeners();
}

// The list is replaced and written whole when it differs in content or order.
void PdfEditingPreferences::setCustomStamps(std::vector<std::string> list) {
    if (list == customStamps_) return;
    customStamps_ = std::move(list);
    if (!ready_) librariesTouchedBeforeLoad_.insert("customStamps");
    writeKey(key("customStamps"), PdfPreferenceValue(customStamps_));
    notifyListeners();
}

// ---- Style scopes
// --------------------------------------------------------------------------------

nlohmann::json PdfEditingPreferences::fieldJson(const std::string& field) const {
    // Converts a setting's current value to JSON for a style scope: colours as integers, reals as
    // numbers, names as strings and unset values as null.
    Value v = value(field);
    if (const int64_t* i = std::get_if<int64_t>(&v)) return *i;
    if (const double* d = std::get_if<double>(&v)) return *d;
    if (const std::string* t = std::get_if<std::string>(&v)) return *t;
    return nullptr;
}

// Returns a copy of a scope's field values, or nullopt for an unknown scope.
std::optional<PdfEditingPreferences::FieldValues> PdfEditingPreferences::storedScope(
    const std::string& key) const {
    auto it = scopes_.find(key);
    if (it == scopes_.end()) return std::nullopt;
    return it->second;
}

// Serializes all scopes into one JSON object keyed by scope name, each scope an object of field
// values.
void PdfEditingPreferences::writeToolStyles() {
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [scopeKey, fields] : scopes_) {
        nlohmann::json f = nlohmann::json::object();
        for (const auto& [field, v] : fields) f[field] = v;
        j[scopeKey] = f;
    }
    if (!ready_) librariesTouchedBeforeLoad_.insert("toolStyles");
    writeKey(key("toolStyles"), PdfPreferenceValue(j.dump()));
}

// Updates the active scope when a scoped setting changes. Nothing happens while restoreScope is
// applying values, when no scope is active or when the active tool does not keep the field. The
// value is read back through fieldJson rather than taken from the argument.
void PdfEditingPreferences::recordScoped(const std::string& field, const Value&) {
    if (restoring_ || !activeScopeKey_ || !activeFields_.count(field)) return;
    auto& scope = scopes_[*activeScopeKey_];
    nlohmann::json v = fieldJson(field);
    auto it = scope.find(field);
    if (it != scope.end() && it->second == v) return;
    scope[field] = v;
    writeToolStyles();
}

// Applies a scope's stored fields to the settings in kScopedFieldOrder. Each goes through assign,
// so every changed field writes its key and notifies listeners. Unknown or empty scopes do
// nothing.
void PdfEditingPreferences::restoreScope(const std::string& scopeKey) {
    auto it = scopes_.find(scopeKey);
    if (it == scopes_.end() || it->second.empty()) return;
    // Works on a copy because listeners called from assign may change scopes_ meanwhile.
    const FieldValues fields = it->second;
    // restoring_ keeps recordScoped from writing these values back; the Reset guard clears it on
    // every exit path.
    restoring_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{restoring_};
    const bool active = activeScopeKey_ == scopeKey;
    for (const std::string& field : kScopedFieldOrder) {
        auto f = fields.find(field);
        if (f == fields.end()) {
            // A field the tool remembers but has never stored starts from the setting's default,
            // not from whatever the previous tool left: the pen after the highlighter is opaque.
            if (active && activeFields_.count(field)) {
                const Setting& s = *settingNamed(field);
                assign(s, s.def);
            }
            continue;
        }
        const Setting& s = *settingNamed(field);
        const nlohmann::json& v = f->second;
        // Each kind accepts only fitting JSON. Optional colours become unset unless the value is
        // an integer; other colours and reals ignore bad values; textAlign becomes unset unless it
        // holds a member name; other names must be members.
        if (s.kind == Kind::color && s.optional) {
            assign(s, v.is_number_integer() ? Value(int64_t(uint32_t(v.get<int64_t>())))
                                            : Value(std::monostate{}));
        } else if (s.kind == Kind::color) {
            if (v.is_number_integer()) assign(s, int64_t(uint32_t(v.get<int64_t>())));
        } else if (s.kind == Kind::real) {
            if (v.is_number() && std::isfinite(v.get<double>())) assign(s, v.get<double>());
        } else if (s.optional) {  // textAlign
            assign(s, v.is_string() && isMember(s.members, v.get<std::string>())
                          ? Value(v.get<std::string>())
                          : Value(std::monostate{}));
        } else if (v.is_string() && isMember(s.members, v.get<std::string>())) {
            assign(s, v.get<std::string>());
        }
    }
}

void PdfEditingPreferences::beginStyleScope(const std::optional<std::string>& scopeKey,
                                            const std::set<std::string>& fields,
                                            const FieldValues& defaults, bool forceRestore) {
    bool justStored = false;
    // Seeds defaults for listed fields the scope lacks. If none were added and the scope did not
    // exist, the entry created by operator[] is erased, so no empty scope is kept. Example: a new
    // scope with fields {color, opacity} and defaults {opacity: 0.5} stores opacity 0.5 and writes
    // the styles.
    if (scopeKey && !defaults.empty()) {
        // A scope written only in part (the board's first-run styles set colour and width) still
        // takes the tool's own default for the rest: the highlighter keeps its translucency.
        const bool known = scopes_.count(*scopeKey) > 0;
        FieldValues& scope = scopes_[*scopeKey];
        for (const auto& [field, v] : defaults)
            if (fields.count(field) && !scope.count(field)) {
                scope[field] = v;
                justStored = true;
            }
        if (justStored)
            writeToolStyles();
        else if (!known)
            scopes_.erase(*scopeKey);
    }
    // A restore is skipped when the same scope and field set are already active, unless defaults
    // were just seeded or forceRestore is set.
    const bool same = activeScopeKey_ == scopeKey && activeFields_ == fields;
    if (!same) {
        activeScopeKey_ = scopeKey;
        activeFields_ = fields;
    } else if (!justStored && !forceRestore) {
        return;
    }
    // With no key, the active scope is cleared and no setting changes.
    if (scopeKey) restoreScope(*scopeKey);
}

// Copies the current values of the active fields into the active scope, writing the styles only
// when something differed.
void PdfEditingPreferences::snapshotActiveStyleScope() {
    if (!activeScopeKey_ || activeFields_.empty()) return;
    auto& scope = scopes_[*activeScopeKey_];
    bool changed = false;
    for (const std::string& field : kScopedFieldOrder) {
        if (!activeFields_.count(field)) continue;
        nlohmann::json v = fieldJson(field);
        auto it = scope.find(field);
        if (it == scope.end() || it->second != v) {
            scope[field] = v;
            changed = true;
        }
    }
    if (changed) writeToolStyles();
}

// Merges values for the listed fields into a scope. Null is accepted only for the three optional
// colours, so other nulls are skipped. If the scope is active, its values are applied at once.
void PdfEditingPreferences::writeScopedStyle(const std::string& scopeKey,
                                             const std::set<std::string>& fields,
                                             const FieldValues& values) {
    auto& scope = scopes_[scopeKey];
    bool changed = false;
    for (const auto& [field, v] : values) {
        if (!fields.count(field)) continue;
        const bool nullable =
            field == "textFillColor" || field == "textBorderColor" || field == "shapeFillColor";
        if (v.is_null() && !nullable) continue;
        auto it = scope.find(field);
        if (it == scope.end() || it->second != v) {
            scope[field] = v;
            changed = true;
        }
    }
    if (changed) writeToolStyles();
    if (activeScopeKey_ == scopeKey) restoreScope(scopeKey);
}

// Sets every stored stroke width that is not already 3 to 3.0 and writes once if any changed, then
// brings the current width to 3 as well.
void PdfEditingPreferences::resetScopedStrokeWidths() {
    bool changed = false;
    for (auto& [scopeKey, fields] : scopes_) {
        auto it = fields.find("strokeWidth");
        // A stored width that is not a number also counts as different and is replaced.
        if (it != fields.end() && !(it->second.is_number() && it->second.get<double>() == 3)) {
            it->second = 3.0;
            changed = true;
        }
    }
    if (changed) writeToolStyles();
    if (strokeWidth() != 3) setStrokeWidth(3);
}

}  // namespace chalkor
