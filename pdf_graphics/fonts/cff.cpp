/*
 * Parses a bare CFF font program, or the CFF table of an OpenType file, and runs its Type 2
 * charstrings to produce glyph outlines and advance widths. CffFont::load reads the header, the
 * four leading INDEXes, the Top DICT, the per-font-dict Private DICTs and matrices, FDSelect, the
 * charset and the encoding into member tables, and sizes the per-glyph outline cache. Later
 * queries map names, codes and CIDs to glyph ids through those tables. CffFont::run hands one
 * glyph to a CharstringRunner, which executes the charstring and its subroutines against the
 * shared INDEXes, emits segments into a GlyphOutline and reports any width operand so run can add
 * the Private DICT's nominal or default width.
 */
#include "pdf_graphics/fonts/cff.h"

#include <cmath>
#include <cstdlib>

#include "pdf_graphics/fonts/cff_standard_strings.h"
#include "pdf_graphics/fonts/encodings.h"
#include "pdf_graphics/fonts/sfnt.h"
#include "pdf_graphics/limits.h"

namespace chalkor {

// Reads one INDEX at pos into out and returns the position just past it; a zero count occupies
// only the two count bytes. Stored offsets are turned from 1-based to 0-based. Example: count 2,
// offSize 1 at pos 0 gives offsetsPos 3 and dataStart 5, so data starts at byte 6; file offsets 1,
// 4, 6 become 0, 3, 5 and the function returns 11. Since prev starts at 1, a first offset of 0 is
// rejected as decreasing.
size_t readCffIndex(const FontReader& r, size_t pos, CffIndex& out) {
    uint16_t count = r.u16(pos);
    out = CffIndex();
    if (count == 0) return pos + 2;
    uint8_t offSize = r.u8(pos + 2);
    if (offSize < 1 || offSize > 4) throw FontFormatException("bad CFF INDEX offset size");
    size_t offsetsPos = pos + 3;
    // dataStart is the byte before the first data byte, because file offsets count that first byte
    // as 1.
    size_t dataStart = offsetsPos + (size_t(count) + 1) * offSize - 1;  // offsets count from 1
    out.offsets.resize(size_t(count) + 1);
    uint32_t prev = 1;
    for (size_t i = 0; i <= count; ++i) {
        uint32_t off = r.uN(offsetsPos + i * offSize, offSize);
        if (off < prev) throw FontFormatException("CFF INDEX offsets decrease");
        prev = off;
        out.offsets[i] = off - 1;
    }
    size_t dataLen = out.offsets.back();
    out.data = r.sub(dataStart + 1, dataLen);
    return dataStart + 1 + dataLen;
}

// Decodes a DICT into operator → operands. Operands pile up until an operator byte; a later
// occurrence of the same operator replaces the earlier one, and operands left after the last
// operator are dropped.
std::map<int, std::vector<double>> parseCffDict(const FontReader& r) {
    std::map<int, std::vector<double>> dict;
    std::vector<double> operands;
    size_t pos = 0;
    while (pos < r.size()) {
        uint8_t b0 = r.u8(pos);
        if (b0 <= 21) {
            int op = b0;
            ++pos;
            // Two-byte operators are keyed as 1200 plus the second byte, so every key stays
            // distinct from one-byte operators 0–21.
            if (b0 == 12) op = 1200 + r.u8(pos++);
            dict[op] = operands;
            operands.clear();
        } else if (b0 == 28) {
            operands.push_back(r.s16(pos + 1));
            pos += 3;
        } else if (b0 == 29) {
            operands.push_back(int32_t(r.u32(pos + 1)));
            pos += 5;
        } else if (b0 == 30) {
            std::string text;
            ++pos;
            bool end = false;
            while (!end) {
                uint8_t b = r.u8(pos++);
                for (int nib : {b >> 4, b & 15}) {
                    if (nib <= 9)
                        text.push_back(char('0' + nib));
                    else if (nib == 0xA)
                        text.push_back('.');
                    else if (nib == 0xB)
                        text.push_back('E');
                    else if (nib == 0xC)
                        text += "E-";
                    else if (nib == 0xE)
                        text.push_back('-');
                    else if (nib == 0xF) {
                        end = true;
                        break;
                    }
                }
                // Checked after each byte, so a real with no terminating nibble stops here instead
                // of reading to the end of the data.
                if (text.size() > 64) throw FontFormatException("CFF real number too long");
            }
            operands.push_back(std::strtod(text.c_str(), nullptr));
        } else if (b0 >= 32 && b0 <= 246) {
            // One-byte integers: 139 encodes 0, 32 encodes −107 and 246 encodes 107.
            operands.push_back(b0 - 139);
            ++pos;
        } else if (b0 >= 247 && b0 <= 250) {
            // Two-byte positive integers: 247 followed by 0 is 108, and 250 followed by 255 is
            // 1131.
            operands.push_back((b0 - 247) * 256 + r.u8(pos + 1) + 108);
            pos += 2;
        } else if (b0 >= 251 && b0 <= 254) {
            operands.push_back(-(b0 - 251) * 256 - r.u8(pos + 1) - 108);
            pos += 2;
        } else {
            ++pos;  // reserved byte
        }
        if (operands.size() > size_t(limits::kMaxType2Operands))
            throw FontFormatException("too many CFF DICT operands");
    }
    return dict;
}

namespace {

// The first operand of op, or fallback when op is absent or has no operands.
double dictNumber(const std::map<int, std::vector<double>>& d, int op, double fallback) {
    auto it = d.find(op);
    return it != d.end() && !it->second.empty() ? it->second[0] : fallback;
}

// Uses the last operand, so an operator carrying several numbers yields its final one. NaN,
// negative values and values above 1e9 yield nothing rather than a wild size_t.
std::optional<size_t> dictOffset(const std::map<int, std::vector<double>>& d, int op) {
    auto it = d.find(op);
    if (it == d.end() || it->second.empty()) return std::nullopt;
    double v = it->second.back();
    if (!(v >= 0) || v > 1e9) return std::nullopt;
    return size_t(v);
}

// Operator 1207 counts as a matrix only with exactly six operands.
std::optional<CffFont::Matrix> dictMatrix(const std::map<int, std::vector<double>>& d) {
    auto it = d.find(1207);
    if (it == d.end() || it->second.size() != 6) return std::nullopt;
    CffFont::Matrix m;
    for (int i = 0; i < 6; ++i) m[size_t(i)] = it->second[size_t(i)];
    return m;
}

// A subroutine's number in a charstring is its index minus this bias. Example: with 100
// subroutines the bias is 107, so operand −107 calls subroutine 0.
int subrBias(size_t count) {
    return count < 1240 ? 107 : count < 33900 ? 1131 : 32768;
}

}  // namespace

// Runs Type 2 charstrings of one glyph: outline segments into a sink, the width aside.
class CharstringRunner {
public:
    // fd chooses the Private DICT whose local subroutines are used. out may be null when only the
    // width is wanted. accentDepth counts how deeply seac glyphs are nested.
    CharstringRunner(const CffFont& font, size_t fd, GlyphOutline* out, int accentDepth)
        : font_(font), fd_(fd), out_(out), accentDepth_(accentDepth) {}

