// chalkor-cli probe-update FILE -o OUT [--password P] [--json] [--show-key]
// Self-check of the save path: appends an update that changes the catalog and adds one object
// referenced from it, writes OUT, and reads the change back from OUT's bytes. Exit code 2 when
// FILE does not open, 1 when saving or reading back fails.
#include <cstdio>

#include "pdf_cos/incremental_updater.h"
#include "pdf_cos/security.h"
#include "tools/cli/info.h"
#include "tools/cli/output_file.h"

namespace chalkor::cli {

namespace {

std::string newestSection(const CosDocument& doc) {
    if (doc.xrefSections().empty()) return doc.wasRepaired() ? "rebuilt" : "none";
    return std::string(cosXrefSectionKindName(doc.xrefSections().front().kind));
}

std::string hexText(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

const char kProbeText[] = "chalkor probe string";

int runProbeUpdate(const Args& args) {
    if (args.positional.size() != 1 || !args.option("-o"))
        return fail("usage: probe-update FILE -o OUT [--password P] [--json] [--show-key]");
    const std::string& input = args.positional[0];
    const std::string output = *args.option("-o");
    if (sameFile(input, output)) return fail("probe-update: refusing to write over the input file");
    // Exit code 2: the file does not open (as opposed to a failure of the save path).
    std::shared_ptr<CosDocument> doc;
    CosDictPtr catalog;
    try {
        doc = openInputDocument(input, args);
        catalog = doc->catalog();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "chalkor-cli: probe-update: cannot open: %s\n", e.what());
        return 2;
    }
    auto catalogRef = doc->referenceTo(catalog);
    if (!catalogRef) return fail("probe-update: the catalog is not an indirect object");

    CosIncrementalUpdater updater(doc);
    auto probe = CosDictionary::make();
    probe->set("N", cosInt(42));
    probe->set("S", CosString::make(kProbeText));
    auto added = updater.addObject(probe);
    catalog->set("ChalkorProbe", added);
    updater.markChanged(catalog);
    Bytes saved = updater.save();
    writeOutputFile(output, saved);

    // Read back from the saved bytes with a fresh document.
    bool readBack = false;
    std::string outputSection;
    try {
        auto reread = CosDocument::open(saved, args.option("--password").value_or(""));
        outputSection = newestSection(*reread);
        auto p = cosCast<CosDictionary>(reread->resolve(reread->catalog()->get("ChalkorProbe")));
        auto s = p ? cosCast<CosString>(p->get("S")) : nullptr;
        readBack = p && cosIntegerValue(p->get("N")) == 42 && s && s->bytes() == kProbeText;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "chalkor-cli: probe-update: reading back failed: %s\n", e.what());
    }
    nlohmann::json result = {
        {"catalog", catalogRef->number},   {"catalogGeneration", catalogRef->generation},
        {"added", added->objectNumber()},  {"inputSection", newestSection(*doc)},
        {"outputSection", outputSection},  {"repaired", doc->wasRepaired()},
        {"encrypted", doc->isEncrypted()}, {"inputLength", doc->bytes().size()},
        {"outputLength", saved.size()},    {"readBack", readBack},
    };
    if (const auto& h = doc->securityHandler()) {
        result["R"] = h->revision();
        if (args.has("--show-key")) result["fileKey"] = hexText(h->fileKey());
    }
    if (args.has("--json")) {
        std::printf("%s\n", result.dump().c_str());
    } else {
        std::printf("catalog %lld, added %lld, sections %s -> %s, read back: %s\n",
                    static_cast<long long>(catalogRef->number),
                    static_cast<long long>(added->objectNumber()), newestSection(*doc).c_str(),
                    outputSection.c_str(), readBack ? "yes" : "no");
    }
    return readBack ? 0 : 1;
}

const bool registered = registerCommand({
    "probe-update",
    "probe-update FILE -o OUT [--password P] [--json] [--show-key]   save-path self-check: "
    "append an update (catalog changed, one object added) and read it back",
    {"-o", "--password"},
    runProbeUpdate,
});

}  // namespace

}  // namespace chalkor::cli
