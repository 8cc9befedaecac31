/*
 * Finds the interface language, reads its message catalogue from JSON files and installs it as the
 * application's Qt translator, alongside Qt's own translations for that language. Locale codes are
 * first normalized from withdrawn codes, then mapped to a catalogue name, where a regional name
 * such as en_GB reads the base language file and then overlays the regional one. Texts are
 * requested through QCoreApplication::translate. Plural requests pick a form by ICU's plural rules
 * for the catalogue's base language. installChalkorCatalogue replaces any translators it installed
 * before, falls back to English when the chosen catalogue reports it is not loaded, and sets the
 * default locale and the layout direction.
 */
#include "pdf_editor/l10n/catalogue.h"

#include <unicode/locid.h>
#include <unicode/plurrule.h>
#include <unicode/unistr.h>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <memory>

namespace chalkor {

namespace {

// Held in a function-local static so the installed catalogue outlives each install call, and a
// later install can remove and replace it.
std::unique_ptr<ChalkorCatalogue>& installed() {
    static std::unique_ptr<ChalkorCatalogue> catalogue;
    return catalogue;
}

// Qt's own texts (the print dialog, standard buttons), where the system has them.
std::unique_ptr<QTranslator>& qtTexts() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

// Catalogue files are ours, but a broken one must not take the interface down.
constexpr qint64 kMaxCatalogueBytes = 8 << 20;

}  // namespace

// ChalkorCatalogue::translate ignores the context; when no translator answers, Qt returns the
// English text unchanged.
QString chalkorText(const char* english) {
    return QCoreApplication::translate("Chalkor", english);
}

// The count reaches the translators as n and selects a plural form; Qt then puts the count in
// place of "%n".
QString chalkorText(const char* english, int count) {
    return QCoreApplication::translate("Chalkor", english, nullptr, count);
}

// Withdrawn ISO codes become current ones, so language "iw" turns into "he" and country "ZR" into
// "CD"; any other code and the script pass through unchanged.
PdfUiLocale normalizeUiLocale(PdfUiLocale l) {
    static const std::map<std::string, std::string> languages = {
        {"in", "id"}, {"iw", "he"}, {"ji", "yi"},  {"jw", "jv"},
        {"mo", "ro"}, {"sh", "sr"}, {"tl", "fil"}, {"no", "nb"}};
    static const std::map<std::string, std::string> countries = {
        {"BU", "MM"}, {"DD", "DE"}, {"FX", "FR"}, {"TP", "TL"}, {"YD", "YE"}, {"ZR", "CD"}};
    if (auto it = languages.find(l.language); it != languages.end()) l.language = it->second;
    if (auto it = countries.find(l.country); it != countries.end()) l.country = it->second;
    return l;
}

// Only the language decides, so any script or country is accepted whenever the language is listed
// in kCatalogueLanguages.
bool isSupportedUiLocale(const PdfUiLocale& locale) {
    const std::string language = normalizeUiLocale(locale).language;
    for (const char* code : kCatalogueLanguages)
        if (language == code) return true;
    return false;
}

// Unsupported languages give "en". Besides the three regional names, a supported language gives
// just its code, so de_AT gives "de" when de is listed.
std::string catalogueNameFor(const PdfUiLocale& locale) {
    const PdfUiLocale l = normalizeUiLocale(locale);
    if (!isSupportedUiLocale(l)) return "en";
    if (l.language == "zh" && l.script == "Hant") return "zh_Hant";
    if (l.language == "en" && l.country == "AU") return "en_AU";
    if (l.language == "en" && l.country == "GB") return "en_GB";
    return l.language;
}

PdfUiLocale uiLocaleOf(const QLocale& locale) {
    // "zh_Hant_TW" style names: language, then script or country.
    const QStringList parts = locale.name().split('_');
    PdfUiLocale out;
    out.language = parts.value(0).toStdString();
    if (locale.script() == QLocale::TraditionalHanScript)
        out.script = "Hant";
    else if (locale.script() == QLocale::SimplifiedHanScript)
        out.script = "Hans";
    out.country = QLocale::territoryToCode(locale.territory()).toStdString();
    return out;
}

// These five languages are the only ones that turn the layout right to left.
bool isRightToLeftLanguage(const std::string& language) {
    return language == "ar" || language == "ckb" || language == "he" || language == "fa" ||
           language == "ur";
}

// For "en_GB", en.json is read first and en_GB.json second, so its entries overwrite the base ones
// and its missing entries keep the base text.
ChalkorCatalogue::ChalkorCatalogue(const QString& dir, const std::string& name) : name_(name) {
    const auto underscore = name.find('_');
    if (underscore != std::string::npos)
        read(dir + "/" + QString::fromStdString(name.substr(0, underscore)) + ".json");
    read(dir + "/" + QString::fromStdString(name) + ".json");
}

void ChalkorCatalogue::read(const QString& path) {
    QFile file(path);
    // A missing, unreadable or oversized file is logged and skipped, which keeps whatever an
    // earlier read added.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxCatalogueBytes) {
        qWarning("Chalkor: no catalogue at %s", qPrintable(path));
        return;
    }
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(file.readAll(), &error);
    // A document whose root is an array also ends up here, not only a parse failure.
    if (!json.isObject()) {
        qWarning("Chalkor: the catalogue %s is not JSON: %s", qPrintable(path),
                 qPrintable(error.errorString()));
        return;
    }
    // Only the "messages" object is used. A string value is a plain text, an object value maps
    // plural categories to forms, and empty strings are dropped so that the English text shows
    // instead.
    const QJsonObject messages = json.object().value("messages").toObject();
    for (auto it = messages.begin(); it != messages.end(); ++it) {
        if (it.value().isString()) {
            const QString text = it.value().toString();
            if (!text.isEmpty()) texts_[it.key()] = text;
        } else if (it.value().isObject()) {
            const QJsonObject forms = it.value().toObject();
            for (auto f = forms.begin(); f != forms.end(); ++f)
                if (f.value().isString() && !f.value().toString().isEmpty())
                    plurals_[it.key()][f.key().toStdString()] = f.value().toString();
        }
    }
}

