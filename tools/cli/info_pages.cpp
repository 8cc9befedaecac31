// `info` section of the page tree: "Pages: N", and with --pages [-f N] [-l M] each page's
// rotation, MediaBox and CropBox in the layout of `pdfinfo -box`.
#include <cstdio>
#include <exception>
#include <string>

#include "pdf_document/document.h"
#include "tools/cli/info.h"

namespace chalkor::cli {

namespace {

// The box is printed as left, bottom, right, top, each eight columns wide with two decimals, after
// a four-column page number and a ten-column label, so the rows line up; snprintf cuts a longer
// line to fit the buffer.
std::string boxLine(int number, const char* label, const PdfRect& r) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "Page %4d %-10s %8.2f %8.2f %8.2f %8.2f", number, label,
                  r.left(), r.bottom(), r.right(), r.top());
    return buffer;
}

nlohmann::json boxJson(const PdfRect& r) {
    return nlohmann::json::array({r.left(), r.bottom(), r.right(), r.top()});
}

// An absent option gives fallback; text stoi cannot read, or a value outside int, becomes an error
// naming the option. Leading digits are enough, so "3x" reads as 3.
int pageOption(const Args& args, const std::string& name, int fallback) {
    auto value = args.option(name);
    if (!value) return fallback;
    try {
        return std::stoi(*value);
    } catch (const std::exception&) {
        throw std::runtime_error("option " + name + " needs a page number");
    }
}

void pagesSection(InfoContext& ctx) {
    auto doc = PdfDocument::fromCos(ctx.doc);
    int count = 0;
    try {
        // If the page count cannot be read, "Pages" shows the reason, its JSON value is null, the
        // reason goes under pagesError, and the per-page listing is skipped.
        count = doc->pageCount();
    } catch (const std::exception& e) {
        ctx.add("Pages", std::string("unknown (") + e.what() + ")", "pages", nullptr);
        ctx.json["pagesError"] = e.what();
        return;
    }
    ctx.add("Pages", std::to_string(count), "pages", count);
    if (!ctx.args.has("--pages")) return;
    // -f is raised to at least 1 and -l lowered to at most count; with first above last (for
    // example -f 5 -l 3) the loop does not run and pageBoxes is an empty array.
    int first = std::max(1, pageOption(ctx.args, "-f", 1));
    int last = std::min(count, pageOption(ctx.args, "-l", count));
    nlohmann::json list = nlohmann::json::array();
    for (int number = first; number <= last; ++number) {
        // Page numbers are 1-based, while page() takes a 0-based index.
        auto page = doc->page(number - 1);
        PdfRect media = page->mediaBox(), crop = page->cropBox();
        int rotation = page->rotation();
        char rot[64];
        std::snprintf(rot, sizeof rot, "Page %4d rot:   %d", number, rotation);
        ctx.lines.push_back(rot);
        ctx.lines.push_back(boxLine(number, "MediaBox:", media));
        ctx.lines.push_back(boxLine(number, "CropBox:", crop));
        list.push_back({{"page", number},
                        {"rotation", rotation},
                        {"mediaBox", boxJson(media)},
                        {"cropBox", boxJson(crop)}});
    }
    ctx.json["pageBoxes"] = list;
}

// This constant's initializer is what registers the section; the constant itself is never read.
const bool registered = registerInfoSection({10, pagesSection});

}  // namespace

}  // namespace chalkor::cli
