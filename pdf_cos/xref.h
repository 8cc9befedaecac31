#pragma once
// Cross-reference reading: classic tables, cross-reference streams, /Prev chains and hybrid
// (/XRefStm) files. Every offset read from the file is relative to the "%PDF-" header.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_cos/bytes.h"
#include "pdf_cos/object.h"

namespace chalkor {

enum class CosXrefEntryType : uint8_t { free, inUse, compressed };

struct CosXrefEntry {
    CosXrefEntryType type = CosXrefEntryType::free;
    int64_t offset = 0;        // inUse: object header position relative to the header offset
    int64_t generation = 0;    // inUse
    int64_t streamNumber = 0;  // compressed: the containing object stream
    int64_t streamIndex = 0;   // compressed: index inside that stream

    static CosXrefEntry freeEntry() { return {}; }
    static CosXrefEntry inUse(int64_t offset, int64_t generation) {
        return {CosXrefEntryType::inUse, offset, generation, 0, 0};
    }
    static CosXrefEntry compressed(int64_t streamNumber, int64_t streamIndex) {
        return {CosXrefEntryType::compressed, 0, 0, streamNumber, streamIndex};
    }
    friend bool operator==(const CosXrefEntry&, const CosXrefEntry&) = default;
};

// Object number -> entry, in insertion order.
class CosXrefMap {
public:
    using value_type = std::pair<int64_t, CosXrefEntry>;

    const CosXrefEntry* find(int64_t number) const {
        auto it = index_.find(number);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    bool contains(int64_t number) const { return index_.count(number) != 0; }
    // Returns false (and keeps the existing entry) when the number is present.
    bool putIfAbsent(int64_t number, const CosXrefEntry& entry);
    void set(int64_t number, const CosXrefEntry& entry);
    bool erase(int64_t number);
    // Removes every listed number in one pass.
    void eraseAll(const std::unordered_set<int64_t>& numbers);
    void clear() {
        entries_.clear();
        index_.clear();
        max_ = -1;
        maxValid_ = true;
    }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void reserve(size_t n) {
        entries_.reserve(n);
        index_.reserve(n);
    }
    std::vector<value_type>::const_iterator begin() const { return entries_.begin(); }
    std::vector<value_type>::const_iterator end() const { return entries_.end(); }
    // Highest object number, -1 when empty. Kept up to date on insertion so that saving an
    // update does not scan the whole cross-reference.
    int64_t maxNumber() const;

private:
    void noteInserted(int64_t number) {
        if (maxValid_ && number > max_) max_ = number;
    }

    std::vector<value_type> entries_;
    std::unordered_map<int64_t, size_t> index_;
    mutable int64_t max_ = -1;
    mutable bool maxValid_ = true;  // false after an erase: recomputed on the next query
};

enum class CosXrefSectionKind : uint8_t {
    table,
    stream,
    hybrid,  // a table whose trailer names an /XRefStm stream
};
std::string_view cosXrefSectionKindName(CosXrefSectionKind kind);

struct CosXrefSection {
    CosXrefMap entries;
    // The table's trailer, or the cross-reference stream's own dictionary.
    CosDictPtr trailer;
    CosXrefSectionKind kind = CosXrefSectionKind::table;
};

// One section met while walking a chain, newest first.
struct CosXrefSectionInfo {
    int64_t offset = 0;  // relative to the header
    CosXrefSectionKind kind = CosXrefSectionKind::table;
    size_t entryCount = 0;
};

struct CosXrefChain {
    CosXrefMap entries;  // merged; the section met first wins
    CosDictPtr trailer;  // the newest section's
    int64_t startxref = 0;
    bool sawSection = false;
    std::vector<CosXrefSectionInfo> sections;
};

class CosXrefReader {
public:
    CosXrefReader(Bytes bytes, int64_t headerOffset)
        : bytes_(std::move(bytes)), headerOffset_(headerOffset) {}

    // Position of "%PDF-" within the first 1024 bytes; throws "not a PDF: missing %PDF- header".
    static int64_t findHeader(const Bytes& bytes);

    CosXrefChain read() { return walkFrom(findStartXref()); }
    // The integer after the last "startxref" in the final 2048 bytes (not yet offset).
    int64_t findStartXref() const;
    // floor: sections below floor (relative) are refused; stopAt: that section is not read.
    CosXrefChain walkFrom(int64_t start, std::optional<int64_t> floor = std::nullopt,
                          std::optional<int64_t> stopAt = std::nullopt) const;
    CosXrefSection parseSection(int64_t absoluteOffset) const;

private:
    CosXrefSection parseTable(int64_t absoluteOffset) const;
    CosXrefSection parseStream(int64_t absoluteOffset) const;

    Bytes bytes_;
    int64_t headerOffset_;
};

}  // namespace chalkor
