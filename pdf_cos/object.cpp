/*
 * Implements the text form, the shared constants, string text encoding, dictionary lookup and
 * value equality and hashing of COS objects. toString starts appendText at depth 0, and each array
 * or dictionary passes its children to cosAppendChildText at depth + 1, which stops descending
 * past the depth cap. A dictionary keeps entries in insertion order in a vector; once it holds 16
 * or more, an unordered_map of string_views into those keys maps each key to its position, and
 * every mutator keeps that map valid while find only reads it. cosEquals and cosHash agree: value
 * kinds compare and hash by content, the other kinds by pointer.
 */
#include "pdf_cos/object.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "pdf_cos/limits.h"
#include "pdf_cos/text.h"

namespace chalkor {

namespace {
// Past this many entries a dictionary keeps a hash index; below it a linear scan is faster.
constexpr size_t kIndexThreshold = 16;
}  // namespace

// A null child prints as "null". A child passed with a depth above kMaxObjectDepth prints "..."
// instead of recursing, so the stack depth of printing stays bounded however deep the graph is.
void cosAppendChildText(std::string& out, const CosObject* child, int depth) {
    if (!child)
        out += "null";
    else if (depth > limits::kMaxObjectDepth)
        out += "...";
    else
        child->appendText(out, depth);
}

std::string CosObject::toString() const {
    std::string out;
    appendText(out, 0);
    return out;
}

std::optional<double> CosObject::numberValue() const {
    if (auto* i = cosAs<CosInteger>(this)) return double(i->value());
    if (auto* r = cosAs<CosReal>(this)) return r->value();
    return std::nullopt;
}

// The constructor is private, so make_shared cannot reach it. The function-local static is built
// once, and its initialisation is thread-safe in C++11 and later.
const std::shared_ptr<CosNull>& CosNull::instance() {
    static const std::shared_ptr<CosNull> value(new CosNull());
    return value;
}
void CosNull::appendText(std::string& out, int) const {
    out += "null";
}

const std::shared_ptr<CosBoolean>& CosBoolean::of(bool value) {
    static const std::shared_ptr<CosBoolean> t(new CosBoolean(true));
    static const std::shared_ptr<CosBoolean> f(new CosBoolean(false));
    return value ? t : f;
}
void CosBoolean::appendText(std::string& out, int) const {
    out += value_ ? "true" : "false";
}

// The constructors of null and boolean are private to their classes, so these three pointers are
// the only instances the shown code creates.
bool cosIsSharedConstant(const CosObject* object) {
    return object == CosNull::instance().get() || object == CosBoolean::of(true).get() ||
           object == CosBoolean::of(false).get();
}

void CosInteger::appendText(std::string& out, int) const {
    out += std::to_string(value_);
}

void CosReal::appendText(std::string& out, int) const {
    // to_chars without a format writes the shortest text that reads back to the same double, for
    // example "0.1" or "1e+300". 64 bytes is more than any double needs.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value_);
    out.append(buf, res.ptr);
}

// The byte-order marks are checked in order. FE FF 00 41 decodes as UTF-16BE from byte 2. Bytes
// that start EF BB BF go through decode and re-encode as UTF-8. Any other bytes are mapped one at
// a time through PDFDocEncoding.
std::string CosString::text() const {
    const std::string& b = bytes_;
    if (b.size() >= 2 && uint8_t(b[0]) == 0xFE && uint8_t(b[1]) == 0xFF)
        return text::utf16BeToUtf8(std::string_view(b).substr(2));
    if (b.size() >= 3 && uint8_t(b[0]) == 0xEF && uint8_t(b[1]) == 0xBB && uint8_t(b[2]) == 0xBF)
        return text::encodeUtf8(text::decodeUtf8(std::string_view(b).substr(3)));
    std::string out;
    out.reserve(b.size());
    for (char c : b) text::appendUtf8(out, text::pdfDocToUnicode(uint8_t(c)));
    return out;
}

std::shared_ptr<CosString> CosString::fromText(std::string_view utf8) {
    std::u32string cps = text::decodeUtf8(utf8);
    // Single bytes only when every byte reads back as the same character and the result
    // does not look like a byte-order mark.
    std::string single;
    single.reserve(cps.size());
    bool fits = true;
    // Any code point above 0xFF, such as U+20AC, sets fits to false, so the whole string goes to
    // UTF-16BE as FE FF 20 AC.
    for (char32_t c : cps) {
        if (c > 0xFF || text::pdfDocToUnicode(uint8_t(c)) != c) {
            fits = false;
            break;
        }
        single.push_back(char(c));
    }
    // Single bytes that begin FE FF or EF BB BF would read back through text() as UTF-16 or UTF-8.
    // Such text is written as UTF-16BE instead.
    if (fits) {
        bool bomLike =
            (single.size() >= 2 && uint8_t(single[0]) == 0xFE && uint8_t(single[1]) == 0xFF) ||
            (single.size() >= 3 && uint8_t(single[0]) == 0xEF && uint8_t(single[1]) == 0xBB &&
             uint8_t(single[2]) == 0xBF);
        if (!bomLike) return make(std::move(single));
    }
    std::u16string units = text::toUtf16(cps);
    std::string out = "\xFE\xFF";
    out.reserve(2 + units.size() * 2);
    // Each 16-bit unit is written high byte first, after the FE FF mark.
    for (char16_t u : units) {
        out.push_back(char(u >> 8));
        out.push_back(char(u & 0xFF));
    }
    return make(std::move(out));
}

// The decoded text is placed between parentheses without escaping, so this form is for display
// only and does not parse back.
void CosString::appendText(std::string& out, int) const {
    out += '(';
    out += text();
    out += ')';
}

// Byte 0xE9 becomes U+00E9, which is two UTF-8 bytes, so non-ASCII names print as readable text.
void CosName::appendText(std::string& out, int) const {
    out += '/';
    // Names are bytes; show each as the character of the same code.
    for (char c : value_) text::appendUtf8(out, uint8_t(c));
}

void CosReference::appendText(std::string& out, int) const {
    out += std::to_string(id_.number);
    out += ' ';
    out += std::to_string(id_.generation);
    out += " R";
}

void CosArray::insert(size_t index, CosPtr value) {
    // An index equal to size() appends; any larger index throws.
    if (index > items_.size()) throw std::out_of_range("CosArray insert index out of range");
    items_.insert(items_.begin() + ptrdiff_t(index), std::move(value));
}
void CosArray::removeAt(size_t index) {
    if (index >= items_.size()) throw std::out_of_range("CosArray remove index out of range");
    items_.erase(items_.begin() + ptrdiff_t(index));
}
void CosArray::appendText(std::string& out, int depth) const {
    out += '[';
    bool first = true;
    for (const auto& item : items_) {
        if (!first) out += ' ';
        first = false;
        cosAppendChildText(out, item.get(), depth + 1);
    }
    out += ']';
}

// Below 16 entries index_ stays empty and is never consulted. From 16 upward every key is in it.
ptrdiff_t CosDictionary::find(std::string_view key) const {
    // Read-only, so that threads may share a dictionary: the index of a large one is kept up
    // to date by the mutators.
    if (entries_.size() < kIndexThreshold) {
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].first == key) return ptrdiff_t(i);
        return -1;
    }
    auto it = index_.find(key);
    return it == index_.end() ? -1 : ptrdiff_t(it->second);
}

