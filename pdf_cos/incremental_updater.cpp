/*
 * Builds an incremental update for a parsed document. New and replaced objects collect in changed_
 * by object number, and extra trailer keys collect in trailerAdditions_. saveTail turns them into
 * bytes that go after the document's own: each changed object, encrypted by the document's
 * security handler except the encryption dictionary, then one cross-reference section (a table
 * with trailer, or a cross-reference stream). That section chains by /Prev to the one before it,
 * unless the document was repaired, when it lists every object instead. New numbers come from
 * nextObjectNumber_, which starts above every number in use; save() returns the old bytes plus the
 * tail, and appendTo hands the tail to a revision store.
 */
#include "pdf_cos/incremental_updater.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "pdf_cos/limits.h"
#include "pdf_cos/revision_store.h"
#include "pdf_cos/security.h"
#include "pdf_cos/serializer.h"
#include "pdf_cos/xref_table_writer.h"

namespace chalkor {

namespace {

// Fewest bytes, from 1 to 8, that hold the value read as unsigned: 255 needs 1, 256 needs 2, 70000
// needs 3.
int bytesFor(int64_t value) {
    int n = 1;
    while (n < 8 && (static_cast<uint64_t>(value) >> (8 * n)) != 0) ++n;
    return n;
}

// Writes the low width bytes, most significant first: 0x1234 at width 4 gives 00 00 12 34.
void appendBigEndian(std::string& out, int64_t value, int width) {
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF));
}

}  // namespace

CosIncrementalUpdater::CosIncrementalUpdater(std::shared_ptr<CosDocument> document)
    : document_(std::move(document)) {
    if (!document_) throw std::invalid_argument("no document");
    int64_t highest = document_->xref().empty() ? 0 : document_->xref().maxNumber();
    // One above the highest number in the cross-reference, or 1 when it is empty; it saturates at
    // INT64_MAX instead of overflowing.
    nextObjectNumber_ = highest < INT64_MAX ? highest + 1 : INT64_MAX;
    // A /Size above every number in use is honoured (numbers of deleted objects stay retired)
    // unless it is implausible: beyond the object-number limit it would number new objects
    // near INT64_MAX.
    if (auto s =
            cosIntegerValue(document_->trailer() ? document_->trailer()->get("Size") : nullptr);
        s && *s > nextObjectNumber_ && *s <= limits::kMaxObjectNumber + 1)
        nextObjectNumber_ = *s;
}

int64_t CosIncrementalUpdater::takeNumber() {
    if (nextObjectNumber_ > limits::kMaxObjectNumber)
        throw std::length_error("no object number left below the limit of " +
                                std::to_string(limits::kMaxObjectNumber));
    return nextObjectNumber_++;
}

std::shared_ptr<CosReference> CosIncrementalUpdater::addObject(CosPtr object) {
    if (!object) object = cosNull();
    // The check runs before takeNumber, so an object refused by checkStorable leaves the number
    // unspent; above the limit the check is skipped and takeNumber throws.
    if (nextObjectNumber_ <= limits::kMaxObjectNumber)
        document_->checkStorable({nextObjectNumber_, 0}, object);
    int64_t number = takeNumber();
    changed_[number] = object;
    document_->store({number, 0}, object);
    return CosReference::make(number, 0);
}

// The object keeps the number and generation the document knows it by; a second call for the same
// number replaces the earlier entry.
std::shared_ptr<CosReference> CosIncrementalUpdater::markChanged(const CosPtr& object) {
    auto ref = object ? document_->referenceTo(object) : std::nullopt;
    if (!ref)
        throw std::invalid_argument("object was not loaded from this document; use addObject");
    changed_[ref->number] = object;
    return CosReference::make(ref->number, ref->generation);
}

void CosIncrementalUpdater::replaceObject(int64_t number, CosPtr object) {
    if (number <= 0 || number > limits::kMaxObjectNumber)
        throw std::invalid_argument("object number out of range");
    if (object) document_->checkNotForeign(object);
    // A null object becomes cosNull, so the number is still written in the update.
    changed_[number] = object ? std::move(object) : cosNull();
    // /Size must cover every number the update defines.
    nextObjectNumber_ = std::max(nextObjectNumber_, number + 1);
}

