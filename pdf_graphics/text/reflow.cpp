/*
 * Turns the page text into reading-order text blocks and images for a reflowed view. Pieces from
 * runs are grouped into bands by vertical centre, and bands split at wide gaps into lines. Past
 * limits::kMaxReflowPieces pieces, lines follow the page text's newlines instead. orderLines
 * detects columns and places lines that span them before or after. Lines merge into blocks until a
 * paragraph or list-marker break, and images at least 24 units on each side are deduplicated and
 * slotted between blocks by position. Sizes are run scale factors floored at 1 and serve as font
 * size throughout.
 */
#include "pdf_graphics/text/reflow.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "pdf_graphics/limits.h"
#include "pdf_graphics/text/stable_order.h"
#include "pdf_graphics/text/unicode_text.h"

namespace chalkor {

namespace {

double centreY(const PdfRect& r) {
    return (r.bottom() + r.top()) / 2;
}

// An empty list gives (0, 0, 0, 0).
PdfRect unionOf(const std::vector<PdfRect>& rects) {
    if (rects.empty()) return PdfRect();
    double l = rects[0].left(), b = rects[0].bottom(), r = rects[0].right(), t = rects[0].top();
    for (const auto& x : rects) {
        l = std::min(l, x.left());
        b = std::min(b, x.bottom());
        r = std::max(r, x.right());
        t = std::max(t, x.top());
    }
    return PdfRect(l, b, r, t);
}

// Mean of the two middle values for an even count, 0 for none.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double horizontalOverlap(const PdfRect& a, const PdfRect& b) {
    return std::min(a.right(), b.right()) - std::max(a.left(), b.left());
}

// Example: a 10×5 rect inside a 10×10 one gives 1. Rects that do not meet, or a rect with no area,
// give 0.
double overlapFraction(const PdfRect& a, const PdfRect& b) {
    PdfRect i = a.intersect(b);
    double smaller = std::min(a.area(), b.area());
    if (i.isEmpty() || !(smaller > 0)) return 0;
    return i.area() / smaller;
}

bool isSpaceLike(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\f' || c == u'\v';
}

// Collapses each stretch of space, tab, form feed or vertical tab into one space and trims;
// newlines are left alone.
std::u16string normalizeSpaces(const std::u16string& s) {
    std::u16string out;
    out.reserve(s.size());
    bool inSpace = false;
    for (char16_t c : s) {
        if (isSpaceLike(c)) {
            if (!inSpace) out.push_back(u' ');
            inSpace = true;
        } else {
            out.push_back(c);
            inSpace = false;
        }
    }
    return text::trimmed(out);
}

// size is the run's scale factor, floored at 1; start and length are the run's range in the page
// text.
struct Piece {
    std::u16string text;
    PdfRect bounds;
    double size = 1;
    size_t start = 0;
    size_t length = 0;
    bool rightToLeft = false;
};

struct Band {
    std::vector<Piece> pieces;
    // Kept sorted by inserting at upper_bound, which medianWith depends on.
    std::vector<double> sizes;  // sorted
    // Divided by the piece count to give the band's mean centre.
    double centreSum = 0;
};

// The median of sorted plus one more value, without copying.
double medianWith(const std::vector<double>& sorted, double extra) {
    size_t pos = size_t(std::upper_bound(sorted.begin(), sorted.end(), extra) - sorted.begin());
    size_t n = sorted.size() + 1;
    auto at = [&](size_t k) { return k < pos ? sorted[k] : k == pos ? extra : sorted[k - 1]; };
    // Example: sorted {1, 3}, extra 2 gives pos 1 and n = 3, so the result is at(1), which is 2.
    return n % 2 ? at(n / 2) : (at(n / 2 - 1) + at(n / 2)) / 2;
}

bool startsWithSpace(const std::u16string& s) {
    size_t n = 0;
    return !s.empty() && text::isWhiteSpace(text::codePointAt(s, 0, &n));
}
bool endsWithSpace(const std::u16string& s) {
    return !s.empty() && text::isWhiteSpace(text::codePointBefore(s, s.size()));
}

PdfReflowLine lineFrom(std::vector<Piece> pieces, const std::u16string& pageText) {
    bool rtl =
        std::any_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.rightToLeft; });
    // Right-to-left lines are already in logical order in the page text, so they follow page
    // offsets. Left-to-right lines keep the caller's left-to-right order.
    if (rtl)
        text::stableSortBy(pieces,
                           [](const Piece& a, const Piece& b) { return a.start < b.start; });
    std::u16string out;
    std::vector<PdfRect> bounds;
    std::vector<double> sizes;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        if (i > 0) {
            const Piece& q = pieces[i - 1];
            // Whitespace already present at the join always gives a space.
            bool space = endsWithSpace(q.text) || startsWithSpace(p.text);
            if (!space && !rtl)
                space = p.bounds.left() - q.bounds.right() >
                        std::max(1.0, 0.18 * (q.size + p.size) / 2);
            if (!space && rtl)
                space = q.start + q.length < p.start && q.start + q.length < pageText.size();
            if (space) out += u' ';
        }
        out += text::trimmed(p.text);
        bounds.push_back(p.bounds);
        sizes.push_back(p.size);
    }
    // Text with spaces collapsed, the union of the piece boxes, and the median piece size.
    return {normalizeSpaces(out), unionOf(bounds), median(sizes)};
}

