/*
 * Loads a PDF file's object layer: it finds the header, reads the cross-reference chain and falls
 * back to a byte scan that rebuilds the table when that reading fails, then sets up the standard
 * security handler. Objects load lazily through getObject into caches keyed by number and
 * generation, and a reverse map from instance to id lets the document name any stored object.
 * Objects in object streams come from decoded streams held under a byte budget and dropped least
 * recently used first; other decoded stream data sits in its own least-recently-used cache.
 * Incremental updates append bytes, merge the new sections and evict the changed numbers, keeping
 * records so rollbackTo can restore an earlier length. Ordinary read errors go through quietly and
 * become noted problems, while password and unsupported-encryption errors still propagate.
 */
#include "pdf_cos/document.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "pdf_cos/filters/filters.h"
#include "pdf_cos/lexer.h"
#include "pdf_cos/limits.h"
#include "pdf_cos/security.h"

namespace chalkor {

// Each document takes a distinct id from this counter; relaxed ordering is enough because only
// uniqueness is needed.
std::atomic<uint64_t> CosDocument::nextId_{1};

namespace {

// Nesting depth to which an /Encrypt dictionary is copied inline or compared; anything deeper
// counts as too deep.
constexpr int kEncryptCopyDepth = 4;

// Runs f; an ordinary error of the object layer (or a range error) counts as "no result".
template <class F>
bool quietly(F&& f, std::string* error = nullptr) {
    // Password and unsupported-encryption errors are rethrown so they reach whoever opened the
    // document. The listed ordinary errors are swallowed: their message goes to error when one is
    // given, and the call returns false.
    try {
        f();
        return true;
    } catch (const CosPasswordException&) {
        throw;
    } catch (const UnsupportedEncryptionException&) {
        throw;
    } catch (const CosException& e) {
        if (error) *error = e.what();
    } catch (const std::out_of_range& e) {
        if (error) *error = e.what();
    } catch (const std::length_error& e) {
        if (error) *error = e.what();
    } catch (const std::invalid_argument& e) {
        if (error) *error = e.what();
    }
    return false;
}

bool isDigit(uint8_t c) {
    return c >= '0' && c <= '9';
}

// Packs the number into the low 32 bits and the generation above them; only valid for keys
// narrowKey accepts. Object 12 generation 1 gives 12 + 2^32 = 4294967308.
uint64_t cacheKey(int64_t number, int64_t generation) {
    return uint64_t(number) + (uint64_t(generation) << 32);
}
bool narrowKey(int64_t number, int64_t generation) {
    // Keys outside these bounds cannot be packed and go to the wide cache keyed by the pair.
    return number >= 0 && number <= 0xFFFFFFFFLL && generation >= 0 && generation <= 0xFFFF;
}

void checkRanges(const std::vector<int64_t>& ranges, size_t size) {
    // ranges is a flat start,end list. Spans must be non-decreasing and inside the buffer;
    // touching and empty spans pass. {0,100,100,200} passes, {0,100,50,200} throws, and an odd
    // count throws.
    if (ranges.size() % 2 != 0)
        throw CosParseException("populated ranges must come in start/end pairs");
    int64_t last = 0;
    for (size_t i = 0; i < ranges.size(); i += 2) {
        if (ranges[i] < last || ranges[i + 1] < ranges[i] || ranges[i + 1] > int64_t(size))
            throw CosParseException("populated ranges must be sorted spans inside the buffer");
        last = ranges[i + 1];
    }
}

}  // namespace

CosDocument::CosDocument(Private) : id_(nextId_.fetch_add(1, std::memory_order_relaxed)) {
    // Both callbacks capture this and are handed to the parser, the decoder and the security
    // handler. The length resolver returns null once loadDepth_ reaches kMaxNestedLengthLoads, so
    // a stream whose /Length is a reference cannot start loads past that depth.
    resolveFn_ = [this](const CosReference& r) {
        return getObject(r.objectNumber(), r.generation());
    };
    lengthResolveFn_ = [this](const CosReference& r) -> CosPtr {
        if (loadDepth_ >= limits::kMaxNestedLengthLoads) return nullptr;
        return getObject(r.objectNumber(), r.generation());
    };
}

CosDocument::~CosDocument() {
    // Each listener is called with this document's id, in registration order.
    for (const auto& [tag, listener] : closeListeners_) listener(id_);
}

void CosDocument::onClose(const void* tag, std::function<void(uint64_t id)> listener) {
    // A second registration under the same tag is ignored, so the first listener is the one kept.
    for (const auto& item : closeListeners_)
        if (item.first == tag) return;
    closeListeners_.emplace_back(tag, std::move(listener));
}

// ---- opening ----

std::shared_ptr<CosDocument> CosDocument::open(Bytes bytes, std::string password,
                                               std::optional<std::vector<int64_t>> ranges) {
    // The ranges mark which byte spans hold real data; they are checked before any parsing.
    if (ranges) checkRanges(*ranges, bytes.size());
    return openImpl(std::move(bytes), password, std::move(ranges), nullptr);
}

std::shared_ptr<CosDocument> CosDocument::openAppended(Bytes newBytes) const {
    // The spans carry over to the longer buffer. When the last span ends at the old length it is
    // stretched: {0,500} with old length 500 and new length 800 becomes {0,800}. Otherwise the
    // appended bytes become a new span, 500..800.
    std::optional<std::vector<int64_t>> ranges = populatedRanges_;
    if (ranges && newBytes.size() > bytes_.size()) {
        if (!ranges->empty() && ranges->back() == int64_t(bytes_.size())) {
            ranges->back() = int64_t(newBytes.size());
        } else {
            ranges->push_back(int64_t(bytes_.size()));
            ranges->push_back(int64_t(newBytes.size()));
        }
    }
    if (ranges) checkRanges(*ranges, newBytes.size());
    // Passing this as previous lets an unchanged /Encrypt reuse this document's handler.
    return openImpl(std::move(newBytes), "", std::move(ranges), this);
}

std::shared_ptr<CosDocument> CosDocument::openImpl(Bytes bytes, const std::string& password,
                                                   std::optional<std::vector<int64_t>> ranges,
                                                   const CosDocument* previous) {
    int64_t headerOffset = 0;
    std::optional<std::string> headerError;
    try {
        headerOffset = CosXrefReader::findHeader(bytes);
    } catch (const CosParseException& e) {
        headerError = e.message();
    }
    if (headerError) {
        // Peers open a file without a header when its objects and catalog can be found; so do
        // we, by reconstruction, and say so. Anything less stays "not a PDF".
        std::shared_ptr<CosDocument> doc;
        // A recovery that finds nothing throws its own error; that error is replaced by the header
        // error so the caller sees why the file was refused.
        try {
            doc = recover(bytes, 0, password, *headerError, ranges, previous);
        } catch (const CosParseException&) {
            throw CosParseException(*headerError);
        }
        // Scanned objects alone are not enough: without a catalog that resolves, the file is still
        // reported as having no header.
        bool hasCatalog = false;
        quietly([&] {
            hasCatalog = bool(cosCast<CosDictionary>(doc->resolve(doc->trailer_->get("Root"))));
        });
        if (!hasCatalog) throw CosParseException(*headerError);
        doc->headerMissing_ = true;
        doc->noteProblem(0, 0,
                         "no %PDF- header in the first 1024 bytes: objects found by scanning");
        return doc;
    }
    std::shared_ptr<CosDocument> result;
    std::string reason;
    // Any ordinary error on the normal path leaves result empty and its message in reason, which
    // becomes the recovery reason.
    quietly(
        [&] {
            auto doc = std::make_shared<CosDocument>(Private{});
            doc->bytes_ = bytes;
            doc->headerOffset_ = headerOffset;
            doc->populatedRanges_ = ranges;
            CosXrefReader reader(bytes, headerOffset);
            CosXrefChain chain = reader.read();
            doc->xref_ = std::move(chain.entries);
            doc->trailer_ = chain.trailer ? chain.trailer : CosDictionary::make();
            doc->startxref_ = chain.startxref;
            doc->sections_ = std::move(chain.sections);
            // Encryption is set up before /Root is resolved, so the catalog being checked is read
            // through the handler.
            doc->setUpEncryption(password, previous);
            if (!cosCast<CosDictionary>(doc->resolve(doc->trailer_->get("Root"))))
                throw CosParseException("trailer /Root does not resolve");
            result = std::move(doc);
        },
        &reason);
    if (result) return result;
    return recover(std::move(bytes), headerOffset, password, reason, std::move(ranges), previous);
}

// ---- recovery ----

void CosDocument::scanFile(CosXrefMap& objects, std::vector<int64_t>* trailers) const {
    // Fills objects with an in-use entry for each "n g obj" found in the scanned spans, with
    // header-relative offsets. When trailers is given, it also collects the absolute positions of
    // the word "trailer".
    const uint8_t* p = bytes_.data();
    const int64_t n = int64_t(bytes_.size());
    std::vector<std::pair<int64_t, int64_t>> spans;
    // Only the populated parts after the header are scanned, clipped to the buffer: spans
    // {0,100,300,400} with the header at 10 give windows 10..100 and 300..400.
    if (populatedRanges_) {
        for (size_t k = 0; k + 1 < populatedRanges_->size(); k += 2) {
            int64_t a = std::max((*populatedRanges_)[k], headerOffset_);
            int64_t b = std::min((*populatedRanges_)[k + 1], n);
            if (a < b) spans.emplace_back(a, b);
        }
    } else if (headerOffset_ < n) {
        spans.emplace_back(headerOffset_, n);
    }
    for (auto [start, end] : spans) {
        // Horspool over the words "obj" and "tra", keyed on the window's third byte.
        int64_t i = start + 2;
        // i points at the third byte of a three-byte window. 'o' or 't' may start a match, so the
        // window moves by 2; 'b' or 'r' may be a second letter, so it moves by 1. Any byte other
        // than 'j' or 'a' moves it by 3, and only 'j' or 'a' leads to a full check.
        while (i < end) {
            uint8_t c = p[i];
            if (c == 'o' || c == 't') {
                i += 2;
                continue;
            }
            if (c == 'b' || c == 'r') {
                i += 1;
                continue;
            }
            if (c != 'j' && c != 'a') {
                i += 3;
                continue;
            }
            const int64_t s = i - 2;
            if (c == 'j' && p[s] == 'o' && p[s + 1] == 'b') {
                // "obj" must end a token. The walk then steps backwards over whitespace, a
                // generation of up to 5 digits, more whitespace and a number of up to 10 digits,
                // each part needing at least one byte. "12 0 obj" yields object 12, generation 0,
                // with its offset at the '1'.
                bool endOk = s + 3 >= end || !CosLexer::isRegular(p[s + 3]);
                int64_t k = s - 1;
                int64_t mark = k;
                while (k >= start && CosLexer::isWhitespace(p[k])) --k;
                bool ok = endOk && k < mark;
                int64_t genEnd = k;
                while (ok && k >= start && isDigit(p[k]) && genEnd - k < 5) --k;
                // A digit just before the five allowed rejects the match instead of reading the
                // tail of a longer number.
                ok = ok && k < genEnd && (k < start || !isDigit(p[k]));
                int64_t genStart = k + 1;
                mark = k;
                while (ok && k >= start && CosLexer::isWhitespace(p[k])) --k;
                ok = ok && k < mark;
                int64_t numEnd = k;
                while (ok && k >= start && isDigit(p[k]) && numEnd - k < 10) --k;
                // The number must start a token, so the byte before it must be whitespace, a
                // delimiter or lie before the span.
                ok = ok && k < numEnd && (k < start || !CosLexer::isRegular(p[k]));
                if (ok) {
                    int64_t number = 0, generation = 0;
                    for (int64_t d = k + 1; d <= numEnd; ++d) number = number * 10 + (p[d] - '0');
                    for (int64_t d = genStart; d <= genEnd; ++d)
                        generation = generation * 10 + (p[d] - '0');
                    // Object 0 heads the free list in PDF and is never in use, so a match numbered
                    // 0 is dropped.
                    if (number != 0)
                        objects.set(number, CosXrefEntry::inUse(k + 1 - headerOffset_, generation));
                }
            } else if (c == 'a' && trailers && p[s] == 't' && p[s + 1] == 'r' && s + 7 <= end &&
                       std::memcmp(p + s, "trailer", 7) == 0) {
                // Positions are stored absolute, not header-relative; recover parses from them
                // directly.
                trailers->push_back(s);
            }
            i += 3;
        }
    }
}

// Rebuilds a document from a byte scan. Every "n g obj" found becomes a table entry, and the
// dictionaries after each "trailer" merge into one trailer. Cross-reference streams then supply
// missing trailer keys and object streams add their members. If /Root still fails, a catalog is
// searched for. Throws a parse error when the scan finds no object at all.
std::shared_ptr<CosDocument> CosDocument::recover(Bytes bytes, int64_t headerOffset,
                                                  const std::string& password,
                                                  const std::string& reason,
                                                  std::optional<std::vector<int64_t>> ranges,
                                                  const CosDocument* previous) {
    auto doc = std::make_shared<CosDocument>(Private{});
    doc->bytes_ = std::move(bytes);
    doc->headerOffset_ = headerOffset;
    doc->populatedRanges_ = std::move(ranges);
    doc->repaired_ = true;
    doc->recoveryReason_ = reason;
    doc->startxref_ = 0;
    doc->stats_.xrefRecoveryTriggered++;

    CosXrefMap objects;
    std::vector<int64_t> trailers;
    doc->scanFile(objects, &trailers);
    if (objects.empty())
        throw CosParseException("cross-reference recovery found no objects in the file");

    auto trailer = CosDictionary::make();
    // Trailers merge in file order through set, so a key in a later trailer replaces the same key
    // from an earlier one.
    for (int64_t position : trailers) {
        quietly([&] {
            // Parsing is cut at the end of the trailer's span, so it never reads into a hole of
            // the populated ranges.
            int64_t end = doc->spanEndFor(position);
            if (end < 0) return;
            Bytes view = end == int64_t(doc->bytes_.size()) ? doc->bytes_
                                                            : doc->bytes_.slice(0, size_t(end));
            // Adding 7 skips the word "trailer".
            CosParser parser(view, position + 7);
            if (auto dict = cosCast<CosDictionary>(parser.parseObject()))
                for (const auto& [key, value] : *dict) trailer->set(key, value);
        });
    }
    doc->xref_ = objects;
    doc->trailer_ = trailer;
    // The scan doubles as the rescue table, so loadObject need not scan again.
    doc->rescue_ = objects;

    // Cross-reference streams carry the trailer entries of files that have no table.
    // (Structured bindings are not captured by the lambdas: older compilers refuse it.)
    for (const auto& item : objects) {
        const int64_t number = item.first, generation = item.second.generation;
        quietly([&] {
            // These loads run before any handler exists; loadObject leaves cross-reference streams
            // undecrypted anyway. Keys found here overwrite the merged trailer's.
            auto stream = cosCast<CosStream>(doc->getObject(number, generation));
            if (!stream || !stream->dictionary() || stream->dictionary()->typeName() != "XRef")
                return;
            for (const char* key : {"Root", "Info", "Encrypt", "ID"})
                if (auto v = stream->dictionary()->get(key)) trailer->set(key, v);
        });
    }
    // Objects loaded so far were read without decryption, and their problems were noted against an
    // incomplete trailer, so both are discarded before the real setup.
    doc->clearCaches();
    doc->stats_.problems.clear();
    doc->stats_.problemCount = 0;
    doc->problemKeys_.clear();
    doc->setUpEncryption(password, previous);

    // Object streams are read only after encryption is set up, because their payloads may need
    // decrypting. putIfAbsent keeps an object's scanned direct entry over its compressed one, and
    // k is the object's index within the stream.
    for (const auto& item : objects) {
        const int64_t number = item.first, generation = item.second.generation;
        quietly([&] {
            auto stream = cosCast<CosStream>(doc->getObject(number, generation));
            if (!stream || !stream->dictionary() || stream->dictionary()->typeName() != "ObjStm")
                return;
            ObjectStream* os = doc->objectStream(number);
            for (size_t k = 0; k < os->index.size(); ++k)
                doc->xref_.putIfAbsent(os->index[k].first,
                                       CosXrefEntry::compressed(number, int64_t(k)));
        });
    }

    // If /Root does not resolve to a dictionary, the first scanned object whose resolved /Type is
    // Catalog, in table order, becomes /Root.
    bool rootOk = false;
    quietly([&] { rootOk = bool(cosCast<CosDictionary>(doc->resolve(trailer->get("Root")))); });
    if (!rootOk) {
        trailer->remove("Root");
        auto isCatalog = [&](int64_t number, int64_t generation) {
            bool found = false;
            quietly([&] {
                auto dict = cosCast<CosDictionary>(doc->getObject(number, generation));
                found = dict && cosNameValue(doc->resolve(dict->get("Type"))) == "Catalog";
            });
            return found;
        };
        bool done = false;
        for (const auto& [number, entry] : objects) {
            if (isCatalog(number, entry.generation)) {
                trailer->set("Root", cosRef(number, entry.generation));
                done = true;
                break;
            }
        }
        // A catalog kept in an object stream.
        for (const auto& [number, entry] : doc->xref_) {
            if (done) break;
            // Compressed objects are tried with generation 0, because objects in object streams
            // always have generation 0 in PDF.
            if (entry.type == CosXrefEntryType::compressed && isCatalog(number, 0)) {
                trailer->set("Root", cosRef(number, 0));
                done = true;
            }
        }
    }
    // A missing /Size becomes one past the highest number in the table, so 57 when the highest is
    // 56.
    if (!trailer->containsKey("Size")) trailer->set("Size", cosInt(doc->xref_.maxNumber() + 1));
    return doc;
}

// ---- encryption ----

namespace {

CosPtr inlineCopy(CosDocument& doc, const CosPtr& object, int depth, bool& tooDeep) {
    // Returns a copy with every reference resolved, down to kEncryptCopyDepth levels, so two
    // /Encrypt dictionaries compare by value whether their parts are direct or indirect. Past that
    // depth it sets tooDeep and puts null in the copy.
    if (depth > kEncryptCopyDepth) {
        tooDeep = true;
        return nullptr;
    }
    CosPtr value = doc.resolve(object);
    if (auto dict = cosCast<CosDictionary>(value)) {
        auto copy = CosDictionary::make();
        for (const auto& [key, v] : *dict) copy->set(key, inlineCopy(doc, v, depth + 1, tooDeep));
        return copy;
    }
    if (auto array = cosCast<CosArray>(value)) {
        auto copy = CosArray::make();
        for (const auto& v : *array) copy->push(inlineCopy(doc, v, depth + 1, tooDeep));
        return copy;
    }
    return value;
}

bool deepEquals(const CosPtr& a, const CosPtr& b, int depth) {
    // Dictionaries compare key by key and arrays element by element; other values go to cosEquals.
    // Two nulls are equal and one null is not. Anything past the depth limit counts as different.
    if (depth > kEncryptCopyDepth) return false;
    if (!a || !b) return a == b;
    if (auto da = cosCast<CosDictionary>(a)) {
        auto db = cosCast<CosDictionary>(b);
        if (!db || da->size() != db->size()) return false;
        for (const auto& [key, v] : *da) {
            CosPtr w = db->get(key);
            if (!w || !deepEquals(v, w, depth + 1)) return false;
        }
        return true;
    }
    if (auto aa = cosCast<CosArray>(a)) {
        auto ab = cosCast<CosArray>(b);
        if (!ab || aa->size() != ab->size()) return false;
        for (size_t i = 0; i < aa->size(); ++i)
            if (!deepEquals(aa->at(i), ab->at(i), depth + 1)) return false;
        return true;
    }
    return cosEquals(a.get(), b.get());
}

}  // namespace

void CosDocument::setUpEncryption(const std::string& password, const CosDocument* previous) {
    CosPtr raw = trailer_->get("Encrypt");
    CosDictPtr encrypt;
    quietly([&] { encrypt = cosCast<CosDictionary>(resolve(raw)); });
    // A missing or null /Encrypt means unencrypted with nothing noted; any other value that is not
    // a dictionary is noted and also read as unencrypted.
    if (!encrypt) {
        if (raw && !raw->isNull())
            noteProblem(0, 0, "trailer /Encrypt is not a dictionary: read as unencrypted");
        return;
    }
    // The number is kept so loadObject leaves the /Encrypt object undecrypted and so the previous
    // document's handler can be matched.
    if (auto ref = cosCast<CosReference>(raw)) encryptObjectNumber_ = ref->objectNumber();

    bool tooDeep = false;
    CosDictPtr inlined;
    quietly([&] { inlined = cosCast<CosDictionary>(inlineCopy(*this, encrypt, 0, tooDeep)); });
    // A truncated copy could equal a different dictionary, so a too-deep one disables reuse.
    if (tooDeep) inlined = nullptr;

    // The previous document's handler is reused only when the /Encrypt object number matches and
    // both inlined copies are deeply equal. Otherwise a new handler is built from the password.
    if (previous && previous->security_ && previous->encryptObjectNumber_ == encryptObjectNumber_ &&
        inlined && previous->inlinedEncrypt_ && deepEquals(previous->inlinedEncrypt_, inlined, 0)) {
        security_ = previous->security_;
        inlinedEncrypt_ = previous->inlinedEncrypt_;
    } else {
        std::string firstId;
        // The first /ID string is passed to the handler; when /ID is absent or has fewer than two
        // entries, an empty string is passed instead.
        quietly([&] {
            auto ids = cosCast<CosArray>(resolve(trailer_->get("ID")));
            if (ids && ids->size() >= 2)
                if (auto s = cosCast<CosString>(resolve(ids->at(0)))) firstId = s->bytes();
        });
        inlinedEncrypt_ = inlined;
        security_ = StandardSecurityHandler::fromEncrypt(*encrypt, firstId, password, resolveFn_);
    }
    // Objects read while the handler was being set up were not decrypted.
    clearCaches();
}

// ---- loading ----

int64_t CosDocument::spanEndFor(int64_t position) const {
    // Returns the end of the populated span holding position, which caps how far a parser may
    // read. Returns -1 outside the buffer or in a hole. With {0,100,200,300}, position 250 gives
    // 300 and position 150 gives -1, because its span 0..100 ends first.
    const int64_t n = int64_t(bytes_.size());
    if (position < 0 || position >= n) return -1;
    if (!populatedRanges_) return n;
    const auto& r = *populatedRanges_;
    // Last span whose start <= position.
    size_t lo = 0, hi = r.size() / 2;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (r[mid * 2] <= position)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0) return -1;
    size_t k = (lo - 1) * 2;
    return position < r[k + 1] ? r[k + 1] : -1;
}

