/*
 * Reads the cross-reference data of an in-memory PDF into insertion-ordered maps from object
 * number to entry. findHeader and findStartXref locate the starting points. walkFrom follows the
 * section named by startxref and then each /Prev, parsing each one through parseSection, which
 * dispatches to the table or the binary stream parser. Offsets in the file are relative to the
 * header, so walkFrom adds headerOffset_ before parsing and subtracts it when reporting sections.
 * Entries are merged with putIfAbsent, so for each object number the first section met wins.
 */
#include "pdf_cos/xref.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <unordered_set>

#include "pdf_cos/filters/filters.h"
#include "pdf_cos/limits.h"
#include "pdf_cos/parser.h"

namespace chalkor {

// ---- CosXrefMap ----

bool CosXrefMap::putIfAbsent(int64_t number, const CosXrefEntry& entry) {
    // The new entry's position is the current vector size, recorded before the push so that index_
    // and entries_ stay aligned.
    auto [it, inserted] = index_.try_emplace(number, entries_.size());
    if (!inserted) return false;
    entries_.emplace_back(number, entry);
    noteInserted(number);
    return true;
}

// Overwrites in place when the number is present, keeping its original position in the insertion
// order.
void CosXrefMap::set(int64_t number, const CosXrefEntry& entry) {
    auto [it, inserted] = index_.try_emplace(number, entries_.size());
    if (inserted) {
        entries_.emplace_back(number, entry);
        noteInserted(number);
    } else {
        entries_[it->second].second = entry;
    }
}

bool CosXrefMap::erase(int64_t number) {
    auto it = index_.find(number);
    if (it == index_.end()) return false;
    size_t pos = it->second;
    index_.erase(it);
    // Erasing from the vector shifts every later entry down by one, so their positions in index_
    // are rewritten; the cost is linear in the entries after pos.
    entries_.erase(entries_.begin() + ptrdiff_t(pos));
    for (size_t i = pos; i < entries_.size(); ++i) index_[entries_[i].first] = i;
    // The removed number may have been the maximum, so the cache is marked stale rather than
    // recomputed here.
    maxValid_ = false;
    return true;
}

void CosXrefMap::eraseAll(const std::unordered_set<int64_t>& numbers) {
    if (numbers.empty()) return;
    // Rebuilds the vector once and then the whole index, instead of shifting once per erased
    // number.
    std::vector<value_type> kept;
    kept.reserve(entries_.size());
    for (const auto& e : entries_)
        if (!numbers.count(e.first)) kept.push_back(e);
    entries_ = std::move(kept);
    maxValid_ = false;
    index_.clear();
    for (size_t i = 0; i < entries_.size(); ++i) index_[entries_[i].first] = i;
}

int64_t CosXrefMap::maxNumber() const {
    if (!maxValid_) {
        max_ = -1;
        // Recomputed lazily after erasures; an empty map gives -1.
        for (const auto& [number, entry] : entries_) max_ = std::max(max_, number);
        maxValid_ = true;
    }
    return max_;
}

std::string_view cosXrefSectionKindName(CosXrefSectionKind kind) {
    switch (kind) {
        case CosXrefSectionKind::table:
            return "table";
        case CosXrefSectionKind::stream:
            return "stream";
        case CosXrefSectionKind::hybrid:
            return "hybrid";
    }
    // Reached only for a value outside the three enumerators.
    return "table";
}

// ---- CosXrefReader ----

int64_t CosXrefReader::findHeader(const Bytes& bytes) {
    // Only the first 1024 bytes are searched, and the whole 5-byte marker must fit inside them.
    size_t limit = std::min<size_t>(bytes.size(), 1024);
    if (limit >= 5) {
        const void* hit = memmem(bytes.data(), limit, "%PDF-", 5);
        if (hit) return static_cast<const uint8_t*>(hit) - bytes.data();
    }
    throw CosParseException("not a PDF: missing %PDF- header");
}

int64_t CosXrefReader::findStartXref() const {
    const size_t n = bytes_.size();
    // Only the last 2048 bytes are searched.
    const size_t from = n > 2048 ? n - 2048 : 0;
    const uint8_t* p = bytes_.data();
    // Walks i from n - 9 down to from, so the last "startxref" is found first; for buffers shorter
    // than 9 bytes the loop does not run.
    for (size_t i = n >= 9 ? n - 9 + 1 : 0; i-- > from;) {
        if (p[i] == 's' && i + 9 <= n && std::memcmp(p + i, "startxref", 9) == 0) {
            CosParser parser(bytes_, int64_t(i + 9));
            // The integer is returned as written, relative to the header; walkFrom adds
            // headerOffset_.
            return parser.expectInteger();
        }
    }
    throw CosParseException("missing startxref");
}

CosXrefChain CosXrefReader::walkFrom(int64_t start, std::optional<int64_t> floor,
                                     std::optional<int64_t> stopAt) const {
    CosXrefChain chain;
    chain.startxref = start;
    const int64_t n = int64_t(bytes_.size());
    // Offsets outside the buffer are carried as -1 so that the sum cannot overflow.
    auto absolute = [&](int64_t relative) -> int64_t {
        // relative is compared against n - headerOffset_ instead of adding first, so huge /Prev
        // values cannot overflow.
        if (relative < 0 || relative > n - headerOffset_) return -1;
        return relative + headerOffset_;
    };
    // Sections are processed breadth-first from start, and each /Prev is appended to the queue.
    std::deque<int64_t> queue{absolute(start)};
    std::unordered_set<int64_t> visited;
    while (!queue.empty()) {
        int64_t offset = queue.front();
        queue.pop_front();
        // stopAt is compared after conversion to an absolute offset; that section, and anything
        // reached only through it, is not read.
        if (stopAt && offset >= 0 && offset == *stopAt + headerOffset_) continue;
        // An offset turned into -1 also falls below any non-negative floor and throws here.
        if (floor && offset < *floor + headerOffset_)
            throw CosParseException("cross-reference section below the appended bytes", offset);
        // A repeated offset, such as a /Prev pointing back to an earlier section, is skipped,
        // which ends loops.
        if (!visited.insert(offset).second) continue;
        CosXrefSection section = parseSection(offset);
        // A hybrid section's hidden stream is read with it: its entries come after the table's,
        // except that an object the table marks free but the stream lists as compressed is
        // read from its object stream (the table hides it from readers without stream support).
        std::optional<CosXrefSection> hidden;
        int64_t hiddenOffset = -1;
        if (auto x = cosIntegerValue(section.trailer->get("XRefStm"))) {
            hiddenOffset = absolute(*x);
            if (floor && hiddenOffset < *floor + headerOffset_)
                throw CosParseException("cross-reference section below the appended bytes",
                                        hiddenOffset);
            // The hidden stream is parsed once; if its offset was already visited, hidden stays
            // empty and its entries are not merged again.
            if (visited.insert(hiddenOffset).second) hidden = parseSection(hiddenOffset);
        }
        for (const auto& [number, entry] : section.entries) {
            const CosXrefEntry* shadow = hidden ? hidden->entries.find(number) : nullptr;
            // For example, if the table marks 12 free and the stream lists 12 as compressed, the
            // compressed entry is stored.
            if (entry.type == CosXrefEntryType::free && shadow &&
                shadow->type == CosXrefEntryType::compressed)
                chain.entries.putIfAbsent(number, *shadow);
            else
                chain.entries.putIfAbsent(number, entry);
        }
        // Only the first section read supplies the trailer, which is the newest one when walking
        // from startxref.
        if (!chain.sawSection) {
            chain.trailer = section.trailer;
            chain.sawSection = true;
        }
        chain.sections.push_back({offset - headerOffset_, section.kind, section.entries.size()});
        if (hidden) {
            for (const auto& [number, entry] : hidden->entries)
                chain.entries.putIfAbsent(number, entry);
            chain.sections.push_back(
                {hiddenOffset - headerOffset_, hidden->kind, hidden->entries.size()});
        }
        if (auto prev = cosIntegerValue(section.trailer->get("Prev")))
            queue.push_back(absolute(*prev));
    }
    return chain;
}

CosXrefSection CosXrefReader::parseSection(int64_t absoluteOffset) const {
    if (absoluteOffset < 0 || absoluteOffset >= int64_t(bytes_.size()))
        throw CosParseException("cross-reference offset out of range", absoluteOffset);
    CosParser parser(bytes_, absoluteOffset);
    // Anything that does not start with the "xref" keyword is parsed as a cross-reference stream
    // object.
    if (parser.peekToken().isKeyword("xref")) return parseTable(absoluteOffset);
    return parseStream(absoluteOffset);
}

CosXrefSection CosXrefReader::parseTable(int64_t absoluteOffset) const {
    CosXrefSection section;
    CosParser parser(bytes_, absoluteOffset);
    parser.expectKeyword("xref");
    // Each subsection is a "first count" pair followed by count entries read as tokens, so spacing
    // and line ends do not matter. The loop ends at the first non-integer token, which must be
    // "trailer".
    while (parser.peekToken().type() == CosTokenType::integer) {
        int64_t first = parser.expectInteger();
        int64_t count = parser.expectInteger();
        for (int64_t k = 0; k < count; ++k) {
            int64_t offset = parser.expectInteger();
            int64_t generation = parser.expectInteger();
            const CosToken& type = parser.nextToken();
            CosXrefEntry entry;
            if (type.isKeyword("n"))
                entry = CosXrefEntry::inUse(offset, generation);
            else if (type.isKeyword("f"))
                entry = CosXrefEntry::freeEntry();
            else
                throw CosParseException("invalid xref entry type", type.offset());
            int64_t number;
            // first + k is computed with overflow detection, so huge subsection starts cannot
            // wrap.
            if (__builtin_add_overflow(first, k, &number))
                throw CosParseException("invalid xref entry type", type.offset());
            // Within one table, a repeated object number keeps its first entry.
            section.entries.putIfAbsent(number, entry);
        }
    }
    parser.expectKeyword("trailer");
    int64_t trailerOffset = parser.position();
    section.trailer = cosCast<CosDictionary>(parser.parseObject());
    if (!section.trailer) throw CosParseException("trailer is not a dictionary", trailerOffset);
    // A trailer naming /XRefStm marks the table as hybrid, and walkFrom then reads that stream as
    // well.
    section.kind = section.trailer->containsKey("XRefStm") ? CosXrefSectionKind::hybrid
                                                           : CosXrefSectionKind::table;
    return section;
}

CosXrefSection CosXrefReader::parseStream(int64_t absoluteOffset) const {
    CosParser parser(bytes_, absoluteOffset);
    CosIndirectObject object = parser.parseIndirectObject();
    auto stream = cosCast<CosStream>(object.object);
    if (!stream || !stream->dictionary())
        throw CosParseException("expected a cross-reference stream", absoluteOffset);
    const CosDictionary& dict = *stream->dictionary();

    auto w = cosCast<CosArray>(dict.get("W"));
    auto size = cosIntegerValue(dict.get("Size"));
    // /W needs at least three widths, and /Size must be an integer.
    if (!w || w->size() < 3 || !size)
        throw CosParseException("invalid /W or /Size in cross-reference stream", absoluteOffset);
    std::vector<int> widths;
    int64_t rowBytes = 0;
    for (const auto& item : *w) {
        auto v = cosIntegerValue(item);
        // Each width must be an integer from 0 to limits::kMaxXrefFieldWidth.
        if (!v || *v < 0 || *v > limits::kMaxXrefFieldWidth)
            throw CosParseException("invalid /W entry", absoluteOffset);
        widths.push_back(int(*v));
        rowBytes += *v;
    }
    // Widths summing to zero would give empty rows and a division by zero below.
    if (rowBytes < 1 || *size < 0)
        throw CosParseException("invalid /W or /Size in cross-reference stream", absoluteOffset);

    std::vector<std::pair<int64_t, int64_t>> ranges;
    if (auto index = cosCast<CosArray>(dict.get("Index"))) {
        // /Index is read as (first, count) pairs, and both values must be non-negative integers.
        for (size_t i = 0; i + 1 < index->size(); i += 2) {
            auto first = cosIntegerValue(index->at(i));
            auto count = cosIntegerValue(index->at(i + 1));
            if (!first || !count || *first < 0 || *count < 0)
                throw CosParseException("invalid /Index entry", absoluteOffset);
            ranges.emplace_back(*first, *count);
        }
        // An odd trailing element is ignored when it is an integer and rejected otherwise.
        if (index->size() % 2 == 1 && !cosIntegerValue(index->at(index->size() - 1)))
            throw CosParseException("invalid /Index entry", absoluteOffset);
    } else {
        // Without /Index, the rows number objects 0 to /Size - 1.
        ranges.emplace_back(0, *size);
    }

    Bytes data = decodeStream(*stream, nullptr);
    const uint8_t* p = data.data();
    // A partial row at the end of the data is not read.
    const size_t rows = data.size() / size_t(rowBytes);
    CosXrefSection section;
    section.kind = CosXrefSectionKind::stream;
    section.trailer = stream->dictionary();
    section.entries.reserve(rows);
    size_t row = 0;
    // Rows are read while the data lasts, whatever /Index or /Size claim.
    for (const auto& [first, count] : ranges) {
        // row counts across all ranges, so each range continues where the previous one stopped;
        // /Index [10 1 15 1] assigns row 0 to object 10 and row 1 to object 15.
        for (int64_t k = 0; k < count && row < rows; ++k, ++row) {
            const uint8_t* r = p + row * size_t(rowBytes);
            uint64_t fields[3] = {0, 0, 0};
            for (size_t f = 0; f < widths.size(); ++f) {
                uint64_t v = 0;
                // Each field is big-endian. Widths past the third still advance r, but their
                // values are dropped.
                for (int b = 0; b < widths[f]; ++b) v = (v << 8) | *r++;
                if (f < 3) fields[f] = v;
            }
            // A zero-width type field defaults to 1, an in-use entry.
            if (widths[0] == 0) fields[0] = 1;
            int64_t number;
            // Overflow of first + k ends the current range; later ranges are still read.
            if (__builtin_add_overflow(first, k, &number)) break;
            switch (fields[0]) {
                case 0:
                    section.entries.putIfAbsent(number, CosXrefEntry::freeEntry());
                    break;
                case 1:
                    section.entries.putIfAbsent(
                        number, CosXrefEntry::inUse(int64_t(fields[1]), int64_t(fields[2])));
                    break;
                case 2:
                    section.entries.putIfAbsent(
                        number, CosXrefEntry::compressed(int64_t(fields[1]), int64_t(fields[2])));
                    break;
                // Unknown types make no entry, but their row is still consumed.
                default:
                    break;
            }
        }
        // Stops once the data is exhausted, even if later ranges remain.
        if (row >= rows) break;
    }
    return section;
}

}  // namespace chalkor
