// Page text from runs in drawing order. Runs are never sorted across the page: separators come
// from the geometry of consecutive runs, and a line holding right-to-left text is put into
// logical order with ICU's inverse bidi algorithm over its glyphs in visual order.

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

#include "pdf_graphics/limits.h"
#include "pdf_graphics/text/page_text.h"
#include "pdf_graphics/text/stable_order.h"
#include "pdf_graphics/text/unicode_text.h"

namespace chalkor {

namespace {

using text::BidiKind;

// A run of the current line with the separator that precedes it.
struct SourceRun {
    // Empty for the first run of a line; otherwise the space or empty string from
    // separatorBetween, because a newline ends the line instead.
    std::u16string separator;
    const PdfTextRun* run = nullptr;
};

// Runs that belong together visually (zero-advance marks and the run they sit on) and the run
// whose position stands for them.
struct SourceCluster {
    // Zero-advance marks come first, in drawing order, followed by the run they precede. Marks
    // after the line's last run are appended to the end.
    std::vector<const PdfTextRun*> runs;
    // The non-mark run of the cluster, or the last mark when the whole line is marks.
    const PdfTextRun* anchor = nullptr;
};

// The smallest piece that bidi reordering moves: one glyph, one code point of a run without
// usable glyphs, or separator text (no run).
struct BidiUnit {
    std::u16string text;
    const PdfTextRun* run = nullptr;
    // sourceStart and sourceEnd are the UTF-16 range within run->text.
    size_t sourceStart = 0;
    size_t sourceEnd = 0;
    // Positions along the run's baseline in run text units; absent when neither glyphs nor
    // character offsets give them.
    std::optional<double> x0;
    std::optional<double> x1;
};

// Compares the run's origin with the point where the previous run ends, which is its origin
// advanced by its advance. For example, with scale 10: a vertical gap of 6 (more than 5) gives a
// newline, dx = 2 (more than 1.5) gives a space, dx = -3 gives nothing, and dx = -12 (less than
// -10) gives a space.
std::u16string separatorBetween(const PdfTextRun& previous, const PdfTextRun& run) {
    double s = previous.matrix.scaleFactor();
    // A degenerate or NaN scale never breaks the line; it just falls back to a space.
    if (!(s > 0)) return u" ";
    PdfPoint end = previous.matrix.apply(previous.advance, 0);
    if (std::fabs(run.matrix.f() - end.y) > 0.5 * s) return u"\n";
    // A run that starts a little before the previous one ends is kerned into it (logos such as
    // LaTeX's raise and pull letters back by a third of an em); only a jump back of more than an
    // em means the line is drawn out of order and needs a space.
    double dx = run.matrix.e() - end.x;
    if (dx > 0.15 * s || dx < -1.0 * s) return u" ";
    return u"";
}

bool isZeroAdvanceMark(const PdfTextRun& run) {
    // Blank zero-advance runs are excluded, so they never attach to a neighbour as marks.
    return std::fabs(run.advance) <= 1e-9 && !text::trimmed(run.text).empty();
}

// Measures the next origin from the previous run's end in that run's baseline frame. "across" is
// the perpendicular distance and "along" is the forward distance. For example, with baseline
// (1,0), s = 10 and the next run 3 units higher and 2 units forward: across is 3 (not above 5),
// but along is 2 (above 1.5), so the result is a space. Unlike separatorBetween, a backward jump
// never adds a space, because clusters arrive sorted by position.
std::u16string separatorWithinVisualLine(const PdfTextRun& previous, const PdfTextRun& next) {
    // A blank run on either side needs no extra separator.
    if (text::trimmed(previous.text).empty() || text::trimmed(next.text).empty()) return u"";
    double s = previous.matrix.scaleFactor();
    if (!(s > 0)) return u" ";
    double a = previous.matrix.a(), b = previous.matrix.b();
    // l is the length of the baseline direction vector, so dividing by it gives unit vectors.
    double l = std::sqrt(a * a + b * b);
    if (!(l > 1e-9)) return u" ";
    PdfPoint end = previous.matrix.apply(previous.advance, 0);
    double dx = next.matrix.e() - end.x, dy = next.matrix.f() - end.y;
    double across = std::fabs(dx * (-b / l) + dy * (a / l));
    double along = dx * (a / l) + dy * (b / l);
    if (across > 0.5 * s) return u" ";
    if (along > 0.15 * s) return u" ";
    return u"";
}

// Groups marks with the run after them, then orders clusters by each anchor's origin projected
// onto the first run's baseline direction. For example, a = 2, b = 0 gives the unit vector (1,0),
// so the key is the anchor's e. The sort is stable, so clusters at equal positions keep drawing
// order.
std::vector<SourceCluster> visualClusters(const std::vector<SourceRun>& line) {
    std::vector<SourceCluster> clusters;
    std::vector<const PdfTextRun*> pending;
    for (const auto& source : line) {
        if (isZeroAdvanceMark(*source.run)) {
            pending.push_back(source.run);
            continue;
        }
        SourceCluster cluster;
        cluster.runs = std::move(pending);
        // Clearing after the move makes pending empty again, since a moved-from vector's contents
        // are unspecified.
        pending.clear();
        cluster.runs.push_back(source.run);
        cluster.anchor = source.run;
        clusters.push_back(std::move(cluster));
    }
    if (!pending.empty()) {
        if (!clusters.empty()) {
            for (auto* run : pending) clusters.back().runs.push_back(run);
        } else {
            clusters.push_back({pending, pending.back()});
        }
    }
    // Fewer than two clusters need no ordering.
    if (clusters.size() < 2) return clusters;
    const PdfMatrix& m = line.front().run->matrix;
    double l = std::sqrt(m.a() * m.a() + m.b() * m.b());
    if (!(l > 1e-9)) return clusters;
    double ux = m.a() / l, uy = m.b() / l;
    auto key = [&](const SourceCluster& c) {
        return c.anchor->matrix.e() * ux + c.anchor->matrix.f() * uy;
    };
    text::stableSortBy(
        clusters, [&](const SourceCluster& x, const SourceCluster& y) { return key(x) < key(y); });
    return clusters;
}

// The placements of a run when they spell exactly its text, else null.
const std::vector<PdfGlyphPlacement>* usableGlyphs(const PdfTextRun& run) {
    // The glyphs are rejected entirely if any glyph has no text or if their joined text differs
    // from the run text, so glyph offsets always line up with run text offsets.
    if (!run.glyphs || run.glyphs->empty()) return nullptr;
    std::u16string joined;
    for (const auto& g : *run.glyphs) {
        if (g.text.empty()) return nullptr;
        joined += g.text;
    }
    return joined == run.text ? &*run.glyphs : nullptr;
}

class Assembler {
public:
    void add(const PdfTextRun& run) {
        // This branch is taken only for the very first run. After a flush, line_ is empty but
        // previous_ is still set, so later runs still get a separator computed.
        if (line_.empty() && !previous_) {
            line_.push_back({u"", &run});
        } else {
            std::u16string separator = separatorBetween(*previous_, run);
            if (separator == u"\n") {
                // The newline goes into the page text between lines; it has no extracted run of
                // its own.
                flushLine();
                text_ += u"\n";
                line_.push_back({u"", &run});
            } else {
                line_.push_back({std::move(separator), &run});
            }
        }
        previous_ = &run;
    }