CosPtr CosDocument::cached(int64_t number, int64_t generation) const {
    // Narrow keys use the packed map, all others the wide map; a miss returns null.
    if (narrowKey(number, generation)) {
        auto it = objectCache_.find(cacheKey(number, generation));
        return it == objectCache_.end() ? nullptr : it->second;
    }
    auto it = wideObjectCache_.find({number, generation});
    return it == wideObjectCache_.end() ? nullptr : it->second;
}

void CosDocument::putCached(int64_t number, int64_t generation, const CosPtr& object) {
    const CosObjectId id{number, generation};
    CosPtr old;
    if (narrowKey(number, generation)) {
        CosPtr& slot = objectCache_[cacheKey(number, generation)];
        old = std::move(slot);
        slot = object;
    } else {
        CosPtr& slot = wideObjectCache_[id];
        old = std::move(slot);
        slot = object;
    }
    // The replaced object leaves the reverse map only while its entry still names this id, so a
    // mapping it holds under another id survives.
    if (old && old != object) {
        auto it = reverse_.find(old.get());
        if (it != reverse_.end() && it->second.second == id) reverse_.erase(it);
    }
    // Shared constants stand for many ids, so they are never entered in the reverse map or tagged
    // with an owner.
    if (object && !cosIsSharedConstant(object.get())) {
        reverse_[object.get()] = {object, id};
        object->setOwnerTag(ownerTag());
    }
    // A stored stream learns its id, which decryption of its payload later needs.
    if (auto stream = cosCast<CosStream>(object)) stream->setReference(id);
    // Nonzero generations of narrow keys are listed per number, so evict can reach each cached
    // generation without walking the whole cache.
    if (generation != 0 && narrowKey(number, generation)) {
        auto& list = otherGenerations_[number];
        if (std::find(list.begin(), list.end(), generation) == list.end())
            list.push_back(generation);
    }
}

