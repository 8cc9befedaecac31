// chalkor-cli annots FILE [--json] [--password P]
// Every annotation per page: subtype, rectangle, colour, contents, author, dates, flags and
// whether it has a normal appearance.
#include <cstdio>

#include "pdf_cos/errors.h"
#include "pdf_document/annotations/annotation.h"
#include "tools/cli/info.h"

namespace chalkor::cli {

namespace {

std::string hexColor(std::optional<int> c) {
    if (!c) return "-";
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06x", *c);
    return buf;
}

std::optional<std::string> dateOf(const PdfAnnotation& a, const char* key) {
    auto s = cosCast<CosString>(a.document()->cos()->resolve(a.dictionary()->get(key)));
    if (!s) return std::nullopt;
    return s->text();
}

nlohmann::json optionalJson(const std::optional<std::string>& s) {
    return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
}

int runAnnots(const Args& args) {
    if (args.positional.size() != 1) return fail("usage: annots FILE [--json] [--password P]");
    std::shared_ptr<PdfDocument> doc;
    int pages = 0;
    try {
        doc = PdfDocument::fromCos(openInputDocument(args.positional[0], args));
        pages = doc->pageCount();
    } catch (const std::exception& e) {
        return fail(std::string("cannot open ") + args.positional[0] + ": " + e.what());
    }
    nlohmann::json list = nlohmann::json::array();
    int problems = 0;
    const bool json = args.has("--json");
    if (!json)
        std::printf(
            "page subtype      rect                                 color   flags ap  "
            "author / contents\n");
    for (int i = 0; i < pages; ++i) {
        std::vector<PdfAnnotation> annots;
        try {
            annots = pdfPageAnnotations(doc, i);
        } catch (const CosParseException& e) {
            std::fprintf(stderr, "page %d: annotations unreadable: %s\n", i + 1, e.what());
            ++problems;
            continue;
        }
        for (const auto& a : annots) {
            const PdfRect& r = a.rect();
            bool appearance = false;
            try {
                appearance = a.normalAppearance() != nullptr;
            } catch (const CosParseException&) {
                ++problems;
            }
            if (json) {
                list.push_back({{"page", i + 1},
                                {"subtype", a.subtype()},
                                {"rect", {r.left(), r.bottom(), r.right(), r.top()}},
                                {"color", a.color() ? nlohmann::json(hexColor(a.color()))
                                                    : nlohmann::json(nullptr)},
                                {"contents", optionalJson(a.contents())},
                                {"author", optionalJson(a.author())},
                                {"name", optionalJson(a.name())},
                                {"modified", optionalJson(dateOf(a, "M"))},
                                {"created", optionalJson(dateOf(a, "CreationDate"))},
                                {"flags", a.flags()},
                                {"appearance", appearance}});
                continue;
            }
            char rect[64];
            std::snprintf(rect, sizeof rect, "[%.2f %.2f %.2f %.2f]", r.left(), r.bottom(),
                          r.right(), r.top());
            std::string who = a.author().value_or("");
            if (auto c = a.contents()) who += (who.empty() ? "" : " / ") + *c;
            std::printf("%4d %-12s %-36s %-7s %5lld %-3s %s\n", i + 1, a.subtype().c_str(), rect,
                        hexColor(a.color()).c_str(), static_cast<long long>(a.flags()),
                        appearance ? "yes" : "no", who.c_str());
        }
    }
    if (json) std::printf("%s\n", nlohmann::json{{"annotations", list}}.dump(2).c_str());
    if (problems > 0) {
        std::fprintf(stderr, "%d problem(s) while listing annotations\n", problems);
        return 2;
    }
    return 0;
}

const bool registered = registerCommand({
    "annots",
    "annots FILE [--json] [--password P]   list every annotation per page",
    {"--password"},
    runAnnots,
});

}  // namespace

}  // namespace chalkor::cli