    // Call once after every add: it writes the pending line and moves the assembled text and runs
    // out.
    PdfPageText finish(int pageIndex, std::vector<std::string> problems) {
        flushLine();
        return PdfPageText(pageIndex, std::move(text_), std::move(runs_), std::move(problems));
    }

    // Excludes the pending line, which is written only when it is flushed.
    size_t length() const { return text_.size(); }

private:
    void flushLine() {
        if (line_.empty()) return;
        bool cjk = false;
        for (const auto& source : line_) cjk = cjk || text::hasCjk(source.run->text);
        // Ascent as a fraction of text space height: 1.0 when any run of the line has CJK text,
        // otherwise 0.75.
        double ascent = cjk ? 1.0 : 0.75;
        // Fallback: runs are written in drawing order, each after its separator, with proportional
        // or offset-based positions.
        if (!writeBidiLine(ascent)) {
            for (const auto& source : line_) {
                text_ += source.separator;
                appendExtractedRun(*source.run, source.run->text, 0, source.run->text.size(),
                                   ascent, false, std::nullopt, std::nullopt);
            }
        }
        line_.clear();
    }

    // Writes the line in logical order when it holds right-to-left text drawn glyph by glyph;
    // false when the line is to be written in drawing order.
    bool writeBidiLine(double ascent) {
        bool possible = false;
        for (const auto& source : line_) possible = possible || text::mayHaveRtl(source.run->text);
        // No run can contain right-to-left text, so drawing order is kept without building units.
        if (!possible) return false;

        std::vector<BidiUnit> units;
        size_t total = 0, rtlCount = 0;
        bool sawRtl = false, abandon = false;
        BidiKind previous = BidiKind::none;
        // Classifies each code point, with the previous kind as context carried across units, and
        // tallies totals. A right-to-left code point from text without positions makes the whole
        // line abandon reordering.
        auto count = [&](const std::u16string& s, bool hasGlyphs) {
            size_t n = 0;
            for (size_t i = 0; i < s.size(); i += n) {
                BidiKind kind = text::bidiKind(text::codePointAt(s, i, &n), previous);
                previous = kind;
                ++total;
                if (kind == BidiKind::rtl) {
                    sawRtl = true;
                    ++rtlCount;
                    if (!hasGlyphs) abandon = true;
                }
            }
        };

        // Clusters are in baseline order, so units are built left to right as drawn.
        auto clusters = visualClusters(line_);
        for (size_t ci = 0; ci < clusters.size(); ++ci) {
            const auto& cluster = clusters[ci];
            if (ci > 0) {
                std::u16string separator =
                    separatorWithinVisualLine(*clusters[ci - 1].anchor, *cluster.anchor);
                if (!separator.empty()) {
                    count(separator, true);
                    units.push_back({separator, nullptr, 0, 0, std::nullopt, std::nullopt});
                }
            }
            // Marks are counted before their base run, so the base run's first strong direction
            // becomes the context used to classify them.
            if (isZeroAdvanceMark(*cluster.runs.front())) {
                BidiKind k = text::firstStrongKind(cluster.anchor->text);
                if (k != BidiKind::none) previous = k;
            }
            for (const PdfTextRun* run : cluster.runs) {
                const auto* glyphs = usableGlyphs(*run);
                if (glyphs) {
                    size_t offset = 0;
                    for (size_t g = 0; g < glyphs->size(); ++g) {
                        const auto& placement = (*glyphs)[g];
                        // A glyph ends at the next glyph's x, but never before its own x. The last
                        // glyph ends at the advance. For example, x = 0, 4, 9 with advance 12
                        // gives spans [0,4], [4,9] and [9,12].
                        double x1 = g + 1 < glyphs->size()
                                        ? std::max(placement.x, (*glyphs)[g + 1].x)
                                        : run->advance;
                        count(placement.text, true);
                        units.push_back({placement.text, run, offset,
                                         offset + placement.text.size(), placement.x, x1});
                        offset += placement.text.size();
                    }
                } else {
                    // Character offsets place every code point as well as glyphs would (a
                    // font without an embedded program has no glyph placements).
                    count(run->text,
                          run->charOffsets && run->charOffsets->size() == run->text.size() + 1);
                    // One unit per code point. charOffsets is indexed by UTF-16 position, and the
                    // bound check keeps i + n inside it.
                    size_t n = 0;
                    for (size_t i = 0; i < run->text.size(); i += n) {
                        text::codePointAt(run->text, i, &n);
                        BidiUnit unit{run->text.substr(i, n), run,         i, i + n,
                                      std::nullopt,           std::nullopt};
                        if (run->charOffsets && i + n < run->charOffsets->size()) {
                            unit.x0 = (*run->charOffsets)[i];
                            unit.x1 = (*run->charOffsets)[i + n];
                        }
                        units.push_back(std::move(unit));
                    }
                }
            }
        }
        // Reordering is only done when right-to-left text was seen and every right-to-left code
        // point has a position.
        if (!sawRtl || abandon || units.empty()) return false;
        // The paragraph is right-to-left when more than 30% of the counted code points are. For
        // example, 4 out of 10 is more than 3, which gives level 1.
        bool rtlDominant = double(rtlCount) > 0.3 * double(total);

        // The line as drawn, left to right, with the unit of every UTF-16 index.
        std::u16string visual;
        // For example, units "ab" and "c" give visual "abc" and unitOf [0, 0, 1].
        std::vector<size_t> unitOf;
        for (size_t u = 0; u < units.size(); ++u) {
            visual += units[u].text;
            unitOf.insert(unitOf.end(), units[u].text.size(), u);
        }
        // ICU takes int32_t lengths.
        if (visual.size() > size_t(INT32_MAX)) return false;

        UErrorCode status = U_ZERO_ERROR;
        // ubidi_close runs on every early return below.
        std::unique_ptr<UBiDi, void (*)(UBiDi*)> bidi(
            ubidi_openSized(int32_t(visual.size()), 0, &status), ubidi_close);
        if (U_FAILURE(status) || !bidi) return false;
        // The drawn order is taken as the output of the forward algorithm and mapped back.
        ubidi_setReorderingMode(bidi.get(), UBIDI_REORDER_INVERSE_LIKE_DIRECT);
        ubidi_setPara(bidi.get(), visual.data(), int32_t(visual.size()), rtlDominant ? 1 : 0,
                      nullptr, &status);
        if (U_FAILURE(status)) return false;
        int32_t resultLength = ubidi_getResultLength(bidi.get());
        const UBiDiLevel* levels = ubidi_getLevels(bidi.get(), &status);
        // The mapping below assumes exactly one drawn index for each result index, so any change
        // in length abandons reordering.
        if (U_FAILURE(status) || resultLength != int32_t(visual.size()) || !levels) return false;
        // map[i] is the drawn index of the i-th character of the logical result, so walking it
        // gives drawn positions in reading order.
        std::vector<int32_t> map(visual.size());
        ubidi_getVisualMap(bidi.get(), map.data(), &status);
        if (U_FAILURE(status)) return false;

        // Each unit appears once, at its first character in the result. Negative entries from ICU
        // are skipped.
        std::vector<size_t> order;
        std::vector<bool> seen(units.size(), false);
        for (int32_t source : map) {
            if (source < 0 || size_t(source) >= unitOf.size()) continue;
            size_t u = unitOf[size_t(source)];
            if (!seen[u]) {
                seen[u] = true;
                order.push_back(u);
            }
        }
        std::vector<size_t> firstIndex(units.size(), 0);
        // Scanning backwards leaves each unit's smallest drawn index, and its level decides that
        // unit's direction.
        for (size_t i = unitOf.size(); i-- > 0;) firstIndex[unitOf[i]] = i;

        // Consecutive units of one run in one direction that continue each other in the run
        // become one extracted run.
        struct Segment {
            const PdfTextRun* run = nullptr;
            bool rtl = false;
            std::u16string text;
            size_t start = 0, end = 0;
            std::optional<double> x0, x1;
            // Becomes false once any unit lacks x0 or x1; positions are then derived
            // proportionally when the segment is written.
            bool exact = true;
        };
        Segment segment;
        bool open = false;
        auto flush = [&] {
            if (!open) return;
            appendExtractedRun(*segment.run, segment.text, segment.start, segment.end, ascent,
                               segment.rtl, segment.exact ? segment.x0 : std::nullopt,
                               segment.exact ? segment.x1 : std::nullopt);
            open = false;
        };
        for (size_t u : order) {
            const BidiUnit& unit = units[u];
            // Separator units add only text and break any open segment.
            if (!unit.run) {
                flush();
                text_ += unit.text;
                continue;
            }
            // An odd level means right-to-left.
            bool rtl = (levels[firstIndex[u]] & 1) != 0;
            std::u16string piece = unit.text;
            // In right-to-left text, a drawn mirrored character such as ")" is stored as its
            // mirror "(". If the mirror's UTF-16 length differs, the original is kept, so the
            // segment text stays as long as its source range.
            if (rtl) {
                size_t n = 0;
                char32_t c = text::codePointAt(piece, 0, &n);
                if (n == piece.size() && u_isMirrored(UChar32(c))) {
                    piece.clear();
                    text::appendCodePoint(piece, char32_t(u_charMirror(UChar32(c))));
                    if (piece.size() != n) piece = unit.text;
                }
            }
            // In right-to-left reading, the next unit precedes the segment in the run. For
            // example, with run "abc" all right-to-left, reading order is c [2,3] then b [1,2].
            // Because b's end 2 equals the start 2, they join as "cb" covering [1,3].
            bool continues =
                open && segment.run == unit.run && segment.rtl == rtl &&
                (rtl ? unit.sourceEnd == segment.start : unit.sourceStart == segment.end);
            bool exact = unit.x0.has_value() && unit.x1.has_value();
            if (!continues) {
                flush();
                segment = Segment{unit.run,       rtl,     piece,   unit.sourceStart,
                                  unit.sourceEnd, unit.x0, unit.x1, exact};
                open = true;
                continue;
            }
            segment.text += piece;
            segment.exact = segment.exact && exact;
            if (rtl) {
                segment.start = unit.sourceStart;
                if (segment.exact) {
                    // Right-to-left units move backwards along the baseline, so the span is
                    // widened with min and max.
                    segment.x0 = std::min(*segment.x0, *unit.x0);
                    segment.x1 = std::max(*segment.x1, *unit.x1);
                }
            } else {
                segment.end = unit.sourceEnd;
                // Left-to-right units advance, so only the end moves.
                if (segment.exact) segment.x1 = unit.x1;
            }
        }
        // Writes the last open segment.
        flush();
        return true;
    }