void CosDocument::clearCaches() {
    // Everything derived from loaded objects is dropped; the decoded-stream cache is left as it
    // is.
    objectCache_.clear();
    wideObjectCache_.clear();
    otherGenerations_.clear();
    reverse_.clear();
    objectStreams_.clear();
    objectStreamHeld_ = 0;
    failedObjectStreams_.clear();
}

CosPtr CosDocument::getObject(int64_t number, int64_t generation) {
    if (CosPtr hit = cached(number, generation)) return hit;
    const CosXrefEntry* found = xref_.find(number);
    // Numbers missing from the table resolve to the null instance and are not cached.
    if (!found) return CosNull::instance();
    if (loadDepth_ >= limits::kMaxNestedObjectLoads) {
        // Not cached: read on its own, the object may well load.
        noteProblem(number, generation,
                    "left unread: object loads nest deeper than " +
                        std::to_string(limits::kMaxNestedObjectLoads));
        return CosNull::instance();
    }
    // loading_ holds the numbers currently being loaded, so a reference back to one of them during
    // its own load yields null instead of recursing.
    if (!loading_.insert(number).second) return CosNull::instance();
    // The guard undoes the insert and the depth increment on every exit, exceptions included.
    struct Guard {
        std::unordered_set<int64_t>& set;
        int64_t number;
        int& depth;
        ~Guard() {
            set.erase(number);
            --depth;
        }
    } guard{loading_, number, ++loadDepth_};
    CosPtr result = loadObject(number, generation);
    if (!result) result = CosNull::instance();
    // A failed load caches the null instance as well, so a broken object is read only once.
    putCached(number, generation, result);
    return result;
}

