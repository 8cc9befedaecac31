// chalkor-cli fonts FILE [--json] [--password P]
// Lists the fonts that the pages use (their resources, the forms they draw and the appearance
// streams of their annotations) with the columns of pdffonts: name, type, encoding, embedded,
// subset, ToUnicode and object number. Each font object is listed once, in page order.
#include <cstdio>
#include <set>
#include <unordered_set>

#include "pdf_document/document.h"
#include "pdf_document/page.h"
#include "pdf_graphics/fonts/pdf_font.h"
#include "pdf_graphics/limits.h"
#include "tools/cli/info.h"

namespace chalkor::cli {

namespace {

// Like pdffonts this lists the fonts the resources declare (used or not), which no content walk
// sees; it walks resources, not content, within the interpreter's nesting cap.
constexpr int kMaxFormDepth = limits::kMaxContentNesting;

// One row per font object. pages holds the pages that use the font in page order, and a page
// appears at most once.
struct FontRow {
    std::string name;
    std::string type;
    std::string encoding;
    bool embedded = false;
    bool subset = false;
    bool toUnicode = false;
    std::optional<CosObjectId> id;
    std::vector<int> pages;
};

// A subset tag is exactly six uppercase ASCII letters and a '+' with at least one character after
// it: "ABCDEF+Arial" is true, while "ABCDEF+" (7 characters) and "AbCDEF+Arial" are false.
bool isSubsetName(const std::string& n) {
    if (n.size() < 8 || n[6] != '+') return false;
    for (int i = 0; i < 6; ++i)
        if (n[size_t(i)] < 'A' || n[size_t(i)] > 'Z') return false;
    return true;
}

// list sets page_ before walking each page's resources and then its annotation appearances, so
// that font() tags rows with the current page. byId_ and direct_ live across pages, so each font
// gets a single row. visitedForms_ is cleared per page, so a form shared by several pages is
// walked on each one and its fonts collect every page number.
class FontLister {
public:
    explicit FontLister(CosDocument& cos) : cos_(cos) {}

    std::vector<FontRow> list(PdfDocument& doc) {
        const auto& pages = doc.pages();
        for (size_t i = 0; i < pages.size(); ++i) {
            page_ = int(i) + 1;
            visitedForms_.clear();
            // An exception from the resource walk stops only that page's resources; its
            // annotations are still visited.
            try {
                resources(pages[i]->resources(), 0);
            } catch (const std::exception&) {
                // A broken resource dictionary ends that page's listing.
            }
            // Each annotation gets its own try, so one broken appearance does not hide the fonts
            // of the others.
            for (const auto& annot : pages[i]->annotationDictionaries()) {
                try {
                    annotation(annot);
                } catch (const std::exception&) {
                }
            }
        }
        // rows_ is moved out, so a second call would start from an empty list while byId_ still
        // pointed at old indexes.
        return std::move(rows_);
    }

private:
    // Accepts a null pointer and passes it on as null, so callers can chain get() and deref
    // without checking.
    CosPtr deref(const CosPtr& o) { return o ? cos_.resolve(o) : nullptr; }

    void annotation(const CosDictPtr& annot) {
        auto ap = cosCast<CosDictionary>(deref(annot->get("AP")));
        if (!ap) return;
        // Each of N, R and D may be a single form stream or a dictionary mapping appearance states
        // to streams; every stream found is walked from depth 0.
        for (const char* key : {"N", "R", "D"}) {
            CosPtr entry = deref(ap->get(key));
            if (auto form = cosCast<CosStream>(entry)) {
                formResources(form, 0);
            } else if (auto states = cosCast<CosDictionary>(entry)) {
                for (const auto& [state, value] : *states)
                    if (auto f = cosCast<CosStream>(deref(value))) formResources(f, 0);
            }
        }
    }

    // Remembering forms by pointer ends cycles (a form whose resources name itself) and repeated
    // walks of the same form within one page.
    void formResources(const CosStreamPtr& form, int depth) {
        if (depth > kMaxFormDepth) return;
        if (!visitedForms_.insert(form.get()).second) return;
        resources(cosCast<CosDictionary>(deref(form->dictionary()->get("Resources"))), depth + 1);
    }