// Keys keep the order they were first set in; setting a key again replaces its value in place. A
// null value is accepted here but refused by saveTail.
void CosIncrementalUpdater::setTrailerEntry(const std::string& key, CosPtr value) {
    for (auto& [k, v] : trailerAdditions_) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    trailerAdditions_.emplace_back(key, std::move(value));
}

// The generation of an in-use entry; 0 for free, compressed or unlisted numbers.
int64_t CosIncrementalUpdater::generationOf(int64_t number) const {
    auto entry = document_->xrefEntry(number);
    return entry && entry->type == CosXrefEntryType::inUse ? entry->generation : 0;
}

// A stream when a repaired document has objects in object streams, which only stream rows can
// list; otherwise the kind of the first listed section, or of the trailer when no section is
// listed.
bool CosIncrementalUpdater::writeXrefStream() const {
    const CosDocument& doc = *document_;
    if (doc.wasRepaired()) {
        // The update lists every object; objects inside object streams need stream rows.
        for (const auto& [number, entry] : doc.xref())
            if (entry.type == CosXrefEntryType::compressed) return true;
        return false;
    }
    if (!doc.xrefSections().empty())
        return doc.xrefSections().front().kind == CosXrefSectionKind::stream;
    return doc.trailer() && doc.trailer()->typeName() == "XRef";
}