    // Records text[start, end) of the run at the current end of the page text. Character offsets
    // are kept only for left-to-right pieces whose text length matches the range, rebased to 0.
    // For example, offsets [0,5,9,14] with range [1,3] give [0,4,9], x0 = 5 and width 9.
    // Otherwise, with length 4, advance 20 and range [1,3], x0 is 5 and the width is 10, unless
    // source positions override them.
    void appendExtractedRun(const PdfTextRun& run, const std::u16string& text, size_t start,
                            size_t end, double ascent, bool rightToLeft,
                            std::optional<double> sourceX0, std::optional<double> sourceX1) {
        PdfExtractedRun out;
        const size_t length = run.text.size();
        if (run.charOffsets && !rightToLeft && end - start == text.size() && end >= start &&
            end < run.charOffsets->size()) {
            const auto& offsets = *run.charOffsets;
            // A range starting at zero that covers all offsets is copied as it is.
            if (offsets[start] == 0 && offsets.size() == end + 1) {
                out.charOffsets = offsets;
            } else {
                std::vector<double> sliced(end - start + 1);
                for (size_t i = 0; i < sliced.size(); ++i)
                    sliced[i] = offsets[start + i] - offsets[start];
                out.charOffsets = std::move(sliced);
            }
        }
        double x0 = 0;
        if (out.charOffsets) {
            x0 = (*run.charOffsets)[start];
            out.width = out.charOffsets->back();
        } else {
            double f0 = length ? double(start) / double(length) : 0.0;
            double f1 = length ? double(end) / double(length) : 1.0;
            x0 = sourceX0.value_or(run.advance * f0);
            double x1 = sourceX1.value_or(run.advance * f1);
            out.width = x1 - x0;
        }
        // The piece's origin moves x0 text units along the run.
        out.matrix = x0 != 0 ? PdfMatrix::translate(x0, 0).concat(run.matrix) : run.matrix;
        out.start = text_.size();
        out.text = text;
        text_ += text;
        out.ascent = ascent;
        out.rightToLeft = rightToLeft;
        out.mcid = run.mcid;
        // The four corners span from descent to ascent across the piece's width. bounds is their
        // axis-aligned box, so rotated text gets an enclosing rectangle.
        PdfPoint p[4] = {out.matrix.apply(0, out.descent), out.matrix.apply(out.width, out.descent),
                         out.matrix.apply(out.width, ascent), out.matrix.apply(0, ascent)};
        double x[2] = {p[0].x, p[0].x}, y[2] = {p[0].y, p[0].y};
        for (const auto& q : p) {
            x[0] = std::min(x[0], q.x);
            x[1] = std::max(x[1], q.x);
            y[0] = std::min(y[0], q.y);
            y[1] = std::max(y[1], q.y);
        }
        out.bounds = PdfRect(x[0], y[0], x[1], y[1]);
        runs_.push_back(std::move(out));
    }

