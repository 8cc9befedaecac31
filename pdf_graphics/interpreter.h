#pragma once
// PdfInterpreter: runs content streams (a page's content, forms, patterns, Type 3 glyphs, soft
// masks and annotation appearances) against a PdfDevice. It keeps the graphics state, builds
// paths in the page's default user space, resolves colours, fonts and resources, and calls the
// device; it knows nothing of who listens. The one content walker of the engine: renderers,
// text extraction and the listings all run pages through it.
//
// One interpreter per job and thread; it may run several pages of the same document in turn
// (its caches persist). Damage never ends a page: broken operations are skipped and reported in
// the document's diagnostics (CosDocument::stats().problems), work is bounded by
// pdf_graphics/limits.h, and cancellation is checked every 64 operations.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pdf_cos/bytes.h"
#include "pdf_cos/content_parser.h"
#include "pdf_cos/object.h"
#include "pdf_graphics/cancellation.h"
#include "pdf_graphics/color/colorants.h"
#include "pdf_graphics/device.h"
#include "pdf_graphics/geometry.h"

namespace chalkor {

class CosDocument;

// What the interpreter needs of a page (pdf_document builds it from a PdfPage).
struct PdfPageSource {
    // The page object (for diagnostics and annotations' parent checks); may be null.
    CosDictPtr dictionary;
    std::optional<CosObjectId> reference;
    // An empty dictionary when the page has none.
    CosDictPtr resources;
    PdfRect mediaBox{0, 0, 612, 792};
    PdfRect cropBox{0, 0, 612, 792};
    // The resolved dictionaries of /Annots.
    std::vector<CosDictPtr> annotations;
    // The decoded content (used by drawPage).
    Bytes content;
};

// Where overprint simulation joins: while a hook exists for a page, fills, strokes and text
// colours pass through it before they reach the device.
class PdfOverprintHook {
public:
    virtual ~PdfOverprintHook() = default;
    // The colour to paint instead of `color`, or none to skip the paint.
    virtual std::optional<PdfColor> substitute(bool stroking, const PdfColor& color,
                                               const std::optional<PdfInkColorants>& inks,
                                               bool overprint, int overprintMode) = 0;
};
// Creates the hook for a page that declares overprint (argument: its crop box).
using PdfOverprintHookFactory = std::function<std::unique_ptr<PdfOverprintHook>(const PdfRect&)>;

struct PdfInterpreterOptions {
    const PdfCancellationToken* cancellation = nullptr;
    // Offsets per UTF-16 unit even for runs with glyph placements (text extraction).
    bool collectCharOffsets = false;
    // Look for overprint in the page's resources and run paints through the hook.
    bool resolveOverprint = true;
    PdfOverprintHookFactory overprintHook;
    // Only images and pattern fills reach the device (image listings, image-only rendering).
    bool scanImagesOnly = false;
    // Path and text-state operators with only numeric operands run from the unboxed numbers;
    // off, every operation goes through the general path (tests compare the two).
    bool numericFastPath = true;
    // Treat all optional content as visible (listings that report what a file holds).
    bool ignoreOptionalContent = false;
};

// Counters of the last page-level run (also reported as problems when something was skipped).
struct PdfInterpreterStats {
    int64_t operations = 0;
    int64_t syntaxErrors = 0;
    int64_t skippedOperations = 0;  // operations dropped because a resource was broken
    int64_t nestingLimitHits = 0;
    bool budgetExhausted = false;
    bool declaresOverprint = false;
};

class PdfInterpreter;

// A page run in slices. When it finishes — normally, by an exception, or abandoned (destroyed
// before the end) — it ends the page exactly once. The interpreter and the device must outlive
// it; one walk at a time per interpreter.
class PdfPageContentWalk {
public:
    ~PdfPageContentWalk();
    PdfPageContentWalk(const PdfPageContentWalk&) = delete;
    PdfPageContentWalk& operator=(const PdfPageContentWalk&) = delete;

    // Runs up to `operations` operations; calls yield (when given) after every yieldInterval
    // operations and checks cancellation there. True when the content is finished.
    // std::invalid_argument("yieldInterval must be > 0") for a yieldInterval below 1.
    bool advance(int64_t yieldInterval, int64_t operations,
                 const std::function<void()>& yield = {});
    bool finished() const { return finished_; }

private:
    friend class PdfInterpreter;
    struct State;
    explicit PdfPageContentWalk(std::unique_ptr<State> state);
    void end(bool completed);
    std::unique_ptr<State> state_;
    bool finished_ = false;
};

class PdfInterpreter {
public:
    PdfInterpreter(std::shared_ptr<CosDocument> document, PdfDevice& device,
                   PdfInterpreterOptions options = {});
    ~PdfInterpreter();
    PdfInterpreter(const PdfInterpreter&) = delete;
    PdfInterpreter& operator=(const PdfInterpreter&) = delete;

    // The page's content (page.content), then nothing else: annotations are drawn apart.
    void drawPage(const PdfPageSource& page);
    void drawPageContent(const PdfPageSource& page, const Bytes& bytes);
    // Slices of the page content; see PdfPageContentWalk.
    std::unique_ptr<PdfPageContentWalk> beginPageContent(
        const PdfPageSource& page, Bytes bytes,
        std::optional<int64_t> operationLimit = std::nullopt);
    // The whole page in slices of 512 operations, calling yield between slices.
    void drawPageContentAsync(const PdfPageSource& page, Bytes bytes,
                              std::optional<int64_t> operationLimit,
                              const std::function<void()>& yield);
    // Already parsed operations as page content.
    void drawPageOperations(const PdfPageSource& page,
                            const std::vector<ContentOperation>& operations);
    // The page's annotations from their normal appearances. Skipped: Hidden and NoView flags,
    // Popup, replies, state-model annotations, subtypes in `excluded`, and those `skip` rejects.
    void drawAnnotations(const PdfPageSource& page, const std::set<std::string>& excluded = {},
                         const std::function<bool(const CosDictPtr&)>& skip = {});
    void drawAnnotation(const PdfPageSource& page, const CosDictPtr& annotation);

    const PdfInterpreterStats& stats() const;
    const PdfInterpreterOptions& options() const;

    // Whether the resources (through ExtGState, XObject forms and patterns, each visited once)
    // set overprint anywhere.
    static bool resourcesDeclareOverprint(CosDocument& document, const CosDictPtr& resources);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
    friend class PdfPageContentWalk;
};

}  // namespace chalkor