    void resources(const CosDictPtr& res, int depth) {
        // Depth grows by one for each form level (formResources passes depth + 1), so nesting
        // stops once it passes kMaxFormDepth.
        if (!res || depth > kMaxFormDepth) return;
        if (auto fonts = cosCast<CosDictionary>(deref(res->get("Font")))) {
            for (const auto& [name, value] : *fonts) font(value);
        }
        if (auto xobjects = cosCast<CosDictionary>(deref(res->get("XObject")))) {
            for (const auto& [name, value] : *xobjects) {
                auto form = cosCast<CosStream>(deref(value));
                // Only XObjects with Subtype /Form are walked; images and other streams have no
                // fonts.
                if (form && cosNameValue(deref(form->dictionary()->get("Subtype"))) == "Form")
                    formResources(form, depth);
            }
        }
    }

    // An indirect font is identified by its object number and generation, and a direct one by its
    // dictionary's address.
    void font(const CosPtr& value) {
        std::optional<CosObjectId> id;
        if (auto ref = cosCast<CosReference>(value)) id = ref->id();
        auto dict = cosCast<CosDictionary>(deref(value));
        if (!dict) return;
        if (id) {
            auto seen = byId_.find(id->number * 65536 + id->generation);
            if (seen != byId_.end()) {
                auto& pages = rows_[seen->second].pages;
                // Pages are walked in order, so comparing with the last entry is enough to record
                // each page once, however often the font appears on it. pages is never empty
                // because every row starts with its first page.
                if (pages.back() != page_) pages.push_back(page_);
                return;
            }
        } else if (!direct_.insert(dict.get()).second) {
            return;
        }
        FontRow row;
        row.id = id;
        row.pages.push_back(page_);
        auto base = cosNameValue(deref(dict->get("BaseFont")));
        row.name = base ? *base : "[none]";
        row.subset = base && isSubsetName(*base);
        row.toUnicode = cosCast<CosStream>(deref(dict->get("ToUnicode"))) != nullptr;
        std::string subtype = cosNameValue(deref(dict->get("Subtype"))).value_or("");
        CosDictPtr descriptorOwner = dict;
        std::string cidSubtype;
        // For a Type0 font, the descriptor and the CID subtype come from the first descendant
        // font; if there is none, the Type0 dictionary itself is searched for a descriptor.
        if (subtype == "Type0") {
            auto desc = cosCast<CosArray>(deref(dict->get("DescendantFonts")));
            if (desc && !desc->empty()) {
                if (auto cid = cosCast<CosDictionary>(deref(desc->at(0)))) {
                    descriptorOwner = cid;
                    cidSubtype = cosNameValue(deref(cid->get("Subtype"))).value_or("");
                }
            }
        }
        auto fd = cosCast<CosDictionary>(deref(descriptorOwner->get("FontDescriptor")));
        std::string fileKey, fileSubtype;
        if (fd) {
            // The first of these keys that holds a stream decides the kind of embedded file, and
            // its /Subtype marks OpenType.
            for (const char* key : {"FontFile", "FontFile2", "FontFile3"}) {
                if (auto s = cosCast<CosStream>(deref(fd->get(key)))) {
                    fileKey = key;
                    fileSubtype = cosNameValue(deref(s->dictionary()->get("Subtype"))).value_or("");
                    break;
                }
            }
        }
        // A Type 3 font counts as embedded because its glyphs are content streams inside the font
        // dictionary.
        row.embedded = subtype == "Type3" || !fileKey.empty();
        bool openType = fileSubtype == "OpenType";
        if (subtype == "Type3") {
            row.type = "Type 3";
        } else if (subtype == "Type0") {
            // For example, a Type0 font with a CIDFontType2 descendant whose font file has
            // /Subtype /OpenType becomes "CID TrueType (OT)".
            if (cidSubtype == "CIDFontType2")
                row.type = openType ? "CID TrueType (OT)" : "CID TrueType";
            else if (fileKey == "FontFile3")
                row.type = openType ? "CID Type 0C (OT)" : "CID Type 0C";
            else
                row.type = "CID Type 0";
        } else if (subtype == "TrueType") {
            row.type = openType ? "TrueType (OT)" : "TrueType";
        } else if (fileKey == "FontFile3") {
            row.type = openType ? "Type 1C (OT)" : "Type 1C";
        } else if (fileKey == "FontFile2") {
            row.type = "TrueType";
        } else if (subtype == "Type1" || subtype == "MMType1") {
            row.type = "Type 1";
        } else {
            row.type = "unknown";
        }
        try {
            // The encoding label comes from fully loading the font; if loading throws, the column
            // shows "?".
            row.encoding = PdfFontInfo::load(cos_, dict)->encodingLabel();
        } catch (const std::exception&) {
            row.encoding = "?";
        }
        // pdffonts names a TrueType font without /Encoding by the WinAnsi default it assumes
        // for such fonts; the column follows it (glyphs are still found through the cmap).
        if (subtype == "TrueType" && !dict->get("Encoding") && row.encoding == "Builtin")
            row.encoding = "WinAnsi";
        // rows_.size() taken before the push is the index the new row will have.
        if (id) byId_[id->number * 65536 + id->generation] = rows_.size();
        rows_.push_back(std::move(row));
    }

