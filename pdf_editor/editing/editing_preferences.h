#pragma once
// The user's editing style and workspace settings, remembered between runs and shared by every
// open document. Observable: every effective change notifies the listeners synchronously.

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pdf_editor/editing/preferences_store.h"

namespace chalkor {

// Enumerations are kept by member name, in member order.
namespace pdf_pref_enums {
extern const std::vector<std::string> standardFont;     // PdfStandardFont
extern const std::vector<std::string> textAlign;        // PdfTextAlign
extern const std::vector<std::string> lineStyle;        // PdfLineStyle
extern const std::vector<std::string> lineEnding;       // PdfLineEnding
extern const std::vector<std::string> panelDock;        // PdfPanelDock
extern const std::vector<std::string> dockablePanel;    // PdfDockablePanel
extern const std::vector<std::string> colorFormat;      // PdfColorFormat
extern const std::vector<std::string> themePreference;  // PdfThemePreference
extern const std::vector<std::string> stampDateFormat;  // PdfStampDateFormat
extern const std::vector<std::string> stampTimeFormat;  // PdfStampTimeFormat
}  // namespace pdf_pref_enums

enum class PdfViewMode { pages, reflow, pageGrid };

// A handwritten signature, normalised to the box of all its points.
struct PdfInkSignature {
    uint32_t color = 0;                                         // RGB, no alpha
    double aspect = 1;                                          // width / height of the drawn box
    double strokeWidth = 8.0 / 3.0;                             // relative to a box 160 high
    std::vector<std::vector<double>> strokes;                   // x0, y0, x1, y1, … each 0..1
    std::vector<std::optional<std::vector<double>>> pressures;  // one per stroke

    static std::optional<PdfInkSignature> fromJson(const nlohmann::json& j);
    nlohmann::json toJson() const;
    bool operator==(const PdfInkSignature&) const = default;
};

struct PdfSavedSignature {
    std::string id;
    std::string name;
    PdfInkSignature signature;
    static std::optional<PdfSavedSignature> decode(const std::string& text);
    std::string encode() const;
};

struct PdfSavedAnnotation {
    std::string id;
    std::string name;
    std::optional<std::string> group;
    nlohmann::json snapshot = nlohmann::json::object();
    static std::optional<PdfSavedAnnotation> decode(const std::string& text);
    std::string encode() const;
};

struct PdfLocaleTag {
    std::string language;
    std::string script;
    std::string country;
    static std::optional<PdfLocaleTag> parse(std::string_view text);
    bool operator==(const PdfLocaleTag&) const = default;
};

// Ids for new library entries: prefix + time in microseconds (base 36) + "-" + counter (base 36).
std::string pdfNewLibraryId(std::string_view prefix);

class PdfEditingPreferences {
public:
    // A setting's value; monostate means unset (or none, for optional colours).
    using Value =
        std::variant<std::monostate, int64_t, double, bool, std::string, std::vector<std::string>>;
    // Hands the store to `done` once it is open; a null store means it could not be opened.
    using StoreOpener =
        std::function<void(std::function<void(std::shared_ptr<PdfPreferencesStore>)>)>;

    static constexpr const char* kKeyPrefix = "tarn_pdf_editor.editing.";
    static constexpr size_t kMaxRecentColors = 18;
    static constexpr size_t kMaxRecentFonts = 6;
    static constexpr size_t kMaxViewports = 64;

    // Loads from `store` on the next turn of the event loop.
    explicit PdfEditingPreferences(std::shared_ptr<PdfPreferencesStore> store);
    // Loads from whatever store `opener` hands over, whenever it does.
    explicit PdfEditingPreferences(StoreOpener opener);
    // The platform store: the JSON file in the configuration folder. `notice` receives what the
    // user should be told (a damaged file kept aside).
    static std::unique_ptr<PdfEditingPreferences> forPlatform(std::function<void(QString)> notice,
                                                              QString path = {});
    ~PdfEditingPreferences();
    PdfEditingPreferences(const PdfEditingPreferences&) = delete;
    PdfEditingPreferences& operator=(const PdfEditingPreferences&) = delete;

    bool ready() const { return ready_; }
    // Runs `callback` once the initial load has finished (at once if it has).
    void whenReady(std::function<void()> callback);

    int addListener(std::function<void()> listener);
    void removeListener(int id);
    // After this nothing is notified or written.
    void dispose();

    // Every plain setting by its key name (without the prefix). Getters return the current
    // value; setters follow one rule: an equal value changes nothing, otherwise the value is
    // set, written (none removes the key), recorded into the active style scope when scoped,
    // and the listeners are notified. Setters throw std::invalid_argument for an unknown name,
    // a value of the wrong kind or an enumeration name that is not a member.
    Value value(std::string_view name) const;
    void set(std::string_view name, Value value);
    bool boolValue(std::string_view name) const;
    double doubleValue(std::string_view name) const;
    std::optional<double> optionalDouble(std::string_view name) const;
    std::string textValue(std::string_view name) const;  // enumerations and texts; "" if unset
    std::optional<uint32_t> argbValue(std::string_view name) const;  // colours (ARGB)
    static bool isSetting(std::string_view name);

