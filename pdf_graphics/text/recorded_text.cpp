/*
 * Keeps only the text of a command list, as a tree of shared sequences, and replays it. Builder
 * walks the list recursively. Draw-text commands become compacted runs, one per source run, and
 * tiled cells become nodes that point to the nested sequence plus their dx/dy offsets. Lists
 * already built are reused by address, and the set of lists on the current path detects cycles.
 * Builder also totals a byte estimate. visitSequence expands cells at visit time, and pageText
 * passes the visited runs to PdfPageText::fromRuns up to the per-page run cap.
 */
#include "pdf_graphics/text/recorded_text.h"

#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "pdf_graphics/limits.h"

namespace chalkor {

// Builder fills exactly one of run and cell in each node, and cell nodes always have at least one
// offset.
struct PdfRecordedText::Sequence {
    struct Node {
        // A run, or a cell: the nested sequence once per (dx[i], dy[i]).
        PdfTextRunPtr run;
        std::shared_ptr<const Sequence> cell;
        std::vector<double> dx;
        std::vector<double> dy;
    };
    std::vector<Node> nodes;
};

namespace {

// Copies text, matrix, advance, glyph positions and text, character offsets, visibility and mcid
// into a new run. No other fields of the source are carried over.
PdfTextRunPtr compacted(const PdfTextRun& source) {
    auto run = std::make_shared<PdfTextRun>();
    run->text = source.text;
    run->matrix = source.matrix;
    run->advance = source.advance;
    if (source.glyphs) {
        std::vector<PdfGlyphPlacement> glyphs;
        glyphs.reserve(source.glyphs->size());
        for (const auto& g : *source.glyphs) {
            PdfGlyphPlacement p;
            p.x = g.x;
            p.y = g.y;
            p.text = g.text;
            glyphs.push_back(std::move(p));
        }
        run->glyphs = std::move(glyphs);
    }
    run->charOffsets = source.charOffsets;
    run->invisible = source.invisible;
    run->mcid = source.mcid;
    return run;
}

class Builder {
public:
    std::shared_ptr<const PdfRecordedText::Sequence> build(const PdfCommandList& list, int depth) {
        // A list reached a second time, for example through two cells, reuses its sequence, so it
        // is built and counted only once.
        if (auto it = done_.find(&list); it != done_.end()) return it->second;
        // Insertion fails only when the list is already on the current recursion path, that is,
        // when it contains itself.
        if (!active_.insert(&list).second)
            throw std::invalid_argument("Recorded text contains a cyclic tiled cell");
        auto sequence = std::make_shared<PdfRecordedText::Sequence>();
        for (const auto& command : list) {
            if (!command) continue;
            if (const auto* text = command->as<PdfDrawTextCommand>()) {
                if (!text->run) continue;
                sequence->nodes.push_back({runFor(text->run), nullptr, {}, {}});
                size += 32;
            } else if (const auto* cell = command->as<PdfDrawTiledCellCommand>()) {
                // Cells with no offsets, or past the nesting limit, are skipped along with
                // everything under them.
                if (cell->dx.empty() || depth >= limits::kMaxRenderCommandNesting) continue;
                auto nested = build(*cell->commands, depth + 1);
                // Cells that hold no text leave no node.
                if (nested->nodes.empty()) continue;
                sequence->nodes.push_back({nullptr, nested, cell->dx, cell->dy});
                // The size constants are fixed per-object byte estimates, not measured sizes.
                size += 112 + 16 * cell->dx.size();
            }
        }
        size += 48 + 8 * sequence->nodes.size();
        // Leaves the active path before caching, so a later sibling reference finds the list in
        // done_ and is not reported as a cycle.
        active_.erase(&list);
        done_[&list] = sequence;
        return sequence;
    }

    size_t size = 32;

private:
    // Source runs shared by several commands map to one compacted run, counted once in size.
    PdfTextRunPtr runFor(const PdfTextRunPtr& source) {
        auto it = runs_.find(source.get());
        if (it != runs_.end()) return it->second;
        PdfTextRunPtr run = compacted(*source);
        size += 384 + 2 * run->text.size();
        if (run->glyphs) {
            size += 32;
            for (const auto& g : *run->glyphs) size += 96 + 2 * g.text.size();
        }
        if (run->charOffsets) size += 32 + 8 * run->charOffsets->size();
        runs_[source.get()] = run;
        return run;
    }

    // Keyed by identity while the source lists are alive (for the length of the capture).
    std::unordered_map<const PdfCommandList*, std::shared_ptr<const PdfRecordedText::Sequence>>
        done_;
    std::unordered_set<const PdfCommandList*> active_;
    std::unordered_map<const PdfTextRun*, PdfTextRunPtr> runs_;
};

bool visitSequence(const PdfRecordedText::Sequence& sequence, double ox, double oy,
                   const std::function<bool(const PdfTextRunPtr&)>& visit) {
    for (const auto& node : sequence.nodes) {
        if (node.run) {
            // With no accumulated offset, the shared run is passed as it is, without a copy.
            if (ox == 0 && oy == 0) {
                if (!visit(node.run)) return false;
            } else {
                // A moved copy leaves the shared run unchanged for other visits.
                auto moved = std::make_shared<PdfTextRun>(*node.run);
                moved->matrix = node.run->matrix.translated(ox, oy);
                if (!visit(moved)) return false;
            }
            continue;
        }
        for (size_t i = 0; i < node.dx.size(); ++i)
            if (!visitSequence(*node.cell, ox + node.dx[i], oy + node.dy[i], visit)) return false;
    }
    return true;
}

}  // namespace

PdfRecordedText PdfRecordedText::capture(const PdfCommandList& commands) {
    Builder builder;
    PdfRecordedText out;
    out.root_ = builder.build(commands, 0);
    out.sizeEstimate_ = builder.size;
    return out;
}

void PdfRecordedText::forEachRun(const std::function<bool(const PdfTextRunPtr&)>& visit) const {
    // A default-constructed capture has no root and visits nothing.
    if (root_) visitSequence(*root_, 0, 0, visit);
}

PdfPageText PdfRecordedText::pageText(int pageIndex) const {
    std::vector<PdfTextRunPtr> runs;
    std::vector<std::string> problems;
    forEachRun([&](const PdfTextRunPtr& run) {
        // Returning false ends iteration, so at most kMaxTextRunsPerPage runs are kept and the
        // problem is recorded once. The page number in the message is one-based.
        if (runs.size() >= limits::kMaxTextRunsPerPage) {
            problems.push_back("Text runs past " + std::to_string(limits::kMaxTextRunsPerPage) +
                               " on page " + std::to_string(pageIndex + 1) + " were dropped");
            return false;
        }
        runs.push_back(run);
        return true;
    });
    return PdfPageText::fromRuns(pageIndex, runs, std::move(problems));
}

}  // namespace chalkor
