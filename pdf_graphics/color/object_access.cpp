/*
 * Implements PdfObjectAccess. deref follows reference chains through the resolve callback, and
 * get, number, numbers and dictionaryOf build on it, so each read sees a direct object or null.
 * forDocument fills the three callbacks with lambdas that lock a weak document handle again on
 * every call. decode runs decodeData, or the local filter chain when no decoder is set, inside
 * pdfReadOrReport, so broken data becomes nullopt plus a message passed through problem.
 */
#include "pdf_graphics/color/object_access.h"

#include <cmath>

#include "pdf_cos/document.h"
#include "pdf_cos/filters/filters.h"
#include "pdf_graphics/failure.h"
#include "pdf_graphics/limits.h"

namespace chalkor {

CosPtr PdfObjectAccess::deref(const CosPtr& object) const {
    CosPtr current = object;
    for (int hops = 0; current && current->isReference(); ++hops) {
        // The hop cap ends reference cycles, such as an object whose value is a reference to
        // itself. With no resolver, any reference yields null rather than the reference itself, so
        // callers never receive an unresolved reference.
        if (hops >= limits::kMaxReferenceHops || !resolve) return cosNull();
        current = resolve(static_cast<const CosReference&>(*current));
    }
    // A null input, or a resolver that returns null, still gives the shared null object, so
    // callers can call methods on the result without checking it.
    return current ? current : cosNull();
}

CosDictPtr PdfObjectAccess::dictionaryOf(const CosPtr& object) const {
    CosPtr target = deref(object);
    if (auto dict = cosCast<CosDictionary>(target)) return dict;
    if (auto stream = cosCast<CosStream>(target)) return stream->dictionary();
    return nullptr;
}

PdfObjectAccess PdfObjectAccess::forDocument(const std::shared_ptr<CosDocument>& document) {
    // The lambdas capture only this weak handle, so an access that outlives the document does not
    // keep it alive.
    std::weak_ptr<CosDocument> weak = document;
    PdfObjectAccess access;
    access.resolve = [weak](const CosReference& reference) -> CosPtr {
        auto doc = weak.lock();
        return doc ? doc->getObject(reference.id()) : cosNull();
    };
    access.decodeData = [weak](const CosStreamPtr& stream) -> Bytes {
        auto doc = weak.lock();
        // Unlike resolve, decoding reports a closed document by throwing; decode turns that into a
        // reported nullopt.
        if (!doc) throw CosParseException("document closed");
        return doc->decodeStreamData(stream);
    };
    access.report = [weak](const CosPtr& object, const std::string& message) {
        auto doc = weak.lock();
        if (!doc) return;
        // The problem is tied to an object number when the object is a reference or the document
        // can find one for it; otherwise number -1 and generation 0 are passed.
        std::optional<CosObjectId> id;
        if (auto reference = cosCast<CosReference>(object))
            id = reference->id();
        else if (object)
            id = doc->referenceTo(object);
        doc->noteProblem(id ? id->number : -1, id ? id->generation : 0, message);
    };
    return access;
}

std::optional<Bytes> PdfObjectAccess::decode(const CosStreamPtr& stream,
                                             std::string_view purpose) const {
    if (!stream) return std::nullopt;
    std::optional<Bytes> decoded;
    pdfReadOrReport(
        [&] {
            if (decodeData) {
                decoded = decodeData(stream);
            } else if (stream->payloadEncrypted()) {
                // Without a document encrypted bytes cannot be read.
                throw CosParseException("encrypted stream outside its document");
            } else {
                // Without a document decoder the stream is decoded locally, and references in its
                // filter parameters are followed only when a resolver is set.
                decoded = decodeStream(*stream, resolve ? &resolve : nullptr);
            }
        },
        [&](const std::string& reason) {
            problem(stream, std::string(purpose) + " cannot be decoded: " + reason);
        });
    return decoded;
}

void PdfObjectAccess::problem(const CosPtr& object, const std::string& message) const {
    if (report) report(object, message);
}

CosPtr PdfObjectAccess::get(const CosDictPtr& dict, std::string_view key) const {
    if (!dict) return cosNull();
    CosPtr value = dict->get(key);
    return value ? deref(value) : cosNull();
}

std::optional<double> PdfObjectAccess::number(const CosDictPtr& dict, std::string_view key) const {
    auto v = get(dict, key)->numberValue();
    // NaN or infinite values count as absent, like an entry of the wrong kind.
    if (v && !std::isfinite(*v)) return std::nullopt;
    return v;
}

std::optional<std::vector<double>> PdfObjectAccess::numbers(const CosDictPtr& dict,
                                                            std::string_view key) const {
    return numbers(get(dict, key));
}

std::optional<std::vector<double>> PdfObjectAccess::numbers(const CosPtr& object) const {
    auto array = cosCast<CosArray>(deref(object));
    if (!array) return std::nullopt;
    std::vector<double> out;
    out.reserve(array->size());
    for (const CosPtr& item : *array) {
        auto v = deref(item)->numberValue();
        // One non-numeric or non-finite element makes the whole array absent rather than being
        // skipped.
        if (!v || !std::isfinite(*v)) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

}  // namespace chalkor
