#pragma once
// The pages of a corpus file as the interpreter needs them, found by walking the page tree
// directly (the document model lies above this layer).

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "pdf_cos/document.h"
#include "pdf_graphics/interpreter.h"

namespace chalkor::testing {

// Leaves of the page tree with their inherited resources, in order.
inline std::vector<std::pair<CosDictPtr, CosDictPtr>> corpusPages(CosDocument& cos) {
    std::vector<std::pair<CosDictPtr, CosDictPtr>> out;
    std::unordered_set<const CosObject*> seen;
    auto deref = [&](const CosPtr& o) { return o ? cos.resolve(o) : nullptr; };
    auto collect = [&](auto& self, const CosDictPtr& node, CosDictPtr resources,
                       int depth) -> void {
        if (!node || depth > 64 || !seen.insert(node.get()).second) return;
        if (auto r = cosCast<CosDictionary>(deref(node->get("Resources")))) resources = r;
        if (auto kids = cosCast<CosArray>(deref(node->get("Kids")))) {
            for (const auto& k : *kids)
                self(self, cosCast<CosDictionary>(deref(k)), resources, depth + 1);
        } else {
            out.emplace_back(node, resources);
        }
    };
    if (auto catalog = cos.catalog())
        collect(collect, cosCast<CosDictionary>(deref(catalog->get("Pages"))), nullptr, 0);
    return out;
}

// The page's content streams decoded and joined, each ended by a newline.
inline std::string corpusPageContent(CosDocument& cos, const CosDictPtr& page) {
    std::string content;
    CosPtr c = page->get("Contents");
    c = c ? cos.resolve(c) : nullptr;
    std::vector<CosPtr> parts;
    if (auto a = cosCast<CosArray>(c))
        parts = a->items();
    else if (c)
        parts.push_back(c);
    for (const auto& part : parts)
        if (auto s = cosCast<CosStream>(part ? cos.resolve(part) : nullptr)) {
            content += cos.decodeStreamData(s).toString();
            content += "\n";
        }
    return content;
}

}  // namespace chalkor::testing
