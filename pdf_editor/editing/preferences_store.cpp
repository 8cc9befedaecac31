/*
 * Keeps preferences in memory and, for the shared store, in a JSON file with a format name, a
 * version and a values object in which each value is a one-key object naming its type. Every
 * change schedules a flush through a zero-delay timer, so changes made in one event-loop turn
 * become a single write; a weak alive flag stops a queued flush from touching a destroyed store.
 * Unreadable or malformed files are renamed aside before defaults are used; when the file cannot
 * be read, or a needed rename fails, the result has no store, so nothing overwrites it.
 */
#include "pdf_editor/editing/preferences_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <cmath>
#include <nlohmann/json.hpp>

namespace chalkor {

namespace {

// A preferences file is small; anything larger is not ours.
constexpr qint64 kMaxPreferencesFileBytes = 64 * 1024 * 1024;
constexpr const char* kFormatName = "chalkor-preferences";

nlohmann::json encodeValue(const PdfPreferenceValue& value) {
    return std::visit(
        [](const auto& v) -> nlohmann::json {
            using T = std::decay_t<decltype(v)>;
            // Each alternative becomes a one-key object, so the integer 3 is written as {"int":
            // 3}.
            if constexpr (std::is_same_v<T, int64_t>) return {{"int", v}};
            if constexpr (std::is_same_v<T, double>) return {{"double", v}};
            if constexpr (std::is_same_v<T, bool>) return {{"bool", v}};
            if constexpr (std::is_same_v<T, std::string>) return {{"text", v}};
            if constexpr (std::is_same_v<T, std::vector<std::string>>) return {{"list", v}};
        },
        value);
}

std::optional<PdfPreferenceValue> decodeValue(const nlohmann::json& j) {
    if (!j.is_object() || j.size() != 1) return std::nullopt;
    const auto entry = j.begin();
    const std::string type = entry.key();
    const nlohmann::json& v = entry.value();
    if (type == "int" && v.is_number_integer()) return PdfPreferenceValue(v.get<int64_t>());
    // Any number is accepted as a double, so {"double": 3} decodes to 3.0; {"int": 3.5} fails the
    // integer test and is dropped.
    if (type == "double" && v.is_number()) {
        double d = v.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return PdfPreferenceValue(d);
    }
    if (type == "bool" && v.is_boolean()) return PdfPreferenceValue(v.get<bool>());
    if (type == "text" && v.is_string()) return PdfPreferenceValue(v.get<std::string>());
    if (type == "list" && v.is_array()) {
        std::vector<std::string> list;
        for (const auto& e : v) {
            // A single non-string element rejects the whole list rather than that element.
            if (!e.is_string()) return std::nullopt;
            list.push_back(e.get<std::string>());
        }
        return PdfPreferenceValue(std::move(list));
    }
    return std::nullopt;
}

// Moves a file we cannot read aside so that the next write does not destroy it.
QString keepAside(const QString& path) {
    // The name gets a UTC timestamp to the second; while that name is taken, a counter from 2 is
    // appended.
    const QString stamp = QDateTime::currentDateTimeUtc().toString("yyyyMMdd-HHmmss");
    QString target = path + ".malformed-" + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + ".malformed-" + stamp + "-" + QString::number(n);
    // An empty string means the rename failed; callers test for it.
    return QFile::rename(path, target) ? target : QString();
}

}  // namespace

const PdfPreferenceValue* PdfMemoryPreferencesStore::find(const std::string& key) const {
    auto it = values_.find(key);
    // The pointer refers into the map and stays valid until that key is replaced or removed.
    return it == values_.end() ? nullptr : &it->second;
}

void PdfMemoryPreferencesStore::put(const std::string& key, PdfPreferenceValue value) {
    values_[key] = std::move(value);
}

QString PdfSharedPreferencesStore::defaultPath() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (folder.isEmpty()) folder = QDir::homePath() + "/.config/Chalkor";
    return folder + "/editing-preferences.json";
}

