/*
 * Lets a test assemble one 100 by 100 page and render it. dictOf, numbers and streamOf build
 * direct COS values. TestPage gathers objects, resources, catalog entries and annotations. build
 * then writes the Contents stream, Page, Pages and Catalog through the builder, reopens the bytes
 * as a CosDocument and fills the public page source from what was read back. Calls to add,
 * resource, catalogEntry and annotation must come before build, and trace or any use of doc and
 * page must come after it.
 */
#pragma once
// Builds small one-page documents in memory for interpreter tests: content bytes, resources
// and extra objects, written by CosDocumentBuilder and opened again like any file.

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "pdf_cos/document.h"
#include "pdf_cos/document_builder.h"
#include "pdf_cos/object.h"
#include "pdf_graphics/interpreter.h"
#include "pdf_graphics/recording_device.h"
#include "pdf_graphics/trace_device.h"

namespace chalkor::test {

inline CosDictPtr dictOf(std::initializer_list<std::pair<const char*, CosPtr>> entries) {
    auto d = CosDictionary::make();
    for (const auto& [k, v] : entries) d->set(k, v);
    return d;
}

inline CosPtr numbers(std::initializer_list<double> values) {
    std::vector<CosPtr> items;
    for (double v : values)
        items.push_back(v == double(int64_t(v)) ? cosInt(int64_t(v)) : cosReal(v));
    return CosArray::make(std::move(items));
}

inline CosStreamPtr streamOf(const std::string& data,
                             std::initializer_list<std::pair<const char*, CosPtr>> entries = {}) {
    auto d = dictOf(entries);
    // Set after the caller's entries, so Length always matches data even if entries carried one.
    d->set("Length", cosInt(int64_t(data.size())));
    return CosStream::make(d, Bytes::copyOf(std::string_view(data)));
}

class TestPage {
public:
    // Adds an object to the file and returns its reference.
    CosPtr add(CosPtr object) { return builder_.add(std::move(object)); }
    // A resource entry of the page: category (Font, XObject, ...) / name -> value.
    void resource(const char* category, const char* name, CosPtr value) {
        // The first call for a category creates its dictionary in resources_. Later calls add to
        // that same dictionary, and a repeated name replaces the earlier value.
        auto cat = cosCast<CosDictionary>(resources_->get(category));
        if (!cat) {
            cat = CosDictionary::make();
            resources_->set(category, cat);
        }
        cat->set(name, std::move(value));
    }
    // Applied in build after Type and Pages are set, so an extra with one of those keys replaces
    // it.
    void catalogEntry(const char* key, CosPtr value) { catalogExtras_.emplace_back(key, value); }
    void annotation(CosPtr annot) { annots_.push_back(std::move(annot)); }

    // Writes and opens the file; `page` describes the one page.
    void build(const std::string& content) {
        auto contents = builder_.add(streamOf(content));
        // Parent must point at the Pages dictionary before that dictionary exists. This relies on
        // the builder numbering each added object one past its current size: with N objects after
        // the contents stream, the page becomes N+1 and Pages becomes N+2.
        auto pagesRef = cosRef(int64_t(builder_.size()) + 2);
        auto pageDict = dictOf({{"Type", cosName("Page")},
                                {"MediaBox", numbers({0, 0, 100, 100})},
                                {"Resources", resources_},
                                {"Contents", contents},
                                {"Parent", pagesRef}});
        // Annots is written only when annotation was called at least once.
        if (!annots_.empty()) pageDict->set("Annots", CosArray::make(annots_));
        auto pageRef = builder_.add(pageDict);
        auto pages = builder_.add(dictOf({{"Type", cosName("Pages")},
                                          {"Kids", CosArray::make({pageRef})},
                                          {"Count", cosInt(1)}}));
        auto catalog = dictOf({{"Type", cosName("Catalog")}, {"Pages", pages}});
        for (const auto& [k, v] : catalogExtras_) catalog->set(k, v);
        auto root = builder_.add(catalog);
        // Reading the page back from the built bytes makes the test see what a parser would see,
        // not the in-memory objects.
        doc = CosDocument::open(builder_.build(root));
        auto ref = cosCast<CosReference>(pageRef);
        auto pd = cosCast<CosDictionary>(doc->getObject(ref->objectNumber()));
        page.dictionary = pd;
        page.reference = ref->id();
        page.resources = cosCast<CosDictionary>(doc->resolve(pd->get("Resources")));
        // Matches the MediaBox written above, and the crop box is the same rectangle.
        page.mediaBox = PdfRect(0, 0, 100, 100);
        page.cropBox = page.mediaBox;
        page.content = doc->decodeStreamData(cosCast<CosStream>(doc->resolve(pd->get("Contents"))));
        // Entries that do not resolve to a dictionary are left out of page.annotations.
        if (auto annots = cosCast<CosArray>(doc->resolve(pd->get("Annots"))))
            for (const auto& a : *annots)
                if (auto d = cosCast<CosDictionary>(doc->resolve(a))) page.annotations.push_back(d);
    }

    // The page content traced (after build).
    std::string trace(PdfInterpreterOptions options = {},
                      PdfTraceDevice::Options traceOptions = {}) {
        PdfTraceDevice device(traceOptions);
        PdfInterpreter interpreter(doc, device, options);
        interpreter.drawPage(page);
        // Replaced on every call, so it holds the stats of the last trace only.
        lastStats = interpreter.stats();
        return device.take();
    }

    // Null until build has run.
    std::shared_ptr<CosDocument> doc;
    PdfPageSource page;
    PdfInterpreterStats lastStats;

private:
    CosDocumentBuilder builder_;
    CosDictPtr resources_ = CosDictionary::make();
    std::vector<std::pair<std::string, CosPtr>> catalogExtras_;
    std::vector<CosPtr> annots_;
};

}  // namespace chalkor::test
