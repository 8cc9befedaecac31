/*
 * Decodes TrueType faces in an sfnt container. parse checks the version and required tables, reads
 * head, maxp and hhea fields and the cmap subtable list, and keeps readers over glyf, loca, hmtx,
 * cmap and post. outline flattens a simple or composite glyph into one point list through
 * collectPoints, then emitContours turns the points into quadratic segments shifted by the first
 * phantom point. Outlines and post names are decoded on first use and cached in mutable members.
 * Character codes reach glyph ids through lookup over the recorded cmap subtables.
 */
#include "pdf_graphics/fonts/truetype.h"

#include <algorithm>
#include <cmath>

#include "pdf_graphics/fonts/mac_glyph_names.h"
#include "pdf_graphics/limits.h"

namespace chalkor {

std::shared_ptr<TrueTypeFont> TrueTypeFont::parse(Bytes data, int faceIndex) {
    std::shared_ptr<TrueTypeFont> f(new TrueTypeFont());
    // The sfnt parse throws for a missing face; the version it reads decides below whether the
    // face is TrueType at all.
    f->sfnt_ = SfntFile::parse(std::move(data), faceIndex);
    const SfntFile& s = f->sfnt_;
    uint32_t v = s.version();
    if (v != 0x00010000 && v != 0x74727565 /* "true" */)
        throw FontFormatException("not a TrueType font");
    if (!s.has("head") || !s.has("maxp") || !s.has("glyf"))
        throw FontFormatException("TrueType font lacks head, maxp or glyf");
    FontReader head = s.table("head");
    // unitsPerEm is at head offset 18; indexToLocFormat at offset 50 equal to 1 selects 32-bit
    // loca entries, any other value 16-bit entries holding half the offset.
    f->unitsPerEm_ = head.u16(18);
    if (f->unitsPerEm_ == 0) throw FontFormatException("unitsPerEm is zero");
    f->longLoca_ = head.s16(50) == 1;
    // numGlyphs at maxp offset 4 sizes both outline caches at the end of parse and bounds every
    // glyph id that lookup returns.
    f->numGlyphs_ = s.table("maxp").u16(4);
    if (s.has("hhea")) {
        FontReader hhea = s.table("hhea");
        // Without hhea, or with one too short, numberOfHMetrics stays 0 and advanceWidth and
        // phantomX return 0 for every glyph.
        if (hhea.contains(34, 2)) f->numberOfHMetrics_ = hhea.u16(34);
    }
    f->glyf_ = s.table("glyf");
    // loca, hmtx and post may be absent; table then returns an empty reader.
    f->loca_ = s.table("loca");
    f->hmtx_ = s.table("hmtx");
    f->post_ = s.table("post");
    if (s.has("cmap")) {
        f->hasCmap_ = true;
        f->cmap_ = s.table("cmap");
        try {
            uint16_t n = f->cmap_.u16(2);
            for (uint16_t i = 0; i < n; ++i) {
                // Encoding records follow the 4-byte cmap header, 8 bytes each (platform,
                // encoding, 32-bit offset), so the third record is at 20; records whose offset
                // points past the table are skipped.
                size_t rec = 4 + 8 * size_t(i);
                CmapSubtable t{f->cmap_.u16(rec), f->cmap_.u16(rec + 2), f->cmap_.u32(rec + 4)};
                if (t.offset < f->cmap_.size()) f->cmaps_.push_back(t);
            }
        } catch (const FontFormatException&) {
            // Keep the subtables read so far.
        }
    }
    // outlines_ holds each glyph's cached outline and outlineDone_ marks the glyphs already
    // attempted, so an empty or failed glyph is not decoded again.
    f->outlines_.resize(size_t(f->numGlyphs_));
    f->outlineDone_.assign(size_t(f->numGlyphs_), 0);
    return f;
}

int TrueTypeFont::advanceWidth(uint32_t glyph) const {
    if (numberOfHMetrics_ == 0) return 0;
    // Glyphs at or past numberOfHMetrics reuse the last long record: with 3 metrics, glyph 7 reads
    // its advance at 4 * 2 = 8.
    size_t i = std::min<size_t>(glyph, size_t(numberOfHMetrics_ - 1));
    if (!hmtx_.contains(4 * i, 2)) return 0;
    return hmtx_.u16(4 * i);
}

std::shared_ptr<const GlyphOutline> TrueTypeFont::outline(uint32_t glyph) const {
    if (glyph >= uint32_t(numGlyphs_)) return nullptr;
    if (outlineDone_[glyph]) return outlines_[glyph];
    // The slot is marked before decoding, so a glyph that fails leaves a null entry that later
    // calls return at once.
    outlineDone_[glyph] = 1;
    try {
        GlyphPoints pts;
        collectPoints(glyph, pts, 0);
        auto out = std::make_shared<GlyphOutline>();
        emitContours(pts, originShift(glyph), *out);
        // An outline with no segments is not stored, so empty glyphs also yield nullptr.
        if (!out->empty()) outlines_[glyph] = std::move(out);
    } catch (const FontFormatException& e) {
        outlines_[glyph] = nullptr;
        // Only the first failure is recorded; later failing glyphs still get null outlines.
        if (glyphProblem_.empty())
            glyphProblem_ = "glyph " + std::to_string(glyph) + ": " + e.what();
    } catch (const std::out_of_range&) {
        outlines_[glyph] = nullptr;
        if (glyphProblem_.empty())
            glyphProblem_ = "glyph " + std::to_string(glyph) + ": data ends early";
    }
    return outlines_[glyph];
}

double TrueTypeFont::originShift(uint32_t glyph) const {
    try {
        // Negating the phantom x shifts the glyph by lsb - xMin: for xMin 20 and lsb 50, every
        // point moves 30 units right. A format error gives no shift.
        return -phantomX(glyph, 0);
    } catch (const FontFormatException&) {
        return 0;
    }
}

// x of the first phantom point: xMin - lsb. The glyph is drawn shifted so that this point is
// the origin, as the platforms' rasterizers place it. A composite takes it from the component
// flagged USE_MY_METRICS (moved by that component's offset), else from its own header.
double TrueTypeFont::phantomX(uint32_t glyph, int depth) const {
    if (numberOfHMetrics_ == 0 || glyph >= uint32_t(numGlyphs_)) return 0;
    size_t n = size_t(numberOfHMetrics_);
    // Glyphs below n take the lsb two bytes into their long record; later glyphs index the
    // trailing int16 array, so with n = 3 glyph 5 reads at 12 + 4 = 16.
    size_t lsbPos = glyph < n ? 4 * size_t(glyph) + 2 : 4 * n + 2 * (glyph - n);
    size_t start =
        longLoca_ ? loca_.u32(4 * size_t(glyph)) : size_t(loca_.u16(2 * size_t(glyph))) * 2;
    size_t end =
        longLoca_ ? loca_.u32(4 * size_t(glyph) + 4) : size_t(loca_.u16(2 * size_t(glyph) + 2)) * 2;
    // An empty or reversed loca range has no glyph header and gives no shift.
    if (end <= start) return 0;
    FontReader g = glyf_.sub(start, end - start);
    // A negative contour count marks a composite; past the depth limit the composite's own header
    // is used.
    if (g.s16(0) < 0 && depth < limits::kMaxTrueTypeCompositeDepth) {
        size_t pos = 10;
        for (;;) {
            uint16_t fl = g.u16(pos);
            uint16_t component = g.u16(pos + 2);
            // Flag 0x200 hands the whole result to that component.
            if (fl & 0x200) return phantomX(component, depth + 1);
            // Skips one record: 4 bytes of flags and index, 4 or 2 bytes of offsets by flag 1,
            // then 2, 4 or 8 bytes of transform by flags 0x8, 0x40 and 0x80; flag 0x20 means
            // another record follows.
            pos += 4 + ((fl & 1) ? 4 : 2);
            pos += (fl & 0x8) ? 2 : (fl & 0x40) ? 4 : (fl & 0x80) ? 8 : 0;
            if (!(fl & 0x20)) break;
        }
    }
    if (!hmtx_.contains(lsbPos, 2)) return 0;
    // xMin at header offset 2 minus the hmtx lsb; a missing lsb gives 0.
    return double(g.s16(2)) - hmtx_.s16(lsbPos);
}

void TrueTypeFont::collectPoints(uint32_t glyph, GlyphPoints& pts, int depth) const {
    if (glyph >= uint32_t(numGlyphs_)) return;
    // Depth alone lets K self-references cost K^depth: every visit counts against the glyph.
    if (++pts.operations > limits::kMaxTrueTypeGlyphOperations)
        throw FontFormatException("composite glyph takes too many operations");
    // The entry for glyph + 1 ends the range, so loca needs numGlyphs + 1 entries; short entries
    // are stored halved, so a value of 100 means byte 200.
    size_t start, end;
    if (longLoca_) {
        start = loca_.u32(4 * size_t(glyph));
        end = loca_.u32(4 * size_t(glyph) + 4);
    } else {
        start = size_t(loca_.u16(2 * size_t(glyph))) * 2;
        end = size_t(loca_.u16(2 * size_t(glyph) + 2)) * 2;
    }
    if (end <= start) return;  // empty glyph (or a broken range: nothing to draw)
    FontReader g = glyf_.sub(start, end - start);
    int contours = g.s16(0);

    if (contours >= 0) {
        if (contours == 0) return;
        // base is where this glyph's points start in the shared list, so composite components
        // append in turn and contour end indices are stored absolute.
        size_t base = pts.x.size();
        std::vector<uint16_t> ends(static_cast<size_t>(contours));
        for (int i = 0; i < contours; ++i) {
            ends[size_t(i)] = g.u16(10 + 2 * size_t(i));
            // End indices must rise strictly; numPoints comes from the last one, so ends 3 and 9
            // mean two contours and 10 points.
            if (i > 0 && ends[size_t(i)] <= ends[size_t(i) - 1])
                throw FontFormatException("contour end points do not increase");
        }
        size_t numPoints = size_t(ends.back()) + 1;
        if (base + numPoints > limits::kMaxGlyphPoints)
            throw FontFormatException("too many glyph points");
        size_t pos = 10 + 2 * size_t(contours);
        // Skips the instruction length and the instruction bytes it counts.
        pos += 2 + g.u16(pos);
        std::vector<uint8_t> flags(numPoints);
        for (size_t i = 0; i < numPoints;) {
            uint8_t fl = g.u8(pos++);
            flags[i++] = fl;
            // Flag 8 repeats this flag for the count in the next byte, clipped so flags never run
            // past numPoints.
            if (fl & 8) {
                size_t repeat = g.u8(pos++);
                for (size_t k = 0; k < repeat && i < numPoints; ++k) flags[i++] = fl;
            }
        }
        pts.x.resize(base + numPoints);
        pts.y.resize(base + numPoints);
        pts.on.resize(base + numPoints);
        int32_t v = 0;
        for (size_t i = 0; i < numPoints; ++i) {
            uint8_t fl = flags[i];
            // x values are deltas: flag 2 means a one-byte magnitude signed by flag 16; without
            // flag 2, flag 16 repeats the previous x, otherwise an int16 delta follows.
            if (fl & 2) {
                int dv = g.u8(pos++);
                v += (fl & 16) ? dv : -dv;
            } else if (!(fl & 16)) {
                v += g.s16(pos);
                pos += 2;
            }
            pts.x[base + i] = v;
            pts.on[base + i] = fl & 1;
        }
        v = 0;
        for (size_t i = 0; i < numPoints; ++i) {
            uint8_t fl = flags[i];
            // y uses the same scheme with flags 4 and 32, read after all the x data.
            if (fl & 4) {
                int dv = g.u8(pos++);
                v += (fl & 32) ? dv : -dv;
            } else if (!(fl & 32)) {
                v += g.s16(pos);
                pos += 2;
            }
            pts.y[base + i] = v;
        }
        for (uint16_t e : ends) pts.ends.push_back(base + e);
        return;
    }

    // Composite glyph: each component's points, transformed and moved, follow the previous ones.
    size_t pos = 10;
    for (;;) {
        uint16_t fl = g.u16(pos);
        uint16_t component = g.u16(pos + 2);
        pos += 4;
        double dx, dy;
        if (fl & 0x1) {
            dx = g.s16(pos), dy = g.s16(pos + 2);
            pos += 4;
        } else {
            dx = int8_t(g.u8(pos)), dy = int8_t(g.u8(pos + 1));
            pos += 2;
        }
        // 0x4000 is 1.0 in F2Dot14; a component without scale flags skips the multiply entirely.
        int16_t xs = 0x4000, s01 = 0, s10 = 0, ys = 0x4000;  // F2Dot14
        bool scaled = true;
        if (fl & 0x8) {
            xs = ys = g.s16(pos);
            pos += 2;
        } else if (fl & 0x40) {
            xs = g.s16(pos), ys = g.s16(pos + 2);
            pos += 4;
        } else if (fl & 0x80) {
            xs = g.s16(pos), s01 = g.s16(pos + 2), s10 = g.s16(pos + 4), ys = g.s16(pos + 6);
            pos += 8;
        } else {
            scaled = false;
        }
        // Components past the depth limit are not collected, but their records were still read, so
        // the next component is found.
        if (depth + 1 <= limits::kMaxTrueTypeCompositeDepth) {
            size_t first = pts.x.size();
            collectPoints(component, pts, depth + 1);
            // Moved points count against the same budget as visits, so a small glyph reused many
            // times still reaches the limit.
            pts.operations += int64_t(pts.x.size() - first);
            if (pts.operations > limits::kMaxTrueTypeGlyphOperations)
                throw FontFormatException("composite glyph takes too many operations");
            for (size_t i = first; i < pts.x.size(); ++i) {
                double x = pts.x[i], y = pts.y[i];
                if (scaled) {
                    // Points stay on the font-unit grid: each product rounds half away from
                    // zero, as TrueType rasterizers transform component points.
                    x = std::round(pts.x[i] * xs / 16384.0) + std::round(pts.y[i] * s10 / 16384.0);
                    y = std::round(pts.x[i] * s01 / 16384.0) + std::round(pts.y[i] * ys / 16384.0);
                }
                // Offsets are added after the transform, in font units.
                pts.x[i] = x + dx;
                pts.y[i] = y + dy;
            }
        }
        if (!(fl & 0x20)) break;
    }
}

void TrueTypeFont::emitContours(const GlyphPoints& pts, double shift, GlyphOutline& out) {
    size_t first = 0;
    for (size_t last : pts.ends) {
        // A malformed end index stops output at that contour; earlier contours are kept.
        if (last < first || last >= pts.x.size()) break;
        auto px = [&](size_t i) { return pts.x[i] + shift; };
        auto py = [&](size_t i) { return pts.y[i]; };
        auto on = [&](size_t i) { return pts.on[i] != 0; };
        double sx, sy;
        size_t from = first, to = last;  // points still to walk, inclusive
        // The start point is the first on-curve endpoint, or the midpoint of two off-curve ends,
        // since an on-curve point is implied between consecutive off-curve points.
        if (on(first)) {
            sx = px(first), sy = py(first);
            from = first + 1;
        } else if (on(last)) {
            sx = px(last), sy = py(last);
            to = last - 1;  // first is off here, so the contour has two points at least
        } else {
            sx = (px(first) + px(last)) / 2, sy = (py(first) + py(last)) / 2;
        }
        out.moveTo(sx, sy);
        bool pending = false;
        double cx = 0, cy = 0;
        for (size_t i = from; i <= to; ++i) {
            double x = px(i), y = py(i);
            if (on(i)) {
                if (pending)
                    out.quadTo(cx, cy, x, y);
                else
                    out.lineTo(x, y);
                pending = false;
            } else {
                // Two off-curve points in a row imply an on-curve point between them: controls
                // (0,0) then (10,20) end a quad at (5,10).
                if (pending) out.quadTo(cx, cy, (cx + x) / 2, (cy + y) / 2);
                cx = x, cy = y;
                pending = true;
            }
        }
        // A trailing control point curves back to the start point.
        if (pending) out.quadTo(cx, cy, sx, sy);
        out.closePath();
        first = last + 1;
    }
}

bool TrueTypeFont::hasSubtable(uint16_t platform, uint16_t encoding) const {
    for (const auto& t : cmaps_)
        if (t.platform == platform && t.encoding == encoding) return true;
    return false;
}

uint32_t TrueTypeFont::lookup(const CmapSubtable& t, uint32_t code) const {
    uint32_t gid = 0;
    try {
        // Read errors inside a subtable are caught below and yield 0.
        FontReader r = cmap_.subFrom(t.offset);
        uint16_t format = r.u16(0);
        switch (format) {
            case 0:
                // Format 0 is a 256-byte glyph array after a 6-byte header.
                if (code < 256) gid = r.u8(6 + code);
                break;
            case 2: {
                // Format 2 looks up the high byte in subHeaderKeys at offset 6, stored times 8.
                // Subheader 0 serves one-byte codes, so a byte whose own key is non-zero is a lead
                // byte and maps to nothing.
                uint32_t high = code >> 8, low = code & 0xFF;
                if (code > 0xFFFF) break;
                uint32_t key;
                if (high == 0) {
                    key = r.u16(6 + 2 * low) / 8;
                    if (key != 0) break;  // a lead byte alone is no character
                    low = code;
                } else {
                    key = r.u16(6 + 2 * high) / 8;
                    if (key == 0) break;
                }
                // Subheaders follow the 512-byte key array, 8 bytes each; idRangeOffset counts
                // from its own field, hence the base sh + 6.
                size_t sh = 6 + 512 + 8 * size_t(key);
                uint16_t firstCode = r.u16(sh), count = r.u16(sh + 2);
                int16_t delta = r.s16(sh + 4);
                uint16_t rangeOffset = r.u16(sh + 6);
                if (low < firstCode || low >= uint32_t(firstCode) + count) break;
                uint16_t g = r.u16(sh + 6 + rangeOffset + 2 * size_t(low - firstCode));
                // A zero glyph stays 0; otherwise delta is added modulo 65536.
                if (g) gid = uint16_t(g + delta);
                break;
            }
            case 4: {
                if (code > 0xFFFF) break;
                // segCountX2 at offset 6 is the array length in bytes: endCodes start at 14,
                // startCodes follow a 2-byte pad, then deltas and range offsets, each segX2 bytes
                // long.
                size_t segX2 = r.u16(6);
                for (size_t s = 0; s < segX2; s += 2) {
                    uint16_t endCode = r.u16(14 + s);
                    // Segments are sorted by endCode, so the first segment ending at or past the
                    // code is the only candidate; a code below its start is unmapped.
                    if (code > endCode) continue;
                    uint16_t startCode = r.u16(16 + segX2 + s);
                    if (code < startCode) break;
                    uint16_t delta = r.u16(16 + 2 * segX2 + s);
                    size_t roPos = 16 + 3 * segX2 + s;
                    uint16_t ro = r.u16(roPos);
                    // A zero range offset maps by delta alone: code 65 with delta 0xFFE3 gives
                    // glyph 36.
                    if (ro == 0) {
                        gid = uint16_t(code + delta);
                    } else {
                        // A non-zero range offset is a byte distance from its own slot into the
                        // glyph id array.
                        uint16_t g = r.u16(roPos + ro + 2 * size_t(code - startCode));
                        if (g) gid = uint16_t(g + delta);
                    }
                    break;
                }
                break;
            }
            case 6: {
                uint16_t firstCode = r.u16(6), count = r.u16(8);
                if (code >= firstCode && code < uint32_t(firstCode) + count)
                    gid = r.u16(10 + 2 * size_t(code - firstCode));
                break;
            }
            case 10: {
                // The unsigned difference test also rejects codes below startChar.
                uint32_t startChar = r.u32(12), count = r.u32(16);
                if (code >= startChar && code - startChar < count)
                    gid = r.u16(20 + 2 * size_t(code - startChar));
                break;
            }
            case 12:
            case 13: {
                uint32_t groups = r.u32(12);
                // Binary search; groups are sorted by start code.
                size_t lo = 0, hi = groups;
                while (lo < hi) {
                    size_t mid = lo + (hi - lo) / 2;
                    size_t p = 16 + 12 * mid;
                    uint32_t s = r.u32(p), e = r.u32(p + 4);
                    if (code < s) {
                        hi = mid;
                    } else if (code > e) {
                        lo = mid + 1;
                    } else {
                        uint32_t g0 = r.u32(p + 8);
                        // Format 12 maps a group's range to consecutive glyphs; format 13 maps the
                        // whole range to one glyph.
                        gid = format == 12 ? g0 + (code - s) : g0;
                        break;
                    }
                }
                break;
            }
            default:
                break;
        }
    } catch (const FontFormatException&) {
        return 0;
    }
    // Ids at or past numGlyphs are reported as misses.
    return gid < uint32_t(numGlyphs_) ? gid : 0;
}

uint32_t TrueTypeFont::glyphFor(uint16_t platform, uint16_t encoding, uint32_t code) const {
    // Subtables sharing platform and encoding are tried in table order until one maps the code.
    for (const auto& t : cmaps_) {
        if (t.platform != platform || t.encoding != encoding) continue;
        if (uint32_t g = lookup(t, code)) return g;
    }
    return 0;
}

bool TrueTypeFont::hasUnicodeCmap() const {
    // Platform 0, and platform 3 with encoding 1 or 10, count as Unicode subtables.
    for (const auto& t : cmaps_)
        if (t.platform == 0 || (t.platform == 3 && (t.encoding == 1 || t.encoding == 10)))
            return true;
    return false;
}

uint32_t TrueTypeFont::glyphForUnicode(uint32_t codePoint) const {
    for (const auto& t : cmaps_) {
        if (t.platform == 0 || (t.platform == 3 && (t.encoding == 1 || t.encoding == 10))) {
            if (uint32_t g = lookup(t, codePoint)) return g;
        }
    }
    return 0;
}

void TrueTypeFont::loadPostNames() const {
    // Runs once; the flag is set first, so a failed parse is not retried.
    if (postLoaded_) return;
    postLoaded_ = true;
    try {
        // A post header is 32 bytes; a shorter table gives no names.
        if (post_.size() < 32) return;
        uint32_t version = post_.u32(0);
        // Version 1 uses the 258 standard names in glyph order, cut to numGlyphs.
        if (version == 0x00010000) {
            size_t n = std::min<size_t>(258, size_t(numGlyphs_));
            for (size_t i = 0; i < n; ++i) postNames_.emplace_back(kMacStandardGlyphNames[i]);
        } else if (version == 0x00020000) {
            // Version 2 stores a count at 32 and a uint16 index per glyph, then length-prefixed
            // strings; indices from 258 select those strings, so index 260 names the third string.
            size_t n = std::min<size_t>(post_.u16(32), size_t(numGlyphs_));
            std::vector<uint16_t> index(n);
            for (size_t i = 0; i < n; ++i) index[i] = post_.u16(34 + 2 * i);
            std::vector<std::string> extra;
            // Strings start after the full stored index array, even when fewer indices are kept
            // because of numGlyphs.
            size_t pos = 34 + 2 * size_t(post_.u16(32));
            while (pos < post_.size()) {
                size_t len = post_.u8(pos);
                if (!post_.contains(pos + 1, len)) break;
                auto d = post_.data().subspan(pos + 1, len);
                extra.emplace_back(d.begin(), d.end());
                pos += 1 + len;
            }
            postNames_.resize(n);
            for (size_t i = 0; i < n; ++i) {
                uint16_t k = index[i];
                if (k < 258)
                    postNames_[i] = std::string(kMacStandardGlyphNames[k]);
                else if (size_t(k - 258) < extra.size())
                    postNames_[i] = extra[k - 258];
            }
        }
    } catch (const FontFormatException&) {
        // Names read so far stay usable.
    }
    // Duplicate names keep the lowest glyph, since emplace does not overwrite.
    for (size_t i = 0; i < postNames_.size(); ++i)
        if (!postNames_[i].empty()) postIndex_.emplace(postNames_[i], uint32_t(i));
}

std::optional<uint32_t> TrueTypeFont::glyphForName(const std::string& name) const {
    loadPostNames();
    auto it = postIndex_.find(name);
    if (it == postIndex_.end()) return std::nullopt;
    return it->second;
}

std::string TrueTypeFont::glyphName(uint32_t glyph) const {
    loadPostNames();
    return glyph < postNames_.size() ? postNames_[glyph] : std::string();
}

}  // namespace chalkor
