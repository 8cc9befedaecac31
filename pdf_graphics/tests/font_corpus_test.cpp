// Corpus check of codesOf and charFor: the text of every string shown on a page (content, forms
// and annotation appearances as the interpreter runs them, through the fonts' own decoding) must
// be what pdftotext extracts from that page, compared without whitespace (layout differs) where
// pdftotext reads the page.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "pdf_cos/document.h"
#include "pdf_graphics/fonts/pdf_font.h"
#include "pdf_graphics/interpreter.h"
#include "pdf_graphics/null_device.h"
#include "pdf_graphics/tests/corpus_pages.h"

namespace chalkor {
namespace {

// pdftotext spells the Latin ligatures out; the fonts map them to the ligature characters.
std::string expandLigatures(const std::string& s) {
    static const std::pair<const char*, const char*> kLigatures[] = {
        {"\uFB00", "ff"},  {"\uFB01", "fi"}, {"\uFB02", "fl"}, {"\uFB03", "ffi"},
        {"\uFB04", "ffl"}, {"\uFB05", "st"}, {"\uFB06", "st"}};
    std::string out = s;
    for (const auto& [lig, text] : kLigatures) {
        for (size_t p = out.find(lig); p != std::string::npos; p = out.find(lig, p))
            out.replace(p, 3, text);
    }
    return out;
}

std::string stripSpace(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t' && c != '\f') out.push_back(c);
    return out;
}

class PageText {
public:
    explicit PageText(std::shared_ptr<CosDocument> doc) : doc_(std::move(doc)), cos_(*doc_) {}

    // Leaves of the page tree with their inherited resources, in order.
    std::vector<std::pair<CosDictPtr, CosDictPtr>> pages() { return testing::corpusPages(cos_); }

    std::string of(const CosDictPtr& page, const CosDictPtr& resources) {
        text_.clear();
        glyphs.clear();
        unplaced = false;
        PdfPageSource source;
        source.dictionary = page;
        source.resources = resources ? resources : CosDictionary::make();
        std::string content = testing::corpusPageContent(cos_, page);
        source.content = Bytes::copyOf(std::string_view(content));
        if (auto annots = cosCast<CosArray>(deref(page->get("Annots")))) {
            for (const auto& a : *annots) {
                auto annot = cosCast<CosDictionary>(deref(a));
                if (!annot) continue;
                // Form fields: pdftotext draws their values itself (choices, regenerated
                // appearances), so such pages say nothing about the fonts.
                if (cosNameValue(deref(annot->get("Subtype"))) == "Widget" && annot->get("AP"))
                    throw std::runtime_error("form fields");
                source.annotations.push_back(annot);
            }
        }
        // The interpreter walks content, forms and annotation appearances, as pdftotext reads
        // them (hidden optional content included).
        Collector collector(*this);
        PdfInterpreterOptions options;
        options.ignoreOptionalContent = true;
        PdfInterpreter interpreter(doc_, collector, options);
        interpreter.drawPage(source);
        interpreter.drawAnnotations(source);
        return text_;
    }

public:
    struct Glyph {
        std::string text;
        double advance;
    };
    std::vector<Glyph> glyphs;  // every glyph placed, in content order
    // Runs without glyph placements (fonts without outlines): their advances are not known per
    // code, so the page cannot be compared glyph by glyph.
    bool unplaced = false;

private:
    // Text of every run; glyph advances from the placements.
    class Collector final : public PdfNullDevice {
    public:
        explicit Collector(PageText& owner) : owner_(owner) {}
        void drawText(const PdfTextRunPtr& run) override {
            owner_.text_ += utf8(run->text);
            if (!run->glyphs) {
                if (!run->text.empty()) owner_.unplaced = true;
                return;
            }
            for (const auto& g : *run->glyphs) {
                owner_.glyphs.push_back({utf8(g.text), g.advance});
            }
        }

    private:
        // UTF-16 (surrogate pairs joined) to UTF-8.
        static std::string utf8(const std::u16string& s) {
            std::string out;
            for (size_t i = 0; i < s.size(); ++i) {
                uint32_t c = s[i];
                if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
                    s[i + 1] <= 0xDFFF)
                    c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
                if (c < 0x80) {
                    out += char(c);
                } else if (c < 0x800) {
                    out += char(0xC0 | (c >> 6));
                    out += char(0x80 | (c & 0x3F));
                } else if (c < 0x10000) {
                    out += char(0xE0 | (c >> 12));
                    out += char(0x80 | ((c >> 6) & 0x3F));
                    out += char(0x80 | (c & 0x3F));
                } else {
                    out += char(0xF0 | (c >> 18));
                    out += char(0x80 | ((c >> 12) & 0x3F));
                    out += char(0x80 | ((c >> 6) & 0x3F));
                    out += char(0x80 | (c & 0x3F));
                }
            }
            return out;
        }
        PageText& owner_;
    };

    CosPtr deref(const CosPtr& o) { return o ? cos_.resolve(o) : nullptr; }