std::optional<QString> ChalkorCatalogue::lookup(const QString& english) const {
    auto it = texts_.find(english);
    if (it == texts_.end()) return std::nullopt;
    return it->second;
}

// The rules come from the base language, so "en_GB" uses "en", and they are rebuilt on every call.
std::string ChalkorCatalogue::pluralCategory(int count) const {
    UErrorCode status = U_ZERO_ERROR;
    const std::string base = name_.substr(0, name_.find('_'));
    std::unique_ptr<icu::PluralRules> rules(
        icu::PluralRules::forLocale(icu::Locale(base.c_str()), status));
    // When ICU cannot give rules, a count of 1 picks "one" and every other count picks "other".
    if (U_FAILURE(status) || !rules) return count == 1 ? "one" : "other";
    std::string category;
    rules->select(int32_t(count)).toUTF8String(category);
    return category;
}

// The order is: the zero form for a count of 0, then ICU's category, then "other". In English, 0
// is "other", so without a zero form, 0 reads like 5.
std::optional<QString> ChalkorCatalogue::lookupPlural(const QString& english, int count) const {
    auto it = plurals_.find(english);
    if (it == plurals_.end()) return lookup(english);
    const auto& forms = it->second;
    // An explicit zero form where the message has one (English "Nothing replaced").
    if (count == 0)
        if (auto zero = forms.find("zero"); zero != forms.end()) return zero->second;
    if (auto form = forms.find(pluralCategory(count)); form != forms.end()) return form->second;
    if (auto other = forms.find("other"); other != forms.end()) return other->second;
    return std::nullopt;
}

// Qt passes n as -1 when there is no count, which leads to a plain lookup here.
QString ChalkorCatalogue::translate(const char*, const char* sourceText, const char*, int n) const {
    if (!sourceText) return {};
    const QString english = QString::fromUtf8(sourceText);
    std::optional<QString> found = n >= 0 ? lookupPlural(english, n) : lookup(english);
    // Qt replaces "%n" in what is returned; an empty answer keeps the English text.
    return found.value_or(QString());
}

// In the override, a second part of four characters is a script ("zh_Hant") and any other second
// part is a country ("en_GB"); further parts are ignored.
std::string installChalkorCatalogue(const QString& assetsDir,
                                    const std::optional<std::string>& override) {
    std::string name;
    if (override && !override->empty()) {
        PdfUiLocale wanted;
        const QStringList parts = QString::fromStdString(*override).split('_');
        wanted.language = parts.value(0).toStdString();
        if (parts.size() > 1) {
            if (parts[1].size() == 4)
                wanted.script = parts[1].toStdString();
            else
                wanted.country = parts[1].toStdString();
        }
        name = catalogueNameFor(wanted);
    } else {
        name = catalogueNameFor(uiLocaleOf(QLocale::system()));
    }
    auto& current = installed();
    // Removed before the assignment below destroys it, so Qt never holds a pointer to a deleted
    // translator.
    if (current) QCoreApplication::removeTranslator(current.get());
    current = std::make_unique<ChalkorCatalogue>(assetsDir + "/l10n", name);
    // A language whose texts are not installed speaks English, laid out left to right.
    if (!current->loaded()) {
        name = "en";
        current = std::make_unique<ChalkorCatalogue>(assetsDir + "/l10n", name);
    }
    QCoreApplication::installTranslator(current.get());
    const std::string language = name.substr(0, name.find('_'));
    auto& qt = qtTexts();
    if (qt) QCoreApplication::removeTranslator(qt.get());
    qt = std::make_unique<QTranslator>();
    // Qt's Chinese files are named by country, so zh_Hant and zh are mapped to zh_TW and zh_CN.
    const QString qtName = QString::fromStdString(name == "zh_Hant" ? "zh_TW"
                                                  : name == "zh"    ? "zh_CN"
                                                                    : name);
    if (language != "en" &&
        qt->load("qtbase_" + qtName, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt.get());
    QLocale locale(QString::fromStdString(name == "zh_Hant" ? "zh_TW" : name));
    // When the system already speaks the chosen language, its own locale stays the default, so a
    // de_AT system keeps Austrian formats under the "de" catalogue.
    if (override || language != uiLocaleOf(QLocale::system()).language)
        QLocale::setDefault(locale);
    else
        QLocale::setDefault(QLocale::system());
    // Layout direction exists only in a GUI application, so a core application skips this step.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setLayoutDirection(isRightToLeftLanguage(language) ? Qt::RightToLeft
                                                                            : Qt::LeftToRight);
    // This is the name actually installed, which is "en" after the fallback.
    return name;
}

// Null until the first install.
const ChalkorCatalogue* installedCatalogue() {
    return installed().get();
}

}  // namespace chalkor