// Whether the drawing put a line break between two pieces: then a moderate gap separates
// columns whose baselines align (narrow column gaps, as in typeset two-column pages), which
// the fixed gap alone would join.
bool drawnOnOtherLines(const std::u16string& text, const Piece& a, const Piece& b) {
    // The span between the two ranges in either order. Example: a [0, 5) and b [8, 12) test
    // text[5, 8) for a newline.
    size_t from = std::min(a.start + a.length, b.start + b.length);
    size_t to = std::max(a.start, b.start);
    from = std::min(from, text.size());
    to = std::min(to, text.size());
    return from < to && text.find(u'\n', from) < to;
}

std::vector<PdfReflowLine> visualLines(const PdfPageText& pageText) {
    std::vector<Piece> pieces;
    for (const auto& run : pageText.runs()) {
        if (text::trimmed(run.text).empty()) continue;
        pieces.push_back({run.text, run.bounds, std::max(1.0, run.matrix.scaleFactor()), run.start,
                          run.text.size(), run.rightToLeft});
    }
    // Highest centre first (larger y), then left to right.
    text::stableSortBy(pieces, [](const Piece& a, const Piece& b) {
        double ca = centreY(a.bounds), cb = centreY(b.bounds);
        if (ca != cb) return ca > cb;
        return a.bounds.left() < b.bounds.left();
    });
    std::vector<Band> bands;
    for (auto& piece : pieces) {
        double c = centreY(piece.bounds);
        Band* home = nullptr;
        for (auto& band : bands) {
            double mean = band.centreSum / double(band.pieces.size());
            // The piece joins the first band whose mean centre is within max(2, 0.55 × median size
            // with this piece added), not the closest one. Example: median 10 allows 5.5.
            if (std::fabs(mean - c) <= std::max(2.0, 0.55 * medianWith(band.sizes, piece.size))) {
                home = &band;
                break;
            }
        }
        if (!home) {
            bands.emplace_back();
            home = &bands.back();
        }
        home->sizes.insert(std::upper_bound(home->sizes.begin(), home->sizes.end(), piece.size),
                           piece.size);
        home->centreSum += c;
        home->pieces.push_back(std::move(piece));
    }
    std::vector<PdfReflowLine> lines;
    for (auto& band : bands) {
        text::stableSortBy(band.pieces, [](const Piece& a, const Piece& b) {
            return a.bounds.left() < b.bounds.left();
        });
        std::vector<Piece> current;
        std::vector<double> sizes;
        for (auto& piece : band.pieces) {
            if (!current.empty()) {
                const Piece& previous = current.back();
                double gap = piece.bounds.left() - previous.bounds.right();
                double size = medianWith(sizes, piece.size);
                // Example, median size 10: a gap over 40 always splits the line, and a gap over 8
                // splits it when the page text breaks the line between the two pieces.
                if (gap > std::max(36.0, 4 * size) ||
                    (gap > 0.8 * size && drawnOnOtherLines(pageText.text(), previous, piece))) {
                    lines.push_back(lineFrom(std::move(current), pageText.text()));
                    current.clear();
                    sizes.clear();
                }
            }
            sizes.insert(std::upper_bound(sizes.begin(), sizes.end(), piece.size), piece.size);
            current.push_back(std::move(piece));
        }
        if (!current.empty()) lines.push_back(lineFrom(std::move(current), pageText.text()));
    }
    return lines;
}