    std::u16string text_;
    std::vector<PdfExtractedRun> runs_;
    std::vector<SourceRun> line_;
    // The last run added, kept across lines for separatorBetween. It points into runs owned by the
    // caller of add.
    const PdfTextRun* previous_ = nullptr;
};

// A copy of the run whose lone surrogates (from broken ToUnicode maps) are U+FFFD, so that
// every later step sees well-formed UTF-16 of the same length.
PdfTextRunPtr withoutLoneSurrogates(const PdfTextRunPtr& run) {
    // Glyph texts are checked too, because usableGlyphs compares their joined text with the run
    // text, and both must be replaced the same way.
    bool broken = text::hasLoneSurrogate(run->text);
    if (run->glyphs)
        for (const auto& g : *run->glyphs) broken = broken || text::hasLoneSurrogate(g.text);
    // Clean runs are returned as the same pointer, without a copy.
    if (!broken) return run;
    auto copy = std::make_shared<PdfTextRun>(*run);
    copy->text = text::replaceLoneSurrogates(std::move(copy->text));
    if (copy->glyphs)
        for (auto& g : *copy->glyphs) g.text = text::replaceLoneSurrogates(std::move(g.text));
    return copy;
}

}  // namespace

// Null runs are skipped. Collection stops at the run limit, or once the text units (each run's
// length plus one for a possible separator) exceed the limit. For example, runs of length 3 and 4
// count 9. Each stop adds a problem naming the page by its 1-based number.
PdfPageText PdfPageText::fromRuns(int pageIndex, const std::vector<PdfTextRunPtr>& runs,
                                  std::vector<std::string> problems) {
    std::vector<PdfTextRunPtr> kept;
    kept.reserve(std::min(runs.size(), limits::kMaxTextRunsPerPage));
    size_t units = 0;
    for (const auto& run : runs) {
        if (!run) continue;
        if (kept.size() >= limits::kMaxTextRunsPerPage) {
            problems.push_back("Text runs past " + std::to_string(limits::kMaxTextRunsPerPage) +
                               " on page " + std::to_string(pageIndex + 1) + " were dropped");
            break;
        }
        units += run->text.size() + 1;
        if (units > limits::kMaxPageTextUnits) {
            problems.push_back("Page text of page " + std::to_string(pageIndex + 1) + " exceeds " +
                               std::to_string(limits::kMaxPageTextUnits) +
                               " characters; the remaining runs were dropped");
            break;
        }
        kept.push_back(withoutLoneSurrogates(run));
    }
    Assembler assembler;
    for (const auto& run : kept) assembler.add(*run);
    return assembler.finish(pageIndex, std::move(problems));
}

}  // namespace chalkor