CosPtr CosDocument::loadObject(int64_t number, int64_t generation) {
    const CosXrefEntry entry = *xref_.find(number);
    if (entry.type == CosXrefEntryType::compressed) return loadCompressed(number, entry);
    // Free entries load as null.
    if (entry.type != CosXrefEntryType::inUse) return nullptr;
    int64_t fileGeneration = 0;
    std::string error;
    CosPtr object = parseAt(number, entry.offset, &fileGeneration, &error);
    // When the table offset fails, the rescue scan, built on first need, may know another offset.
    // A success there is counted and noted with both offsets and the first error; a failure keeps
    // the second error.
    if (!object) {
        const CosXrefMap& rescue = rescueScan();
        const CosXrefEntry* r = rescue.find(number);
        if (r && r->type == CosXrefEntryType::inUse && r->offset != entry.offset) {
            std::string second;
            object = parseAt(number, r->offset, &fileGeneration, &second);
            if (object) {
                stats_.objectsRescued++;
                noteProblem(number, generation,
                            "found at offset " + std::to_string(r->offset) + " instead of " +
                                std::to_string(entry.offset) + " (" + error + ")");
            } else {
                error = second;
            }
        }
    }
    if (!object) {
        noteProblem(number, generation, error.empty() ? "unreadable" : error);
        return nullptr;
    }
    // A cross-reference stream is never encrypted, strings of its dictionary included.
    auto stream = cosCast<CosStream>(object);
    const bool xrefStream =
        stream && stream->dictionary() && stream->dictionary()->typeName() == "XRef";
    // Every object except the /Encrypt object and cross-reference streams goes through the
    // handler, using the generation read from the file rather than the requested one.
    if (security_ && encryptObjectNumber_ != number && !xrefStream) {
        bool ok =
            quietly([&] { object = security_->decryptObjectGraph(object, number, fileGeneration); },
                    &error);
        if (!ok) {
            noteProblem(number, generation, "cannot decrypt: " + error);
            return nullptr;
        }
        // Flags the stream so its payload is decrypted when it is decoded, not now.
        if (stream) stream->setPayloadEncrypted(true);
    }
    return object;
}

void CosDocument::noteProblem(int64_t number, int64_t generation, std::string message) {
    // Below kMaxRecordedProblems entries, a repeat of the same number, generation and message is
    // dropped without counting. Once the list is full, each call only increments problemCount.
    if (stats_.problems.size() < CosDocumentStats::kMaxRecordedProblems) {
        std::string key = std::to_string(number) + ' ' + std::to_string(generation) + ' ' + message;
        if (!problemKeys_.insert(std::move(key)).second) return;
        stats_.problems.push_back({number, generation, std::move(message)});
    }
    stats_.problemCount++;
}

