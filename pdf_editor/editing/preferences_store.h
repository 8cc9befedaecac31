#pragma once
// Typed key-value stores under the editing preferences: one in memory, one persisted as a JSON
// file of our own in the platform's configuration folder.

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace chalkor {

// Each value keeps its type; a read of another type yields nothing.
using PdfPreferenceValue =
    std::variant<int64_t, double, bool, std::string, std::vector<std::string>>;

class PdfPreferencesStore {
public:
    virtual ~PdfPreferencesStore() = default;

    std::optional<int64_t> getInt(const std::string& key) const { return read<int64_t>(key); }
    std::optional<double> getDouble(const std::string& key) const { return read<double>(key); }
    std::optional<bool> getBool(const std::string& key) const { return read<bool>(key); }
    std::optional<std::string> getString(const std::string& key) const {
        return read<std::string>(key);
    }
    std::optional<std::vector<std::string>> getStringList(const std::string& key) const {
        return read<std::vector<std::string>>(key);
    }
    bool containsKey(const std::string& key) const { return find(key) != nullptr; }

    // Writes complete behind the caller's back; nothing waits for them.
    void setInt(const std::string& key, int64_t v) { put(key, v); }
    void setDouble(const std::string& key, double v) { put(key, v); }
    void setBool(const std::string& key, bool v) { put(key, v); }
    void setString(const std::string& key, std::string v) { put(key, std::move(v)); }
    void setStringList(const std::string& key, std::vector<std::string> v) {
        put(key, std::move(v));
    }
    virtual void remove(const std::string& key) = 0;

protected:
    virtual const PdfPreferenceValue* find(const std::string& key) const = 0;
    virtual void put(const std::string& key, PdfPreferenceValue value) = 0;

private:
    template <typename T>
    std::optional<T> read(const std::string& key) const {
        const PdfPreferenceValue* v = find(key);
        if (v == nullptr) return std::nullopt;
        if (const T* typed = std::get_if<T>(v)) return *typed;
        return std::nullopt;
    }
};

// Nothing is persisted: print jobs and tests.
class PdfMemoryPreferencesStore : public PdfPreferencesStore {
public:
    void remove(const std::string& key) override { values_.erase(key); }
    const std::map<std::string, PdfPreferenceValue>& values() const { return values_; }

protected:
    const PdfPreferenceValue* find(const std::string& key) const override;
    void put(const std::string& key, PdfPreferenceValue value) override;

    std::map<std::string, PdfPreferenceValue> values_;
};

// The values live in memory and are written behind to one JSON file. A write replaces the file
// atomically (temporary file, then rename), so a crash leaves the old file or the new one.
class PdfSharedPreferencesStore : public PdfMemoryPreferencesStore {
public:
    // What opening found; `notice` is non-empty when the user should be told something.
    struct OpenResult {
        std::shared_ptr<PdfSharedPreferencesStore> store;  // null when the file cannot be used
        QString notice;
    };

    // "editing-preferences.json" in the platform's per-user configuration folder.
    static QString defaultPath();

    // Reads the file at once. A malformed file is kept aside under a new name and the store
    // starts empty, with a notice; a file that cannot be read at all gives no store.
    static OpenResult openNow(const QString& path);
    // The same, completing on a later turn of the event loop, as the platform store does.
    static void open(const QString& path, std::function<void(OpenResult)> done);

    ~PdfSharedPreferencesStore() override;

    void remove(const std::string& key) override;
    // Writes pending changes now; true when the file holds them. Normally a queued flush does it.
    bool flush();
    const QString& path() const { return path_; }
    // Encoding of the file, exposed for tests.
    static std::string encode(const std::map<std::string, PdfPreferenceValue>& values);

protected:
    void put(const std::string& key, PdfPreferenceValue value) override;

private:
    explicit PdfSharedPreferencesStore(QString path) : path_(std::move(path)) {}
    void scheduleFlush();

    QString path_;
    bool dirty_ = false;
    bool flushQueued_ = false;
    // Tells a queued flush that the store is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace chalkor