// The page text's own lines in drawing order, for pages too large to analyse.
std::vector<PdfReflowLine> drawnLines(const PdfPageText& pageText) {
    std::vector<PdfReflowLine> lines;
    std::vector<PdfRect> bounds;
    std::vector<double> sizes;
    size_t lineStart = 0;
    auto flush = [&](size_t end) {
        std::u16string t = normalizeSpaces(pageText.text().substr(lineStart, end - lineStart));
        // Lines that are empty after trimming are dropped, but their bounds and sizes are still
        // cleared.
        if (!t.empty()) lines.push_back({std::move(t), unionOf(bounds), median(sizes)});
        bounds.clear();
        sizes.clear();
    };
    const std::u16string& text = pageText.text();
    size_t next = 0;
    for (const auto& run : pageText.runs()) {
        size_t nl;
        // Emits a line for every newline before this run's start. Bounds and sizes gathered since
        // the last flush belong to that line.
        while ((nl = text.find(u'\n', next)) != std::u16string::npos && nl < run.start) {
            flush(nl);
            lineStart = nl + 1;
            next = nl + 1;
        }
        if (!text::trimmed(run.text).empty()) {
            bounds.push_back(run.bounds);
            sizes.push_back(std::max(1.0, run.matrix.scaleFactor()));
        }
    }
    // The text after the last newline forms the final line.
    flush(text.size());
    return lines;
}

// Higher top first, then left edge.
bool topDownLess(const PdfRect& a, const PdfRect& b) {
    if (a.top() != b.top()) return a.top() > b.top();
    return a.left() < b.left();
}

std::vector<size_t> topDown(const std::vector<PdfReflowLine>& lines, std::vector<size_t> indexes) {
    text::stableSortBy(
        indexes, [&](size_t a, size_t b) { return topDownLess(lines[a].bounds, lines[b].bounds); });
    return indexes;
}

std::vector<size_t> orderLines(const std::vector<PdfReflowLine>& lines) {
    std::vector<size_t> all(lines.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    std::vector<PdfRect> rects;
    for (const auto& l : lines) rects.push_back(l.bounds);
    PdfRect page = unionOf(rects);
    // Lines at least 72% of the width of all text are treated as full-width.
    const double wide = 0.72 * page.width();
    std::vector<size_t> narrow;
    for (size_t i : all)
        if (lines[i].bounds.width() < wide) narrow.push_back(i);
    // Fewer than four narrow lines give plain top-down order.
    if (narrow.size() < 4) return topDown(lines, all);

    struct Column {
        PdfRect bounds;
        std::vector<size_t> lines;
    };
    std::vector<Column> columns;
    // Top-down, each narrow line joins the column it overlaps most, relative to the narrower
    // width, when that ratio is at least 0.28; otherwise it starts a column. Example: a 100-wide
    // line overlapping a column by 40 gives 0.4 and joins it.
    for (size_t i : topDown(lines, narrow)) {
        const PdfRect& r = lines[i].bounds;
        Column* best = nullptr;
        double bestRatio = 0;
        for (auto& column : columns) {
            double smaller = std::min(r.width(), column.bounds.width());
            if (!(smaller > 0)) continue;
            double ratio = horizontalOverlap(r, column.bounds) / smaller;
            if (ratio > 0 && ratio > bestRatio) {
                best = &column;
                bestRatio = ratio;
            }
        }
        if (best && bestRatio >= 0.28) {
            best->bounds = unionOf({best->bounds, r});
            best->lines.push_back(i);
        } else {
            columns.push_back({r, {i}});
        }
    }
    // Columns of one line are dropped. Their lines come out in the final top-down pass.
    std::erase_if(columns, [](const Column& c) { return c.lines.size() < 2; });
    if (columns.size() < 2) return topDown(lines, all);
    text::stableSortBy(columns, [](const Column& a, const Column& b) {
        return a.bounds.left() < b.bounds.left();
    });

    std::vector<bool> spanning(lines.size(), false);
    std::vector<size_t> spanningOrder;
    for (size_t i : topDown(lines, all)) {
        const PdfRect& r = lines[i].bounds;
        int overlapped = 0;
        for (const auto& column : columns) {
            double smaller = std::min(r.width(), column.bounds.width());
            if (horizontalOverlap(r, column.bounds) > 0.2 * smaller) ++overlapped;
        }
        // A line spans when it covers more than 20% of the narrower width of two or more columns,
        // or when it is full-width.
        if (overlapped > 1 || r.width() >= wide) {
            spanning[i] = true;
            spanningOrder.push_back(i);
        }
    }
    std::vector<bool> written(lines.size(), false);
    std::vector<size_t> out;
    for (const auto& column : columns) {
        for (size_t i : spanningOrder) {
            // Before each column, left to right, emit the spanning lines lying wholly above its
            // top.
            if (!written[i] && lines[i].bounds.bottom() >= column.bounds.top()) {
                written[i] = true;
                out.push_back(i);
            }
        }
        for (size_t i : topDown(lines, column.lines)) {
            // Spanning lines inside a column's list are left for the spanning passes.
            if (written[i] || spanning[i]) continue;
            written[i] = true;
            out.push_back(i);
        }
    }
    // Spanning lines not yet emitted (below or between columns), then every other leftover line,
    // top-down.
    for (size_t i : spanningOrder) {
        if (!written[i]) {
            written[i] = true;
            out.push_back(i);
        }
    }
    for (size_t i : topDown(lines, all)) {
        if (!written[i]) {
            written[i] = true;
            out.push_back(i);
        }
    }
    return out;
}

bool startsParagraph(const PdfReflowLine& previous, const PdfReflowLine& line) {
    double mean = (previous.fontSize + line.fontSize) / 2;
    // A new paragraph starts on a vertical gap over 0.85 × mean size, on no horizontal overlap, or
    // when left edges differ by more than 4 × mean size. Example, mean 10: gap over 8.5 or offset
    // over 40.
    if (previous.bounds.bottom() - line.bounds.top() > 0.85 * mean) return true;
    if (horizontalOverlap(previous.bounds, line.bounds) <= 0) return true;
    return std::fabs(previous.bounds.left() - line.bounds.left()) > 4 * mean;
}

PdfReflowBlock blockFrom(const std::vector<const PdfReflowLine*>& lines) {
    std::u16string out;
    std::vector<PdfRect> rects;
    std::vector<double> sizes;
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& t = lines[i]->text;
        if (i > 0) {
            // A trailing hyphen joins the next line without a space: "exam-" and "ple" give
            // "example".
            if (!out.empty() && out.back() == u'-' && !t.empty())
                out.pop_back();
            else
                out += u' ';
        }
        out += t;
        rects.push_back(lines[i]->bounds);
        sizes.push_back(lines[i]->fontSize);
    }
    PdfReflowBlock block;
    block.text = normalizeSpaces(out);
    block.bounds = unionOf(rects);
    block.fontSize = median(sizes);
    // A block is a list item when its first line starts with a list marker.
    block.isListItem = !lines.empty() && PdfTextReflower::isListMarker(lines[0]->text);
    return block;
}