// Clearing first lets a dictionary that shrinks below the threshold drop its stale views.
void CosDictionary::rebuildIndex() {
    index_.clear();
    if (entries_.size() < kIndexThreshold) return;
    index_.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
}

// A reallocation moves the key strings. Short strings stored inline change address when moved,
// which would leave the index's views dangling, so it is rebuilt.
void CosDictionary::reserve(size_t n) {
    const auto* before = entries_.data();
    entries_.reserve(n);
    if (entries_.data() != before) rebuildIndex();
}

CosPtr CosDictionary::get(std::string_view key) const {
    ptrdiff_t i = find(key);
    return i < 0 ? nullptr : entries_[size_t(i)].second;
}

void CosDictionary::set(std::string_view key, CosPtr value) {
    // Storing the shared null means get returns nullptr only for a key that is absent.
    if (!value) value = CosNull::instance();
    ptrdiff_t i = find(key);
    if (i >= 0) {
        entries_[size_t(i)].second = std::move(value);
        return;
    }
    // The index holds views into the keys; when growing the vector moves them the index is
    // rebuilt (O(log n) times while a large dictionary grows).
    const auto* before = entries_.data();
    entries_.emplace_back(std::string(key), std::move(value));
    // Example: adding the 16th key makes size 16, which equals the threshold, so the whole index
    // is built at once. From the 17th key on, only the new key is added, unless the vector
    // reallocated.
    if (entries_.data() != before || entries_.size() == kIndexThreshold)
        rebuildIndex();
    else if (entries_.size() > kIndexThreshold)
        index_.emplace(entries_.back().first, entries_.size() - 1);
}