    // Returns false when the charstring could not be read.
    bool runGlyph(uint32_t glyph, double dx = 0, double dy = 0) {
        // The pen starts at the given offset, which seac uses to place a component; the origin is
        // remembered for the accent offset.
        x_ = dx, y_ = dy;
        originX_ = dx, originY_ = dy;
        try {
            execute(font_.charStrings_.item(glyph), 0);
        } catch (const FontFormatException& e) {
            // Only format and bounds failures are reported and turned into false. Stop passes
            // through to runGlyphSafely, and other exceptions propagate to the caller.
            font_.noteGlyphProblem(glyph, e.what());
            return false;
        } catch (const std::out_of_range&) {
            font_.noteGlyphProblem(glyph, "data ends early");
            return false;
        }
        // A glyph without endchar still has its last subpath closed.
        closeIfOpen();
        return true;
    }
    bool widthFound() const { return widthFound_; }
    double width() const { return width_; }

private:
    // Thrown when subroutine nesting is too deep. runGlyphSafely catches it, and a Stop from a
    // nested seac component travels up through the outer runner's execute to the outer
    // runGlyphSafely.
    struct Stop {};

    void push(double v) {
        if (sp_ >= limits::kMaxType2Operands)
            throw FontFormatException("charstring stack overflow");
        stack_[sp_++] = v;
    }
    double pop() {
        if (sp_ <= 0) throw FontFormatException("charstring stack underflow");
        return stack_[--sp_];
    }
    void need(int n) const {
        if (sp_ < n) throw FontFormatException("charstring stack underflow");
    }
    // The first stack-clearing operator may carry the width in excess of its arguments.
    void takeWidth(bool excess) {
        if (widthParsed_) return;
        widthParsed_ = true;
        if (excess && sp_ > 0) {
            widthFound_ = true;
            width_ = stack_[0];
            for (int i = 1; i < sp_; ++i) stack_[i - 1] = stack_[i];
            --sp_;
        }
    }
    void closeIfOpen() {
        if (open_ && out_) out_->closePath();
        open_ = false;
    }
    // Each moveto closes the previous subpath first; coordinates are relative to the current
    // point.
    void moveTo(double dx, double dy) {
        closeIfOpen();
        x_ += dx, y_ += dy;
        if (out_) out_->moveTo(x_, y_);
        open_ = true;
    }
    // A drawing operator with no preceding moveto starts a subpath at the current point.
    void ensureOpen() {
        if (!open_) {
            if (out_) out_->moveTo(x_, y_);
            open_ = true;
        }
    }
    void lineTo(double dx, double dy) {
        ensureOpen();
        // The subpath is still opened above, so a lone zero-length line leaves a moveTo in the
        // outline.
        if (dx == 0 && dy == 0) return;  // a zero-length line draws nothing
        x_ += dx, y_ += dy;
        if (out_) out_->lineTo(x_, y_);
        checkPoints();
    }
    void curveTo(double dx1, double dy1, double dx2, double dy2, double dx3, double dy3) {
        ensureOpen();
        double x1 = x_ + dx1, y1 = y_ + dy1;
        double x2 = x1 + dx2, y2 = y1 + dy2;
        x_ = x2 + dx3, y_ = y2 + dy3;
        if (out_) out_->curveTo(x1, y1, x2, y2, x_, y_);
        checkPoints();
    }
    void checkPoints() const {
        if (out_ && out_->pointCount() > limits::kMaxGlyphPoints)
            throw FontFormatException("too many glyph points");
    }
    // An FD index beyond the parsed Private DICTs gives an empty INDEX, so any callsubr in such a
    // glyph fails its range check.
    const CffIndex& localSubrs() const {
        static const CffIndex empty;
        return fd_ < font_.privates_.size() ? font_.privates_[fd_].subrs : empty;
    }