bool isBullet(char16_t c) {
    switch (c) {
        case u'\u2022':
        case u'\u2023':
        case u'\u25E6':
        case u'\u2043':
        case u'\u2219':
        case u'\u00B7':
        case u'\u25AA':
        case u'\u25CF':
        case u'\u2756':
        case u'*':
        case u'-':
        case u'\u2013':
        case u'\u2010':
        case u'\u2011':
            return true;
        default:
            return false;
    }
}

bool isRomanLetter(char16_t c) {
    return std::u16string_view(u"ivxlcdmIVXLCDM").find(c) != std::u16string_view::npos;
}
bool isAsciiLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isAsciiDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

}  // namespace

// Skips leading whitespace, then needs a marker followed by at least one whitespace and more text.
// A marker is a bullet, or an optional "(" then up to three digits, one letter, or up to five
// Roman-numeral letters, then "." or ")". Examples: "12. Item" and "(iv) x" qualify; "Mr. Smith"
// does not, since r is not a Roman letter; "-5" does not, as no space follows.
bool PdfTextReflower::isListMarker(const std::u16string& line) {
    size_t n = 0, i = 0;
    while (i < line.size() && text::isWhiteSpace(text::codePointAt(line, i, &n))) i += n;
    if (i >= line.size()) return false;
    auto markerEnd = [&]() -> std::optional<size_t> {
        if (isBullet(line[i])) return i + 1;
        size_t j = i;
        if (line[j] == u'(') ++j;
        size_t k = j;
        while (k < line.size() && isAsciiDigit(line[k])) ++k;
        bool token = false;
        if (k > j) {
            token = k - j <= 3;
        } else {
            while (k < line.size() && isAsciiLetter(line[k])) ++k;
            size_t letters = k - j;
            token = letters == 1 ||
                    (letters >= 1 && letters <= 5 &&
                     std::all_of(line.begin() + long(j), line.begin() + long(k), isRomanLetter));
        }
        if (!token || k >= line.size() || (line[k] != u'.' && line[k] != u')')) return std::nullopt;
        return k + 1;
    }();
    if (!markerEnd) return false;
    size_t k = *markerEnd;
    size_t spaces = 0;
    while (k < line.size() && text::isWhiteSpace(text::codePointAt(line, k, &n))) {
        k += n;
        ++spaces;
    }
    return spaces > 0 && k < line.size();
}