CosPtr CosDocument::parseAt(int64_t number, int64_t offset, int64_t* fileGeneration,
                            std::string* error) {
    int64_t position;
    // An offset that overflows when shifted by the header becomes -1, which spanEndFor rejects.
    if (__builtin_add_overflow(offset, headerOffset_, &position)) position = -1;
    int64_t end = spanEndFor(position);
    if (end < 0) {
        *error = "offset " + std::to_string(offset) + " outside the file";
        // A position inside the buffer that falls in a hole is counted as a refused hole read; the
        // trace reports only the first one per document.
        if (populatedRanges_ && position >= 0 && position < int64_t(bytes_.size())) {
            stats_.holeReadsRefused++;
            if (!holeLogged_ && trace_) {
                trace_("cos hole read refused object=" + std::to_string(number) +
                       " at=" + std::to_string(position));
            }
            holeLogged_ = true;
        }
        return nullptr;
    }
    CosPtr result;
    quietly(
        [&] {
            // The parser stops at the span end, and it receives the endstream index only when the
            // whole buffer is visible.
            const bool whole = end == int64_t(bytes_.size());
            CosParser parser(whole ? bytes_ : bytes_.slice(0, size_t(end)), position,
                             &lengthResolveFn_);
            if (whole) parser.setEndstreamIndex(&endstreams_);
            CosIndirectObject object = parser.parseIndirectObject();
            // A header naming another number counts as a failure, which lets loadObject try the
            // rescue offset.
            if (object.objectNumber != number) {
                *error = "offset " + std::to_string(offset) + " holds object " +
                         std::to_string(object.objectNumber);
                return;
            }
            *fileGeneration = object.generation;
            result = std::move(object.object);
        },
        error);
    return result;
}

const CosXrefMap& CosDocument::rescueScan() {
    // Built once on demand; evict resets it after the bytes change.
    if (!rescue_) {
        rescue_.emplace();
        scanFile(*rescue_, nullptr);
        stats_.objectRescueScanBuilt++;
    }
    return *rescue_;
}

CosDocument::ObjectStream* CosDocument::objectStream(int64_t streamNumber) {
    auto it = objectStreams_.find(streamNumber);
    if (it != objectStreams_.end()) {
        // Each hit advances the use clock that dropObjectStreamsOver reads.
        it->second->lastUse = ++objectStreamClock_;
        return it->second.get();
    }
    const std::string n = std::to_string(streamNumber);
    // A stream that failed to decode fails again without the work: its objects ask one by one.
    auto failed = failedObjectStreams_.find(streamNumber);
    // Its saved message is rethrown without decoding the stream again.
    if (failed != failedObjectStreams_.end()) throw CosParseException(failed->second);
    auto stream = cosCast<CosStream>(getObject(streamNumber, 0));
    if (!stream || !stream->dictionary())
        throw CosParseException("object stream " + n + " is not a stream");
    Bytes data;
    DecodedKey key{stream, std::nullopt};
    auto hit = decodedIndex_.find(key);
    // A decoded payload already in the general decoded cache is removed from it and held under the
    // object-stream budget instead.
    if (hit != decodedIndex_.end()) {
        data = hit->second->second;
        decodedBytes_ -= data.size();
        decodedCache_.erase(hit->second);
        decodedIndex_.erase(hit);
    } else {
        Bytes payload = stream->data();
        // The payload is decrypted before the filters decode it.
        if (security_ && stream->payloadEncrypted() && stream->reference() &&
            security_->streamPayloadIsEncrypted(*stream, resolveFn_))
            payload = security_->decryptStream(payload, stream->reference()->number,
                                               stream->reference()->generation);
        // Total decoding across all this document's object streams is capped; once it reaches
        // kMaxObjectStreamDecodeWork, no further stream is decoded.
        if (objectStreamDecodeWork_ >= limits::kMaxObjectStreamDecodeWork)
            throw CosParseException("object stream " + n +
                                    " not decoded: this document's object streams already "
                                    "decoded " +
                                    std::to_string(objectStreamDecodeWork_) + " bytes");
        try {
            data = decodeStream(*stream->dictionary(), payload, &resolveFn_, std::nullopt,
                                limits::kMaxObjectStreamBytes);
        } catch (const CosException& e) {
            failedObjectStreams_[streamNumber] = e.what();
            throw;
        }
    }
    objectStreamDecodeWork_ += data.size();
    auto count = cosIntegerValue(resolve(stream->dictionary()->get("N")));
    auto first = cosIntegerValue(resolve(stream->dictionary()->get("First")));
    // /N and /First must be non-negative integers, and /First must lie within the data.
    if (!count || !first || *count < 0 || *first < 0 || *first > int64_t(data.size()))
        throw CosParseException("object stream " + n + " has invalid /N or /First");
    auto os = std::make_unique<ObjectStream>();
    os->data = data;
    os->first = *first;
    // At most kMaxObjectStreamEntries pairs are read. The reservation is also capped by the data
    // size divided by 4, so a huge /N in a small stream cannot reserve much.
    const int64_t entries = std::min(*count, limits::kMaxObjectStreamEntries);
    os->index.reserve(size_t(std::min<int64_t>(entries, int64_t(data.size() / 4 + 1))));
    // The index is parsed only from the bytes before /First.
    CosParser parser(Bytes(data).slice(0, size_t(*first)));
    // Reading stops at the first malformed pair, and the pairs before it stay usable.
    for (int64_t k = 0; k < entries; ++k) {
        bool ok = quietly([&] {
            int64_t number = parser.expectInteger();
            int64_t offset = parser.expectInteger();
            os->index.emplace_back(number, offset);
        });
        if (!ok) break;
    }
    os->lastUse = ++objectStreamClock_;
    // The index map built on a miss is at most as large again as the index.
    os->held = data.size() + os->index.size() * 2 * sizeof(os->index[0]);
    // Older streams are dropped until the rest fits beside this one. With budget 100 and this
    // stream holding 40, others go until 60 remain held. A stream larger than the budget evicts
    // every other.
    const size_t budget = limits::kMaxHeldObjectStreamBytes;
    dropObjectStreamsOver(budget - std::min(budget, os->held), streamNumber);
    objectStreamHeld_ += os->held;
    ObjectStream* raw = os.get();
    // If an entry for this number appeared meanwhile, it is replaced and its bytes are taken back
    // out of the total.
    auto& slot = objectStreams_[streamNumber];
    if (slot) objectStreamHeld_ -= slot->held;
    slot = std::move(os);
    return raw;
}

void CosDocument::recountObjectStreams() {
    // Rebuilds the total after entries were erased without adjusting it.
    objectStreamHeld_ = 0;
    for (const auto& item : objectStreams_) objectStreamHeld_ += item.second->held;
}

void CosDocument::dropObjectStreamsOver(size_t budget, int64_t keep) {
    // Each round scans linearly for the least recently used entry. keep is never dropped, and the
    // loop stops when it is the only entry left.
    size_t& held = objectStreamHeld_;
    while (held > budget) {
        auto oldest = objectStreams_.end();
        for (auto it = objectStreams_.begin(); it != objectStreams_.end(); ++it)
            if (it->first != keep &&
                (oldest == objectStreams_.end() || it->second->lastUse < oldest->second->lastUse))
                oldest = it;
        if (oldest == objectStreams_.end()) return;
        held -= oldest->second->held;
        objectStreams_.erase(oldest);
    }
}