    // The settings the editing tools use most.
    uint32_t color() const { return *argbValue("color"); }
    void setColor(uint32_t argb) { set("color", int64_t(argb)); }
    double strokeWidth() const { return doubleValue("strokeWidth"); }
    void setStrokeWidth(double w) { set("strokeWidth", w); }
    double opacity() const { return doubleValue("opacity"); }
    void setOpacity(double v) { set("opacity", v); }
    double eraserRadius() const { return doubleValue("eraserRadius"); }
    void setEraserRadius(double r) { set("eraserRadius", r); }
    bool fingerDrawsInk() const { return boolValue("fingerDrawsInk"); }
    void setFingerDrawsInk(bool v) { set("fingerDrawsInk", v); }
    double gridSpacing() const { return doubleValue("gridSpacing"); }
    void setGridSpacing(double spacing);  // finite and > 0, else "gridSpacing: must be positive"
    std::string lineStyle() const { return textValue("lineStyle"); }
    std::optional<PdfLocaleTag> locale() const;
    bool thumbnailSidebarStored() const { return thumbnailSidebarStored_; }
    // Shows or hides the thumbnail sidebar as the user's explicit choice.
    void setThumbnailSidebarExplicitly(bool shown);
    // Whether the thumbnail sidebar shows, for a layout of the given width.
    bool showsThumbnailSidebar(double availableWidth) const;

    void setViewMode(PdfViewMode mode);
    PdfViewMode viewMode() const;
    void setPanelDock(std::string_view panel, std::string_view dock);
    std::string panelDock(std::string_view panel) const;
    void setPanelGroup(std::string_view panel, int64_t index);
    int64_t panelGroup(std::string_view panel) const;
    void setPanelGroupWidth(std::string_view dock, std::optional<double> width);
    std::optional<double> panelGroupWidth(std::string_view dock) const;

    const std::vector<uint32_t>& recentColors() const { return recentColors_; }  // opaque ARGB
    void noteRecentColor(uint32_t argb);
    const std::vector<std::string>& recentFonts() const { return recentFonts_; }
    void noteRecentFont(const std::string& name);

    // Viewports per document key, oldest first; the viewport object is opaque here.
    void setViewport(const std::string& documentKey, std::optional<nlohmann::json> viewport);
    std::optional<nlohmann::json> viewportFor(const std::string& documentKey) const;

    const std::vector<PdfSavedSignature>& savedSignatures() const { return signatures_; }
    void setSavedSignatures(std::vector<PdfSavedSignature> list);
    std::optional<PdfSavedSignature> activeSavedSignature() const;
    void setActiveSavedSignature(const std::string& id);
    std::optional<PdfInkSignature> signature() const;

    const std::vector<PdfSavedAnnotation>& savedAnnotations() const { return savedAnnotations_; }
    void setSavedAnnotations(std::vector<PdfSavedAnnotation> list);
    const std::vector<std::string>& customStamps() const { return customStamps_; }
    void setCustomStamps(std::vector<std::string> list);

    // Style scopes: a key plus the fields it remembers.
    using FieldValues = std::map<std::string, nlohmann::json>;
    void beginStyleScope(const std::optional<std::string>& key, const std::set<std::string>& fields,
                         const FieldValues& defaults, bool forceRestore);
    void snapshotActiveStyleScope();
    void writeScopedStyle(const std::string& key, const std::set<std::string>& fields,
                          const FieldValues& values);
    void resetScopedStrokeWidths();
    std::optional<FieldValues> storedScope(const std::string& key) const;
    const std::optional<std::string>& activeScope() const { return activeScopeKey_; }

private:
    struct Setting;
    static const std::vector<Setting>& settings();
    static const Setting* settingNamed(std::string_view name);
    void startLoad(StoreOpener opener);
    void load(std::shared_ptr<PdfPreferencesStore> store);
    void readSettings(PdfPreferencesStore& store);
    void mergeLibraries(PdfPreferencesStore& store);
    void readViewports(PdfPreferencesStore& store);
    bool assign(const Setting& s, Value v, bool notify = true);
    void writeValue(const std::string& key, const Value& v);
    void writeKey(const std::string& key, const std::optional<PdfPreferenceValue>& v);
    void notifyListeners();
    void recordScoped(const std::string& field, const Value& v);
    void restoreScope(const std::string& key);
    void writeToolStyles();
    void writeSignatureLibrary();
    void writeViewports();
    nlohmann::json fieldJson(const std::string& field) const;

    std::map<std::string, Value, std::less<>> values_;
    bool thumbnailSidebarStored_ = false;
    std::vector<uint32_t> recentColors_;
    std::vector<std::string> recentFonts_;
    std::vector<std::pair<std::string, nlohmann::json>> viewports_;  // oldest first
    bool viewportsPending_ = false;
    std::vector<PdfSavedSignature> signatures_;
    std::string activeSignatureId_;
    std::vector<PdfSavedAnnotation> savedAnnotations_;
    std::vector<std::string> customStamps_;
    std::map<std::string, FieldValues> scopes_;
    std::optional<std::string> activeScopeKey_;
    std::set<std::string> activeFields_;
    bool restoring_ = false;
    bool writtenBeforeLoad_ = false;
    // Libraries changed before the load finished; the load merges the stored entries into them.
    std::set<std::string> librariesTouchedBeforeLoad_;
    std::map<std::string, int64_t> panelGroups_;
    std::map<std::string, double> groupWidths_;

    std::shared_ptr<PdfPreferencesStore> store_;
    bool ready_ = false;
    bool disposed_ = false;
    std::vector<std::function<void()>> readyCallbacks_;
    std::map<int, std::function<void()>> listeners_;
    int nextListener_ = 1;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace chalkor
