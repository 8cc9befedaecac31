#pragma once
// The message catalogue: every text the user sees is written in English in the code, through
// chalkorText() (or marked with CHALKOR_TEXT_NOOP where a table holds it), and looked up in the
// catalogue of the interface language, one data file per language (assets/l10n/<code>.json).
// The language follows the system's, or the user's choice in the settings; texts with a count
// take the plural form of that language (CLDR rules through ICU), and Arabic and Kurdish lay the
// window out from right to left.

#include <QLocale>
#include <QString>
#include <QTranslator>
#include <map>
#include <optional>
#include <string>

// Marks an English text in a table as a catalogue key; the table's user translates it with
// chalkorText() where it shows it.
#define CHALKOR_TEXT_NOOP(text) text

namespace chalkor {

// The catalogue's text for an English message; with a count, its plural form ("%n" becomes the
// count, written as the language writes numbers).
QString chalkorText(const char* english);
QString chalkorText(const char* english, int count);

// A locale as the lookup sees it.
struct PdfUiLocale {
    std::string language, script, country;
};

// The twenty languages of the catalogue and the three regional variants.
inline constexpr const char* kCatalogueLanguages[] = {"ar", "ckb", "de", "en", "es", "fr", "hi",
                                                      "id", "it",  "ja", "ko", "nl", "pl", "pt",
                                                      "ru", "th",  "tr", "uk", "vi", "zh"};

// Deprecated codes replaced ("in" -> "id", "iw" -> "he", "BU" -> "MM", ...).
PdfUiLocale normalizeUiLocale(PdfUiLocale locale);
bool isSupportedUiLocale(const PdfUiLocale& locale);
// The catalogue's canonical name for a locale: "zh_Hant", "en_GB", "en_AU", or the language;
// "en" for an unsupported one.
std::string catalogueNameFor(const PdfUiLocale& locale);
PdfUiLocale uiLocaleOf(const QLocale& locale);
bool isRightToLeftLanguage(const std::string& language);

class ChalkorCatalogue : public QTranslator {
public:
    // Reads <dir>/<name>.json, over its base language for a regional variant ("en_GB" over
    // "en"). A missing or malformed file leaves the texts in English.
    ChalkorCatalogue(const QString& dir, const std::string& name);

    const std::string& name() const { return name_; }
    bool loaded() const { return !texts_.empty() || name_ == "en"; }
    std::optional<QString> lookup(const QString& english) const;
    std::optional<QString> lookupPlural(const QString& english, int count) const;
    // The CLDR plural category of a count in this language ("one", "few", ...).
    std::string pluralCategory(int count) const;

    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override;
    bool isEmpty() const override { return texts_.empty() && plurals_.empty(); }

private:
    void read(const QString& path);

    std::string name_;
    std::map<QString, QString> texts_;
    std::map<QString, std::map<std::string, QString>> plurals_;
};

// Chooses the language (the override, a catalogue name such as "de" or "zh_Hant", else the
// system's), installs its catalogue for the whole application, sets the default locale (numbers,
// dates) and the layout direction. Returns the catalogue's name.
std::string installChalkorCatalogue(const QString& assetsDir,
                                    const std::optional<std::string>& override = std::nullopt);
// The installed catalogue, or null.
const ChalkorCatalogue* installedCatalogue();

}  // namespace chalkor