int64_t CosDocument::compressedPosition(ObjectStream& os, int64_t number,
                                        const CosXrefEntry& entry) {
    // The table's index is trusted when the pair at that index names this number. Otherwise a
    // number-to-pair map is built on the first miss, where try_emplace keeps the first pair of a
    // repeated number. The result is /First plus the pair's offset.
    int64_t offset = -1;
    if (entry.streamIndex >= 0 && entry.streamIndex < int64_t(os.index.size()) &&
        os.index[size_t(entry.streamIndex)].first == number) {
        offset = os.index[size_t(entry.streamIndex)].second;
    } else {
        if (os.byNumber.empty())
            for (size_t k = 0; k < os.index.size(); ++k)
                os.byNumber.try_emplace(os.index[k].first, k);
        auto it = os.byNumber.find(number);
        if (it != os.byNumber.end()) offset = os.index[it->second].second;
    }
    int64_t position;
    if (offset < 0 || __builtin_add_overflow(os.first, offset, &position) ||
        position > int64_t(os.data.size()))
        throw CosParseException("object " + std::to_string(number) +
                                " not found in its object stream");
    return position;
}

CosPtr CosDocument::loadCompressed(int64_t number, const CosXrefEntry& entry) {
    CosPtr result;
    std::string error;
    // Errors are noted under generation 0.
    quietly(
        [&] {
            ObjectStream* os = objectStream(entry.streamNumber);
            CosParser parser(os->data, compressedPosition(*os, number, entry));
            result = parser.parseObject();
        },
        &error);
    if (!result) noteProblem(number, 0, error);
    return result;
}

namespace {

// Walks one object's tokens as the parser would read them, building nothing; none where the
// parser would fail (or the object nests deeper than it accepts), so that a damaged page is
// skipped by the walk as it is when built.
class _NodeScanner {
public:
    // The token buffer is reused across scans: a walk peeks at every page of a large tree.
    _NodeScanner(const Bytes& bytes, int64_t offset) : lexer_(bytes, offset), token_(buffer()) {}

    // Reads one dictionary, noting whether /Type is the name Page and whether /Kids appears;
    // nested values are walked at depth 1. With checkStream, a dictionary followed by "stream"
    // yields none.
    std::optional<CosPageTreeNodePeek> dictionary(bool checkStream) {
        next();
        if (token_.type() != CosTokenType::dictOpen) return std::nullopt;
        CosPageTreeNodePeek peek;
        for (;;) {
            next();
            if (token_.type() == CosTokenType::dictClose) break;
            if (token_.type() != CosTokenType::name) return std::nullopt;
            // The key is read before next() moves the token to its value; a repeated /Type is
            // decided by its last value.
            const bool type = token_.text() == "Type";
            if (token_.text() == "Kids") peek.hasKids = true;
            next();
            if (type)
                peek.typedPage = token_.type() == CosTokenType::name && token_.text() == "Page";
            if (!value(1)) return std::nullopt;
        }
        if (checkStream) {
            next();
            if (token_.isKeyword("stream")) return std::nullopt;
        }
        return peek;
    }

    // "number generation obj", checked as the parser checks it: the number must match.
    bool objectHeader(int64_t number) {
        next();
        if (token_.type() != CosTokenType::integer || token_.intValue() != number) return false;
        next();
        if (token_.type() != CosTokenType::integer) return false;
        next();
        return token_.isKeyword("obj");
    }

private:
    void next() { lexer_.nextToken(token_); }

    // The value whose first token is in token_.
    bool value(int depth) {
        switch (token_.type()) {
            case CosTokenType::integer: {
                // "n g R" is one value; otherwise the integer stands alone.
                const int64_t mark = lexer_.offset;
                // Any lexer error after the integer is ignored and the offset rewound, since those
                // tokens belong to the next value.
                try {
                    next();
                    if (token_.type() == CosTokenType::integer) {
                        next();
                        if (token_.isKeyword("R")) return true;
                    }
                } catch (const CosParseException&) {
                }
                lexer_.offset = mark;
                return true;
            }
            case CosTokenType::real:
            case CosTokenType::string:
            case CosTokenType::hexString:
            case CosTokenType::name:
                return true;
            case CosTokenType::keyword:
                // Only true, false and null count as value keywords; any other keyword fails the
                // walk.
                return token_.isKeyword("true") || token_.isKeyword("false") ||
                       token_.isKeyword("null");
            case CosTokenType::arrayOpen:
                // Nesting at or past kMaxObjectDepth fails the walk at the depth where the parser
                // stops.
                if (depth >= limits::kMaxObjectDepth) return false;
                for (;;) {
                    next();
                    if (token_.type() == CosTokenType::arrayClose) return true;
                    if (!value(depth + 1)) return false;
                }
            case CosTokenType::dictOpen:
                if (depth >= limits::kMaxObjectDepth) return false;
                for (;;) {
                    next();
                    if (token_.type() == CosTokenType::dictClose) return true;
                    if (token_.type() != CosTokenType::name) return false;
                    next();
                    if (!value(depth + 1)) return false;
                }
            default:
                return false;
        }
    }

    static CosTokenBuffer& buffer() {
        // One buffer per thread, shared by every scanner on that thread.
        static thread_local CosTokenBuffer shared;
        return shared;
    }

    CosLexer lexer_;
    CosTokenBuffer& token_;
};

}  // namespace

// Answers from the cache when the object is there; otherwise walks the raw bytes without building
// or caching anything. Yields none when the number is not in the table, when populated ranges are
// set, while the object is loading, or when the walk fails.
std::optional<CosPageTreeNodePeek> CosDocument::peekPageTreeNode(int64_t number,
                                                                 int64_t generation) {
    if (CosPtr hit = cached(number, generation)) {
        auto dict = cosCast<CosDictionary>(hit);
        if (!dict) return std::nullopt;
        auto type = dict->get("Type");
        // Only a direct /Type name counts; a reference to a name is not resolved here.
        return CosPageTreeNodePeek{type && type->isName() && cosNameValue(type) == "Page",
                                   dict->containsKey("Kids")};
    }
    const CosXrefEntry* found = xref_.find(number);
    if (!found || populatedRanges_ || loading_.count(number)) return std::nullopt;
    const CosXrefEntry entry = *found;
    std::optional<CosPageTreeNodePeek> peek;
    quietly([&] {
        if (entry.type == CosXrefEntryType::compressed) {
            // A stream known to have failed is not tried again by a peek.
            if (failedObjectStreams_.count(entry.streamNumber)) return;
            ObjectStream* os = objectStream(entry.streamNumber);
            peek = _NodeScanner(os->data, compressedPosition(*os, number, entry)).dictionary(true);
        } else if (entry.type == CosXrefEntryType::inUse) {
            int64_t position;
            // Only the start position is checked; reads past it are left to the lexer.
            if (__builtin_add_overflow(entry.offset, headerOffset_, &position) || position < 0 ||
                position >= int64_t(bytes_.size()))
                return;
            _NodeScanner scanner(bytes_, position);
            if (!scanner.objectHeader(number)) return;
            peek = scanner.dictionary(true);
        }
    });
    if (peek) ++stats_.nodesPeeked;
    return peek;
}

CosPtr CosDocument::resolve(const CosPtr& object) {
    CosPtr current = object;
    // Follows chains of references; reaching kMaxReferenceHops hops throws as a cycle.
    for (int hops = 0; current && current->isReference(); ++hops) {
        if (hops >= limits::kMaxReferenceHops) throw CosParseException("reference cycle");
        const auto& ref = static_cast<const CosReference&>(*current);
        current = getObject(ref.objectNumber(), ref.generation());
    }
    // A null result becomes the null instance, so the return value is never null.
    return current ? current : CosNull::instance();
}

