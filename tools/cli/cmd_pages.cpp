// chalkor-cli pages FILE -o OUT [--password P] [--source-password P] [--no-annotations] OP...
// Applies page operations in order, each appended to the file as its own incremental update
// (as the editor makes one revision per page command).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pdf_document/annotations/editor.h"
#include "pdf_document/pages/page_editing.h"
#include "pdf_document/pages/page_ranges.h"
#include "tools/cli/info.h"
#include "tools/cli/output_file.h"

namespace chalkor::cli {

namespace {

// Shared by the usage error below and the registered help text, so the two cannot drift apart.
constexpr const char* kUsage =
    "pages FILE -o OUT [--password P] [--source-password P] [--no-annotations] OP...   append "
    "one update per page operation; OP is rotate PAGES DEGREES | delete PAGES | move FROM TO | "
    "reorder PAGES | duplicate PAGES | insert SOURCE AFTER | blank AFTER (pages count from 1; "
    "PAGES like 1,3-5 or last; AFTER is 0..n or end)";

int pageNumber(const std::string& text, int count) {
    return pdfPageNumber(text, count);
}

std::vector<int> pageList(const std::string& text, int count) {
    return pdfPageList(text, count);
}

// "end" gives count, the position after the last page; for example, on a 5-page file "end" is 5.
// Any other text goes through pageNumber with the same count.
int afterPosition(const std::string& text, int count) {
    return text == "end" ? count : pageNumber(text, count);
}

// positional[0] is FILE, and every later positional word is either an operation name or one of its
// operands, read left to right. At least one word after FILE is required.
int runPages(const Args& args) {
    if (args.positional.size() < 2 || !args.option("-o"))
        return fail(std::string("usage: ") + kUsage);
    const std::string& input = args.positional[0];
    const std::string output = *args.option("-o");
    if (sameFile(input, output)) return fail("pages: refusing to write over the input file");

    auto document = PdfDocument::fromCos(openInputDocument(input, args));
    const auto& ops = args.positional;
    // Shared with the operand lambda; it starts at 1 to skip FILE.
    size_t i = 1;
    // Takes the next word as an operand and advances i. When the words run out, it throws and
    // names the last word read, so a missing operand ends the command.
    auto operand = [&](const char* what) -> const std::string& {
        if (i >= ops.size()) throw std::invalid_argument("pages: " + ops[i - 1] + " needs " + what);
        return ops[i++];
    };
    while (i < ops.size()) {
        const std::string op = ops[i++];
        // A fresh editor per operation makes each operation its own update. Because count comes
        // from the current document, later operations see the pages left by earlier ones: on 3
        // pages, "delete 1 move 1 2" moves what was page 2.
        PdfEditor editor(document);
        PdfPageOperations pages(editor);
        const int count = document->pageCount();
        if (op == "rotate") {
            auto list = pageList(operand("PAGES"), count);
            const std::string& degrees = operand("DEGREES");
            pages.rotatePages(list, pageNumber(degrees, count));
        } else if (op == "delete") {
            pages.removePages(pageList(operand("PAGES"), count));
        } else if (op == "move") {
            // pageNumber counts from 1, so the result is shifted to the zero-based index that
            // movePage takes.
            int from = pageNumber(operand("FROM"), count) - 1;
            int to = pageNumber(operand("TO"), count) - 1;
            pages.movePage(from, to);
        } else if (op == "reorder") {
            pages.reorderPages(pageList(operand("PAGES"), count));
        } else if (op == "duplicate") {
            auto list = pageList(operand("PAGES"), count);
            // pageList indexes are zero-based, so the bounds are checked against count and the
            // error reports index + 1.
            for (int index : list)
                if (index < 0 || index >= count)
                    throw std::out_of_range("duplicate: no page " + std::to_string(index + 1));
            // Annotations are copied with the duplicated pages unless --no-annotations is given.
            pages.duplicatePages(list, !args.has("--no-annotations"));
        } else if (op == "insert") {
            const std::string& source = operand("SOURCE");
            int after = afterPosition(operand("AFTER"), count);
            int added = pages.insertPagesFromBytes(readInputFile(source), after,
                                                   args.option("--source-password").value_or(""));
            // A source that adds no pages is an error, not a silent no-op.
            if (added == 0) throw std::runtime_error("insert: " + source + " has no pages");
        } else if (op == "blank") {
            int after = afterPosition(operand("AFTER"), count);
            // The size of the page before it, as the editor's "add page" does.
            PdfRect box = count > 0 ? document->page(std::max(after - 1, 0))->mediaBox()
                                    : PdfPage::kDefaultMediaBox;
            pages.insertBlankPage(after, box.width(), box.height());
        } else {
            // Returning here writes no output, so updates already made by earlier operations are
            // dropped.
            return fail("pages: unknown operation \"" + op + "\"");
        }
        // Nothing is saved, so no empty update is appended and the document stays as it was.
        if (!editor.hasChanges()) {
            std::printf("%s: no change\n", op.c_str());
            continue;
        }
        Bytes bytes = editor.save();
        // Reopens from the appended bytes so the next operation, and the count it reads, work on
        // this revision.
        document = PdfDocument::fromCos(document->cos()->openAppended(bytes));
        std::printf("%s: %d pages\n", op.c_str(), document->pageCount());
    }
    // Written once, after all operations: the input bytes plus every update that was appended.
    writeOutputFile(output, document->cos()->bytes());
    return 0;
}

// The listed options take a value. --no-annotations is a flag, read with has.
const bool registered = registerCommand({
    "pages",
    kUsage,
    {"-o", "--password", "--source-password"},
    runPages,
});

}  // namespace

}  // namespace chalkor::cli
