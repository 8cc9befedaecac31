#include "pdf_graphics/color/object_access.h"

#include <cmath>

#include "pdf_cos/limits.h"

namespace chalkor {

CosPtr PdfObjectAccess::deref(const CosPtr& object) const {
    CosPtr current = object;
    for (int hops = 0; current && current->isReference(); ++hops) {
        if (hops >= limits::kMaxReferenceHops || !resolve) return cosNull();
        current = resolve(static_cast<const CosReference&>(*current));
    }
    return current ? current : cosNull();
}

CosDictPtr PdfObjectAccess::dictionaryOf(const CosPtr& object) const {
    CosPtr target = deref(object);
    if (auto dict = cosCast<CosDictionary>(target)) return dict;
    if (auto stream = cosCast<CosStream>(target)) return stream->dictionary();
    return nullptr;
}

std::optional<Bytes> PdfObjectAccess::decode(const CosStream& stream) const {
    try {
        if (decodeData) return decodeData(stream);
        const CosDictPtr& dict = stream.dictionary();
        if (dict && dict->containsKey("Filter")) {
            CosPtr filter = deref(dict->get("Filter"));
            auto array = cosCast<CosArray>(filter);
            if (!filter->isNull() && !(array && array->empty())) return std::nullopt;
        }
        return stream.data();
    } catch (...) {
        return std::nullopt;
    }
}

CosPtr PdfObjectAccess::get(const CosDictPtr& dict, std::string_view key) const {
    if (!dict) return cosNull();
    CosPtr value = dict->get(key);
    return value ? deref(value) : cosNull();
}

std::optional<double> PdfObjectAccess::number(const CosDictPtr& dict, std::string_view key) const {
    auto v = get(dict, key)->numberValue();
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
        if (!v || !std::isfinite(*v)) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

}  // namespace chalkor