PdfReflowPage PdfTextReflower::reflow(const PdfPageText& pageText,
                                      const std::vector<PdfImageRequestPtr>& images) {
    PdfReflowPage page;
    page.pageIndex = pageText.pageIndex();

    std::vector<PdfReflowImage> kept;
    for (const auto& request : images) {
        if (!request) continue;
        const PdfMatrix& m = request->transform;
        // The image's unit square mapped through its transform, then boxed.
        PdfPoint c[4] = {m.apply(0, 0), m.apply(1, 0), m.apply(1, 1), m.apply(0, 1)};
        PdfRect r = PdfRect::normalized(
            std::min({c[0].x, c[1].x, c[2].x, c[3].x}), std::min({c[0].y, c[1].y, c[2].y, c[3].y}),
            std::max({c[0].x, c[1].x, c[2].x, c[3].x}), std::max({c[0].y, c[1].y, c[2].y, c[3].y}));
        // Images under 24 units in either dimension are dropped.
        if (r.width() < 24 || r.height() < 24) continue;
        bool duplicate = std::any_of(kept.begin(), kept.end(), [&](const PdfReflowImage& k) {
            // The same stream covering over 90% of a kept image's smaller area counts as a
            // duplicate; the first one is kept.
            return k.request->stream == request->stream && overlapFraction(k.bounds, r) > 0.9;
        });
        if (!duplicate) kept.push_back({request, r});
    }

    size_t pieces = 0;
    for (const auto& run : pageText.runs()) pieces += text::trimmed(run.text).empty() ? 0 : 1;
    std::vector<PdfReflowLine> lines;
    // Past the piece limit, lines come from the page text's own line breaks instead of geometry.
    bool drawnOrder = pieces > limits::kMaxReflowPieces;
    if (drawnOrder)
        lines = drawnLines(pageText);
    else
        lines = visualLines(pageText);
    // With no text lines, the page holds only the images, top-down.
    if (lines.empty()) {
        text::stableSortBy(kept, [](const PdfReflowImage& a, const PdfReflowImage& b) {
            return topDownLess(a.bounds, b.bounds);
        });
        for (auto& image : kept) page.items.emplace_back(std::move(image));
        return page;
    }

    std::vector<PdfReflowBlock> blocks;
    std::vector<const PdfReflowLine*> current;
    for (size_t i : orderLines(lines)) {
        const PdfReflowLine& line = lines[i];
        if (!current.empty() &&
            (isListMarker(line.text) || startsParagraph(*current.back(), line))) {
            blocks.push_back(blockFrom(current));
            current.clear();
        }
        current.push_back(&line);
    }
    if (!current.empty()) blocks.push_back(blockFrom(current));

    if (kept.empty()) {
        for (auto& block : blocks) page.items.emplace_back(std::move(block));
        return page;
    }
    struct Keyed {
        double key;
        double top;
        PdfReflowItem item;
    };
    std::vector<Keyed> keyed;
    // Block i gets key i; each image gets a key between blocks.
    for (size_t i = 0; i < blocks.size(); ++i)
        keyed.push_back({double(i), blocks[i].bounds.top(), std::move(blocks[i])});
    for (auto& image : kept) {
        const PdfRect& r = image.bounds;
        std::optional<size_t> best;
        double bestGap = 0;
        for (size_t i = 0; i < blocks.size(); ++i) {
            const auto& b = std::get<PdfReflowBlock>(keyed[i].item).bounds;
            double narrower = std::min(b.width(), r.width());
            // Candidates are blocks overlapping the image by more than 10% of the narrower width
            // with their bottom at or above the image's top. The nearest one puts the image right
            // after it.
            if (horizontalOverlap(b, r) <= 0.1 * narrower || b.bottom() < r.top()) continue;
            double gap = b.bottom() - r.top();
            if (!best || gap < bestGap) {
                best = i;
                bestGap = gap;
            }
        }
        double key = -0.5;
        if (best) {
            key = double(*best) + 0.5;
        } else {
            // Otherwise the image goes after the last block whose top is at or above the image's
            // centre. With none, it keeps −0.5 and comes first.
            double middle = centreY(r);
            for (size_t i = 0; i < blocks.size(); ++i)
                if (std::get<PdfReflowBlock>(keyed[i].item).bounds.top() >= middle)
                    key = double(i) + 0.5;
        }
        keyed.push_back({key, r.top(), std::move(image)});
    }
    // Example: an image after block 1 gets key 1.5 and sits between blocks 1 and 2. Images with
    // equal keys are ordered highest top first.
    text::stableSortBy(keyed, [](const Keyed& a, const Keyed& b) {
        if (a.key != b.key) return a.key < b.key;
        return a.top > b.top;
    });
    for (auto& k : keyed) page.items.push_back(std::move(k.item));
    return page;
}

}  // namespace chalkor