bool CosDictionary::remove(std::string_view key) {
    ptrdiff_t i = find(key);
    if (i < 0) return false;
    // Erasing shifts every later entry down one position, which makes their stored positions
    // stale. So each removal rebuilds the whole index, O(n), or clears it if fewer than 16 entries
    // remain.
    entries_.erase(entries_.begin() + i);
    rebuildIndex();
    return true;
}

std::optional<std::string> CosDictionary::typeName() const {
    // A /Type given by reference yields nullopt, because get does not follow references.
    if (auto n = cosCast<CosName>(get("Type"))) return n->value();
    return std::nullopt;
}

void CosDictionary::appendText(std::string& out, int depth) const {
    out += "<< ";
    bool first = true;
    for (const auto& [key, value] : entries_) {
        if (!first) out += ' ';
        first = false;
        out += '/';
        for (char c : key) text::appendUtf8(out, uint8_t(c));
        out += ' ';
        cosAppendChildText(out, value.get(), depth + 1);
    }
    out += " >>";
}

// Only the payload's size is shown, never its bytes. The dictionary is printed at the stream's own
// depth.
void CosStream::appendText(std::string& out, int depth) const {
    out += "stream(";
    out += std::to_string(data_.size());
    out += " bytes) ";
    if (dictionary_)
        cosAppendChildText(out, dictionary_.get(), depth);
    else
        out += "<<  >>";
}

std::string CosIndirectObject::toString() const {
    return std::to_string(objectNumber) + " " + std::to_string(generation) + " obj " +
           (object ? object->toString() : std::string("null"));
}

bool cosEquals(const CosObject* a, const CosObject* b) {
    // Pointer equality covers the identity kinds, the single null instance and two null pointers.
    // Kinds must match, so integer 1 never equals real 1.0.
    if (a == b) return true;
    if (!a || !b || a->kind() != b->kind()) return false;
    switch (a->kind()) {
        case CosKind::boolean:
            return static_cast<const CosBoolean*>(a)->value() ==
                   static_cast<const CosBoolean*>(b)->value();
        case CosKind::integer:
            return static_cast<const CosInteger*>(a)->value() ==
                   static_cast<const CosInteger*>(b)->value();
        case CosKind::real:
            // As doubles compare, 0.0 equals -0.0, while a NaN value equals no other object.
            return static_cast<const CosReal*>(a)->value() ==
                   static_cast<const CosReal*>(b)->value();
        case CosKind::string:
            return static_cast<const CosString*>(a)->bytes() ==
                   static_cast<const CosString*>(b)->bytes();
        case CosKind::name:
            return static_cast<const CosName*>(a)->value() ==
                   static_cast<const CosName*>(b)->value();
        case CosKind::reference:
            return static_cast<const CosReference*>(a)->id() ==
                   static_cast<const CosReference*>(b)->id();
        default:
            return false;  // identity kinds: a == b was checked above
    }
}

// Equal objects must hash alike: value kinds hash their content, and identity kinds hash their
// address, as cosEquals compares them. A null pointer hashes to 0.
size_t cosHash(const CosObject* o) {
    if (!o) return 0;
    switch (o->kind()) {
        case CosKind::boolean:
            return static_cast<const CosBoolean*>(o)->value() ? 1231 : 1237;
        case CosKind::integer:
            return std::hash<int64_t>()(static_cast<const CosInteger*>(o)->value());
        case CosKind::real: {
            double v = static_cast<const CosReal*>(o)->value();
            if (v == 0) v = 0;  // +0.0 and -0.0 are equal, so they hash alike
            return std::hash<double>()(v);
        }
        case CosKind::string:
            return std::hash<std::string>()(static_cast<const CosString*>(o)->bytes());
        case CosKind::name:
            return std::hash<std::string>()(static_cast<const CosName*>(o)->value());
        case CosKind::reference:
            return CosObjectIdHash()(static_cast<const CosReference*>(o)->id());
        default:
            return std::hash<const void*>()(o);
    }
}

// cosCast does not resolve references, so a reference to an integer gives nullopt.
std::optional<int64_t> cosIntegerValue(const CosPtr& object) {
    if (auto i = cosCast<CosInteger>(object)) return i->value();
    return std::nullopt;
}
std::optional<double> cosNumberValue(const CosPtr& object) {
    if (!object) return std::nullopt;
    return object->numberValue();
}
std::optional<std::string> cosNameValue(const CosPtr& object) {
    if (auto n = cosCast<CosName>(object)) return n->value();
    return std::nullopt;
}

}  // namespace chalkor
