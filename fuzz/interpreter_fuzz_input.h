/*
 * Builds one shared page on first use, with resources that reach every kind of graphics object,
 * and sends each input either to that page as its content stream or, for a PDF file, to the
 * document it opens. fuzzPage keeps the built document and page source in a function-local static,
 * so every later input reuses them. interpretFuzzInput copies the page source for each input, so
 * the shared one never changes. dictOf, nums and streamOf only assemble COS values for fuzzPage.
 */
#pragma once
// What fuzz_interpreter does with one input, shared with the test that replays its seeds.
// An input starting with "%PDF" is opened as a file and its first pages (content and
// annotations) are interpreted; any other input is the content of a page whose resources hold
// one of everything: fonts (Helvetica, Type 3), a form that draws itself, a transparency group,
// a soft mask, tiling and shading patterns, an image, optional content.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "pdf_cos/document.h"
#include "pdf_cos/document_builder.h"
#include "pdf_document/document.h"
#include "pdf_document/page_source.h"
#include "pdf_graphics/interpreter.h"
#include "pdf_graphics/null_device.h"

namespace chalkor::fuzz {

// Sets the entries in list order on a new dictionary, so that nested resource trees can be written
// inline.
inline CosDictPtr dictOf(std::initializer_list<std::pair<const char*, CosPtr>> entries) {
    auto d = CosDictionary::make();
    for (const auto& [k, v] : entries) d->set(k, v);
    return d;
}

// Every value becomes a real, so integral entries such as a BBox of {0, 0, 9, 9} are written as
// reals too.
inline CosPtr nums(std::initializer_list<double> values) {
    std::vector<CosPtr> items;
    for (double v : values) items.push_back(cosReal(v));
    return CosArray::make(std::move(items));
}

// Length is set on the caller's dictionary itself, from the byte count (4 for the 2x2 gray image),
// before the dictionary is wrapped in the stream.
inline CosStreamPtr streamOf(const std::string& data, CosDictPtr d) {
    d->set("Length", cosInt(int64_t(data.size())));
    return CosStream::make(d, Bytes::copyOf(std::string_view(data)));
}

// The page every non-PDF input runs on (built once).
struct FuzzPage {
    std::shared_ptr<CosDocument> doc;
    PdfPageSource page;
};

inline const FuzzPage& fuzzPage() {
    // A function-local static is initialised once, on the first call, and concurrent first calls
    // wait for it under C++ rules; every later input reuses the same document.
    static const FuzzPage built = [] {
        CosDocumentBuilder b;
        auto helvetica = b.add(dictOf({{"Type", cosName("Font")},
                                       {"Subtype", cosName("Type1")},
                                       {"BaseFont", cosName("Helvetica")}}));
        // The glyph procedure of the Type 3 font: it declares its metrics with d1, fills a square
        // and paints the image named Im from the font's own resources.
        auto proc = b.add(streamOf("500 0 0 0 500 500 d1 0 0 500 500 re f /Im Do", dictOf({})));
        auto image = b.add(
            streamOf(std::string(4, '\x80'), dictOf({{"Subtype", cosName("Image")},
                                                     {"Width", cosInt(2)},
                                                     {"Height", cosInt(2)},
                                                     {"BitsPerComponent", cosInt(8)},
                                                     {"ColorSpace", cosName("DeviceGray")}})));
        // Its Resources reach the image only as cosRef(3), which holds because the image is the
        // third object added above; adding an object before the image would repoint this
        // reference.
        auto type3 = b.add(dictOf(
            {{"Type", cosName("Font")},
             {"Subtype", cosName("Type3")},
             {"FontBBox", nums({0, 0, 500, 500})},
             {"FontMatrix", nums({0.001, 0, 0, 0.001, 0, 0})},
             {"CharProcs", dictOf({{"a", proc}})},
             {"Encoding", dictOf({{"Differences", CosArray::make({cosInt(65), cosName("a")})}})},
             {"FirstChar", cosInt(65)},
             {"LastChar", cosInt(65)},
             {"Widths", nums({500})},
             {"Resources", dictOf({{"XObject", dictOf({{"Im", cosRef(3)}})}})}}));
        // Object 5: a form that draws itself and the group.
        auto self = b.add(streamOf(
            "0 0 1 1 re f /Self Do /G Do",
            dictOf({{"Subtype", cosName("Form")},
                    {"BBox", nums({0, 0, 9, 9})},
                    {"Resources",
                     dictOf({{"XObject", dictOf({{"Self", cosRef(5)}, {"G", cosRef(6)}})}})}})));
        auto group = b.add(streamOf(
            "0.5 g 0 0 5 5 re f",
            dictOf({{"Subtype", cosName("Form")},
                    {"BBox", nums({0, 0, 9, 9})},
                    {"Group", dictOf({{"S", cosName("Transparency")}, {"I", cosBool(true)}})}})));
        // The tiling cell also paints the self-drawing form, so filling with pattern P nests that
        // recursion inside a pattern cell.
        auto tiling = b.add(
            streamOf("1 0 0 rg 0 0 1 1 re f /Self Do",
                     dictOf({{"PatternType", cosInt(1)},
                             {"PaintType", cosInt(1)},
                             {"TilingType", cosInt(1)},
                             {"BBox", nums({0, 0, 2, 2})},
                             {"XStep", cosInt(2)},
                             {"YStep", cosInt(2)},
                             {"Resources", dictOf({{"XObject", dictOf({{"Self", self}})}})}})));
        auto shading = dictOf({{"ShadingType", cosInt(2)},
                               {"ColorSpace", cosName("DeviceRGB")},
                               {"Coords", nums({0, 0, 10, 0})},
                               {"Function", dictOf({{"FunctionType", cosInt(2)},
                                                    {"Domain", nums({0, 1})},
                                                    {"C0", nums({1, 0, 0})},
                                                    {"C1", nums({0, 0, 1})},
                                                    {"N", cosInt(1)}})}});
        // The same group is named L directly, negated by the membership dictionary V, and listed
        // OFF in the catalog's default configuration, so content marked L and content marked V get
        // opposite visibility.
        auto ocg = b.add(dictOf({{"Type", cosName("OCG")}, {"Name", CosString::make("layer")}}));
        auto resources = dictOf(
            {{"Font", dictOf({{"F", helvetica}, {"T", type3}})},
             {"XObject", dictOf({{"Im", image}, {"Self", self}, {"G", group}})},
             {"Pattern",
              dictOf({{"P", tiling},
                      {"S", dictOf({{"PatternType", cosInt(2)}, {"Shading", shading}})}})},
             {"Shading", dictOf({{"Sh", shading}})},
             {"ExtGState",
              dictOf(
                  {{"M", dictOf({{"SMask", dictOf({{"S", cosName("Luminosity")}, {"G", group}})}})},
                   {"A", dictOf({{"ca", cosReal(0.5)},
                                 {"BM", cosName("Multiply")},
                                 {"OP", cosBool(true)}})}})},
             {"Properties",
              dictOf({{"L", ocg},
                      {"V", dictOf({{"Type", cosName("OCMD")},
                                    {"VE", CosArray::make({cosName("Not"), ocg})}})}})},
             {"ColorSpace",
              dictOf({{"CS", CosArray::make({cosName("Indexed"), cosName("DeviceRGB"), cosInt(1),
                                             CosString::make(std::string(6, '\x40'))})}})}});
        auto page = b.add(dictOf({{"Type", cosName("Page")},
                                  {"MediaBox", nums({0, 0, 100, 100})},
                                  {"Resources", resources}}));
        auto pages = b.add(dictOf(
            {{"Type", cosName("Pages")}, {"Kids", CosArray::make({page})}, {"Count", cosInt(1)}}));
        auto catalog = b.add(
            dictOf({{"Type", cosName("Catalog")},
                    {"Pages", pages},
                    {"OCProperties", dictOf({{"OCGs", CosArray::make({ocg})},
                                             {"D", dictOf({{"OFF", CosArray::make({ocg})}})}})}}));
        FuzzPage p;
        p.doc = CosDocument::open(b.build(catalog));
        // b.add returned a reference, so the page dictionary is looked up again by object number
        // in the opened document, and its Resources are resolved there rather than taken from the
        // builder.
        auto ref = cosCast<CosReference>(page);
        auto pd = cosCast<CosDictionary>(p.doc->getObject(ref->objectNumber()));
        p.page.dictionary = pd;
        p.page.resources = cosCast<CosDictionary>(p.doc->resolve(pd->get("Resources")));
        // Both boxes are set by hand to match the MediaBox written into the page dictionary above.
        p.page.mediaBox = p.page.cropBox = PdfRect(0, 0, 100, 100);
        return p;
    }();
    return built;
}

// Interprets one input; every exception the interpreter documents is caught here, anything
// else escapes to the fuzzer.
inline void interpretFuzzInput(const uint8_t* data, size_t size) {
    PdfNullDevice device;
    // The size check keeps the four-byte comparison inside the input.
    if (size >= 4 && std::string_view(reinterpret_cast<const char*>(data), 4) == "%PDF") {
        std::shared_ptr<PdfDocument> doc;
        try {
            doc = PdfDocument::open(Bytes::copyOf(std::span<const uint8_t>(data, size)));
            const int count = doc->pageCount();
            PdfInterpreter interpreter(doc->cos(), device);
            // At most the first four pages are drawn, whatever count the file claims; a
            // CosException anywhere in opening or drawing ends this input quietly.
            for (int i = 0; i < count && i < 4; ++i) {
                PdfPageSource source = pdfPageSource(*doc->page(i));
                interpreter.drawPage(source);
                interpreter.drawAnnotations(source);
            }
        } catch (const CosException&) {
        }
        // Returning here skips the depth check below, so unbalanced saves in a PDF file's pages do
        // not abort.
        return;
    }
    const FuzzPage& p = fuzzPage();
    // A copy, so that setting content never touches the shared page.
    PdfPageSource source = p.page;
    source.content = Bytes::copyOf(std::span<const uint8_t>(data, size));
    // Each input is drawn twice onto the same null device, once with the numeric fast path on and
    // once with it off, so the depth check below covers both runs together.
    for (bool fast : {true, false}) {
        PdfInterpreterOptions options;
        options.numericFastPath = fast;
        PdfInterpreter interpreter(p.doc, device, options);
        interpreter.drawPage(source);
    }
    if (device.counts().depth != 0) std::abort();  // every save restored
}

}  // namespace chalkor::fuzz