    // The endchar accent form: two standard-encoding codes name a base and an accent glyph, each
    // drawn by its own runner into the same outline. The components' width operands are discarded.
    // Past the nesting limit nothing is drawn, and a code outside 0–255, unnamed or unknown to the
    // font skips that component.
    void seac(double adx, double ady, int bchar, int achar) {
        if (accentDepth_ >= limits::kMaxAccentDepth) return;
        auto glyphOf = [&](int code) -> std::optional<uint32_t> {
            if (code < 0 || code > 255) return std::nullopt;
            auto name = encodingTable(PdfBaseEncoding::standard)[size_t(code)];
            if (name.empty()) return std::nullopt;
            return font_.glyphForName(std::string(name));
        };
        auto base = glyphOf(bchar), accent = glyphOf(achar);
        closeIfOpen();
        // The accent goes first, as Adobe's rasterizer draws it; the fill is the same.
        if (accent) {
            CharstringRunner r(font_, font_.fdIndexOf(*accent), out_, accentDepth_ + 1);
            // The accent is offset from this glyph's origin, not from the current pen position.
            r.runGlyph(*accent, originX_ + adx, originY_ + ady);
        }
        if (base) {
            CharstringRunner r(font_, font_.fdIndexOf(*base), out_, accentDepth_ + 1);
            r.runGlyph(*base, originX_, originY_);
        }
    }

