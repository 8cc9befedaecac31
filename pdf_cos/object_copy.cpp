/*
 * Deep-copies COS objects from a source document into a target updater so that shared and cyclic
 * references survive. copyIndirect gives each source indirect object one empty shell, registers it
 * in the target and records it in copies_ before reading its contents. Containers and streams go
 * onto pending_. drain then fills them, and each fill can queue more shells, so copy returns only
 * once everything it reached is filled. Stream payloads are decrypted with the source's handler,
 * /Crypt filters are removed and /Length is set to the copied size.
 */
#include "pdf_cos/object_copy.h"

#include <stdexcept>
#include <tuple>

#include "pdf_cos/errors.h"
#include "pdf_cos/limits.h"
#include "pdf_cos/security.h"

namespace chalkor {

namespace {

// Scalars are immutable, but one the source loaded as an indirect object carries its tag.
CosPtr cloneScalar(const CosPtr& object) {
    // A null pointer, a shared constant, or a value with owner tag 0 is returned as it is; any
    // other listed scalar is rebuilt as a fresh object of the same value, so the target does not
    // hold the instance the source loaded.
    if (!object || cosIsSharedConstant(object.get()) || object->ownerTag() == 0) return object;
    switch (object->kind()) {
        case CosKind::integer:
            return cosInt(static_cast<const CosInteger&>(*object).value());
        case CosKind::real:
            return cosReal(static_cast<const CosReal&>(*object).value());
        case CosKind::name:
            return cosName(static_cast<const CosName&>(*object).value());
        case CosKind::string: {
            const auto& s = static_cast<const CosString&>(*object);
            return CosString::make(s.bytes(), s.isHex());
        }
        // Any other kind is shared unchanged.
        default:
            return object;
    }
}

// The payload of a copy from an encrypted file is already decrypted: a /Crypt filter in its
// chain would make the target's readers decrypt it again (or look for a filter it lacks).
void dropCryptFilter(CosDictionary& dict) {
    CosPtr filter = dict.get("Filter");
    CosPtr parms = dict.get("DecodeParms");
    // A single filter name: only /Crypt removes the filter and its parameters; any other name
    // leaves the dictionary untouched.
    if (auto name = cosCast<CosName>(filter)) {
        if (name->value() == "Crypt") {
            dict.remove("Filter");
            dict.remove("DecodeParms");
        }
        return;
    }
    // A missing /Filter, or one that is neither a name nor an array, leaves the dictionary
    // unchanged.
    auto filters = cosCast<CosArray>(filter);
    if (!filters) return;
    auto parmsArray = cosCast<CosArray>(parms);
    auto keptFilters = CosArray::make();
    auto keptParms = CosArray::make();
    bool dropped = false;
    for (size_t i = 0; i < filters->size(); ++i) {
        auto name = cosCast<CosName>(filters->at(i));
        if (name && name->value() == "Crypt") {
            dropped = true;
            continue;
        }
        keptFilters->push(filters->at(i));
        // Parameters stay paired with their filters, padded with null where the array is short:
        // [/FlateDecode /Crypt /DCTDecode] with [a b] becomes [/FlateDecode /DCTDecode] with [a
        // null].
        if (parmsArray) keptParms->push(i < parmsArray->size() ? parmsArray->at(i) : cosNull());
    }
    if (!dropped) return;
    // Every entry was /Crypt, so no decoding is left.
    if (keptFilters->size() == 0) {
        dict.remove("Filter");
        dict.remove("DecodeParms");
        return;
    }
    dict.set("Filter", keptFilters);
    // Non-array parameters described the old chain and are removed rather than applied to the
    // shortened one.
    if (parmsArray)
        dict.set("DecodeParms", keptParms);
    else if (parms)
        dict.remove("DecodeParms");
}

}  // namespace

CosObjectCopier::CosObjectCopier(std::shared_ptr<CosDocument> source, CosIncrementalUpdater& target,
                                 CosCopyOptions options)
    : source_(std::move(source)), target_(target), options_(std::move(options)) {
    if (!source_) throw std::invalid_argument("no source document");
    // Kept as a set so each copied key is a single lookup.
    dropped_.insert(options_.droppedKeys.begin(), options_.droppedKeys.end());
}

CosPtr CosObjectCopier::copy(const CosPtr& object) {
    CosPtr result;
    if (!object) return cosNull();
    // Both a reference and an object the source knows by number go through copyIndirect; anything
    // else is copied inline starting at depth 0.
    if (auto ref = cosCast<CosReference>(object)) {
        result = copyIndirect({ref->objectNumber(), ref->generation()});
    } else if (auto id = source_->referenceTo(object)) {
        result = copyIndirect(*id);
    } else {
        result = copyDirect(object, 0);
    }
    // Fills every queued shell, including those reached only through nested references, so the
    // returned object is complete.
    drain();
    return result;
}

void CosObjectCopier::remember(const CosObjectId& source, CosPtr target) {
    // A null target is stored as cosNull, so later references to source copy as null; an existing
    // entry is overwritten.
    copies_[source] = target ? std::move(target) : cosNull();
}

CosPtr CosObjectCopier::copyIndirect(const CosObjectId& id) {
    auto known = copies_.find(id);
    // A hit returns the earlier reference, or null for a left-behind object. This is also how
    // cycles end, because the shell is recorded before it is filled.
    if (known != copies_.end()) return known->second;
    // The count includes remembered and left-behind entries, not only objects added to the target.
    if (copies_.size() >= limits::kMaxCopiedObjects)
        throw CosParseException("copy needs more than " +
                                std::to_string(limits::kMaxCopiedObjects) + " objects");
    CosPtr object = source_->getObject(id.number, id.generation);
    // Recording null means the predicate is asked once per source id.
    if (options_.leaveBehind && options_.leaveBehind(object)) {
        copies_.emplace(id, cosNull());
        return cosNull();
    }
    // The shell gets its number first, so that references back to it (cycles) find it.
    CosPtr shell;
    switch (object->kind()) {
        case CosKind::array:
            shell = CosArray::make();
            break;
        case CosKind::dictionary:
            shell = CosDictionary::make();
            break;
        case CosKind::stream:
            shell = CosStream::make(CosDictionary::make(), Bytes());
            break;
        default:
            // An indirect scalar needs no filling; its clone is the final target object.
            shell = cloneScalar(object);
            break;
    }
    auto ref = target_.addObject(shell);
    copies_.emplace(id, ref);
    // Only arrays, dictionaries and streams have contents to copy later.
    if (shell != object && (object->isArray() || object->isDictionary() || object->isStream()))
        pending_.emplace_back(object, shell, id);
    return ref;
}

void CosObjectCopier::drain() {
    while (!pending_.empty()) {
        // Last queued is filled first; fill may push new entries, which this loop also drains.
        auto [source, shell, id] = std::move(pending_.back());
        pending_.pop_back();
        fill(source, shell, id);
    }
}

void CosObjectCopier::fill(const CosPtr& source, const CosPtr& shell, const CosObjectId& id) {
    if (auto array = cosCast<CosArray>(source)) {
        auto out = cosCast<CosArray>(shell);
        // Contents start at depth 1; a nested reference yields a reference to its own shell rather
        // than recursing into the object.
        for (const auto& item : *array) out->push(copyDirect(item, 1));
    } else if (auto dict = cosCast<CosDictionary>(source)) {
        auto out = cosCast<CosDictionary>(shell);
        for (const auto& [key, value] : *dict)
            if (!dropped_.count(key)) out->set(key, copyDirect(value, 1));
    } else if (auto stream = cosCast<CosStream>(source)) {
        auto out = cosCast<CosStream>(shell);
        auto dict = CosDictionary::make();
        if (stream->dictionary())
            for (const auto& [key, value] : *stream->dictionary())
                if (!dropped_.count(key)) dict->set(key, copyDirect(value, 1));
        // The payload as stored in the source, still carrying its filters.
        Bytes payload = stream->data();
        // Still encoded, but no longer encrypted: the target encrypts it with its own key.
        const auto& handler = source_->securityHandler();
        if (handler && stream->payloadEncrypted() &&
            handler->streamPayloadIsEncrypted(*stream, source_->resolver())) {
            // Decryption uses the stream's own object number when it has one, otherwise the id it
            // was reached through.
            const CosObjectId key = stream->reference().value_or(id);
            payload = handler->decryptStream(payload, key.number, key.generation);
        }
        // Only a source with a security handler can have /Crypt filters to strip.
        if (handler) dropCryptFilter(*dict);
        // Replaces any copied /Length, including an indirect one, with a direct integer matching
        // the payload written.
        dict->set("Length", cosInt(int64_t(payload.size())));
        out->setDictionary(dict);
        out->setData(payload);
    }
}

CosPtr CosObjectCopier::copyDirect(const CosPtr& object, int depth) {
    if (!object) return cosNull();
    // Bounds recursion through inline containers; references reset nothing, since their contents
    // are filled later from depth 1.
    if (depth > limits::kMaxObjectDepth) throw CosParseException("object nests too deeply to copy");
    if (auto ref = cosCast<CosReference>(object))
        return copyIndirect({ref->objectNumber(), ref->generation()});
    if (auto array = cosCast<CosArray>(object)) {
        auto out = CosArray::make();
        for (const auto& item : *array) out->push(copyDirect(item, depth + 1));
        return out;
    }
    if (auto dict = cosCast<CosDictionary>(object)) {
        auto out = CosDictionary::make();
        for (const auto& [key, value] : *dict)
            if (!dropped_.count(key)) out->set(key, copyDirect(value, depth + 1));
        return out;
    }
    if (cosCast<CosStream>(object)) {
        // A stream is always indirect; one held directly was stored by the source.
        if (auto id = source_->referenceTo(object)) return copyIndirect(*id);
        throw CosParseException("stream held directly cannot be copied");
    }
    // Booleans, null and other scalars go through the same tag check as indirect scalars.
    return cloneScalar(object);
}

}  // namespace chalkor
