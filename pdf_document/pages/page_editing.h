#pragma once
// Changing the page list of a document through the write context: blank pages, removal,
// reordering, moving, rotation, and pages imported from another PDF or duplicated from this one.
// Every structural change rewrites the page tree flat (one root whose /Kids lists every page,
// each page carrying its inherited attributes itself) and replaces /Kids by a new array.
//
// All checks happen before anything is written: an error leaves the document untouched.
// Argument errors are std::invalid_argument and index errors std::out_of_range, both
// "<argument>: <message>"; a page tree that cannot be rewritten is a CosParseException.

#include <memory>
#include <optional>
#include <vector>

#include "pdf_cos/object_copy.h"
#include "pdf_document/annotations/editor.h"

namespace chalkor {

// What an import brings along besides the pages.
struct PdfPageImportOptions {
    // Named destinations and optional content groups of the source that the imported pages
    // use. A duplicate within one file never brings them: they are already there.
    bool documentData = true;
    // Without it the copies have no /Annots.
    bool annotations = true;
};

class PdfPageOperations {
public:
    explicit PdfPageOperations(PdfEditor& editor) : editor_(editor) {}

    // A new empty page of width x height points at position at (0..page count).
    void insertBlankPage(int at, double width = 612, double height = 792);
    // Duplicates in indices are ignored. Removing every page is refused.
    void removePage(int index);
    void removePages(const std::vector<int>& indices);
    // order is a permutation of 0..n-1: the page now at order[i] ends at index i.
    void reorderPages(const std::vector<int>& order);
    // The page ends at index to; equal indexes do nothing.
    void movePage(int from, int to);
    // /Rotate := (current rotation + degrees) normalised into 0, 90, 180 or 270.
    void rotatePages(const std::vector<int>& indices, int degrees);

    // Copies of the source's pages (all by default, else those indexes in that order) inserted
    // at position at; returns how many. The source must be another document: within a file
    // pages are rearranged with movePage/reorderPages and copied with duplicatePages.
    int appendPagesFrom(const std::shared_ptr<PdfDocument>& source, int at,
                        const std::optional<std::vector<int>>& indices = std::nullopt,
                        const PdfPageImportOptions& options = {});
    // Opens the bytes (password as given) and inserts all their pages at position at.
    int insertPagesFromBytes(const Bytes& bytes, int at, const std::string& password = "");
    // Copies of the valid indexes among pages (sorted, duplicates removed) inserted after the
    // last of them, in page order; returns how many. The copies link to the other pages of the
    // file like their originals; outline, layers and named destinations are not imported again.
    int duplicatePages(const std::vector<int>& pages, bool copyAnnotations = true);

private:
    struct Leaf {
        CosDictPtr dictionary;
        std::shared_ptr<CosReference> reference;
        bool changed = false;  // inherited attributes were written into it
        bool isNew = false;    // created by this edit
    };
    friend class PdfPageImporter;

    std::vector<Leaf> materialise();
    void rebuild(const std::vector<Leaf>& leaves, bool orderOnly);
    int importPages(const std::shared_ptr<PdfDocument>& source, int at,
                    const std::vector<int>& indices, const PdfPageImportOptions& options,
                    bool sameFile);

    PdfEditor& editor_;
};

// Copy options under which nothing of the source's page tree comes along: its catalog, page
// tree nodes and pages are left behind (a reference to one copies as null).
CosCopyOptions pdfCopyLeavingPagesBehind(PdfDocument* source);

// Copies of pages as a new file of their own (the page clipboard and export).
class PdfPageExtraction {
public:
    // A complete PDF holding copies of those pages in that order (without the source's
    // document-level data), the source's /Info, and its version when it reads as digits, a
    // point and digits (else 1.7). Throws std::invalid_argument ("indices: select at least one
    // page") and std::out_of_range for an index outside the source.
    static Bytes extractPages(const std::shared_ptr<PdfDocument>& source,
                              const std::vector<int>& indices);
};

}  // namespace chalkor