    CosDocument& cos_;
    int page_ = 0;
    std::vector<FontRow> rows_;
    // Maps the combined number and generation key to an index in rows_.
    std::unordered_map<int64_t, size_t> byId_;
    std::unordered_set<const CosObject*> direct_;
    // Cleared at each page, unlike the two sets above it.
    std::unordered_set<const CosObject*> visitedForms_;
};

// A failure to open the file or to walk the page list ends the command through fail(); a failure
// inside one page only shortens that page's listing.
int runFonts(const Args& args) {
    if (args.positional.size() != 1) return fail("usage: fonts FILE [--json] [--password P]");
    std::shared_ptr<PdfDocument> doc;
    try {
        doc = PdfDocument::fromCos(openInputDocument(args.positional[0], args));
    } catch (const std::exception& e) {
        return fail(std::string("cannot open: ") + e.what());
    }
    std::vector<FontRow> rows;
    try {
        rows = FontLister(*doc->cos()).list(*doc);
    } catch (const std::exception& e) {
        return fail(std::string("cannot list the pages: ") + e.what());
    }
    if (args.has("--json")) {
        // The JSON output is {"fonts": [...]}, with the same fields as the table plus the page
        // list.
        nlohmann::json list = nlohmann::json::array();
        for (const auto& r : rows) {
            nlohmann::json j = {{"name", r.name},         {"type", r.type},
                                {"encoding", r.encoding}, {"embedded", r.embedded},
                                {"subset", r.subset},     {"toUnicode", r.toUnicode},
                                {"pages", r.pages}};
            // A direct font has no object number, so object and generation are null.
            j["object"] = r.id ? nlohmann::json(r.id->number) : nlohmann::json(nullptr);
            j["generation"] = r.id ? nlohmann::json(r.id->generation) : nlohmann::json(nullptr);
            list.push_back(std::move(j));
        }
        std::printf("%s\n", nlohmann::json{{"fonts", list}}.dump(2).c_str());
        return 0;
    }
    // The header widths match the printf fields below: 36, 17 and 16 characters, then three
    // 3-character yes/no columns.
    std::printf(
        "name                                 type              encoding         emb sub uni "
        "object ID\n");
    std::printf(
        "------------------------------------ ----------------- ---------------- --- --- --- "
        "---------\n");
    for (const auto& r : rows) {
        std::string id = r.id ? std::to_string(r.id->number) : "";
        std::string gen = r.id ? std::to_string(r.id->generation) : "";
        std::printf("%-36s %-17s %-16s %-3s %-3s %-3s", r.name.c_str(), r.type.c_str(),
                    r.encoding.c_str(), r.embedded ? "yes" : "no", r.subset ? "yes" : "no",
                    r.toUnicode ? "yes" : "no");
        // The object number and generation are printed only for fonts reached through a reference;
        // direct fonts end the line after the uni column.
        if (r.id)
            std::printf(" %6s %2s\n", id.c_str(), gen.c_str());
        else
            std::printf("\n");
    }
    return 0;
}

const bool registered = registerCommand({
    "fonts",
    "fonts FILE [--json] [--password P]   list the fonts of the pages like pdffonts",
    {"--password"},
    runFonts,
});

}  // namespace

}  // namespace chalkor::cli
