// chalkor-cli outline FILE [--json] [-o OUT OP...]   the bookmark tree, or edits of it
// chalkor-cli labels FILE [--json] [-o OUT set RANGE...]   page labels, or new ones
// Each edit is appended as its own incremental update, as the editor makes one revision each.
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pdf_document/annotations/editor.h"
#include "pdf_document/outline/outline.h"
#include "pdf_document/outline/page_labels.h"
#include "tools/cli/info.h"
#include "tools/cli/output_file.h"

namespace chalkor::cli {

namespace {

// Implements two commands, outline and labels, which list a document's bookmarks or page labels,
// or, given -o, edit them and write the result to a new file. Edits go through editEach, which
// hands a fresh PdfEditor to a step callback until it returns nullopt. Each revision that changed
// something is appended as an incremental update, and the document is reopened from those bytes.
// The outline step consumes one operation and its operands per call, while the labels step runs
// once. Paths and pages are read counting from 1 and passed on counting from 0.
constexpr const char* kOutlineUsage =
    "outline FILE [--json] [--password P] [-o OUT OP...]   list the outline (level, title, "
    "target page from 1), or edit it: add TITLE PAGE [PARENT] | rename PATH TITLE | "
    "delete PATH | move PATH PARENT INDEX | open PATH | close PATH (PATH like 1.2: child numbers "
    "from 1; PARENT 0 is the top level)";
constexpr const char* kLabelsUsage =
    "labels FILE [--json] [--password P] [--all] [-o OUT set RANGE...]   list the page-label "
    "ranges (--all: every page's label), or replace them: RANGE is START:STYLE[:PREFIX[:FIRST]] "
    "with START a page from 1 and STYLE one of D R r A a or - (none); no RANGE removes them";

// Throws unless the whole text is one base-10 int: "3x", "" and values beyond int's range all
// fail.
int number(const std::string& text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        throw std::invalid_argument("not a number: \"" + text + "\"");
    return value;
}

// "1.2.3" (from 1) as child indices from 0; "0" or "" is the top level.
std::vector<int> outlinePath(const std::string& text) {
    std::vector<int> path;
    if (text.empty() || text == "0") return path;
    size_t start = 0;
    while (true) {
        size_t dot = text.find('.', start);
        // Without a dot, substr with npos takes the rest; "2.10" gives {1, 9}, while "1..2" fails
        // on the empty piece and "2.0" on the zero.
        int n = number(text.substr(start, dot == std::string::npos ? dot : dot - start));
        if (n < 1) throw std::invalid_argument("outline paths count from 1: \"" + text + "\"");
        path.push_back(n - 1);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return path;
}

CosObjectId itemAt(PdfDocument& document, const std::string& text) {
    auto id = pdfOutlineItemAt(document, outlinePath(text));
    // Throws when the path names no existing item, so an edit with a bad path stops before its
    // outline call.
    if (!id) throw std::invalid_argument("no outline item " + text);
    return *id;
}

std::optional<CosObjectId> parentAt(PdfDocument& document, const std::string& text) {
    // An empty path means the top level and yields nullopt; any other path must name an existing
    // item.
    if (outlinePath(text).empty()) return std::nullopt;
    return itemAt(document, text);
}

nlohmann::json itemJson(const PdfOutlineItem& item) {
    nlohmann::json j = {{"title", item.title}, {"open", item.isOpen}};
    // Pages are shown from 1; an item without a destination gets null and no "fit", and bold,
    // italic and color appear only when set.
    j["page"] = item.destination ? nlohmann::json(item.destination->pageIndex + 1) : nullptr;
    if (item.destination) j["fit"] = item.destination->fit;
    if (item.bold) j["bold"] = true;
    if (item.italic) j["italic"] = true;
    if (item.color) j["color"] = *item.color;
    j["kids"] = nlohmann::json::array();
    for (const auto& child : item.children) j["kids"].push_back(itemJson(child));
    return j;
}

void printItems(const std::vector<PdfOutlineItem>& items, int level) {
    for (const auto& item : items) {
        std::string page = item.destination ? std::to_string(item.destination->pageIndex + 1) : "-";
        // Prints tab-separated fields: the level, the page from 1 or "-", then the title indented
        // two spaces per level, so a level-2 item gets four spaces.
        std::printf("%d\t%s\t%s%s\n", level, page.c_str(),
                    std::string(size_t(level) * 2, ' ').c_str(), item.title.c_str());
        printItems(item.children, level + 1);
    }
}

// Runs each edit as its own update and writes the result.
template <typename Step>
int editEach(std::shared_ptr<PdfDocument> document, const std::string& input,
             const std::string& output, Step step) {
    // Checked before any step runs, so a clash fails without editing anything.
    if (sameFile(input, output)) return fail("refusing to write over the input file");
    while (true) {
        // A new editor each pass works on the latest revision, so a later step sees the effects of
        // earlier ones.
        PdfEditor editor(document);
        const auto more = step(editor);
        if (!more) break;
        // Only a step that changed something adds an incremental update, and the reopened document
        // then includes it.
        if (editor.hasChanges())
            document = PdfDocument::fromCos(document->cos()->openAppended(editor.save()));
        std::printf("%s\n", more->c_str());
    }
    // Writes the current document's bytes even when no step made changes.
    writeOutputFile(output, document->cos()->bytes());
    return 0;
}

int runOutline(const Args& args) {
    if (args.positional.empty()) return fail(std::string("usage: ") + kOutlineUsage);
    const std::string& input = args.positional[0];
    auto document = PdfDocument::fromCos(openInputDocument(input, args));
    // Without -o the command only lists.
    if (!args.option("-o")) {
        const PdfOutline outline = PdfOutline::of(*document);
        if (args.has("--json")) {
            nlohmann::json items = nlohmann::json::array();
            for (const auto& item : outline.items) items.push_back(itemJson(item));
            std::printf("%s\n", nlohmann::json{{"outline", items}}.dump(1).c_str());
        } else {
            printItems(outline.items, 0);
        }
        return 0;
    }
    const auto& ops = args.positional;
    // Index 0 is the input file; operations start at 1, and i is shared by the step and operand
    // across calls.
    size_t i = 1;
    auto operand = [&](const char* what) -> const std::string& {
        // The message names the last token read, so "add" alone gives "outline: add needs TITLE".
        if (i >= ops.size())
            throw std::invalid_argument("outline: " + ops[i - 1] + " needs " + what);
        return ops[i++];
    };
    return editEach(
        document, input, *args.option("-o"), [&](PdfEditor& editor) -> std::optional<std::string> {
            if (i >= ops.size()) return std::nullopt;
            // Paths resolve against the editor's document, the latest revision, so numbers in
            // later operations refer to the outline as already edited.
            PdfDocument& doc = *editor.document();
            PdfOutlineEditing outline(editor);
            const std::string op = ops[i++];
            if (op == "add") {
                const std::string& title = operand("TITLE");
                // PAGE counts from 1: "add Intro 3" targets page index 2.
                const int page = number(operand("PAGE")) - 1;
                std::optional<CosObjectId> parent;
                // PARENT is optional and is taken only when the next token starts with a digit and
                // holds just digits and dots. In "add A 1 2 rename 1 B", the "2" is the parent,
                // while "rename" starts the next operation.
                if (i < ops.size() && !ops[i].empty() &&
                    std::isdigit(static_cast<unsigned char>(ops[i][0])) &&
                    ops[i].find_first_not_of("0123456789.") == std::string::npos)
                    parent = parentAt(doc, ops[i++]);
                outline.addOutlineItem(title, true, page, parent);
            } else if (op == "rename") {
                auto id = itemAt(doc, operand("PATH"));
                outline.setOutlineTitle(id, operand("TITLE"));
            } else if (op == "delete") {
                outline.removeOutlineItem(itemAt(doc, operand("PATH")));
            } else if (op == "move") {
                auto id = itemAt(doc, operand("PATH"));
                auto parent = parentAt(doc, operand("PARENT"));
                // INDEX counts from 1 like the other operands.
                outline.moveOutlineItem(id, parent, number(operand("INDEX")) - 1);
            } else if (op == "open" || op == "close") {
                outline.setOutlineStyle(itemAt(doc, operand("PATH")), op == "open");
            } else {
                throw std::invalid_argument("outline: unknown operation \"" + op + "\"");
            }
            // editEach prints the operation name after applying it.
            return op;
        });
}

PdfPageLabelRange parseRange(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Splits at no more than the first three colons, and anything after the third stays in the
    // last part, so "5:R:A-:3" gives start index 4, style R, prefix "A-" and first number 3.
    while (parts.size() < 3) {
        size_t colon = text.find(':', start);
        if (colon == std::string::npos) break;
        parts.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    parts.push_back(text.substr(start));
    // A bare "5" has one part and is rejected.
    if (parts.size() < 2)
        throw std::invalid_argument("labels: a range is START:STYLE, not " + text);
    PdfPageLabelRange range;
    range.startIndex = number(parts[0]) - 1;
    // "-" selects style none.
    if (parts[1] == "-")
        range.style = PdfPageLabelStyle::none;
    else if (auto style = pdfPageLabelStyleFromName(parts[1]))
        range.style = *style;
    else
        throw std::invalid_argument("labels: unknown style \"" + parts[1] + "\"");
    if (parts.size() > 2) range.prefix = parts[2];
    if (parts.size() > 3) range.firstNumber = number(parts[3]);
    return range;
}

int runLabels(const Args& args) {
    if (args.positional.empty()) return fail(std::string("usage: ") + kLabelsUsage);
    const std::string& input = args.positional[0];
    auto document = PdfDocument::fromCos(openInputDocument(input, args));
    if (!args.option("-o")) {
        const PdfPageLabels labels = PdfPageLabels::of(*document);
        const int count = document->pageCount();
        if (args.has("--json")) {
            nlohmann::json ranges = nlohmann::json::array();
            for (const auto& r : labels.ranges)
                ranges.push_back({{"start", r.startIndex + 1},
                                  {"style", pdfPageLabelStyleName(r.style)},
                                  {"prefix", r.prefix},
                                  {"first", r.firstNumber}});
            nlohmann::json out = {{"ranges", ranges}};
            if (args.has("--all")) {
                out["labels"] = nlohmann::json::array();
                // labelFor takes page indices counting from 0.
                for (int p = 0; p < count; ++p) out["labels"].push_back(labels.labelFor(p));
            }
            std::printf("%s\n", out.dump(1).c_str());
        } else if (args.has("--all")) {
            for (int p = 0; p < count; ++p)
                std::printf("%d\t%s\n", p + 1, labels.labelFor(p).c_str());
        } else {
            for (const auto& r : labels.ranges) {
                const std::string style = pdfPageLabelStyleName(r.style);
                // A style with an empty name prints as "-".
                std::printf("%d\t%s\t%s\t%d\n", r.startIndex + 1,
                            style.empty() ? "-" : style.c_str(), r.prefix.c_str(), r.firstNumber);
            }
        }
        return 0;
    }
    // Editing requires the word set after FILE; with no ranges after it, an empty list goes to
    // setPageLabels.
    if (args.positional.size() < 2 || args.positional[1] != "set")
        return fail(std::string("usage: ") + kLabelsUsage);
    std::vector<PdfPageLabelRange> ranges;
    // All ranges are parsed before editing, so a bad one fails before anything is written.
    for (size_t i = 2; i < args.positional.size(); ++i)
        ranges.push_back(parseRange(args.positional[i]));
    // done makes the step run once, so the whole replacement is a single update.
    bool done = false;
    return editEach(document, input, *args.option("-o"),
                    [&](PdfEditor& editor) -> std::optional<std::string> {
                        if (done) return std::nullopt;
                        done = true;
                        PdfPageLabelEditing(editor).setPageLabels(ranges);
                        return std::string("set: ") + std::to_string(ranges.size()) + " ranges";
                    });
}

// Both commands register during static initialization.
const bool outlineRegistered =
    registerCommand({"outline", kOutlineUsage, {"-o", "--password"}, runOutline});
const bool labelsRegistered =
    registerCommand({"labels", kLabelsUsage, {"-o", "--password"}, runLabels});

}  // namespace

}  // namespace chalkor::cli