std::string PdfSharedPreferencesStore::encode(
    const std::map<std::string, PdfPreferenceValue>& values) {
    nlohmann::json entries = nlohmann::json::object();
    for (const auto& [key, value] : values) {
        // Non-finite doubles are left out, since JSON cannot hold them; decodeValue rejects them
        // on the way back.
        if (const double* d = std::get_if<double>(&value); d && !std::isfinite(*d)) continue;
        entries[key] = encodeValue(value);
    }
    nlohmann::json file = {{"format", kFormatName}, {"version", 1}, {"values", entries}};
    // Indent of 2; invalid UTF-8 in strings is replaced instead of throwing.
    return file.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

PdfSharedPreferencesStore::OpenResult PdfSharedPreferencesStore::openNow(const QString& path) {
    std::shared_ptr<PdfSharedPreferencesStore> store(new PdfSharedPreferencesStore(path));
    QFile file(path);
    // A missing file is no error: an empty store and no message.
    if (!file.exists()) return {store, {}};
    // An unopenable file yields no store and stays where it is.
    if (!file.open(QIODevice::ReadOnly)) {
        return {
            nullptr,
            QStringLiteral("The preferences file could not be read: %1").arg(file.errorString())};
    }
    // The size is checked before readAll, so an oversized file is never loaded.
    if (file.size() > kMaxPreferencesFileBytes) {
        file.close();
        const QString aside = keepAside(path);
        return {aside.isEmpty() ? nullptr : store,
                QStringLiteral("The preferences file was too large and was kept as %1; "
                               "default settings are used.")
                    .arg(aside.isEmpty() ? path : aside)};
    }
    const QByteArray bytes = file.readAll();
    file.close();
    // Exceptions are off: malformed text parses to a discarded value, which fails is_object.
    nlohmann::json root = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    const bool wellFormed = root.is_object() && root.value("format", "") == kFormatName &&
                            root.contains("values") && root["values"].is_object();
    if (!wellFormed) {
        const QString aside = keepAside(path);
        if (aside.isEmpty()) {
            // Could not move it: use defaults but never overwrite what we could not read.
            return {nullptr, QStringLiteral("The preferences file %1 is damaged and could not "
                                            "be moved aside; settings will not be saved.")
                                 .arg(path)};
        }
        return {store, QStringLiteral("The preferences file was damaged and was kept as %1; "
                                      "default settings are used.")
                           .arg(aside)};
    }
    // Entries that fail to decode are skipped one by one; they are not kept, so the next flush
    // writes the file without them.
    for (const auto& [key, entry] : root["values"].items()) {
        if (auto value = decodeValue(entry)) store->values_[key] = std::move(*value);
    }
    return {store, {}};
}

void PdfSharedPreferencesStore::open(const QString& path, std::function<void(OpenResult)> done) {
    // openNow still runs on this thread, when the event loop fires the timer; done gets its result
    // then.
    QTimer::singleShot(0, [path, done = std::move(done)] { done(openNow(path)); });
}

PdfSharedPreferencesStore::~PdfSharedPreferencesStore() {
    *alive_ = false;
    if (dirty_) flush();
}

void PdfSharedPreferencesStore::put(const std::string& key, PdfPreferenceValue value) {
    PdfMemoryPreferencesStore::put(key, std::move(value));
    scheduleFlush();
}

void PdfSharedPreferencesStore::remove(const std::string& key) {
    if (values_.erase(key) > 0) scheduleFlush();
}

void PdfSharedPreferencesStore::scheduleFlush() {
    dirty_ = true;
    // A flush already queued will write the latest values, so marking dirty is enough.
    if (flushQueued_) return;
    flushQueued_ = true;
    // Several setters in one turn of the event loop become one write.
    QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
        auto flag = alive.lock();
        if (!flag || !*flag) return;
        flushQueued_ = false;
        flush();
    });
}

bool PdfSharedPreferencesStore::flush() {
    // dirty_ is cleared before writing and stays cleared if the write fails.
    dirty_ = false;
    QDir().mkpath(QFileInfo(path_).absolutePath());
    // QSaveFile writes a temporary and commit replaces the target, so a failed write leaves the
    // old file as it was.
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const std::string text = encode(values_);
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace chalkor
