// chalkor-cli text FILE [-f N] [-l M] [--reflow] [--json] [--annotations] [--password P]
// chalkor-cli find FILE PATTERN [--regex] [--ignore-case] [--whole-word] [--password P]
// Page text as extracted for search and selection: pages end with a form feed like pdftotext's
// output; --json adds every run's text, bounds and per-character quads; --annotations appends
// the text of the annotations' appearances.
#include <cstdio>
#include <string>

#include "pdf_document/text_extractor.h"
#include "pdf_graphics/text/unicode_text.h"
#include "tools/cli/info.h"

namespace chalkor::cli {

namespace {

// A rectangle becomes the array [left, bottom, right, top].
nlohmann::json rectJson(const PdfRect& r) {
    return {r.left(), r.bottom(), r.right(), r.top()};
}

// A flat array with x then y for each point, in the quad's point order.
nlohmann::json quadJson(const PdfTextQuad& q) {
    nlohmann::json points = nlohmann::json::array();
    for (const auto& p : q.points) {
        points.push_back(p.x);
        points.push_back(p.y);
    }
    return points;
}

// Each point is written as x,y with two decimals, separated by spaces and bracketed; for example,
// two points give "[1.00,2.00 3.00,4.00]".
std::string quadText(const PdfTextQuad& q) {
    std::string out = "[";
    for (size_t i = 0; i < q.points.size(); ++i) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s%.2f,%.2f", i ? " " : "", q.points[i].x,
                      q.points[i].y);
        out += buffer;
    }
    return out + "]";
}

// Both ends are zero-based, and last is inclusive.
struct PageRange {
    int first = 0;
    int last = 0;  // inclusive, zero-based
};

// Starts from the whole document and overrides either end from the 1-based -f and -l. On a bad
// value it writes the message into error and returns nullopt. Only last is clamped, to count - 1;
// a first past the end, or a count of 0, leaves first > last, so the caller's loop prints nothing.
std::optional<PageRange> pageRange(const Args& args, int count, std::string& error) {
    PageRange range{0, count - 1};
    auto number = [&](const std::string& option, int& into) {
        auto value = args.option(option);
        if (!value) return true;
        try {
            size_t used = 0;
            // used catches trailing characters, so "3x" is rejected, and n < 1 rejects "0".
            // Non-numeric and out-of-range text make stoi throw, which reaches the same catch.
            int n = std::stoi(*value, &used);
            if (used != value->size() || n < 1) throw std::invalid_argument(*value);
            into = n - 1;
            return true;
        } catch (const std::exception&) {
            error = "option " + option + " needs a page number, not \"" + *value + "\"";
            return false;
        }
    };
    if (!number("-f", range.first) || !number("-l", range.last)) return std::nullopt;
    range.last = std::min(range.last, count - 1);
    return range;
}

// For each run, walks its text one code point at a time; codePointAt sets n to the code point's
// length in UTF-16 units, 2 for a surrogate pair. Each code point's quad is looked up by its
// offset in the page text (run.start + i). Only the first quad is kept, or null when there is
// none.
nlohmann::json runsJson(const PdfPageText& page) {
    nlohmann::json runs = nlohmann::json::array();
    for (const auto& run : page.runs()) {
        nlohmann::json chars = nlohmann::json::array();
        size_t n = 0;
        for (size_t i = 0; i < run.text.size(); i += n) {
            text::codePointAt(run.text, i, &n);
            auto quads = page.quadsFor(run.start + i, run.start + i + n);
            chars.push_back(
                {{"text", text::toUtf8(run.text.substr(i, n))},
                 {"quad", quads.empty() ? nlohmann::json(nullptr) : quadJson(quads[0])}});
        }
        runs.push_back({{"text", text::toUtf8(run.text)},
                        {"start", run.start},
                        {"bounds", rectJson(run.bounds)},
                        {"rightToLeft", run.rightToLeft},
                        {"chars", std::move(chars)}});
    }
    return runs;
}

