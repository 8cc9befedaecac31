// chalkor-cli info FILE [--password P] [--json]
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "pdf_cos/xref.h"
#include "tools/cli/info.h"

namespace chalkor::cli {

namespace {

// Implements the info command. It opens the input document and fills an InfoContext with
// object-layer facts: version, header offset, cross-reference sections, object counts, trailer
// keys, encryption and repair state. It then runs every section registered through
// registerInfoSection, in ascending order. Each ctx.add call pairs a text label and value with a
// JSON key and value, and the command prints either ctx.json or ctx.lines depending on --json.
std::vector<InfoSection>& infoSections() {
    static std::vector<InfoSection> sections;
    return sections;
}

void objectLayerSection(InfoContext& ctx) {
    CosDocument& doc = *ctx.doc;
    ctx.add("PDF version", doc.version(), "version", doc.version());
    ctx.add("Header offset", std::to_string(doc.headerOffset()), "headerOffset",
            doc.headerOffset());

    nlohmann::json sections = nlohmann::json::array();
    std::string text;
    for (const auto& s : doc.xrefSections()) {
        std::string kind(cosXrefSectionKindName(s.kind));
        sections.push_back({{"offset", s.offset}, {"kind", kind}, {"entries", s.entryCount}});
        if (!text.empty()) text += ", ";
        text += kind + " at " + std::to_string(s.offset) + " (" + std::to_string(s.entryCount) +
                " entries)";
    }
    // With no sections listed, for example after a rebuild by scanning, the text reads "none
    // (rebuilt by scanning)" while the JSON array stays empty.
    if (text.empty()) text = doc.wasRepaired() ? "none (rebuilt by scanning)" : "none";
    ctx.add("Cross-reference sections", text, "xrefSections", sections);

    // Any entry that is neither in use nor compressed counts as free; with 10 in use, 5 compressed
    // and 2 free, the line reads "15 (5 in object streams, 2 free entries)".
    size_t inUse = 0, compressed = 0, freeCount = 0;
    for (const auto& [number, entry] : doc.xref()) {
        if (entry.type == CosXrefEntryType::inUse)
            ++inUse;
        else if (entry.type == CosXrefEntryType::compressed)
            ++compressed;
        else
            ++freeCount;
    }
    ctx.add("Objects",
            std::to_string(inUse + compressed) + " (" + std::to_string(compressed) +
                " in object streams, " + std::to_string(freeCount) + " free entries)",
            "objects",
            {{"total", inUse + compressed}, {"compressed", compressed}, {"free", freeCount}});

    std::vector<std::string> keys;
    for (const auto& [key, value] : *doc.trailer()) keys.push_back(key);
    std::string keyText;
    // Keys Root and Size become "/Root /Size": the first key gets "/" and each later one gets "
    // /".
    for (const auto& k : keys) keyText += (keyText.empty() ? "/" : " /") + k;
    ctx.add("Trailer keys", keyText, "trailerKeys", keys);
    ctx.add("Encrypted", doc.isEncrypted() ? "yes" : "no", "encrypted", doc.isEncrypted());
    std::string repaired = doc.wasRepaired() ? "yes" : "no";
    if (doc.wasRepaired() && !doc.recoveryReason().empty())
        repaired += " (" + doc.recoveryReason() + ")";
    ctx.add("Repaired", repaired, "repaired", doc.wasRepaired());
}

int runInfo(const Args& args) {
    if (args.positional.size() != 1) return fail("usage: info FILE [--password P] [--json]");
    InfoContext ctx{
        args, openInputDocument(args.positional[0], args), {}, nlohmann::json::object()};
    objectLayerSection(ctx);
    // Sorts a copy, which leaves the shared registry in registration order; stable_sort keeps
    // sections of equal order in that order, and the object layer above always comes first.
    auto sections = infoSections();
    std::stable_sort(sections.begin(), sections.end(),
                     [](const InfoSection& a, const InfoSection& b) { return a.order < b.order; });
    for (const auto& section : sections) section.run(ctx);
    if (args.has("--json")) {
        std::printf("%s\n", ctx.json.dump(2).c_str());
    } else {
        for (const auto& line : ctx.lines) std::printf("%s\n", line.c_str());
    }
    return 0;
}

const bool registered = registerCommand({
    "info",
    "info FILE [--password P] [--json]   version, cross-reference sections, objects, trailer",
    {"--password", "-f", "-l"},
    runInfo,
});

}  // namespace

// Returns a bool so other files can register from a namespace-scope initializer; the registry is a
// function-local static built on first use, so such calls work whatever the order of static
// initialization.
bool registerInfoSection(InfoSection section) {
    infoSections().push_back(std::move(section));
    return true;
}

}  // namespace chalkor::cli
