// Corpus check of codesOf and charFor: the text of every string shown on a page (content and
// forms, through the fonts' own decoding) must be what pdftotext extracts from that page,
// compared without whitespace (layout differs) where pdftotext reads the page.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "pdf_cos/document.h"
#include "pdf_cos/lexer.h"
#include "pdf_graphics/fonts/pdf_font.h"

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
    explicit PageText(CosDocument& cos) : cos_(cos) {}

    // Leaves of the page tree with their inherited resources, in order.
    std::vector<std::pair<CosDictPtr, CosDictPtr>> pages() {
        std::vector<std::pair<CosDictPtr, CosDictPtr>> out;
        std::unordered_set<const CosObject*> seen;
        auto catalog = cos_.catalog();
        if (catalog)
            collect(cosCast<CosDictionary>(deref(catalog->get("Pages"))), nullptr, out, seen, 0);
        return out;
    }

    std::string of(const CosDictPtr& page, const CosDictPtr& resources) {
        text_.clear();
        glyphs.clear();
        std::string content;
        CosPtr c = deref(page->get("Contents"));
        std::vector<CosPtr> parts;
        if (auto a = cosCast<CosArray>(c))
            parts = a->items();
        else if (c)
            parts.push_back(c);
        for (const auto& part : parts)
            if (auto s = cosCast<CosStream>(deref(part))) {
                content += cos_.decodeStreamData(s).toString();
                content += "\n";
            }
        if (content.find("BI") != std::string::npos && content.find("ID") != std::string::npos)
            throw std::runtime_error("inline images are not tokenised here");
        walk(Bytes::copyOf(content), resources, 0);
        // Annotation appearances, as pdftotext reads them.
        if (auto annots = cosCast<CosArray>(deref(page->get("Annots")))) {
            for (const auto& a : *annots) {
                auto annot = cosCast<CosDictionary>(deref(a));
                auto ap = annot ? cosCast<CosDictionary>(deref(annot->get("AP"))) : nullptr;
                if (!ap) continue;
                CosPtr n = deref(ap->get("N"));
                auto stream = cosCast<CosStream>(n);
                if (auto states = cosCast<CosDictionary>(n)) {
                    auto as = cosNameValue(deref(annot->get("AS")));
                    if (as) stream = cosCast<CosStream>(deref(states->get(*as)));
                }
                if (!stream) continue;
                // Form fields: pdftotext draws their values itself (choices, regenerated
                // appearances), so such pages say nothing about the fonts.
                if (cosNameValue(deref(annot->get("Subtype"))) == "Widget")
                    throw std::runtime_error("form fields");
                auto own = cosCast<CosDictionary>(deref(stream->dictionary()->get("Resources")));
                walk(cos_.decodeStreamData(stream), own, 1);
            }
        }
        return text_;
    }

  private:
    CosPtr deref(const CosPtr& o) { return o ? cos_.resolve(o) : nullptr; }

    void collect(const CosDictPtr& node, CosDictPtr resources,
                 std::vector<std::pair<CosDictPtr, CosDictPtr>>& out,
                 std::unordered_set<const CosObject*>& seen, int depth) {
        if (!node || depth > 64 || !seen.insert(node.get()).second) return;
        if (auto r = cosCast<CosDictionary>(deref(node->get("Resources")))) resources = r;
        if (auto kids = cosCast<CosArray>(deref(node->get("Kids")))) {
            for (const auto& k : *kids)
                collect(cosCast<CosDictionary>(deref(k)), resources, out, seen, depth + 1);
        } else {
            out.emplace_back(node, resources);
        }
    }

    void walk(const Bytes& content, const CosDictPtr& resources, int depth) {
        if (depth > 8) return;
        CosLexer lex(content);
        std::vector<CosToken> operands;
        std::vector<std::string> arrayStrings;
        int arrayDepth = 0;
        std::shared_ptr<const PdfFontInfo> font;
        std::vector<std::shared_ptr<const PdfFontInfo>> fontStack;  // the font is graphics state
        for (;;) {
            CosToken t = lex.nextToken();
            if (t.is(CosTokenType::eof)) break;
            if (t.is(CosTokenType::arrayOpen)) {
                if (arrayDepth++ == 0) arrayStrings.clear();
                continue;
            }
            if (t.is(CosTokenType::arrayClose)) {
                --arrayDepth;
                continue;
            }
            if (arrayDepth > 0) {
                if (t.is(CosTokenType::string) || t.is(CosTokenType::hexString))
                    arrayStrings.push_back(t.bytesValue());
                continue;
            }
            if (!t.is(CosTokenType::keyword)) {
                operands.push_back(t);
                continue;
            }
            std::string_view op = t.text();
            if (op == "BI") return;  // inline image data is not tokenised here
            if (op == "q") fontStack.push_back(font);
            if (op == "Q" && !fontStack.empty()) {
                font = fontStack.back();
                fontStack.pop_back();
            }
            if (op == "Tf" && operands.size() >= 2 &&
                operands[operands.size() - 2].is(CosTokenType::name)) {
                font = fontFor(resources, std::string(operands[operands.size() - 2].text()));
            } else if ((op == "Tj" || op == "'" || op == "\"") && !operands.empty()) {
                show(font, operands.back().bytesValue());
            } else if (op == "TJ") {
                for (const auto& s : arrayStrings) show(font, s);
            } else if (op == "Do" && !operands.empty() && operands.back().is(CosTokenType::name)) {
                form(resources, std::string(operands.back().text()), depth);
            }
            operands.clear();
        }
    }

    void show(const std::shared_ptr<const PdfFontInfo>& font, const std::string& bytes) {
        const auto& f = font ? font : PdfFontInfo::fallback();
        for (uint32_t code : f->codesOf(bytes)) {
            std::string t = f->charFor(code);
            text_ += t;
            glyphs.push_back({t, f->widthOf(code)});
        }
    }

  public:
    struct Glyph {
        std::string text;
        double advance;
    };
    std::vector<Glyph> glyphs;  // every code shown, in content order

  private:
    void form(const CosDictPtr& resources, const std::string& name, int depth) {
        if (!resources) return;
        auto xobjects = cosCast<CosDictionary>(deref(resources->get("XObject")));
        if (!xobjects) return;
        auto stream = cosCast<CosStream>(deref(xobjects->get(name)));
        if (!stream || cosNameValue(deref(stream->dictionary()->get("Subtype"))) != "Form") return;
        auto own = cosCast<CosDictionary>(deref(stream->dictionary()->get("Resources")));
        walk(cos_.decodeStreamData(stream), own ? own : resources, depth + 1);
    }

    std::shared_ptr<const PdfFontInfo> fontFor(const CosDictPtr& resources,
                                               const std::string& name) {
        if (!resources) return nullptr;
        auto fonts = cosCast<CosDictionary>(deref(resources->get("Font")));
        auto dict = fonts ? cosCast<CosDictionary>(deref(fonts->get(name))) : nullptr;
        if (!dict) return nullptr;
        auto& cached = cache_[dict.get()];
        if (!cached) cached = PdfFontInfo::loadOrFallback(cos_, dict);
        keep_.push_back(dict);
        return cached;
    }

    CosDocument& cos_;
    std::string text_;
    std::unordered_map<const CosObject*, std::shared_ptr<const PdfFontInfo>> cache_;
    std::vector<CosDictPtr> keep_;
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
        PageText text(*doc);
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
        PageText text(*doc);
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
            if (theirs.empty() || theirs.size() != text.glyphs.size()) continue;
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