std::optional<CosObjectId> CosDocument::referenceTo(const CosObject* object) const {
    // Only objects entered by putCached are found; shared constants have no single id.
    if (!object || cosIsSharedConstant(object)) return std::nullopt;
    auto it = reverse_.find(object);
    if (it == reverse_.end()) return std::nullopt;
    return it->second.second;
}

CosDictPtr CosDocument::catalog() {
    CosDictPtr root;
    quietly([&] { root = cosCast<CosDictionary>(resolve(trailer_->get("Root"))); });
    // Errors while resolving are swallowed, so every failure ends in this one error.
    if (!root) throw CosParseException("document has no /Root catalog");
    return root;
}

std::optional<CosXrefEntry> CosDocument::xrefEntry(int64_t number) const {
    if (const CosXrefEntry* e = xref_.find(number)) return *e;
    return std::nullopt;
}

int64_t CosDocument::declaredSize() {
    int64_t size = 0;
    // Yields 0 when /Size is absent, not an integer, or fails to resolve.
    quietly([&] { size = cosIntegerValue(resolve(trailer_->get("Size"))).value_or(0); });
    return size;
}

std::string CosDocument::version() const {
    std::string out;
    if (headerMissing_) return out;
    // A version is a few characters; a missing line end must not copy the whole file.
    for (size_t i = size_t(headerOffset_) + 5; i < bytes_.size() && out.size() < 64; ++i) {
        if (CosLexer::isWhitespace(bytes_[i])) break;
        out.push_back(char(bytes_[i]));
    }
    return out;
}

void CosDocument::checkStorable(const CosObjectId& reference, const CosPtr& object) const {
    if (!object || cosIsSharedConstant(object.get())) return;
    // An object may be stored only under the id it is already known by.
    if (auto known = referenceTo(object); known && *known != reference)
        throw std::invalid_argument("object is already stored as " + std::to_string(known->number) +
                                    " " + std::to_string(known->generation) + "; use markChanged");
    checkNotForeign(object);
}

void CosDocument::checkNotForeign(const CosPtr& object) const {
    // Another document's object would be written with its payload still encrypted for that
    // document and its references pointing at that document's numbers.
    std::vector<std::pair<const CosObject*, int>> stack{{object.get(), 0}};
    std::unordered_set<const CosObject*> seen;
    while (!stack.empty()) {
        auto [current, depth] = stack.back();
        stack.pop_back();
        // seen keeps shared subobjects and cycles from being walked twice. Objects at
        // kMaxObjectDepth are still checked, but their contents are not.
        if (!current || cosIsSharedConstant(current) || !seen.insert(current).second) continue;
        // A tag of 0 marks an object no document owns, so it passes.
        if (current->ownerTag() != 0 && current->ownerTag() != ownerTag())
            throw std::invalid_argument(
                "object belongs to another document; copy it with CosObjectCopier");
        if (depth >= limits::kMaxObjectDepth) continue;
        if (auto array = cosAs<CosArray>(current)) {
            for (const auto& item : *array) stack.emplace_back(item.get(), depth + 1);
        } else if (auto dict = cosAs<CosDictionary>(current)) {
            for (const auto& [key, value] : *dict) stack.emplace_back(value.get(), depth + 1);
        } else if (auto stream = cosAs<CosStream>(current)) {
            // Only a stream's dictionary is walked; its data holds no objects.
            stack.emplace_back(stream->dictionary().get(), depth + 1);
        }
    }
}

void CosDocument::store(const CosObjectId& reference, CosPtr object) {
    checkStorable(reference, object);
    // Storing null stores the null instance instead.
    putCached(reference.number, reference.generation, object ? object : CosNull::instance());
}

// ---- decoded stream data ----

Bytes CosDocument::decodeStreamData(const CosStreamPtr& stream,
                                    std::optional<std::string> stopBeforeFilter) {
    if (!stream) return Bytes();
    // Entries are keyed by the stream instance and the filter to stop before; a hit moves to the
    // back of the list as most recently used.
    DecodedKey key{stream, std::move(stopBeforeFilter)};
    auto hit = decodedIndex_.find(key);
    if (hit != decodedIndex_.end()) {
        decodedCache_.splice(decodedCache_.end(), decodedCache_, hit->second);
        return hit->second->second;
    }
    Bytes payload = stream->data();
    if (security_ && stream->payloadEncrypted() && stream->reference() &&
        security_->streamPayloadIsEncrypted(*stream, resolveFn_))
        payload = security_->decryptStream(payload, stream->reference()->number,
                                           stream->reference()->generation);
    // A stream without a dictionary decodes as if its dictionary were empty.
    static const CosDictionary empty;
    std::optional<std::string_view> stop;
    if (key.stop) stop = *key.stop;
    Bytes decoded = decodeStream(stream->dictionary() ? *stream->dictionary() : empty, payload,
                                 &resolveFn_, stop);
    // Results over the per-item cap are returned without being cached.
    if (decoded.size() <= decodedStreamCacheItemCapBytes) putDecoded(std::move(key), decoded);
    return decoded;
}

void CosDocument::seedDecodedStreamData(const CosStreamPtr& stream, Bytes decoded) {
    if (!stream) return;
    putDecoded(DecodedKey{stream, std::nullopt}, std::move(decoded));
}

size_t CosDocument::trimDecodedStreamCache() {
    // Returns the number of bytes the cache held before it was emptied.
    size_t held = decodedBytes_;
    decodedCache_.clear();
    decodedIndex_.clear();
    decodedBytes_ = 0;
    return held;
}

void CosDocument::putDecoded(DecodedKey key, Bytes data) {
    // An entry under the same key is replaced. Entries are then dropped from the front, oldest
    // first, until the total fits, but the newest always stays: with budget 100, entries of 60
    // then 70 drop the 60.
    auto hit = decodedIndex_.find(key);
    if (hit != decodedIndex_.end()) {
        decodedBytes_ -= hit->second->second.size();
        decodedCache_.erase(hit->second);
        decodedIndex_.erase(hit);
    }
    decodedBytes_ += data.size();
    decodedCache_.emplace_back(key, std::move(data));
    decodedIndex_.emplace(std::move(key), std::prev(decodedCache_.end()));
    while (decodedBytes_ > decodedStreamCacheBudgetBytes && decodedCache_.size() >= 2) {
        auto& oldest = decodedCache_.front();
        decodedBytes_ -= oldest.second.size();
        decodedIndex_.erase(oldest.first);
        decodedCache_.pop_front();
    }
}

// ---- incremental updates ----