Bytes CosIncrementalUpdater::saveTail() const {
    const CosDocument& doc = *document_;
    // Refuse unwritable content before producing anything.
    for (const auto& [number, object] : changed_)
        if (!CosSerializer::isWritable(*object))
            throw std::invalid_argument("object " + std::to_string(number) +
                                        " holds a non-finite number or nests too deeply");
    for (const auto& [key, value] : trailerAdditions_)
        if (!value || !CosSerializer::isWritable(*value))
            throw std::invalid_argument("trailer entry " + key + " cannot be written");

    std::string out;
    const Bytes& file = doc.bytes();
    // Starts the tail on a line of its own when the file does not end with a line break.
    if (!file.empty() && file[file.size() - 1] != '\n' && file[file.size() - 1] != '\r')
        out.push_back('\n');
    // Offsets count from the header: with a 1000-byte file whose header starts at byte 20, the
    // first tail byte is at offset 980.
    const int64_t base = static_cast<int64_t>(file.size()) - doc.headerOffset();
    CosXrefTableWriter writer(out);
    CosSerializer& serializer = writer.serializer();

    const auto& handler = doc.securityHandler();
    const auto encryptNumber = doc.encryptObjectNumber();
    std::map<int64_t, int64_t> offsets;
    // Each offset is taken before its object is written, so it points at the object's start; the
    // encryption dictionary is written unencrypted.
    for (const auto& [number, object] : changed_) {
        int64_t generation = generationOf(number);
        CosPtr written = object;
        if (handler && encryptNumber != number)
            written = handler->encryptObjectGraph(object, number, generation, doc.resolver());
        offsets[number] = base + static_cast<int64_t>(out.size());
        serializer.writeIndirectObject(number, generation, *written);
    }

    const bool repaired = doc.wasRepaired();
    const bool asStream = writeXrefStream();
    int64_t next = nextObjectNumber_;
    if (asStream && next > limits::kMaxObjectNumber)
        throw std::length_error("no object number left for the cross-reference stream");
    // The stream takes the next free number and /Size goes one past it: nextObjectNumber_ 12 gives
    // stream 12 and /Size 13, while a table keeps /Size 12.
    const int64_t xrefNumber = asStream ? next++ : 0;
    auto trailer = CosDictionary::make();
    if (asStream) trailer->set("Type", cosName("XRef"));
    trailer->set("Size", cosInt(next));
    // A rebuilt cross-reference has no section to chain to: this one lists every object.
    if (!repaired) trailer->set("Prev", cosInt(doc.startxref()));
    // Copied from the old trailer; trailerAdditions_ are set afterwards and win over them.
    for (const char* key : {"Root", "Info", "Encrypt", "ID"})
        if (auto value = doc.trailer() ? doc.trailer()->get(key) : nullptr)
            trailer->set(key, value);
    for (const auto& [key, value] : trailerAdditions_) trailer->set(key, value);

    // The section starts right after the last object written.
    const int64_t xrefOffset = base + static_cast<int64_t>(out.size());
    if (!asStream) {
        std::map<int64_t, int64_t> listed = offsets;
        std::map<int64_t, int64_t> generations;
        // A repaired update also lists every other in-use object at its old offset, with its
        // generation kept in generations.
        if (repaired) {
            for (const auto& [number, entry] : doc.xref()) {
                if (entry.type != CosXrefEntryType::inUse || number <= 0 || offsets.count(number))
                    continue;
                listed[number] = entry.offset;
                generations[number] = entry.generation;
            }
        }
        writer.writeTable(
            listed,
            [&](int64_t number) {
                auto it = generations.find(number);
                return it != generations.end() ? it->second : generationOf(number);
            },
            repaired);
        writer.writeTrailer(*trailer);
    } else {
        struct Row {
            int64_t type, second, third;
        };
        std::map<int64_t, Row> rows;
        if (repaired) {
            // Row types: 0 free, 1 in use with offset and generation, 2 inside an object stream
            // with stream number and index. Rows of changed objects then override old rows.
            rows[0] = {0, 0, 65535};
            for (const auto& [number, entry] : doc.xref()) {
                if (number <= 0) continue;
                if (entry.type == CosXrefEntryType::inUse)
                    rows[number] = {1, entry.offset, entry.generation};
                else if (entry.type == CosXrefEntryType::compressed)
                    rows[number] = {2, entry.streamNumber, entry.streamIndex};
            }
        }
        for (const auto& [number, offset] : offsets)
            rows[number] = {1, offset, generationOf(number)};
        // The stream lists itself at its own offset.
        rows[xrefNumber] = {1, xrefOffset, 0};
        int64_t largestSecond = 0, largestThird = 0;
        for (const auto& [number, row] : rows) {
            largestSecond = std::max(largestSecond, row.second);
            largestThird = std::max(largestThird, row.third);
        }
        // Column widths fit the largest value in each column.
        const auto [w1, w2, w3] = xrefStreamWidths(largestSecond, largestThird);
        std::string data;
        data.reserve(rows.size() * static_cast<size_t>(1 + w2 + w3));
        std::vector<int64_t> numbers;
        numbers.reserve(rows.size());
        for (const auto& [number, row] : rows) {
            numbers.push_back(number);
            appendBigEndian(data, row.type, w1);
            appendBigEndian(data, row.second, w2);
            appendBigEndian(data, row.third, w3);
        }
        // /Index holds (first, count) pairs from runsOf over the row numbers, which the map yields
        // in ascending order.
        auto index = CosArray::make();
        for (const auto& [first, count] : CosXrefTableWriter::runsOf(numbers)) {
            index->push(cosInt(first));
            index->push(cosInt(count));
        }
        trailer->set("W", CosArray::make({cosInt(w1), cosInt(w2), cosInt(w3)}));
        trailer->set("Index", index);
        // The stream is written as it stands, without passing through the security handler.
        serializer.writeIndirectObject(xrefNumber, 0,
                                       *CosStream::make(trailer, Bytes::copyOf(data)));
    }
    writer.writeEpilogue(xrefOffset);
    return Bytes::copyOf(out);
}

// The type takes 1 byte, offsets or stream numbers at least 4, generations or indexes at least 2:
// a largest offset of 5,000,000,000 needs 5 bytes.
std::array<int, 3> CosIncrementalUpdater::xrefStreamWidths(int64_t largestSecond,
                                                           int64_t largestThird) {
    return {1, std::max(4, bytesFor(largestSecond)), std::max(2, bytesFor(largestThird))};
}

Bytes CosIncrementalUpdater::appendTo(CosRevisionStore& store) const {
    // The tail's offsets assume the document's bytes end where the store's current revision ends.
    if (store.length() != document_->bytes().size())
        throw std::invalid_argument("the store's current revision is not this document's bytes");
    Bytes tail = saveTail();
    return store.append(tail);
}

// The whole file: the document's bytes followed by the tail.
Bytes CosIncrementalUpdater::save() const {
    Bytes tail = saveTail();
    const Bytes& file = document_->bytes();
    std::vector<uint8_t> all(file.size() + tail.size());
    if (!file.empty()) std::memcpy(all.data(), file.data(), file.size());
    if (!tail.empty()) std::memcpy(all.data() + file.size(), tail.data(), tail.size());
    return Bytes::adopt(std::move(all));
}

}  // namespace chalkor
