// chalkor-cli check FILE [--password P]: loads every object and decodes every stream.
// Exit code 0 when the file is sound, 2 when problems were found, 1 when it cannot be opened.
#include <cstdio>
#include <unordered_set>

#include "pdf_cos/xref.h"
#include "tools/cli/info.h"

namespace chalkor::cli {

namespace {

// Image codecs that the object layer leaves to the image decoders.
std::optional<std::string> imageCodecIn(CosDocument& doc, const CosStream& stream) {
    if (!stream.dictionary()) return std::nullopt;
    CosPtr filter = doc.resolve(stream.dictionary()->get("Filter"));
    std::vector<CosPtr> names;
    if (auto array = cosCast<CosArray>(filter)) {
        for (const auto& item : *array) names.push_back(doc.resolve(item));
    } else {
        names.push_back(filter);
    }
    for (const auto& n : names) {
        auto name = cosNameValue(n);
        if (name && (*name == "DCTDecode" || *name == "DCT" || *name == "JPXDecode" ||
                     *name == "JBIG2Decode"))
            return name;
    }
    return std::nullopt;
}

int runCheck(const Args& args) {
    if (args.positional.size() != 1) return fail("usage: check FILE [--password P]");
    std::shared_ptr<CosDocument> doc;
    try {
        doc = openInputDocument(args.positional[0], args);
    } catch (const std::exception& e) {
        return fail(std::string("cannot open: ") + e.what());
    }
    std::vector<std::string> problems;
    if (doc->wasRepaired())
        problems.push_back(
            "cross-reference rebuilt by scanning the file" +
            (doc->recoveryReason().empty() ? std::string() : " (" + doc->recoveryReason() + ")"));
    try {
        doc->catalog();
    } catch (const std::exception& e) {
        problems.push_back(e.what());
    }

    std::unordered_set<int64_t> objectStreams;
    for (const auto& [number, entry] : doc->xref())
        if (entry.type == CosXrefEntryType::compressed) objectStreams.insert(entry.streamNumber);

    size_t objects = 0, streams = 0;
    int64_t highest = -1;
    // Copy: loading may add object-stream entries in a repaired document.
    std::vector<std::pair<int64_t, CosXrefEntry>> entries(doc->xref().begin(), doc->xref().end());
    for (const auto& [number, entry] : entries) {
        if (entry.type == CosXrefEntryType::free) continue;
        highest = std::max(highest, number);
        ++objects;
        int64_t generation = entry.type == CosXrefEntryType::inUse ? entry.generation : 0;
        CosPtr object = doc->getObject(number, generation);
        auto stream = cosCast<CosStream>(object);
        if (!stream || objectStreams.count(number)) continue;
        ++streams;
        try {
            doc->decodeStreamData(stream, imageCodecIn(*doc, *stream));
        } catch (const std::exception& e) {
            problems.push_back("object " + std::to_string(number) + " " +
                               std::to_string(generation) +
                               ": stream cannot be decoded: " + e.what());
        }
    }
    for (const auto& p : doc->stats().problems)
        problems.push_back(p.number < 0 ? p.message
                                        : "object " + std::to_string(p.number) + " " +
                                              std::to_string(p.generation) + ": " + p.message);
    if (doc->stats().problemCount > doc->stats().problems.size())
        problems.push_back(
            std::to_string(doc->stats().problemCount - doc->stats().problems.size()) +
            " more object problems not listed");
    int64_t size = doc->declaredSize();
    if (!doc->wasRepaired() && highest >= size)
        problems.push_back("trailer /Size " + std::to_string(size) +
                           " is not above the highest object number " + std::to_string(highest));

    for (const auto& p : problems) std::printf("problem: %s\n", p.c_str());
    std::printf("%zu objects, %zu streams decoded, %zu problem%s\n", objects, streams,
                problems.size(), problems.size() == 1 ? "" : "s");
    return problems.empty() ? 0 : 2;
}

const bool registered = registerCommand({
    "check",
    "check FILE [--password P]   load every object, decode every stream, list problems",
    {"--password"},
    runCheck,
});

}  // namespace
}  // namespace chalkor::cli
