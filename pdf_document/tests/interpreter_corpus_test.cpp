// Corpus check of text-run geometry: every glyph origin and advance the interpreter hands to
// devices, against the characters of `mutool draw -F stext` on the same pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "pdf_document/document.h"
#include "pdf_document/page_source.h"
#include "pdf_document/tests/mutool_chars.h"
#include "pdf_graphics/interpreter.h"
#include "pdf_graphics/null_device.h"
#include "pdf_graphics/render_command.h"
#include "pdf_graphics/replay.h"

namespace chalkor {
namespace {

// Origins agree to this fraction of the font size (at least 0.01 pt): mutool rounds glyph widths
// to whole thousandths of an em, and along a line the rounding adds up.
constexpr double kOriginEmTolerance = 0.05;
// Advances: mutool keeps glyph widths in whole thousandths of an em.
constexpr double kAdvanceEmTolerance = 1.001e-3;
// Files and pages mutool reads text from and we do not, today (each is listed in the log).
constexpr size_t kLostToday = 0;
// Pages mutool paints on where we throw or cannot open the file, today (listed in the log).
constexpr size_t kPaintLostToday = 0;

using test_mutool::Char;
using test_mutool::GlyphCollector;
using test_mutool::mutoolChars;

TEST(InterpreterCorpus, GlyphOriginsAndAdvancesMatchMutool) {
    const std::string dir = std::string(CHALKOR_CORPUS_DIR);
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "corpus not found at " << dir;
    if (std::system("mutool -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "mutool absent";
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().extension() == ".pdf") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    int filesCompared = 0;
    int64_t theirsTotal = 0, matched = 0, advancesCompared = 0, advancesAgreeing = 0;
    // Files and pages that throw here while mutool finds characters on them: each is a page of
    // text the interpreter lost.
    std::vector<std::string> lost;
    int refusedFiles = 0;
    auto name = [](const std::string& path) {
        return std::filesystem::path(path).filename().string();
    };
    std::map<std::string, double> worst;  // file -> agreement, for the report
    for (const auto& path : files) {
        std::shared_ptr<PdfDocument> doc;
        int pages = 0;
        try {
            std::ifstream in(path, std::ios::binary);
            std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
            doc = PdfDocument::open(Bytes::adopt(std::move(data)));
            pages = doc->pageCount();
        } catch (const std::exception& e) {
            // A password or damage beyond repair is no loss when mutool cannot read it either.
            ++refusedFiles;
            if (!mutoolChars(path, 1).empty()) lost.push_back(name(path) + ": " + e.what());
            continue;
        }
        bool compared = false;
        int64_t fileTheirs = 0, fileMatched = 0;
        for (int i = 0; i < pages && i < 2; ++i) {
            PdfPagePtr page;
            PdfPageSource source;
            try {
                page = doc->page(i);
                if (page->rotation() != 0) continue;
                // Known difference: mutool scales pages by /UserUnit (a page of 612 x 792
                // units with UserUnit 2 is 1224 x 1584 points there); the page model keeps
                // default units, so such pages are not compared.
                if (auto unit =
                        cosNumberValue(doc->cos()->resolve(page->dictionary()->get("UserUnit")));
                    unit && *unit != 1)
                    continue;
                source = pdfPageSource(*page);
            } catch (const std::exception& e) {
                if (!mutoolChars(path, i + 1).empty())
                    lost.push_back(name(path) + " page " + std::to_string(i + 1) + ": " + e.what());
                continue;
            }
            GlyphCollector ours(page->cropBox());
            try {
                PdfInterpreter interpreter(doc->cos(), ours);
                interpreter.drawPage(source);
                // mutool's text holds the annotations' appearances too.
                interpreter.drawAnnotations(source);
            } catch (const std::exception& e) {
                if (!mutoolChars(path, i + 1).empty())
                    lost.push_back(name(path) + " page " + std::to_string(i + 1) + ": " + e.what());
                continue;
            }
            std::vector<Char> theirs = mutoolChars(path, i + 1);
            if (theirs.empty() && ours.chars.empty()) continue;
            compared = true;
            // Each of mutool's characters takes the nearest unused glyph origin of ours.
            std::multimap<long, size_t> grid;
            for (size_t k = 0; k < ours.chars.size(); ++k)
                grid.emplace(std::lround(ours.chars[k].x), k);
            for (const auto& t : theirs) {
                ++fileTheirs;
                Char* best = nullptr;
                const long reach = 1 + std::lround(kOriginEmTolerance * t.size);
                for (long gx = std::lround(t.x) - reach; gx <= std::lround(t.x) + reach && !best;
                     ++gx) {
                    auto [lo, hi] = grid.equal_range(gx);
                    for (auto it = lo; it != hi; ++it) {
                        Char& c = ours.chars[it->second];
                        const double tol = std::max(0.01, kOriginEmTolerance * t.size);
                        if (c.used || std::fabs(c.x - t.x) > tol || std::fabs(c.y - t.y) > tol)
                            continue;
                        best = &c;
                        break;
                    }
                }
                if (!best) continue;
                best->used = true;
                ++fileMatched;
                if (best->advance >= 0 && t.advance > 0 && t.size > 0) {
                    ++advancesCompared;
                    if (std::fabs(best->advance - t.advance) <= kAdvanceEmTolerance * t.size + 1e-4)
                        ++advancesAgreeing;
                }
            }
        }
        if (!compared) continue;
        ++filesCompared;
        theirsTotal += fileTheirs;
        matched += fileMatched;
        if (fileTheirs > 0 && fileMatched < fileTheirs)
            worst[std::filesystem::path(path).filename().string()] =
                double(fileMatched) / double(fileTheirs);
    }
    const double agreement = theirsTotal ? double(matched) / double(theirsTotal) : 0;
    const double advanceAgreement =
        advancesCompared ? double(advancesAgreeing) / double(advancesCompared) : 0;
    std::printf(
        "files compared: %d, mutool characters: %lld, origins within %.3g em: %lld (%.2f%%), "
        "advances within %.4g em: %lld of %lld (%.2f%%)\n",
        filesCompared, static_cast<long long>(theirsTotal), kOriginEmTolerance,
        static_cast<long long>(matched), 100 * agreement, kAdvanceEmTolerance,
        static_cast<long long>(advancesAgreeing), static_cast<long long>(advancesCompared),
        100 * advanceAgreement);
    int shown = 0;
    for (const auto& [file, a] : worst)
        if (a < 0.9 && shown++ < 15)
            std::printf("  %s: %.1f%% of mutool's characters matched\n", file.c_str(), 100 * a);
    std::printf(
        "files that do not open: %d; of them and of the pages that throw, %zu where "
        "mutool finds characters:\n",
        refusedFiles, lost.size());
    for (const auto& l : lost) std::printf("  %s\n", l.c_str());
    // Floors just under today's counts (587 files, 99.65%, 100%): a file that stops opening or
    // a page that starts throwing shows here.
    EXPECT_GE(filesCompared, 580);
    EXPECT_GE(agreement, 0.995);
    EXPECT_GE(advanceAgreement, 0.999);
    EXPECT_LE(lost.size(), kLostToday) << "files or pages with text that no longer read";
}

// Counts paints the way mutool's trace device shows them: a tiled cell once, shadings apart.
class PaintCounter final : public PdfNullDevice, public PdfTiledCellSink {
public:
    PdfTiledCellSink* tiledCellSink() override { return this; }
    void drawTiledCell(const std::shared_ptr<const PdfDrawTiledCellCommand>& command) override {
        replayCommands(*command->commands, *this);
    }
};

std::string run(const std::string& cmd) {
    std::string all;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[8192];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) all.append(buf, n);
        pclose(p);
    }
    return all;
}

int64_t occurrences(const std::string& text, const std::string& what) {
    int64_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Fill, stroke and image counts per page against `mutool trace`. Known differences, expected on
// a few pages: mutool shows Type 3 text as text where we show the glyphs' own paints (a page of
// emoji flags: images 5 here, 1 there); mutool draws annotations and fields that lack an
// appearance stream from its own synthesised appearances (fills 0 here, 4 there); names a
// form's resources lack are looked up in the resources around it here, not there (images 6
// here, 5 there); and damaged files each side repairs differently.
TEST(InterpreterCorpus, PaintCountsMatchMutoolTrace) {
    const std::string dir = std::string(CHALKOR_CORPUS_DIR);
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "corpus not found at " << dir;
    if (std::system("mutool -v > /dev/null 2>&1") != 0) GTEST_SKIP() << "mutool absent";
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().extension() == ".pdf") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    int pagesCompared = 0, pagesEqual = 0, shown = 0;
    // Pages mutool paints on that throw here (or whose file does not open): paint lost.
    std::vector<std::string> lost;
    auto paintsInMutool = [](const std::string& path, int page) {
        const std::string trace =
            run("mutool trace '" + path + "' " + std::to_string(page) + " 2>/dev/null");
        return occurrences(trace, "<fill_") + occurrences(trace, "<stroke_path") > 0;
    };
    for (const auto& path : files) {
        const std::string name = std::filesystem::path(path).filename().string();
        std::shared_ptr<PdfDocument> doc;
        int pages = 0;
        try {
            std::ifstream in(path, std::ios::binary);
            std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
            doc = PdfDocument::open(Bytes::adopt(std::move(data)));
            pages = doc->pageCount();
        } catch (const std::exception& e) {
            if (paintsInMutool(path, 1)) lost.push_back(name + ": " + e.what());
            continue;
        }
        for (int i = 0; i < pages && i < 2; ++i) {
            PaintCounter ours;
            try {
                PdfPageSource source = pdfPageSource(*doc->page(i));
                PdfInterpreter interpreter(doc->cos(), ours);
                interpreter.drawPage(source);
                interpreter.drawAnnotations(source);
            } catch (const std::exception& e) {
                if (paintsInMutool(path, i + 1))
                    lost.push_back(name + " page " + std::to_string(i + 1) + ": " + e.what());
                continue;
            }
            const std::string trace =
                run("mutool trace '" + path + "' " + std::to_string(i + 1) + " 2>/dev/null");
            if (trace.find("<page") == std::string::npos) continue;
            const int64_t fills = occurrences(trace, "<fill_path");
            const int64_t strokes = occurrences(trace, "<stroke_path");
            const int64_t images = occurrences(trace, "<fill_image");  // _mask too
            const auto& c = ours.counts();
            ++pagesCompared;
            if (c.fills == fills && c.strokes == strokes && c.images == images) {
                ++pagesEqual;
            } else if (shown++ < 15) {
                std::printf(
                    "  %s page %d: fills %lld/%lld strokes %lld/%lld images %lld/%lld "
                    "(ours/mutool)\n",
                    std::filesystem::path(path).filename().string().c_str(), i + 1,
                    static_cast<long long>(c.fills), static_cast<long long>(fills),
                    static_cast<long long>(c.strokes), static_cast<long long>(strokes),
                    static_cast<long long>(c.images), static_cast<long long>(images));
            }
        }
    }
    std::printf("pages compared: %d, equal fill, stroke and image counts: %d (%.1f%%)\n",
                pagesCompared, pagesEqual, pagesCompared ? 100.0 * pagesEqual / pagesCompared : 0);
    std::printf("pages mutool paints on that throw here, or whose file does not open: %zu\n",
                lost.size());
    for (const auto& l : lost) std::printf("  %s\n", l.c_str());
    // Floors just under today's counts (915 pages, 904 equal).
    EXPECT_GE(pagesCompared, 905);
    EXPECT_GE(pagesEqual, pagesCompared * 985 / 1000);
    EXPECT_LE(lost.size(), kPaintLostToday) << "pages whose paint no longer reads";
}

}  // namespace
}  // namespace chalkor
