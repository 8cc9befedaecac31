/*
 * Turns a Link annotation into a PdfLinkDestination: a zero-based page with an optional top, or a
 * URI address. pdfLinkDestination reads /Dest first, else a GoTo or URI action. fromDestination
 * follows dictionary /D entries and named destinations via pdfNamedDestination, counting hops,
 * until it reaches an explicit destination array. pdfLinkDestinationAt hit-tests a page's links
 * from last to first.
 */
#include "pdf_document/annotations/link_target.h"

#include <cmath>

#include "pdf_document/annotations/annotation.h"
#include "pdf_document/document.h"
#include "pdf_document/pages/document_data.h"

namespace chalkor {

namespace {

// Links that name destinations name them in chains of at most this many hops (a /D that is
// itself a name of a dictionary with /D ...); real files use one.
constexpr int kMaxDestinationHops = 8;

std::optional<PdfLinkDestination> fromDestination(PdfDocument& doc, CosPtr dest, int hops) {
    auto& cos = *doc.cos();
    dest = cos.resolve(dest);
    // Counting from 0, a name that resolves back to itself stops after nine lookups instead of
    // recursing without end.
    if (!dest || hops > kMaxDestinationHops) return std::nullopt;
    if (auto d = cosCast<CosDictionary>(dest)) return fromDestination(doc, d->get("D"), hops + 1);
    if (auto s = cosCast<CosString>(dest)) {
        auto found = pdfNamedDestination(cos, s->bytes());
        return found ? fromDestination(doc, found, hops + 1) : std::nullopt;
    }
    if (auto n = cosCast<CosName>(dest)) {
        auto found = pdfNamedDestination(cos, n->value());
        return found ? fromDestination(doc, found, hops + 1) : std::nullopt;
    }
    auto array = cosCast<CosArray>(dest);
    if (!array || array->size() == 0) return std::nullopt;
    PdfLinkDestination out;
    // The first entry is a page dictionary, located by its page index, or a zero-based page number
    // checked against the page count; anything else gives no destination.
    auto target = cos.resolve(array->at(0));
    if (auto page = cosCast<CosDictionary>(target)) {
        const int index = doc.pageIndexOf(page);
        if (index < 0) return std::nullopt;
        out.page = index;
    } else if (auto number = cosCast<CosInteger>(target)) {
        // Remote-style page numbers; some producers write them for local links too.
        if (number->value() < 0 || number->value() >= doc.pageCount()) return std::nullopt;
        out.page = int(number->value());
    } else {
        return std::nullopt;
    }
    auto kind = array->size() > 1 ? cosCast<CosName>(cos.resolve(array->at(1))) : nullptr;
    if (kind && (kind->value() == "XYZ" || kind->value() == "FitH" || kind->value() == "FitBH")) {
        // Only /XYZ (top at entry 3, after left) and /FitH or /FitBH (entry 2) carry a top; a
        // missing, non-numeric or non-finite top stays unset, and other fit kinds give the page
        // alone.
        const size_t at = kind->value() == "XYZ" ? 3 : 2;
        if (array->size() > at)
            if (auto top = cos.resolve(array->at(at)))
                if (auto v = top->numberValue(); v && std::isfinite(*v)) out.top = *v;
    }
    return out;
}

}  // namespace

CosPtr pdfNamedDestination(CosDocument& cos, const std::string& name) {
    auto catalog = cos.catalog();
    if (!catalog) return nullptr;
    // The /Names tree is searched first and its first exact key match wins; the catalog's /Dests
    // dictionary is read only when the tree has no match.
    if (auto names = cosCast<CosDictionary>(cos.resolve(catalog->get("Names"))))
        if (auto tree = names->get("Dests"))
            for (const auto& [key, value] : PdfDocumentDataMerger::readNameTree(cos, tree))
                if (key == name) return value;
    // The older form: a dictionary in the catalog keyed by names.
    if (auto old = cosCast<CosDictionary>(cos.resolve(catalog->get("Dests"))))
        if (auto value = old->get(name)) return value;
    return nullptr;
}

std::optional<PdfLinkDestination> pdfLinkDestination(const PdfAnnotation& link) {
    if (link.subtype() != "Link") return std::nullopt;
    auto& doc = *link.document();
    auto& cos = *doc.cos();
    const auto& d = link.dictionary();
    // /Dest takes precedence over /A, and only GoTo and URI actions are followed; any other action
    // type gives none.
    if (auto dest = d->get("Dest")) return fromDestination(doc, dest, 0);
    auto action = cosCast<CosDictionary>(cos.resolve(d->get("A")));
    if (!action) return std::nullopt;
    auto kind = cosCast<CosName>(cos.resolve(action->get("S")));
    if (!kind) return std::nullopt;
    if (kind->value() == "GoTo") return fromDestination(doc, action->get("D"), 0);
    if (kind->value() == "URI") {
        auto uri = cosCast<CosString>(cos.resolve(action->get("URI")));
        if (!uri || uri->bytes().empty()) return std::nullopt;
        PdfLinkDestination out;
        out.uri = uri->bytes();  // ASCII by definition; kept byte for byte
        return out;
    }
    return std::nullopt;
}

std::optional<PdfLinkDestination> pdfLinkDestinationAt(const std::shared_ptr<PdfDocument>& doc,
                                                       int page, PdfPoint p) {
    const auto annots = pdfPageAnnotations(doc, page);
    // Walking backwards makes later-listed links win; edge points count as inside, and a link
    // whose target cannot be read is skipped so one beneath it can still answer.
    for (auto it = annots.rbegin(); it != annots.rend(); ++it) {
        const PdfRect& r = it->rect();
        if (it->subtype() != "Link" || p.x < r.left() || p.x > r.right() || p.y < r.bottom() ||
            p.y > r.top())
            continue;
        if (auto target = pdfLinkDestination(*it)) return target;
    }
    return std::nullopt;
}

}  // namespace chalkor