int runText(const Args& args) {
    if (args.positional.size() != 1)
        return fail(
            "usage: text FILE [-f N] [-l M] [--reflow] [--json] [--annotations] [--password P]");
    std::shared_ptr<PdfDocument> doc;
    try {
        doc = PdfDocument::fromCos(openInputDocument(args.positional[0], args));
    } catch (const std::exception& e) {
        return fail(std::string("cannot open: ") + e.what());
    }
    // Counting pages is reported apart from opening, since a file can open and still have an
    // unreadable page tree.
    int count = 0;
    try {
        count = doc->pageCount();
    } catch (const std::exception& e) {
        return fail(std::string("cannot read the pages: ") + e.what());
    }
    std::string error;
    auto range = pageRange(args, count, error);
    if (!range) return fail(error);
    const bool json = args.has("--json"), reflow = args.has("--reflow"),
               annotations = args.has("--annotations");
    PdfTextExtractor extractor(doc);
    nlohmann::json pages = nlohmann::json::array();
    int status = 0;
    // A failure on one page sets status 1 but does not stop the loop.
    for (int i = range->first; i <= range->last; ++i) {
        nlohmann::json entry = {{"page", i + 1}};
        // Crop box and rotation are only gathered for JSON output. Errors here are ignored.
        if (json) {
            try {
                PdfPagePtr p = doc->page(i);
                entry["cropBox"] = rectJson(p->cropBox());
                entry["rotate"] = p->rotation();
            } catch (const std::exception&) {
                // The extraction below reports the page's failure.
            }
        }
        std::string out;
        try {
            // Reflow separates blocks by a blank line. Images become a placeholder with the size
            // rounded; for example, 200.4 by 99.6 prints "[image 200x100]".
            if (reflow) {
                PdfReflowPage page = extractor.reflowPage(i);
                nlohmann::json items = nlohmann::json::array();
                for (const auto& item : page.items) {
                    if (const auto* block = std::get_if<PdfReflowBlock>(&item)) {
                        std::string t = text::toUtf8(block->text);
                        out += (block->isListItem ? "" : "") + t + "\n\n";
                        items.push_back({{"kind", "block"},
                                         {"text", t},
                                         {"bounds", rectJson(block->bounds)},
                                         {"fontSize", block->fontSize},
                                         {"listItem", block->isListItem}});
                    } else {
                        const auto& image = std::get<PdfReflowImage>(item);
                        char buffer[96];
                        std::snprintf(buffer, sizeof buffer, "[image %.0fx%.0f]\n\n",
                                      image.bounds.width(), image.bounds.height());
                        out += buffer;
                        items.push_back({{"kind", "image"}, {"bounds", rectJson(image.bounds)}});
                    }
                }
                entry["items"] = std::move(items);
            } else {
                PdfPageText page =
                    annotations ? extractor.extractWithAnnotations(i) : extractor.extract(i);
                out = text::toUtf8(page.text());
                // Ensures the page's text ends with a newline before the form feed is written.
                if (!out.empty() && out.back() != '\n') out += '\n';
                if (json) {
                    entry["text"] = out;
                    entry["runs"] = runsJson(page);
                }
                // Extraction problems go to stderr and into the JSON entry. Unlike thrown errors,
                // they leave the exit status at 0.
                for (const auto& p : page.problems()) {
                    std::fprintf(stderr, "chalkor-cli: page %d: %s\n", i + 1, p.c_str());
                    entry["problems"].push_back(p);
                }
            }
        } catch (const std::exception& e) {
            // Any text already added to out before the failure is still printed below.
            std::fprintf(stderr, "chalkor-cli: page %d: %s\n", i + 1, e.what());
            entry["error"] = e.what();
            status = 1;
        }
        if (json) {
            pages.push_back(std::move(entry));
        } else {
            // Every page in the range gets its form feed, even when it failed or had no text, so
            // page positions stay countable.
            std::fwrite(out.data(), 1, out.size(), stdout);
            std::fputc('\f', stdout);
        }
    }
    // JSON is collected for all pages and printed once at the end, indented by one space per
    // level.
    if (json) std::printf("%s\n", nlohmann::json{{"pages", pages}}.dump(1).c_str());
    return status;
}

// Searches every page for PATTERN and prints one line per match. A page that fails to extract is
// reported and skipped without changing the exit code, which stays 0.
int runFind(const Args& args) {
    if (args.positional.size() != 2)
        return fail(
            "usage: find FILE PATTERN [--regex] [--ignore-case] [--whole-word] [--password P]");
    std::shared_ptr<PdfDocument> doc;
    try {
        doc = PdfDocument::fromCos(openInputDocument(args.positional[0], args));
    } catch (const std::exception& e) {
        return fail(std::string("cannot open: ") + e.what());
    }
    // Converted once to UTF-16, the form the page text is searched in.
    const std::u16string pattern = text::fromUtf8(args.positional[1]);
    const bool regex = args.has("--regex"), caseSensitive = !args.has("--ignore-case"),
               wholeWord = args.has("--whole-word");
    int count = 0;
    try {
        count = doc->pageCount();
    } catch (const std::exception& e) {
        return fail(std::string("cannot read the pages: ") + e.what());
    }
    PdfTextExtractor extractor(doc);
    for (int i = 0; i < count; ++i) {
        PdfPageText page;
        try {
            page = extractor.extract(i);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "chalkor-cli: page %d: %s\n", i + 1, e.what());
            continue;
        }
        std::vector<PdfTextMatch> matches;
        try {
            matches = page.findAll(pattern, caseSensitive, regex, wholeWord);
        } catch (const PdfTextSearchError& e) {
            return fail("page " + std::to_string(i + 1) + ": " + e.what());
        }
        for (const auto& m : matches) {
            // Page number (from 1), then the matched text, then the match's quads, separated by
            // tabs.
            std::string line = std::to_string(i + 1) + "\t" +
                               text::toUtf8(page.text().substr(m.start, m.end - m.start)) + "\t";
            for (size_t q = 0; q < m.quads.size(); ++q)
                line += (q ? " " : "") + quadText(m.quads[q]);
            std::printf("%s\n", line.c_str());
        }
    }
    return 0;
}

// -f, -l and --password take values; the other options are flags.
const bool registeredText = registerCommand({
    "text",
    "text FILE [-f N] [-l M] [--reflow] [--json] [--annotations] [--password P]   page text, pages "
    "ended by "
    "form feeds",
    {"-f", "-l", "--password"},
    runText,
});

const bool registeredFind = registerCommand({
    "find",
    "find FILE PATTERN [--regex] [--ignore-case] [--whole-word] [--password P]   one line per "
    "match: page, text, quads",
    {"--password"},
    runFind,
});

}  // namespace

}  // namespace chalkor::cli