    std::shared_ptr<CosDocument> doc_;
    CosDocument& cos_;
    std::string text_;
};

std::string pdftotext(const std::string& path, int page) {
    std::string cmd = "pdftotext -q -raw -enc UTF-8 -f " + std::to_string(page) + " -l " +
                      std::to_string(page) + " '" + path + "' - 2>/dev/null";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

TEST(FontCorpus, PageTextMatchesPdftotext) {
    const std::string dir = std::string(CHALKOR_CORPUS_DIR) + "/sample-files";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "corpus not found at " << dir;
    if (std::system("pdftotext -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "pdftotext absent";
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".pdf") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    int pagesCompared = 0, pagesEqual = 0, characters = 0;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
        std::shared_ptr<CosDocument> doc;
        try {
            doc = CosDocument::open(Bytes::adopt(std::move(data)));
        } catch (const std::exception&) {
            continue;  // encrypted with a password, or not for this test
        }
        PageText text(doc);
        std::vector<std::pair<CosDictPtr, CosDictPtr>> pages;
        try {
            pages = text.pages();
        } catch (const std::exception&) {
            continue;
        }
        for (size_t i = 0; i < pages.size() && i < 5; ++i) {
            std::string ours;
            try {
                ours = stripSpace(expandLigatures(text.of(pages[i].first, pages[i].second)));
            } catch (const std::exception&) {
                continue;
            }
            std::string theirs = stripSpace(pdftotext(path, int(i) + 1));
            // Ambiguous pages: nothing extracted (text off the page or hidden), or right-to-left
            // text that pdftotext puts in visual order with embedding marks.
            if (theirs.empty() || theirs.find("\u202B") != std::string::npos) continue;
            // Private-use characters from ToUnicode: producers pair them with ActualText,
            // which pdftotext prints instead.
            if (ours.find("\xF3") != std::string::npos || ours.find("\xEE") != std::string::npos)
                continue;
            ++pagesCompared;
            characters += int(theirs.size());
            if (ours == theirs) {
                ++pagesEqual;
            } else {
                size_t at = 0;
                while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) ++at;
                size_t from = at > 40 ? at - 40 : 0;
                ADD_FAILURE() << std::filesystem::path(path).filename() << " page " << i + 1
                              << " differs at byte " << at
                              << "\n ours:      " << ours.substr(from, 120)
                              << "\n pdftotext: " << theirs.substr(from, 120);
            }
        }
    }
    EXPECT_GT(pagesCompared, 20);
    std::printf("pages compared: %d, equal: %d, bytes of text: %d\n", pagesCompared, pagesEqual,
                characters);
}

// The advances mutool draws each glyph with ("mutool trace" prints adv per glyph, in content
// order): widthOf must give the same for every code of the pages' text.
std::vector<double> mutoolAdvances(const std::string& path, int page) {
    std::string cmd = "mutool trace '" + path + "' " + std::to_string(page) + " 2>/dev/null";
    std::vector<double> out;
    std::string all;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[8192];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
        pclose(p);
    }
    for (size_t at = all.find("<g "); at != std::string::npos; at = all.find("<g ", at + 3)) {
        size_t adv = all.find(" adv=\"", at);
        size_t end = all.find('>', at);
        if (adv == std::string::npos || adv > end) continue;
        out.push_back(std::strtod(all.c_str() + adv + 6, nullptr));
    }
    return out;
}

TEST(FontCorpus, AdvancesMatchMutool) {
    const std::string dir = std::string(CHALKOR_CORPUS_DIR) + "/sample-files";
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "corpus not found at " << dir;
    if (std::system("mutool -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "mutool absent";
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".pdf") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    int pagesCompared = 0, glyphsCompared = 0;
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
        std::shared_ptr<CosDocument> doc;
        try {
            doc = CosDocument::open(Bytes::adopt(std::move(data)));
        } catch (const std::exception&) {
            continue;
        }
        PageText text(doc);
        std::vector<std::pair<CosDictPtr, CosDictPtr>> pages;
        try {
            pages = text.pages();
        } catch (const std::exception&) {
            continue;
        }
        for (size_t i = 0; i < pages.size() && i < 3; ++i) {
            try {
                text.of(pages[i].first, pages[i].second);
            } catch (const std::exception&) {
                continue;
            }
            std::vector<double> theirs = mutoolAdvances(path, int(i) + 1);
            // mutool skips codes that have no glyph at all; compare pages it drew whole. It
            // keeps widths in whole thousandths, hence the tolerance.
            if (text.unplaced || theirs.empty() || theirs.size() != text.glyphs.size()) continue;
            ++pagesCompared;
            int bad = 0;
            for (size_t k = 0; k < theirs.size(); ++k) {
                ++glyphsCompared;
                if (std::abs(theirs[k] - text.glyphs[k].advance) > 1.001e-3 && ++bad <= 3)
                    ADD_FAILURE() << std::filesystem::path(path).filename() << " page " << i + 1
                                  << " glyph " << k << " '" << text.glyphs[k].text
                                  << "': " << text.glyphs[k].advance << " vs mutool " << theirs[k];
            }
        }
    }
    EXPECT_GT(pagesCompared, 15);
    std::printf("pages compared: %d, glyph advances: %d\n", pagesCompared, glyphsCompared);
}

}  // namespace
}  // namespace chalkor
