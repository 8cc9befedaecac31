// chalkor-cli object FILE N [G] [--decode|--raw] [--password P]
#include <cstdio>
#include <cstdlib>
#include <new>

#include "pdf_cos/security.h"
#include "pdf_cos/xref.h"
#include "tools/cli/info.h"

namespace chalkor::cli {

namespace {

// Implements the object command: it prints one object's text form, or with --decode or --raw
// writes a stream's decoded, or decrypted but still encoded, bytes to standard output. With
// --all-json it dumps every non-free cross-reference entry as a single JSON document. The JSON
// path converts values with toJson, hex-encodes names and string bytes, and base64-encodes stream
// data. rawData serves both the --raw and JSON paths, so both decrypt the same way.
bool parseInt(const std::string& text, int64_t& out) {
    // Rejects empty text, which strtoll would read as 0 with nothing left over; the end check
    // below rejects trailing characters such as "12a".
    if (text.empty()) return false;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0') return false;
    out = v;
    return true;
}

std::string base64(const Bytes& bytes) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Reserves four characters per started group of three bytes: 4 bytes reserve (4 + 2) / 3 * 4 =
    // 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += k[(v >> s) & 63];
    }
    // One leftover byte yields two characters and "==", and two leftover bytes yield three
    // characters and "=".
    if (i < bytes.size()) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= uint32_t(bytes[i + 1]) << 8;
        out += k[(v >> 18) & 63];
        out += k[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? k[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string hex(const std::string& bytes) {
    static const char* k = "0123456789abcdef";
    std::string out;
    // Each byte becomes two lowercase digits, high nibble first: 0x2F gives "2f".
    for (unsigned char c : bytes) {
        out += k[c >> 4];
        out += k[c & 15];
    }
    return out;
}

// Values in the form of qpdf's JSON (version 2), except strings, which carry both their bytes
// and their text so that either of qpdf's forms can be compared.
nlohmann::json toJson(const CosPtr& object, int depth) {
    // Nesting past 256 levels becomes null, which bounds the recursion; references are printed as
    // text below and not resolved.
    if (!object || depth > 256) return nullptr;
    switch (object->kind()) {
        case CosKind::null:
            return nullptr;
        case CosKind::boolean:
            return cosCast<CosBoolean>(object)->value();
        case CosKind::integer:
            return cosCast<CosInteger>(object)->value();
        case CosKind::real:
            return cosCast<CosReal>(object)->value();
        case CosKind::string: {
            auto s = cosCast<CosString>(object);
            return {{"b", hex(s->bytes())}, {"u", s->text()}};
        }
        case CosKind::name:
            return {{"n", hex(cosCast<CosName>(object)->value())}};
        case CosKind::reference:
            return object->toString();
        case CosKind::array: {
            nlohmann::json a = nlohmann::json::array();
            for (const auto& item : *cosCast<CosArray>(object))
                a.push_back(toJson(item, depth + 1));
            return a;
        }
        case CosKind::dictionary:
        case CosKind::stream: {
            // A stream is shown by its dictionary alone, and one without a dictionary gives an
            // empty object; keys are hex-encoded like names.
            auto dict = object->isStream() ? cosCast<CosStream>(object)->dictionary()
                                           : cosCast<CosDictionary>(object);
            nlohmann::json d = nlohmann::json::object();
            if (dict)
                for (const auto& [key, value] : *dict) d[hex(key)] = toJson(value, depth + 1);
            return d;
        }
    }
    return nullptr;
}

Bytes rawData(CosDocument& doc, const CosStream& stream) {
    Bytes data = stream.data();
    // Decrypts only when the document has a security handler, the stream is marked as encrypted,
    // it has an object reference and the handler confirms it; the reference's number and
    // generation are passed to decryptStream.
    if (doc.securityHandler() && stream.payloadEncrypted() && stream.reference() &&
        doc.securityHandler()->streamPayloadIsEncrypted(stream, doc.resolver()))
        data = doc.securityHandler()->decryptStream(data, stream.reference()->number,
                                                    stream.reference()->generation);
    return data;
}

// Every object of the file as one JSON document (for comparisons with other tools).
int dumpAll(CosDocument& doc) {
    nlohmann::json objects = nlohmann::json::object();
    for (const auto& [number, entry] : doc.xref()) {
        if (entry.type == CosXrefEntryType::free) continue;
        // Objects held in object streams are requested with generation 0, so the key for such an
        // object 12 reads "obj:12 0 R".
        int64_t generation = entry.type == CosXrefEntryType::inUse ? entry.generation : 0;
        CosPtr object = doc.getObject(number, generation);
        std::string key = "obj:" + std::to_string(number) + " " + std::to_string(generation) + " R";
        if (auto stream = cosCast<CosStream>(object)) {
            nlohmann::json s = {{"dict", toJson(object, 0)}};
            // A stream that fails to read or decode records the message under "error", and the
            // dump goes on with the other objects.
            try {
                s["raw"] = base64(rawData(doc, *stream));
                s["decoded"] = base64(doc.decodeStreamData(stream));
            } catch (const std::bad_alloc&) {
                throw;  // not a property of this stream: the whole dump fails
            } catch (const std::exception& e) {
                s["error"] = e.what();
            }
            objects[key] = {{"stream", s}};
        } else {
            objects[key] = {{"value", toJson(object, 0)}};
        }
    }
    // Printed without indentation, so the whole dump is one line.
    nlohmann::json out = {{"objects", objects},
                          {"trailer", toJson(doc.trailer(), 0)},
                          {"repaired", doc.wasRepaired()}};
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

void writeBytes(const Bytes& bytes) {
    // Writes the bytes as they are, with no trailing newline, so the output can be redirected
    // straight to a file.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

int runObject(const Args& args) {
    const char* usage = "usage: object FILE N [G] [--decode|--raw] [--password P]";
    // --all-json applies only when the file is the single positional argument; once an object
    // number is given, the flag is not checked.
    if (args.positional.size() == 1 && args.has("--all-json")) {
        auto doc = openInputDocument(args.positional[0], args);
        return dumpAll(*doc);
    }
    if (args.positional.size() < 2 || args.positional.size() > 3) return fail(usage);
    auto doc = openInputDocument(args.positional[0], args);
    CosPtr object;
    // The word "trailer" in place of N selects the trailer dictionary; otherwise G defaults to 0
    // when omitted.
    if (args.positional[1] == "trailer") {
        object = doc->trailer();
    } else {
        int64_t number = 0, generation = 0;
        if (!parseInt(args.positional[1], number)) return fail(usage);
        if (args.positional.size() == 3 && !parseInt(args.positional[2], generation))
            return fail(usage);
        object = doc->getObject(number, generation);
    }
    auto stream = cosCast<CosStream>(object);
    // If both flags are given, --decode wins.
    if (args.has("--decode") || args.has("--raw")) {
        if (!stream) return fail("object is not a stream");
        if (args.has("--decode")) {
            writeBytes(doc->decodeStreamData(stream));
        } else {
            // Still encoded, but decrypted.
            writeBytes(rawData(*doc, *stream));
        }
        return 0;
    }
    std::printf("%s\n", object->toString().c_str());
    return 0;
}

const bool registered = registerCommand({
    "object",
    "object FILE N [G] [--decode|--raw] [--password P]   an object's text, or a stream's bytes\n"
    "  object FILE --all-json [--password P]   every object as JSON (for oracle comparisons)",
    {"--password"},
    runObject,
});

}  // namespace
}  // namespace chalkor::cli