    // Interprets one charstring. Subroutines recurse with the same stack and pen state, so
    // arguments pushed before a call remain available to the callee. ops_ counts across all nested
    // calls of this runner, bounding total work rather than work per charstring.
    void execute(const FontReader& cs, int depth) {
        size_t pos = 0;
        while (pos < cs.size()) {
            if (++ops_ > limits::kMaxCharstringOperations)
                throw FontFormatException("charstring runs too long");
            uint8_t b0 = cs.u8(pos++);
            if (b0 >= 32) {
                if (b0 <= 246)
                    push(b0 - 139);
                else if (b0 <= 250)
                    push((b0 - 247) * 256 + cs.u8(pos++) + 108);
                else if (b0 <= 254)
                    push(-(b0 - 251) * 256 - cs.u8(pos++) - 108);
                else {
                    // Operator 255 pushes a 16.16 fixed-point number: 0x00018000 gives 1.5.
                    push(int32_t(cs.u32(pos)) / 65536.0);
                    pos += 4;
                }
                continue;
            }
            switch (b0) {
                case 28:
                    push(cs.s16(pos));
                    pos += 2;
                    break;
                case 1:   // hstem
                case 3:   // vstem
                case 18:  // hstemhm
                case 23:  // vstemhm
                    // Stem operators take pairs, so an odd count means the width precedes them.
                    takeWidth(sp_ % 2 == 1);
                    stems_ += sp_ / 2;
                    sp_ = 0;
                    break;
                case 19:  // hintmask
                case 20:  // cntrmask
                {
                    // Arguments before a mask are more vertical stems. The mask then holds one bit
                    // per stem counted so far, rounded up to bytes: 9 stems give 2 bytes.
                    takeWidth(sp_ % 2 == 1);
                    stems_ += sp_ / 2;  // implied vstem
                    sp_ = 0;
                    if (stems_ > limits::kMaxType2Stems)
                        throw FontFormatException("too many stem hints");
                    size_t bytes = size_t(stems_ + 7) / 8;
                    cs.check(pos, bytes);
                    pos += bytes;
                    break;
                }
                case 21:  // rmoveto
                    takeWidth(sp_ > 2);
                    need(2);
                    moveTo(stack_[sp_ - 2], stack_[sp_ - 1]);
                    sp_ = 0;
                    break;
                case 22:  // hmoveto
                    takeWidth(sp_ > 1);
                    need(1);
                    moveTo(stack_[sp_ - 1], 0);
                    sp_ = 0;
                    break;
                case 4:  // vmoveto
                    takeWidth(sp_ > 1);
                    need(1);
                    moveTo(0, stack_[sp_ - 1]);
                    sp_ = 0;
                    break;
                case 5:  // rlineto
                    // Arguments come in dx,dy pairs; an unpaired final value is ignored.
                    for (int i = 0; i + 1 < sp_; i += 2) lineTo(stack_[i], stack_[i + 1]);
                    sp_ = 0;
                    break;
                case 6:  // hlineto
                case 7:  // vlineto
                {
                    bool horizontal = b0 == 6;
                    // Lines alternate direction, starting horizontal for hlineto and vertical for
                    // vlineto.
                    for (int i = 0; i < sp_; ++i, horizontal = !horizontal) {
                        if (horizontal)
                            lineTo(stack_[i], 0);
                        else
                            lineTo(0, stack_[i]);
                    }
                    sp_ = 0;
                    break;
                }
                case 8:  // rrcurveto
                    for (int i = 0; i + 5 < sp_; i += 6)
                        curveTo(stack_[i], stack_[i + 1], stack_[i + 2], stack_[i + 3],
                                stack_[i + 4], stack_[i + 5]);
                    sp_ = 0;
                    break;
                case 27:  // hhcurveto
                {
                    int i = 0;
                    double dy1 = 0;
                    // An odd count puts an extra dy1 first, applied only to the first curve.
                    if (sp_ % 2 == 1) dy1 = stack_[i++];
                    for (; i + 3 < sp_; i += 4) {
                        curveTo(stack_[i], dy1, stack_[i + 1], stack_[i + 2], stack_[i + 3], 0);
                        dy1 = 0;
                    }
                    sp_ = 0;
                    break;
                }
                case 26:  // vvcurveto
                {
                    int i = 0;
                    double dx1 = 0;
                    if (sp_ % 2 == 1) dx1 = stack_[i++];
                    for (; i + 3 < sp_; i += 4) {
                        curveTo(dx1, stack_[i], stack_[i + 1], stack_[i + 2], 0, stack_[i + 3]);
                        dx1 = 0;
                    }
                    sp_ = 0;
                    break;
                }
                case 30:  // vhcurveto
                case 31:  // hvcurveto
                {
                    bool horizontal = b0 == 31;
                    for (int i = 0; i + 3 < sp_; i += 4, horizontal = !horizontal) {
                        // Only the final curve may take a fifth argument, its last perpendicular
                        // delta. Example: with 5 arguments, i=0 and i+5==5, so last is stack_[4].
                        double last = (i + 5 == sp_) ? stack_[i + 4] : 0;
                        if (horizontal)
                            curveTo(stack_[i], 0, stack_[i + 1], stack_[i + 2], last,
                                    stack_[i + 3]);
                        else
                            curveTo(0, stack_[i], stack_[i + 1], stack_[i + 2], stack_[i + 3],
                                    last);
                    }
                    sp_ = 0;
                    break;
                }
                case 24:  // rcurveline
                {
                    int i = 0;
                    // Curves are taken while at least 8 arguments remain, leaving the final pair
                    // for the line. Example: 8 arguments give one curve from 0–5 and a line from
                    // 6–7.
                    for (; i + 7 < sp_; i += 6)
                        curveTo(stack_[i], stack_[i + 1], stack_[i + 2], stack_[i + 3],
                                stack_[i + 4], stack_[i + 5]);
                    if (i + 1 < sp_) lineTo(stack_[i], stack_[i + 1]);
                    sp_ = 0;
                    break;
                }
                case 25:  // rlinecurve
                {
                    int i = 0;
                    // Lines are taken while at least 8 arguments remain, leaving 6 for the final
                    // curve. Example: with 10 arguments, lines use 0–3 and the curve uses 4–9.
                    for (; i + 7 < sp_; i += 2) lineTo(stack_[i], stack_[i + 1]);
                    if (i + 5 < sp_)
                        curveTo(stack_[i], stack_[i + 1], stack_[i + 2], stack_[i + 3],
                                stack_[i + 4], stack_[i + 5]);
                    sp_ = 0;
                    break;
                }
                case 10:  // callsubr
                case 29:  // callgsubr
                {
                    const CffIndex& subrs = b0 == 10 ? localSubrs() : font_.globalSubrs_;
                    // The bias depends on the chosen INDEX's own count, local and global
                    // separately.
                    double n = pop() + subrBias(subrs.count());
                    // The negated test also rejects NaN; an empty INDEX rejects every call.
                    if (!(n >= 0) || n >= double(subrs.count()))
                        throw FontFormatException("subroutine index out of range");
                    // Too-deep nesting does not fail the glyph; Stop ends it keeping what was
                    // drawn.
                    if (depth + 1 > limits::kMaxType2SubrDepth) throw Stop{};
                    execute(subrs.item(size_t(n)), depth + 1);
                    // An endchar inside the subroutine ends the whole glyph, not only the
                    // subroutine.
                    if (ended_) return;
                    break;
                }
                case 11:  // return
                    return;
                case 14:  // endchar
                    // endchar takes 0 or 4 arguments, so 1 or 5 means a width comes first. After
                    // removal, 4 left means the accent form.
                    takeWidth(sp_ == 1 || sp_ == 5);
                    if (sp_ >= 4) {
                        seac(stack_[sp_ - 4], stack_[sp_ - 3], int(stack_[sp_ - 2]),
                             int(stack_[sp_ - 1]));
                    }
                    closeIfOpen();
                    sp_ = 0;
                    ended_ = true;
                    return;
                case 12:
                    escape(cs.u8(pos++));
                    break;
                // Unknown operators clear the stack instead of failing the glyph.
                default:  // reserved operators
                    sp_ = 0;
                    break;
            }
        }
    }

