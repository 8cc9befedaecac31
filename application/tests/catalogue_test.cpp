// The catalogue's lookup: which file answers a locale, plural forms by the language's rules, the
// regional variants over their base, and the application's texts once it is installed.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include "pdf_editor/l10n/catalogue.h"

namespace chalkor {
namespace {

// The install test below passes kDir.left(kDir.size() - 5), which drops the trailing "/l10n" (five
// characters), so installChalkorCatalogue receives the assets folder, while ChalkorCatalogue
// receives this l10n folder itself.
const QString kDir = QString(CHALKOR_BINARY_DIR) + "/data/assets/l10n";

TEST(Catalogue, TheLocaleChoosesItsFile) {
    struct Case {
        PdfUiLocale locale;
        const char* name;
    };
    // Each case names the locale as language, script and country and gives the catalogue it should
    // pick. The script separates zh_Hant from zh, and only some regions (GB, AU) have files of
    // their own. Other regions, such as US, BR and AT, fall back to the base language, and a
    // language with no file falls back to en.
    const Case cases[] = {
        {{"de", "", "AT"}, "de"},     {{"in", "", ""}, "id"},   {{"zh", "Hant", "TW"}, "zh_Hant"},
        {{"zh", "Hans", "CN"}, "zh"}, {{"zh", "", ""}, "zh"},   {{"en", "", "GB"}, "en_GB"},
        {{"en", "", "AU"}, "en_AU"},  {{"en", "", "US"}, "en"}, {{"ckb", "", "IQ"}, "ckb"},
        {{"iw", "", "IL"}, "en"},  // Hebrew has no catalogue: English
        {{"xx", "", ""}, "en"},       {{"pt", "", "BR"}, "pt"},
    };
    // The streamed language and country label a failing case, because the table itself gives no
    // names.
    for (const Case& c : cases)
        EXPECT_EQ(catalogueNameFor(c.locale), c.name)
            << c.locale.language << "_" << c.locale.country;
    // Normalising replaces the country code DD with DE.
    EXPECT_EQ(normalizeUiLocale({"de", "", "DD"}).country, "DE");
    EXPECT_TRUE(isRightToLeftLanguage("ar"));
    EXPECT_TRUE(isRightToLeftLanguage("ckb"));
    EXPECT_FALSE(isRightToLeftLanguage("ja"));
}

// Plural categories come from each language's rules rather than from the catalogue's entries:
// English has only one/other, and Japanese answers other even for 1.
TEST(Catalogue, PluralCategoriesFollowTheLanguage) {
    const ChalkorCatalogue english(kDir, "en"), arabic(kDir, "ar"), japanese(kDir, "ja");
    EXPECT_EQ(english.pluralCategory(1), "one");
    EXPECT_EQ(english.pluralCategory(0), "other");
    EXPECT_EQ(arabic.pluralCategory(0), "zero");
    EXPECT_EQ(arabic.pluralCategory(2), "two");
    EXPECT_EQ(arabic.pluralCategory(5), "few");
    // In Arabic, 5 falls in "few" and 11 falls in "many", so the catalogue needs more than a
    // singular/plural split.
    EXPECT_EQ(arabic.pluralCategory(11), "many");
    EXPECT_EQ(japanese.pluralCategory(1), "other");
}

TEST(Catalogue, RegionalVariantsLieOverTheirBase) {
    const ChalkorCatalogue british(kDir, "en_GB"), australian(kDir, "en_AU");
    ASSERT_TRUE(british.loaded());
    EXPECT_EQ(british.lookup("Pen color"), "Pen colour");
    // The British file has no entry for "Print", so the lookup falls through to the base English
    // text.
    EXPECT_EQ(british.lookup("Print"), "Print");
    EXPECT_EQ(australian.lookup("Pen color"), "Pen colour");
    EXPECT_EQ(australian.lookup("Millimeter Paper"), "Millimetre Paper");
    const ChalkorCatalogue traditional(kDir, "zh_Hant"), simplified(kDir, "zh");
    // Traditional and Simplified Chinese give different answers, so the script subtag must choose
    // the file and not just the language.
    EXPECT_EQ(traditional.lookup("Save"), QString::fromUtf8("儲存"));
    EXPECT_EQ(simplified.lookup("Save"), QString::fromUtf8("保存"));
}

TEST(Catalogue, InstalledItAnswersTheApplicationsTexts) {
    EXPECT_EQ(chalkorText("Save"), "Save");  // nothing installed: English
    // installChalkorCatalogue returns the name of the catalogue it installed, which here is the
    // requested language.
    EXPECT_EQ(installChalkorCatalogue(kDir.left(kDir.size() - 5), std::string("de")), "de");
    EXPECT_EQ(chalkorText("Save"), QString::fromUtf8("Speichern"));
    // The lookup takes the text with its %1 placeholder and arg fills it in afterwards, so each
    // translation can move the file name to where its grammar needs it.
    EXPECT_EQ(chalkorText("Close %1").arg("x.pdf"), QString::fromUtf8("x.pdf schließen"));
    EXPECT_EQ(chalkorText("A text no catalogue has"), "A text no catalogue has");
    // Layout direction is process-wide state, so the installs below must run in this order: German
    // left to right, then Arabic and Central Kurdish right to left, then English back to left to
    // right.
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(installChalkorCatalogue(kDir.left(kDir.size() - 5), std::string("ar")), "ar");
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(chalkorText("Print"), QString::fromUtf8("طباعة"));
    // Central Kurdish is written in Arabic script, right to left.
    EXPECT_EQ(installChalkorCatalogue(kDir.left(kDir.size() - 5), std::string("ckb")), "ckb");
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(chalkorText("Print"), QString::fromUtf8("چاپکردن"));
    EXPECT_EQ(chalkorText("Close %1").arg("x.pdf"), QString::fromUtf8("داخستنی x.pdf"));
    // Installing English last leaves the application left to right with untranslated texts.
    EXPECT_EQ(installChalkorCatalogue(kDir.left(kDir.size() - 5), std::string("en")), "en");
    EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    EXPECT_EQ(chalkorText("Print"), "Print");
}

}  // namespace
}  // namespace chalkor
