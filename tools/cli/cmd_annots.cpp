// chalkor-cli annots FILE [--json] [--password P]
// Every annotation per page: subtype, rectangle, colour, contents, author, dates, flags and
// whether it has a normal appearance.
//
// chalkor-cli annots FILE EDIT… [STYLE…] -o OUT: each edit appends one incremental update, in
// the order given; the input is never written.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pdf_cos/errors.h"
#include "pdf_document/annotations/annotation.h"
#include "pdf_document/annotations/annotation_editing.h"
#include "tools/cli/annot_edits.h"
#include "tools/cli/info.h"
#include "tools/cli/output_file.h"

namespace chalkor::cli {

namespace {

// Formats a packed 0xRRGGBB value as lowercase "#rrggbb", for example 0xFF0000 gives "#ff0000". An
// absent colour prints as "-". The buffer holds the '#', six hex digits and the terminator.
std::string hexColor(std::optional<int> c) {
    if (!c) return "-";
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06x", *c);
    return buf;
}

// Looks up key in the annotation's own dictionary and resolves an indirect reference through the
// document. It yields nullopt when the entry is missing or is not a string. The text is returned
// as stored and is not parsed as a date.
std::optional<std::string> dateOf(const PdfAnnotation& a, const char* key) {
    auto s = cosCast<CosString>(a.document()->cos()->resolve(a.dictionary()->get(key)));
    if (!s) return std::nullopt;
    return s->text();
}

// Absent values become JSON null rather than an empty string, so the output can tell "missing"
// from "empty".
nlohmann::json optionalJson(const std::optional<std::string>& s) {
    return s ? nlohmann::json(*s) : nlohmann::json(nullptr);
}

// Printed after every argument error in edit mode. `--edit-help` also prints it, followed by the
// usage lines of the edits registered through registerAnnotEdit.
const char* kEditUsage =
    "usage: annots FILE EDIT... [--color R,G,B] [--width W] [--opacity A] [--font-size S]\n"
    "                [--font FILE]... [--password P] -o OUT\n"
    "  EDIT (pages count from 1; numbers are PDF points; repeat edits freely):\n"
    "    --add-ink PAGE X1,Y1,X2,Y2,...        one ink stroke through the points\n"
    "    --add-rect PAGE L,B,R,T               a rectangle (Square annotation)\n"
    "    --add-highlight PAGE L,B,R,T[,L,B,R,T...]   a highlight over each rectangle\n"
    "    --add-text PAGE L,B,R,T TEXT          a free text box\n"
    "    --add-note PAGE X,Y TEXT              a note with its top-left corner at X,Y\n"
    "    --add-stamp PAGE L,B,R,T NAME         a standard stamp (Approved, Draft, ...) or a\n"
    "                                          text stamp (also PAGE X0 Y0 X1 Y1 NAME);\n"
    "                                          --stamp-type T --stamp-tags A,B add metadata\n"
    "    --add-check PAGE L,B,R,T              a check mark\n"
    "    --add-link PAGE L,B,R,T TARGET        a link to a web address, page:N or dest:NAME\n"
    "    --remove N                            the N-th annotation as `annots FILE` lists them\n"
    "    --flatten                             paint every annotation into its page\n"
    "  STYLE applies to every edit: --color as 0..1 components or #RRGGBB (default red),\n"
    "  --width (default 2), --opacity 0..1 (default 1), --font-size (default 12).\n"
    "  --font adds a TrueType font for text beyond Latin-1 (DejaVu Sans and Droid Sans\n"
    "  Fallback are looked for beside the program and in the system fonts).";

// Any argument starting with "--add-" switches `annots` into edit mode. That includes registered
// edits such as --add-measure, not just the built-in ones.
bool isEditArgument(const std::string& a) {
    return a.rfind("--add-", 0) == 0 || a == "--remove" || a == "--flatten";
}

// Splits at every comma and requires each part to be consumed completely by strtod as a finite
// number. So "10,20.5" gives {10, 20.5}, while "1,,2", a trailing comma or "nan" all throw. When
// no comma is left, substr with npos takes the rest of the string.
std::vector<double> parseNumbers(const std::string& text, const std::string& what) {
    std::vector<double> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string part =
            text.substr(start, comma == std::string::npos ? comma : comma - start);
        char* end = nullptr;
        const double v = std::strtod(part.c_str(), &end);
        if (part.empty() || *end != '\0' || !std::isfinite(v))
            throw std::invalid_argument(what + ": \"" + text + "\" is not a list of numbers");
        out.push_back(v);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Returns 0xRRGGBB. "#RRGGBB" is read as hex. Three components in 0..1 are each scaled by 255,
// rounded and packed, for example "1,0.5,0" gives 255,128,0, which is 0xFF8000. A '#' string that
// strtol cannot fully read falls through to number parsing, which then throws.
int parseColor(const std::string& text) {
    if (text.size() == 7 && text[0] == '#') {
        char* end = nullptr;
        const long v = std::strtol(text.c_str() + 1, &end, 16);
        if (*end == '\0') return int(v);
    }
    auto c = parseNumbers(text, "--color");
    if (c.size() != 3) throw std::invalid_argument("--color: give R,G,B (0..1 each) or #RRGGBB");
    int rgb = 0;
    for (double v : c) {
        if (v < 0 || v > 1) throw std::invalid_argument("--color: components lie between 0 and 1");
        rgb = rgb << 8 | int(std::lround(v * 255));
    }
    return rgb;
}

// Needs exactly four numbers, passes them through PdfRect::normalized, and rejects the result if
// hasArea reports none.
PdfRect parseRect(const std::string& text, const std::string& what) {
    auto v = parseNumbers(text, what);
    if (v.size() != 4) throw std::invalid_argument(what + ": a rectangle is L,B,R,T");
    const PdfRect r = PdfRect::normalized(v[0], v[1], v[2], v[3]);
    if (!r.hasArea()) throw std::invalid_argument(what + ": the rectangle is empty");
    return r;
}

// Reads the whole file into memory. It returns nullptr when the file cannot be opened, or when
// PdfEmbeddedFont::parse gives nothing. The font is named "F" plus index, so fonts loaded into one
// list as F0, F1 and so on get distinct names.
std::shared_ptr<PdfEmbeddedFont> loadFontFile(const std::string& path, int index) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    std::stringstream ss;
    ss << in.rdbuf();
    return PdfEmbeddedFont::parse(Bytes::copyOf(std::string_view(ss.str())),
                                  "F" + std::to_string(index));
}

// Fonts for text beyond Latin-1: those given, else the shipped substitutes.
std::vector<std::shared_ptr<PdfEmbeddedFont>> textFonts(const std::vector<std::string>& given) {
    std::vector<std::shared_ptr<PdfEmbeddedFont>> fonts;
    for (const auto& path : given) {
        auto f = loadFontFile(path, int(fonts.size()));
        if (!f) throw std::invalid_argument("--font: cannot read " + path);
        fonts.push_back(f);
    }
    // Fonts given with --font take precedence; the substitutes are searched only when none were
    // given.
    if (!fonts.empty()) return fonts;
    std::error_code ec;
    // When the executable's path cannot be read, ec is set and only the system font directories
    // are tried.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    for (const char* name : {"DejaVuSans.ttf", "DroidSansFallbackFull.ttf"}) {
        std::vector<std::filesystem::path> candidates;
        // The directory two levels above the executable's directory is tried first.
        if (!ec) candidates.push_back(exe.parent_path().parent_path() / "data/assets/fonts" / name);
        candidates.push_back(std::filesystem::path("/usr/share/fonts/truetype/dejavu") / name);
        candidates.push_back(std::filesystem::path("/usr/share/fonts/truetype/droid") / name);
        // For each font name the first candidate that exists and parses wins. If none is found the
        // name is skipped without an error, so the list can end up empty.
        for (const auto& c : candidates) {
            if (!std::filesystem::exists(c)) continue;
            if (auto f = loadFontFile(c.string(), int(fonts.size()))) {
                fonts.push_back(f);
                break;
            }
        }
    }
    return fonts;
}

// Splits at commas and keeps empty parts: "A,,B" gives {"A", "", "B"}, and "" gives one empty
// string.
std::vector<std::string> parseList(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        out.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

// Notes, stamps, check marks, links and registered edits take their colour and opacity from the
// shared style plus the --stamp-type and --stamp-tags metadata.
PdfMarkSpec markOf(const PdfAnnotationStyleSpec& style, const std::optional<std::string>& type,
                   const std::vector<std::string>& tags) {
    PdfMarkSpec mark;
    mark.color = style.color;
    mark.opacity = style.opacity;
    mark.stampType = type;
    mark.stampTags = tags;
    return mark;
}

// One edit as given on the command line: the option and its raw values. It is applied only after
// all arguments are read and the document is open.
struct EditStep {
    std::string kind;
    std::vector<std::string> values;
};

// Runs in two phases. First it reads every argument, so style options apply to all edits wherever
// they appear. Then it applies the steps in order, each saved as its own update. Argument errors
// are thrown as invalid_argument or returned through fail.
int runAnnotsEdit(const Args& args) {
    // Read in order: the edits keep theirs.
    std::string input, output;
    std::vector<EditStep> steps;
    std::vector<std::string> fontFiles;
    bool colorGiven = false;
    PdfAnnotationStyleSpec style;
    style.color = 0xFF0000;
    style.width = 2;
    double fontSize = 12;
    std::optional<std::string> stampType;
    std::vector<std::string> stampTags;
    const auto& raw = args.raw;
    // Takes the argument after position i as an option's value, moving i past it, and throws when
    // the arguments run out.
    auto value = [&](size_t& i, const std::string& option) -> std::string {
        if (i + 1 >= raw.size()) throw std::invalid_argument(option + " needs a value");
        return raw[++i];
    };
    for (size_t i = 0; i < raw.size(); ++i) {
        const std::string& a = raw[i];
        // A count of -1 means the argument is not an edit.
        int count = -1;
        if (a == "--add-ink" || a == "--add-rect" || a == "--add-highlight" || a == "--add-check")
            count = 2;
        else if (a == "--add-text" || a == "--add-note" || a == "--add-stamp" || a == "--add-link")
            count = 3;
        // The stamp's rectangle may also be given as four numbers: PAGE X0 Y0 X1 Y1 NAME.
        if (a == "--add-stamp" && i + 2 < raw.size() && raw[i + 2].find(',') == std::string::npos)
            count = 6;
        else if (a == "--remove")
            count = 1;
        else if (a == "--flatten")
            count = 0;
        else if (const AnnotEdit* edit = findAnnotEdit(a))
            count = int(edit->valueCount({raw.begin() + long(i) + 1, raw.end()}));
        // The values are simply the next count arguments, even if they begin with dashes. So
        // "--add-text 1 L,B,R,T --bold" takes "--bold" as the text.
        if (count >= 0) {
            EditStep step{a, {}};
            for (int k = 0; k < count; ++k) step.values.push_back(value(i, a));
            steps.push_back(std::move(step));
        } else if (a == "-o") {
            output = value(i, a);
        } else if (a == "--password") {
            // Skipped here because openInputDocument reads it from args.
            value(i, a);  // read by openInputDocument
        } else if (a == "--color") {
            style.color = parseColor(value(i, a));
            colorGiven = true;
        } else if (a == "--width") {
            auto v = parseNumbers(value(i, a), a);
            if (v.size() != 1 || v[0] < 0) throw std::invalid_argument("--width: one number >= 0");
            style.width = v[0];
        } else if (a == "--opacity") {
            auto v = parseNumbers(value(i, a), a);
            if (v.size() != 1 || v[0] < 0 || v[0] > 1)
                throw std::invalid_argument("--opacity: one number between 0 and 1");
            style.opacity = v[0];
        } else if (a == "--font-size") {
            auto v = parseNumbers(value(i, a), a);
            if (v.size() != 1 || v[0] <= 0)
                throw std::invalid_argument("--font-size: one number > 0");
            fontSize = v[0];
        } else if (a == "--font") {
            fontFiles.push_back(value(i, a));
        } else if (a == "--stamp-type") {
            stampType = value(i, a);
        } else if (a == "--stamp-tags") {
            stampTags = parseList(value(i, a));
        } else if (a.size() > 1 && a[0] == '-') {
            return fail("annots: unknown option " + a + "\n" + kEditUsage);
        } else if (input.empty()) {
            input = a;
        } else {
            return fail("annots: unexpected argument \"" + a + "\"\n" + kEditUsage);
        }
    }
    if (input.empty() || output.empty()) return fail(std::string("annots: ") + kEditUsage);
    // Refusing before anything is opened keeps the input untouched even if an edit later fails.
    if (sameFile(input, output)) return fail("annots: refusing to write over the input file");

    std::shared_ptr<PdfDocument> doc;
    try {
        doc = PdfDocument::fromCos(openInputDocument(input, args));
    } catch (const std::exception& e) {
        return fail("cannot open " + input + ": " + e.what());
    }
    // Fonts are loaded at most once, and only if some step adds free text. A --font that cannot be
    // read throws here, before any edit runs.
    std::vector<std::shared_ptr<PdfEmbeddedFont>> fonts;
    for (const auto& s : steps)
        if (s.kind == "--add-text" && fonts.empty()) fonts = textFonts(fontFiles);

    // If no step changes the document, these original bytes are what gets written.
    Bytes bytes = doc->cos()->bytes();
    for (const auto& step : steps) {
        const std::string& kind = step.kind;
        // A new editor for each step makes each save hold exactly that step's changes.
        PdfEditor editor(doc);
        PdfAnnotationEditing editing(editor);
        // Turns a page counted from 1 into an index from 0. For example, "3" on a two-page
        // document throws, naming the step's option.
        auto pageOf = [&](const std::string& text) {
            char* end = nullptr;
            const long p = std::strtol(text.c_str(), &end, 10);
            const int count = doc->pageCount();
            if (text.empty() || *end != '\0' || p < 1 || p > count)
                throw std::invalid_argument(kind + ": page \"" + text + "\" is not between 1 and " +
                                            std::to_string(count));
            return int(p - 1);
        };
        if (kind == "--add-ink") {
            auto v = parseNumbers(step.values[1], kind);
            if (v.size() < 2 || v.size() % 2)
                throw std::invalid_argument(kind + ": points are X,Y pairs");
            std::vector<PdfPoint> stroke;
            for (size_t k = 0; k < v.size(); k += 2) stroke.push_back({v[k], v[k + 1]});
            // All points form a single ink stroke.
            editing.addInk(pageOf(step.values[0]), {stroke}, style);
        } else if (kind == "--add-rect") {
            editing.addSquare(pageOf(step.values[0]), parseRect(step.values[1], kind), style);
        } else if (kind == "--add-highlight") {
            auto v = parseNumbers(step.values[1], kind);
            // Highlight rectangles are normalized but, unlike parseRect, not checked for area.
            if (v.empty() || v.size() % 4)
                throw std::invalid_argument(kind + ": rectangles are L,B,R,T groups");
            std::vector<PdfRect> rects;
            for (size_t k = 0; k < v.size(); k += 4)
                rects.push_back(PdfRect::normalized(v[k], v[k + 1], v[k + 2], v[k + 3]));
            PdfAnnotationStyleSpec markup = style;
            // Highlights default to yellow; an explicit --color still wins.
            if (!colorGiven) markup.color = 0xFFFF00;
            editing.addTextMarkup(pageOf(step.values[0]), "Highlight", rects, markup);
        } else if (kind == "--add-text") {
            PdfFreeTextSpec spec;
            spec.text = step.values[2];
            spec.textColor = style.color;
            spec.fontSize = fontSize;
            spec.opacity = style.opacity;
            spec.fallbackFonts = fonts;
            editing.addFreeText(pageOf(step.values[0]), parseRect(step.values[1], kind), spec);
        } else if (kind == "--add-note" || kind == "--add-stamp" || kind == "--add-check") {
            PdfMarkSpec mark = markOf(style, stampType, stampTags);
            const int page = pageOf(step.values[0]);
            if (kind == "--add-note") {
                auto p = parseNumbers(step.values[1], kind);
                if (p.size() != 2) throw std::invalid_argument(kind + ": the anchor is X,Y");
                editing.addNote(page, {p[0], p[1]}, step.values[2], mark);
            } else if (kind == "--add-stamp") {
                const auto& v = step.values;
                // For three values the rectangle is one "L,B,R,T" argument (count 1). For six
                // values it is four separate numbers (count 4). The stamp name is always the last
                // value.
                const PdfRect rect = parseAnnotRect(v, 1, v.size() - 2, kind);
                if (pdfStandardStampCaption(v.back()))
                    editing.addStandardStamp(page, rect, v.back(), mark);
                else
                    editing.addStamp(page, rect, v.back(), mark);
            } else {
                editing.addCheckMark(page, parseRect(step.values[1], kind), mark);
            }
        } else if (kind == "--add-link" || findAnnotEdit(kind)) {
            const PdfMarkSpec mark = markOf(style, stampType, stampTags);
            // The context refers to this step's editing, style and mark, so it is only valid
            // within this iteration.
            AnnotEditContext context{doc, editing, style, mark, pageOf};
            if (kind == "--add-link")
                addLinkTo(context, pageOf(step.values[0]), parseRect(step.values[1], kind),
                          step.values[2]);
            else
                findAnnotEdit(kind)->apply(context, step.values);
        } else if (kind == "--remove") {
            // N counts across all pages in listing order. For example, with 2 annotations on page
            // 1 and 3 on page 2, N = 4 stops at page 2 with seen = 2 and removes index 4 - 2 - 1 =
            // 1, the second annotation there.
            char* end = nullptr;
            const long n = std::strtol(step.values[0].c_str(), &end, 10);
            if (step.values[0].empty() || *end != '\0' || n < 1)
                throw std::invalid_argument("--remove: N counts annotations from 1");
            long seen = 0;
            bool removed = false;
            for (int p = 0; p < doc->pageCount() && !removed; ++p) {
                auto annots = pdfPageAnnotations(doc, p);
                if (seen + long(annots.size()) >= n) {
                    editing.removeAnnotation(p, annots[size_t(n - seen - 1)].dictionary());
                    removed = true;
                }
                seen += long(annots.size());
            }
            if (!removed)
                throw std::invalid_argument("--remove: the document has " + std::to_string(seen) +
                                            " annotation(s)");
        } else if (kind == "--flatten") {
            for (int p = 0; p < doc->pageCount(); ++p) editing.flattenAnnotations(p);
        }
        if (!editor.hasChanges()) continue;  // nothing to flatten or remove: no empty update
        // The saved bytes are the whole file with this step's update appended.
        bytes = editor.save();
        // The next edit reads the file as saved; after the last one nothing reads it again.
        if (&step != &steps.back())
            doc = PdfDocument::fromCos(
                CosDocument::open(bytes, args.option("--password").value_or("")));
    }
    writeOutputFile(output, bytes);
    return 0;
}

// Scans the arguments in order, and the first match decides. --edit-help prints usage, an edit
// argument switches to edit mode, and otherwise the annotations are listed.
int runAnnots(const Args& args) {
    for (const auto& a : args.raw) {
        if (a == "--edit-help") {
            std::printf("%s\n%s", kEditUsage, annotEditUsage().c_str());
            return 0;
        }
        if (isEditArgument(a)) return runAnnotsEdit(args);
    }
    if (args.positional.size() != 1) return fail("usage: annots FILE [--json] [--password P]");
    std::shared_ptr<PdfDocument> doc;
    int pages = 0;
    try {
        doc = PdfDocument::fromCos(openInputDocument(args.positional[0], args));
        pages = doc->pageCount();
    } catch (const std::exception& e) {
        return fail(std::string("cannot open ") + args.positional[0] + ": " + e.what());
    }
    nlohmann::json list = nlohmann::json::array();
    // Counts unreadable annotation lists and appearances. Listing goes on past them, but the exit
    // code becomes 2.
    int problems = 0;
    const bool json = args.has("--json");
    if (!json)
        std::printf(
            "page subtype      rect                                 color   flags ap  "
            "author / contents\n");
    // Pages are listed from 1, while page indices count from 0.
    for (int i = 0; i < pages; ++i) {
        std::vector<PdfAnnotation> annots;
        try {
            annots = pdfPageAnnotations(doc, i);
        } catch (const CosParseException& e) {
            std::fprintf(stderr, "page %d: annotations unreadable: %s\n", i + 1, e.what());
            ++problems;
            continue;
        }
        for (const auto& a : annots) {
            const PdfRect& r = a.rect();
            bool appearance = false;
            try {
                // An appearance that cannot be parsed is reported as missing and counted as a
                // problem.
                appearance = a.normalAppearance() != nullptr;
            } catch (const CosParseException&) {
                ++problems;
            }
            if (json) {
                list.push_back({{"page", i + 1},
                                {"subtype", a.subtype()},
                                {"rect", {r.left(), r.bottom(), r.right(), r.top()}},
                                {"color", a.color() ? nlohmann::json(hexColor(a.color()))
                                                    : nlohmann::json(nullptr)},
                                {"contents", optionalJson(a.contents())},
                                {"author", optionalJson(a.author())},
                                {"name", optionalJson(a.name())},
                                {"modified", optionalJson(dateOf(a, "M"))},
                                {"created", optionalJson(dateOf(a, "CreationDate"))},
                                {"flags", a.flags()},
                                {"appearance", appearance}});
                // In JSON mode entries are collected and printed once after all pages.
                continue;
            }
            char rect[64];
            std::snprintf(rect, sizeof rect, "[%.2f %.2f %.2f %.2f]", r.left(), r.bottom(),
                          r.right(), r.top());
            std::string who = a.author().value_or("");
            // Shows the author, the contents, or "author / contents" when both are present.
            if (auto c = a.contents()) who += (who.empty() ? "" : " / ") + *c;
            std::printf("%4d %-12s %-36s %-7s %5lld %-3s %s\n", i + 1, a.subtype().c_str(), rect,
                        hexColor(a.color()).c_str(), static_cast<long long>(a.flags()),
                        appearance ? "yes" : "no", who.c_str());
        }
    }
    // The whole list is printed under "annotations" with two-space indentation.
    if (json) std::printf("%s\n", nlohmann::json{{"annotations", list}}.dump(2).c_str());
    if (problems > 0) {
        std::fprintf(stderr, "%d problem(s) while listing annotations\n", problems);
        return 2;
    }
    return 0;
}

// Registration happens during static initialisation. Naming --password as a value option lets
// args.option read it when documents are reopened after each edit.
const bool registered = registerCommand({
    "annots",
    "annots FILE [--json] [--password P]   list every annotation per page;\n"
    "    annots FILE --add-ink|--add-rect|--add-highlight|--add-text|--add-note|--add-stamp|\n"
    "    --add-check|--add-link|--add-image|--remove|--flatten ... -o OUT   one update per edit\n"
    "    (chalkor-cli annots --edit-help for the argument forms)",
    {"--password"},
    runAnnots,
});

}  // namespace

}  // namespace chalkor::cli
