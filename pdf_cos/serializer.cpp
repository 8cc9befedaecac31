/*
 * Turns COS objects into their byte form, appended to a caller-owned string. write dispatches on
 * the object's kind and recurses into arrays, dictionaries and stream dictionaries, passing a
 * depth that is checked against limits::kMaxObjectDepth. writeDictionary serves both plain
 * dictionaries and stream dictionaries; for a stream it writes /Length from the data actually
 * held. writable walks the same graph without producing output, so a caller can test an object
 * before writing it.
 */
#include "pdf_cos/serializer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "pdf_cos/limits.h"

namespace chalkor {

namespace {

// Indexed by a nibble: the byte 0x3C becomes "3C".
constexpr char kHex[] = "0123456789ABCDEF";

// Bytes outside 33..126, the delimiters, and '#' itself are written as #xx, so a space becomes #20
// and a literal '#' still reads back as itself.
bool isNameRegular(uint8_t c) {
    if (c < 33 || c > 126) return false;
    switch (c) {
        case '#':
        case '(':
        case ')':
        case '<':
        case '>':
        case '[':
        case ']':
        case '{':
        case '}':
        case '/':
        case '%':
            return false;
        default:
            return true;
    }
}

// Rejects the cases where write would throw: a non-finite real, or nesting past the cap (checked
// with the same depth rule). It also rejects null items. A stream is checked only through its
// dictionary, because its data bytes are written verbatim.
bool writable(const CosObject& object, int depth) {
    if (depth > limits::kMaxObjectDepth) return false;
    switch (object.kind()) {
        case CosKind::real:
            return std::isfinite(cosAs<CosReal>(&object)->value());
        case CosKind::array:
            for (const CosPtr& item : *cosAs<CosArray>(&object))
                if (!item || !writable(*item, depth + 1)) return false;
            return true;
        case CosKind::dictionary:
            for (const auto& [key, value] : *cosAs<CosDictionary>(&object))
                if (!value || !writable(*value, depth + 1)) return false;
            return true;
        case CosKind::stream: {
            auto dict = cosAs<CosStream>(&object)->dictionary();
            return !dict || writable(*dict, depth + 1);
        }
        default:
            return true;
    }
}

}  // namespace

// Example traces: 3.0 gives "3.0", 1e20 gives its 21 exact digits plus ".0", and 2.5 goes through
// "%.6f" as "2.500000" and is trimmed to "2.5". The 400-byte buffer holds the widest whole double,
// which has about 309 digits.
std::string CosSerializer::formatReal(double x) {
    if (!std::isfinite(x)) throw std::invalid_argument("cannot write a non-finite number");
    char buffer[400];
    if (x == std::floor(x)) {
        // Also catches -0.0, since it compares equal to 0.
        if (x == 0) return "0.0";
        // Exact digits of the whole number: they parse back to the same double.
        int n = std::snprintf(buffer, sizeof buffer, "%.0f", x);
        std::string whole(buffer, static_cast<size_t>(n));
        whole.append(".0");
        return whole;
    }
    int n = std::snprintf(buffer, sizeof buffer, "%.6f", x);
    std::string text(buffer, static_cast<size_t>(n));
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    // A tiny negative such as -1e-7 prints as "-0.000000" and trims to "-0", which is normalised
    // to "0".
    if (text == "-0" || text.empty()) text.assign(1, '0');
    return text;
}

bool CosSerializer::isWritable(const CosObject& object) {
    return writable(object, 0);
}

void CosSerializer::writeInteger(int64_t value) {
    char buffer[24];
    // 24 bytes hold any int64, including the 20 characters of INT64_MIN.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
}

void CosSerializer::writeName(std::string_view name) {
    out_.push_back('/');
    for (char ch : name) {
        auto c = static_cast<uint8_t>(ch);
        if (isNameRegular(c)) {
            out_.push_back(ch);
        } else {
            out_.push_back('#');
            out_.push_back(kHex[c >> 4]);
            out_.push_back(kHex[c & 15]);
        }
    }
}

// length is non-null only for streams. An existing /Length entry keeps its position and gets the
// data size, even when it was an indirect reference. Without one, /Length is appended last. An
// empty dictionary writes "<< >>".
void CosSerializer::writeDictionary(const CosDictionary& dict, const int64_t* length, int depth) {
    out_.append("<<");
    bool lengthWritten = false;
    for (const auto& [key, value] : dict) {
        out_.push_back(' ');
        writeName(key);
        out_.push_back(' ');
        if (length && key == "Length") {
            writeInteger(*length);
            lengthWritten = true;
        } else {
            write(*value, depth + 1);
        }
    }
    if (length && !lengthWritten) {
        out_.append(" /Length ");
        writeInteger(*length);
    }
    out_.append(" >>");
}

// Depth grows by one per array, dictionary or stream level. Beyond the cap, output already
// appended stays in out_.
void CosSerializer::write(const CosObject& object, int depth) {
    if (depth > limits::kMaxObjectDepth)
        throw std::invalid_argument("object nesting too deep to write");
    switch (object.kind()) {
        case CosKind::null:
            out_.append("null");
            break;
        case CosKind::boolean:
            out_.append(cosAs<CosBoolean>(&object)->value() ? "true" : "false");
            break;
        case CosKind::integer:
            writeInteger(cosAs<CosInteger>(&object)->value());
            break;
        case CosKind::real:
            out_.append(formatReal(cosAs<CosReal>(&object)->value()));
            break;
        case CosKind::name:
            writeName(cosAs<CosName>(&object)->value());
            break;
        case CosKind::string: {
            auto s = cosAs<CosString>(&object);
            // Hex strings use two uppercase digits per byte. Literal strings escape only newline,
            // CR, parentheses and backslash; every other byte, including non-ASCII, is written
            // raw.
            if (s->isHex()) {
                out_.push_back('<');
                for (char ch : s->bytes()) {
                    auto c = static_cast<uint8_t>(ch);
                    out_.push_back(kHex[c >> 4]);
                    out_.push_back(kHex[c & 15]);
                }
                out_.push_back('>');
            } else {
                out_.push_back('(');
                for (char ch : s->bytes()) {
                    switch (ch) {
                        case '\n':
                            out_.append("\\n");
                            break;
                        case '\r':
                            out_.append("\\r");
                            break;
                        case '(':
                            out_.append("\\(");
                            break;
                        case ')':
                            out_.append("\\)");
                            break;
                        case '\\':
                            out_.append("\\\\");
                            break;
                        default:
                            out_.push_back(ch);
                    }
                }
                out_.push_back(')');
            }
            break;
        }
        case CosKind::array: {
            out_.push_back('[');
            bool first = true;
            for (const CosPtr& item : *cosAs<CosArray>(&object)) {
                if (!first) out_.push_back(' ');
                first = false;
                // A null array slot is written as the keyword null.
                write(item ? *item : *cosNull(), depth + 1);
            }
            out_.push_back(']');
            break;
        }
        case CosKind::dictionary:
            writeDictionary(*cosAs<CosDictionary>(&object), nullptr, depth);
            break;
        case CosKind::stream: {
            auto stream = cosAs<CosStream>(&object);
            const Bytes& data = stream->data();
            // Counts only the data bytes, not the LF after "stream" or the LF before "endstream".
            auto length = static_cast<int64_t>(data.size());
            if (stream->dictionary())
                writeDictionary(*stream->dictionary(), &length, depth);
            else
                writeDictionary(CosDictionary(), &length, depth);
            out_.append("\nstream\n");
            out_.append(data.view());
            out_.append("\nendstream");
            break;
        }
        case CosKind::reference: {
            auto r = cosAs<CosReference>(&object);
            writeInteger(r->objectNumber());
            out_.push_back(' ');
            writeInteger(r->generation());
            out_.append(" R");
            break;
        }
    }
}

void CosSerializer::writeObject(const CosObject& object) {
    write(object, 0);
}

void CosSerializer::writeIndirectObject(int64_t number, int64_t generation,
                                        const CosObject& object) {
    writeInteger(number);
    out_.push_back(' ');
    writeInteger(generation);
    out_.append(" obj\n");
    write(object, 0);
    out_.append("\nendobj\n");
}

// Writes into a private string and returns a copy of its bytes.
Bytes CosSerializer::serialize(const CosObject& object) {
    std::string out;
    CosSerializer(out).writeObject(object);
    return Bytes::copyOf(out);
}

}  // namespace chalkor