    void escape(uint8_t op) {
        switch (op) {
            // Two curves from 12 deltas; the 13th argument is taken but not used.
            case 35: {  // flex
                need(13);
                double* s = &stack_[sp_ - 13];
                curveTo(s[0], s[1], s[2], s[3], s[4], s[5]);
                curveTo(s[6], s[7], s[8], s[9], s[10], s[11]);
                sp_ = 0;
                break;
            }
            case 34: {  // hflex
                need(7);
                double* s = &stack_[sp_ - 7];
                // The second curve's dy2 is chosen so the flex ends at the height where it began.
                double y0 = y_;
                curveTo(s[0], 0, s[1], s[2], s[3], 0);
                curveTo(s[4], 0, s[5], y0 - y_, s[6], 0);
                sp_ = 0;
                break;
            }
            case 36: {  // hflex1
                need(9);
                double* s = &stack_[sp_ - 9];
                double y0 = y_;
                curveTo(s[0], s[1], s[2], s[3], s[4], 0);
                // The final dy brings the pen back to the starting height y0.
                curveTo(s[5], 0, s[6], s[7], s[8], y0 - (y_ + s[7]));
                sp_ = 0;
                break;
            }
            // The summed deltas of the first five points decide the direction. If the horizontal
            // sum is larger, the last argument is an x delta and the end returns to the starting
            // y; otherwise it is a y delta and the end returns to the starting x. Example: sums
            // dx=10, dy=2 make the flex horizontal.
            case 37: {  // flex1
                need(11);
                double* s = &stack_[sp_ - 11];
                double x0 = x_, y0 = y_;
                double dx = 0, dy = 0;
                for (int i = 0; i < 10; i += 2) dx += s[i], dy += s[i + 1];
                curveTo(s[0], s[1], s[2], s[3], s[4], s[5]);
                double x5 = x_ + s[6] + s[8], y5 = y_ + s[7] + s[9];
                double ex, ey;
                if (std::abs(dx) > std::abs(dy))
                    ex = x5 + s[10], ey = y0;
                else
                    ex = x0, ey = y5 + s[10];
                // The second curve is rebuilt from absolute points so its end lands exactly on
                // (ex, ey).
                double x3 = x_ + s[6], y3 = y_ + s[7];
                double x4 = x3 + s[8], y4 = y3 + s[9];
                curveTo(x3 - x_, y3 - y_, x4 - x3, y4 - y3, ex - x4, ey - y4);
                sp_ = 0;
                break;
            }
            case 3: {  // and
                double b = pop(), a = pop();
                push(a != 0 && b != 0);
                break;
            }
            case 4: {  // or
                double b = pop(), a = pop();
                push(a != 0 || b != 0);
                break;
            }
            case 5:
                push(pop() == 0);
                break;  // not
            case 9:
                push(std::abs(pop()));
                break;  // abs
            // add; 11 is sub, 12 div (with division by zero giving 0), 14 neg, 15 eq, 24 mul, 26
            // sqrt (negative gives 0), 27 dup and 28 exch.
            case 10: {
                double b = pop(), a = pop();
                push(a + b);
                break;
            }
            case 11: {
                double b = pop(), a = pop();
                push(a - b);
                break;
            }
            case 12: {
                double b = pop(), a = pop();
                push(b == 0 ? 0 : a / b);
                break;
            }
            case 14:
                push(-pop());
                break;
            case 15: {
                double b = pop(), a = pop();
                push(a == b);
                break;
            }
            case 18:
                pop();
                break;  // drop
            case 20: {  // put
                double i = pop(), v = pop();
                // Indexes outside the 32 transient slots are ignored by put and read as 0 by get.
                if (i >= 0 && i < 32) transient_[size_t(i)] = v;
                break;
            }
            case 21: {  // get
                double i = pop();
                push(i >= 0 && i < 32 ? transient_[size_t(i)] : 0);
                break;
            }
            case 22: {  // ifelse
                double v2 = pop(), v1 = pop(), s2 = pop(), s1 = pop();
                // Keeps s1 when v1 ≤ v2, otherwise s2.
                push(v1 <= v2 ? s1 : s2);
                break;
            }
            case 23:
                push(0.5);
                // A fixed value keeps rendering reproducible.
                break;  // random: any value in (0, 1]
            case 24: {
                double b = pop(), a = pop();
                push(a * b);
                break;
            }
            case 26: {
                double a = pop();
                push(a >= 0 ? std::sqrt(a) : 0);
                break;
            }
            case 27: {
                double a = pop();
                push(a);
                push(a);
                break;
            }
            case 28: {
                double b = pop(), a = pop();
                push(b);
                push(a);
                break;
            }
            case 29: {  // index
                double i = pop();
                // Negative indexes act as 0 and large ones are capped at 64 before the depth
                // check.
                int k = i < 0 ? 0 : int(std::min(i, 64.0));
                need(k + 1);
                push(stack_[sp_ - 1 - k]);
                break;
            }
            case 30: {  // roll
                double jd = pop(), nd = pop();
                // Rejects NaN, a count larger than the stack and huge shifts.
                if (!(nd >= 0) || nd > sp_ || !(std::abs(jd) < 1e6))
                    throw FontFormatException("bad roll");
                int n = int(nd);
                if (n == 0) break;
                int j = int(jd) % n;
                if (j < 0) j += n;
                double tmp[limits::kMaxType2Operands];
                // Rotates the top n values by j toward the top. Example: n=3, j=1 turns a b c into
                // c a b.
                for (int i = 0; i < n; ++i) tmp[(i + j) % n] = stack_[sp_ - n + i];
                for (int i = 0; i < n; ++i) stack_[sp_ - n + i] = tmp[i];
                break;
            }
            default:
                // Hint escapes and unknown ones clear the stack.
                sp_ = 0;  // hints and reserved escapes
                break;
        }
    }

public:
    // Runs with the Stop signal (too-deep nesting ends the glyph, keeping what was drawn).
    bool runGlyphSafely(uint32_t glyph) {
        try {
            return runGlyph(glyph);
        } catch (const Stop&) {
            closeIfOpen();
            return true;
        }
    }

private:
    const CffFont& font_;
    size_t fd_;
    GlyphOutline* out_;
    int accentDepth_;
    // Operand stack; sp_ counts its entries.
    double stack_[limits::kMaxType2Operands] = {};
    int sp_ = 0;
    // Storage for put and get.
    double transient_[32] = {};
    double x_ = 0, y_ = 0, originX_ = 0, originY_ = 0;
    int stems_ = 0;
    int ops_ = 0;
    // True while a subpath has been started and not yet closed.
    bool open_ = false;
    // Set by the first stack-clearing operator whether or not it carried a width; widthFound_ says
    // whether it did.
    bool widthParsed_ = false;
    bool widthFound_ = false;
    // Set by endchar so callers up the subroutine chain stop executing.
    bool ended_ = false;
    double width_ = 0;
};

std::shared_ptr<CffFont> CffFont::parse(Bytes data) {
    std::shared_ptr<CffFont> f(new CffFont());
    f->load(std::move(data));
    return f;
}

// Only the table tagged "CFF " is parsed; an OpenType file without it is rejected.
std::shared_ptr<CffFont> CffFont::parseOpenType(Bytes data, int faceIndex) {
    SfntFile s = SfntFile::parse(std::move(data), faceIndex);
    if (!s.has("CFF ")) throw FontFormatException("OpenType font has no CFF table");
    return parse(s.tableBytes("CFF "));
}

// Input that parses as having sfnt faces is treated as OpenType; anything else as bare CFF.
std::shared_ptr<CffFont> CffFont::parseAny(Bytes data, int faceIndex) {
    if (SfntFile::faceCount(data) > 0) return parseOpenType(std::move(data), faceIndex);
    return parse(std::move(data));
}

// Operator 18 holds the Private DICT's size then its offset. A missing or invalid pair leaves out
// at its defaults with no local subroutines.
void CffFont::readPrivate(const std::map<int, std::vector<double>>& top, PrivateDict& out) {
    auto it = top.find(18);
    if (it == top.end() || it->second.size() < 2) return;
    double size = it->second[0], offset = it->second[1];
    if (!(size >= 0) || !(offset >= 0) || size > 1e9 || offset > 1e9) return;
    FontReader priv = all_.sub(size_t(offset), size_t(size));
    auto dict = parseCffDict(priv);
    out.defaultWidthX = dictNumber(dict, 20, 0);
    out.nominalWidthX = dictNumber(dict, 21, 0);
    // The local subroutine offset is relative to the start of the Private DICT.
    if (auto subrs = dictOffset(dict, 19)) readCffIndex(all_, size_t(offset) + *subrs, out.subrs);
}

void CffFont::load(Bytes data) {
    bytes_ = std::move(data);
    all_ = FontReader(bytes_.span());
    // Byte 2 of the header is the header size, which is where the Name INDEX starts.
    if (all_.u8(0) != 1) throw FontFormatException("not a CFF font (version 1)");
    size_t pos = all_.u8(2);
    CffIndex names, tops;
    // The Name, Top DICT, String and Global Subr INDEXes follow one another, so each read starts
    // where the previous ended.
    pos = readCffIndex(all_, pos, names);
    pos = readCffIndex(all_, pos, tops);
    pos = readCffIndex(all_, pos, strings_);
    readCffIndex(all_, pos, globalSubrs_);
    // Only the first name and the first Top DICT are used.
    if (names.count() > 0) {
        auto n = names.item(0).data();
        name_.assign(n.begin(), n.end());
    }
    if (tops.count() == 0) throw FontFormatException("CFF font has no Top DICT");
    auto top = parseCffDict(tops.item(0));
    auto csOffset = dictOffset(top, 17);
    if (!csOffset) throw FontFormatException("CFF font has no CharStrings");
    readCffIndex(all_, *csOffset, charStrings_);
    size_t n = charStrings_.count();
    // A glyph count of zero or above the limit is rejected here, before the per-glyph tables are
    // sized by it.
    if (n == 0 || n > limits::kMaxCffIndexCount)
        throw FontFormatException("CFF font has no glyphs");
    bool topHasMatrix = false;
    if (auto m = dictMatrix(top)) {
        fontMatrix_ = *m;
        topHasMatrix = true;
    }
    // The presence of operator 1230 alone marks the font as CID-keyed.
    cidKeyed_ = top.count(1230) != 0;

    if (cidKeyed_) {
        auto fdArrayOff = dictOffset(top, 1236);
        if (!fdArrayOff) throw FontFormatException("CID-keyed CFF font without FDArray");
        CffIndex fdArray;
        readCffIndex(all_, *fdArrayOff, fdArray);
        // Each font dict yields one Private DICT and one matrix, at the same index, so FDSelect
        // values index both.
        for (size_t i = 0; i < fdArray.count(); ++i) {
            auto fd = parseCffDict(fdArray.item(i));
            PrivateDict p;
            readPrivate(fd, p);
            privates_.push_back(std::move(p));
            auto m = dictMatrix(fd);
            Matrix mm = m ? *m : Matrix{1, 0, 0, 1, 0, 0};
            fdHasMatrix_.push_back(m.has_value());
            // A font dict matrix is combined with the top matrix only when the top one exists and
            // differs from the 0.001 scale. Example: a font dict matrix at 0.001 scale under a top
            // matrix scaling by 2 gives 0.002.
            if (m && topHasMatrix && !(fontMatrix_ == Matrix{0.001, 0, 0, 0.001, 0, 0})) {
                // Font dict matrix first, then the top one.
                const Matrix& t = fontMatrix_;
                mm = {mm[0] * t[0] + mm[1] * t[2],        mm[0] * t[1] + mm[1] * t[3],
                      mm[2] * t[0] + mm[3] * t[2],        mm[2] * t[1] + mm[3] * t[3],
                      mm[4] * t[0] + mm[5] * t[2] + t[4], mm[4] * t[1] + mm[5] * t[3] + t[5]};
            }
            fdMatrices_.push_back(mm);
        }
        if (auto fdsOff = dictOffset(top, 1237)) {
            size_t p = *fdsOff;
            uint8_t format = all_.u8(p);
            // Glyphs not covered by FDSelect, and all glyphs under unknown formats, use font dict
            // 0.
            fdSelect_.assign(n, 0);
            if (format == 0) {
                for (size_t g = 0; g < n; ++g) fdSelect_[g] = all_.u8(p + 1 + g);
            } else if (format == 3) {
                uint16_t ranges = all_.u16(p + 1);
                for (uint16_t r = 0; r < ranges; ++r) {
                    // Each range record is three bytes: first glyph, then FD index. The next
                    // record's first glyph, or the sentinel after the last record, ends the range.
                    size_t rp = p + 3 + 3 * size_t(r);
                    uint16_t first = all_.u16(rp), next = all_.u16(rp + 3);
                    uint8_t fd = all_.u8(rp + 2);
                    for (size_t g = first; g < next && g < n; ++g) fdSelect_[g] = fd;
                }
            }
        }
    } else {
        PrivateDict p;
        readPrivate(top, p);
        privates_.push_back(std::move(p));
    }

    // Charset.
    charset_.assign(n, 0);
    // Offsets 0, 1 and 2 name predefined charsets rather than positions in the data.
    size_t charsetOff = dictOffset(top, 15).value_or(0);
    if (charsetOff > 2) {
        uint8_t format = all_.u8(charsetOff);
        size_t p = charsetOff + 1;
        // Glyph 0 is not stored in the charset and keeps value 0.
        size_t g = 1;
        if (format == 0) {
            for (; g < n; ++g, p += 2) charset_[g] = all_.u16(p);
        } else if (format == 1 || format == 2) {
            while (g < n) {
                uint32_t first = all_.u16(p);
                uint32_t left = format == 1 ? all_.u8(p + 2) : all_.u16(p + 2);
                p += format == 1 ? 3 : 4;
                // A range covers left+1 glyphs. Example: first 5, left 2 gives three glyphs the
                // values 5, 6 and 7.
                for (uint32_t k = 0; k <= left && g < n; ++k) charset_[g++] = first + k;
            }
        }
    } else {
        // Predefined charsets: ISOAdobe is the identity on string ids; the expert charsets are
        // not used by CID-keyed or common fonts and fall back to the same.
        for (size_t g = 0; g < n; ++g) charset_[g] = uint32_t(g);
    }
    // For CID-keyed fonts charset values are CIDs; emplace keeps the first glyph when a CID
    // repeats.
    if (cidKeyed_)
        for (size_t g = 0; g < n; ++g) cidToGlyph_.emplace(charset_[g], uint32_t(g));

    // Encoding (name-keyed fonts only).
    if (!cidKeyed_) {
        size_t encOff = dictOffset(top, 16).value_or(0);
        // Offset 0 builds the table from the standard encoding's glyph names, so codes whose names
        // the font lacks stay unmapped.
        if (encOff == 0) {
            const auto& standard = encodingTable(PdfBaseEncoding::standard);
            for (int c = 0; c < 256; ++c) {
                if (standard[size_t(c)].empty()) continue;
                if (auto g = glyphForName(std::string(standard[size_t(c)]))) encoding_[c] = *g;
            }
        } else if (encOff == 1) {
            // Offset 1: codes 32 to 126 map to the glyph whose charset value is the code minus 31.
            for (int c = 32; c <= 126; ++c)
                for (size_t g = 0; g < n; ++g)
                    if (charset_[g] == uint32_t(c - 31)) {
                        encoding_[c] = uint32_t(g);
                        break;
                    }
        } else {
            try {
                uint8_t format = all_.u8(encOff);
                size_t p = encOff + 1;
                // The low seven bits give the format; format 0 lists one code per glyph, starting
                // at glyph 1.
                if ((format & 0x7F) == 0) {
                    uint8_t count = all_.u8(p++);
                    for (uint32_t i = 0; i < count; ++i)
                        if (i + 1 < n) encoding_[all_.u8(p + i)] = i + 1;
                    p += count;
                } else if ((format & 0x7F) == 1) {
                    uint8_t ranges = all_.u8(p++);
                    uint32_t g = 1;
                    // Format 1 ranges assign consecutive glyphs, continuing from glyph 1 across
                    // ranges.
                    for (uint32_t r = 0; r < ranges; ++r, p += 2) {
                        uint32_t first = all_.u8(p), left = all_.u8(p + 1);
                        for (uint32_t k = 0; k <= left; ++k, ++g)
                            if (first + k < 256 && g < n) encoding_[int(first + k)] = g;
                    }
                }
                // The high bit adds supplements: each maps a code to the lowest glyph whose
                // charset value equals the given SID.
                if (format & 0x80) {
                    uint8_t sups = all_.u8(p++);
                    for (uint32_t s = 0; s < sups; ++s, p += 3) {
                        uint8_t code = all_.u8(p);
                        uint16_t sid = all_.u16(p + 1);
                        for (size_t g = 0; g < n; ++g)
                            if (charset_[g] == sid) {
                                encoding_[code] = uint32_t(g);
                                break;
                            }
                    }
                }
            } catch (const FontFormatException&) {
                // Keep the codes read so far.
            }
        }
    }
    // One cache slot and one done flag per glyph, filled lazily by outline().
    outlines_.resize(n);
    outlineDone_.assign(n, 0);
}

// SIDs below the standard table's size are standard strings; the rest index the String INDEX, and
// ones past it give an empty string.
std::string CffFont::stringFor(uint32_t sid) const {
    if (sid < kCffStandardStrings.size()) return std::string(kCffStandardStrings[sid]);
    size_t i = sid - kCffStandardStrings.size();
    if (i >= strings_.count()) return {};
    auto d = strings_.item(i).data();
    return std::string(d.begin(), d.end());
}

uint32_t CffFont::charsetValue(uint32_t glyph) const {
    return glyph < charset_.size() ? charset_[glyph] : 0;
}

std::string CffFont::glyphName(uint32_t glyph) const {
    // CID-keyed fonts have no glyph names.
    if (cidKeyed_ || glyph >= charset_.size()) return {};
    return stringFor(charset_[glyph]);
}

std::optional<uint32_t> CffFont::glyphForName(const std::string& name) const {
    if (cidKeyed_) return std::nullopt;
    // Built on first use. Walking the glyphs downward makes the lowest glyph win when names
    // repeat.
    if (nameIndex_.empty()) {
        for (size_t g = charset_.size(); g-- > 0;) nameIndex_[stringFor(charset_[g])] = uint32_t(g);
    }
    auto it = nameIndex_.find(name);
    if (it == nameIndex_.end()) return std::nullopt;
    return it->second;
}

uint32_t CffFont::glyphForCid(uint32_t cid) const {
    if (cidKeyed_) {
        auto it = cidToGlyph_.find(cid);
        return it == cidToGlyph_.end() ? 0 : it->second;
    }
    // Without CIDs the CID is taken as the glyph id; unknown or out-of-range CIDs give glyph 0.
    return cid < uint32_t(numGlyphs()) ? cid : 0;
}

size_t CffFont::fdIndexOf(uint32_t glyph) const {
    if (fdSelect_.empty() || glyph >= fdSelect_.size()) return 0;
    return fdSelect_[glyph];
}

CffFont::Matrix CffFont::glyphMatrix(uint32_t glyph) const {
    if (cidKeyed_) {
        size_t fd = fdIndexOf(glyph);
        // A CID glyph uses its font dict's matrix only when that dict had one; otherwise the font
        // matrix applies.
        if (fd < fdMatrices_.size() && fdHasMatrix_[fd]) return fdMatrices_[fd];
    }
    return fontMatrix_;
}

// Returns false for glyphs out of range or whose charstring fails. A width operand is added to
// nominalWidthX; without one the width is defaultWidthX. Example: nominalWidthX 500 and operand 20
// give 520.
bool CffFont::run(uint32_t glyph, GlyphOutline* out, double* width) const {
    if (glyph >= uint32_t(numGlyphs())) return false;
    size_t fd = fdIndexOf(glyph);
    CharstringRunner r(*this, fd, out, 0);
    if (!r.runGlyphSafely(glyph)) return false;
    if (width) {
        const PrivateDict* p = fd < privates_.size() ? &privates_[fd] : nullptr;
        *width =
            r.widthFound() ? (p ? p->nominalWidthX : 0) + r.width() : (p ? p->defaultWidthX : 0);
    }
    return true;
}

std::shared_ptr<const GlyphOutline> CffFont::outline(uint32_t glyph) const {
    if (glyph >= uint32_t(numGlyphs())) return nullptr;
    // The result is cached once per glyph, including failures and empty outlines, which stay null
    // and are not run again.
    if (outlineDone_[glyph]) return outlines_[glyph];
    outlineDone_[glyph] = 1;
    auto out = std::make_shared<GlyphOutline>();
    if (run(glyph, out.get(), nullptr) && !out->empty()) outlines_[glyph] = std::move(out);
    return outlines_[glyph];
}

// A failed glyph has width 0.
double CffFont::advanceWidth(uint32_t glyph) const {
    double w = 0;
    return run(glyph, nullptr, &w) ? w : 0;
}

}  // namespace chalkor
