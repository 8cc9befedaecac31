// chalkor-cli set-info FILE -o OUT [--password P] [--title T] [--author A] [--subject S]
#include <utility>
#include <vector>

#include "pdf_cos/incremental_updater.h"
#include "tools/cli/info.h"
#include "tools/cli/output_file.h"

namespace chalkor::cli {

namespace {

// Collects the requested entries first. It then either rewrites the existing indirect Info
// dictionary as a changed object, or builds a new indirect one and points the trailer's Info at
// it.
int runSetInfo(const Args& args) {
    if (args.positional.size() != 1 || !args.option("-o"))
        return fail(
            "usage: set-info FILE -o OUT [--password P] [--title T] [--author A] "
            "[--subject S]");
    const std::string& input = args.positional[0];
    const std::string output = *args.option("-o");
    std::vector<std::pair<std::string, std::string>> entries;
    // Each option maps to its Info key. Only options that were given add an entry, in this fixed
    // order.
    for (const auto& [option, key] :
         {std::pair{"--title", "Title"}, std::pair{"--author", "Author"},
          std::pair{"--subject", "Subject"}})
        if (auto value = args.option(option)) entries.emplace_back(key, *value);
    // Checked before the same-file test and before the file is opened, so a call with no entries
    // reads nothing.
    if (entries.empty())
        return fail("set-info: nothing to set (give --title, --author or --subject)");
    if (sameFile(input, output)) return fail("set-info: refusing to write over the input file");

    auto doc = openInputDocument(input, args);
    CosIncrementalUpdater updater(doc);
    CosPtr infoEntry = doc->trailer()->get("Info");
    auto info = cosCast<CosDictionary>(doc->resolve(infoEntry));
    // markChanged needs an object the document can reference. That requires the trailer entry to
    // be a reference that resolves to a dictionary the document has a reference for.
    bool indirect = info && infoEntry && infoEntry->isReference() && doc->referenceTo(info);
    if (!indirect) {
        // A missing or direct dictionary becomes an indirect one, keeping any direct entries.
        auto fresh = CosDictionary::make();
        if (info)
            for (const auto& [key, value] : *info) fresh->set(key, value);
        info = fresh;
    }
    // Values are stored as text strings and replace any existing entry with the same key.
    for (const auto& [key, value] : entries) info->set(key, CosString::fromText(value));
    // An existing indirect dictionary is rewritten in place. Otherwise the new dictionary becomes
    // a new object, and the trailer entry is set to refer to it.
    if (indirect)
        updater.markChanged(info);
    else
        updater.setTrailerEntry("Info", updater.addObject(info));
    writeOutputFile(output, updater.save());
    return 0;
}

const bool registered = registerCommand({
    "set-info",
    "set-info FILE -o OUT [--password P] [--title T] [--author A] [--subject S]   append an "
    "update setting document information entries",
    {"-o", "--password", "--title", "--author", "--subject"},
    runSetInfo,
});

}  // namespace

}  // namespace chalkor::cli