void CosDocument::evict(const std::set<int64_t>& numbers) {
    // Only the evicted numbers are visited: an update on a large file costs its own size.
    auto dropReverse = [&](const CosPtr& object, const CosObjectId& id) {
        if (!object) return;
        auto it = reverse_.find(object.get());
        if (it != reverse_.end() && it->second.second == id) reverse_.erase(it);
    };
    auto dropNarrow = [&](int64_t number, int64_t generation) {
        auto it = objectCache_.find(cacheKey(number, generation));
        if (it == objectCache_.end()) return;
        dropReverse(it->second, {number, generation});
        objectCache_.erase(it);
    };
    // For each number, drops generation 0, every listed other generation, and every wide entry
    // with that number. The wide map is ordered, so lower_bound from INT64_MIN reaches its first
    // generation.
    for (int64_t number : numbers) {
        if (number >= 0 && number <= 0xFFFFFFFFLL) {
            dropNarrow(number, 0);
            auto other = otherGenerations_.find(number);
            if (other != otherGenerations_.end()) {
                for (int64_t generation : other->second) dropNarrow(number, generation);
                otherGenerations_.erase(other);
            }
        }
        auto it = wideObjectCache_.lower_bound({number, INT64_MIN});
        while (it != wideObjectCache_.end() && it->first.number == number) {
            dropReverse(it->second, it->first);
            it = wideObjectCache_.erase(it);
        }
        objectStreams_.erase(number);
    }
    for (int64_t number : numbers) {
        objectStreams_.erase(number);
        failedObjectStreams_.erase(number);
    }
    // Object streams were erased without adjusting the held total, so it is recounted here.
    recountObjectStreams();
    rescue_.reset();
    // Each eviction opens a new revision; only the latest kMaxRememberedRedefinitions are
    // remembered.
    ++revision_;
    redefinitions_.emplace_back(revision_, numbers);
    if (redefinitions_.size() > limits::kMaxRememberedRedefinitions) redefinitions_.pop_front();
}

std::optional<std::set<int64_t>> CosDocument::redefinedSince(int64_t revision) const {
    std::set<int64_t> out;
    // Gives every number redefined after the given revision, or none when that revision is ahead
    // or some of its redefinitions were forgotten. With current 5 and remembered 3..5, asking
    // since 2 gives the numbers of 3, 4 and 5; asking since 1 gives none.
    if (revision == revision_) return out;
    if (revision > revision_ || redefinitions_.empty() ||
        redefinitions_.front().first > revision + 1)
        return std::nullopt;
    for (const auto& [after, numbers] : redefinitions_)
        if (after > revision) out.insert(numbers.begin(), numbers.end());
    return out;
}

std::set<int64_t> CosDocument::applyIncrementalUpdate(Bytes newBytes) {
    const size_t oldLength = bytes_.size();
    // The new bytes must be longer and begin with the old bytes unchanged; the comparison is
    // skipped when both share one buffer.
    if (newBytes.size() <= oldLength ||
        (newBytes.data() != bytes_.data() &&
         std::memcmp(newBytes.data(), bytes_.data(), oldLength) != 0))
        throw CosParseException("incremental update is not an append");

    CosXrefReader reader(newBytes, headerOffset_);
    const int64_t start = reader.findStartXref();
    std::optional<int64_t> floor;
    // For a repaired document the walk gets the old length, header-relative, as a floor, and an
    // update that adds no section is refused.
    if (repaired_) floor = int64_t(oldLength) - headerOffset_;
    CosXrefChain chain = reader.walkFrom(start, floor, startxref_);
    if (repaired_ && !chain.sawSection)
        throw CosParseException("update to a recovered document adds no section");

    AppliedUpdate record;
    // Keeps what rollbackTo needs: the old length, startxref, trailer and section count, the shape
    // of the ranges, and each changed number's previous entry or its absence. Only
    // kMaxAppliedUpdates records are kept, the oldest dropped first.
    record.previousLength = oldLength;
    record.previousStartxref = startxref_;
    record.previousTrailer = trailer_;
    record.previousSectionCount = sections_.size();
    if (populatedRanges_) {
        record.previousRangeCount = populatedRanges_->size();
        record.previousRangeEnd = populatedRanges_->empty() ? 0 : populatedRanges_->back();
    }
    std::set<int64_t> numbers;
    for (const auto& [number, entry] : chain.entries) {
        record.previousEntries.emplace_back(number, xrefEntry(number));
        numbers.insert(number);
    }
    if (appliedUpdates_.size() >= limits::kMaxAppliedUpdates)
        appliedUpdates_.erase(appliedUpdates_.begin());
    appliedUpdates_.push_back(std::move(record));

    for (const auto& [number, entry] : chain.entries) xref_.set(number, entry);
    if (populatedRanges_) {
        // The ranges stretch or gain a span exactly as in openAppended.
        if (!populatedRanges_->empty() && populatedRanges_->back() == int64_t(oldLength)) {
            populatedRanges_->back() = int64_t(newBytes.size());
        } else {
            populatedRanges_->push_back(int64_t(oldLength));
            populatedRanges_->push_back(int64_t(newBytes.size()));
        }
    }
    bytes_ = std::move(newBytes);
    startxref_ = start;
    // New trailer keys override old ones, and new sections go in front so the list runs newest
    // first.
    if (chain.sawSection) {
        auto merged = CosDictionary::make();
        for (const auto& [key, value] : *trailer_) merged->set(key, value);
        for (const auto& [key, value] : *chain.trailer) merged->set(key, value);
        trailer_ = merged;
        std::vector<CosXrefSectionInfo> sections = std::move(chain.sections);
        sections.insert(sections.end(), sections_.begin(), sections_.end());
        sections_ = std::move(sections);
    }
    endstreams_.keepWithin(oldLength);
    // Evicting last makes the changed numbers load again from the updated table.
    evict(numbers);
    return numbers;
}

std::optional<std::pair<std::set<int64_t>, int>> CosDocument::rollbackTo(size_t length) {
    // Cutting back to the current length undoes nothing and returns an empty set with 0.
    if (length == bytes_.size()) return std::make_pair(std::set<int64_t>{}, 0);
    size_t index = appliedUpdates_.size();
    while (index > 0 && appliedUpdates_[index - 1].previousLength > length) --index;
    if (index == 0) return std::nullopt;
    --index;
    const AppliedUpdate& target = appliedUpdates_[index];
    if (target.previousLength != length || length > bytes_.size()) return std::nullopt;
    bool matches = false;
    // The cut bytes must point startxref at the recorded value; otherwise the length is refused.
    quietly([&] {
        CosXrefReader reader(bytes_.slice(0, length), headerOffset_);
        matches = reader.findStartXref() == target.previousStartxref;
    });
    if (!matches) return std::nullopt;

    std::set<int64_t> numbers;
    int undone = 0;
    // Records are undone newest first, so a number changed by several updates ends with its entry
    // from before the oldest one undone. Numbers new to an update are erased.
    for (size_t k = appliedUpdates_.size(); k-- > index;) {
        std::unordered_set<int64_t> absent;
        for (const auto& [number, previous] : appliedUpdates_[k].previousEntries) {
            numbers.insert(number);
            if (previous)
                xref_.set(number, *previous);
            else
                absent.insert(number);
        }
        xref_.eraseAll(absent);
        ++undone;
    }
    AppliedUpdate record = std::move(appliedUpdates_[index]);
    appliedUpdates_.resize(index);
    if (populatedRanges_) {
        populatedRanges_->resize(record.previousRangeCount);
        if (!populatedRanges_->empty()) populatedRanges_->back() = record.previousRangeEnd;
    }
    bytes_ = bytes_.slice(0, length);
    startxref_ = record.previousStartxref;
    trailer_ = record.previousTrailer;
    // Sections added since then sit at the front, so trimming the front restores the earlier list.
    if (sections_.size() > record.previousSectionCount)
        sections_.erase(
            sections_.begin(),
            sections_.begin() + ptrdiff_t(sections_.size() - record.previousSectionCount));
    endstreams_.keepWithin(length);
    // The evicted numbers are returned together with the count of updates undone.
    evict(numbers);
    return std::make_pair(std::move(numbers), undone);
}

}  // namespace chalkor
