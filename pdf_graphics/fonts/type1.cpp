/*
 * Reads Type 1 font programs, either PFB segments or a cleartext part followed by an eexec
 * section, and runs their charstrings into glyph outlines and widths. parse separates the
 * cleartext from the encrypted part, undoes hex encoding and decrypts it, then load tokenizes the
 * cleartext for FontName, FontMatrix and Encoding and the private part for lenIV, Subrs and
 * CharStrings. Type1Runner interprets one charstring on an operand stack, tracking the current
 * point, flex state and values handed back by othersubrs. outline caches each glyph's result by
 * charstring index; advanceWidth runs the glyph without an outline.
 */
#include "pdf_graphics/fonts/type1.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "pdf_graphics/fonts/encodings.h"
#include "pdf_graphics/limits.h"

namespace chalkor {

// Each output byte is the input byte XOR the key's high byte, and the key then advances from the
// input byte; the first skip decrypted bytes still advance the key but are not output.
std::vector<uint8_t> type1Decrypt(std::span<const uint8_t> data, uint16_t r, size_t skip) {
    std::vector<uint8_t> out;
    out.reserve(data.size() > skip ? data.size() - skip : 0);
    for (size_t i = 0; i < data.size(); ++i) {
        uint8_t c = data[i];
        uint8_t p = uint8_t(c ^ (r >> 8));
        r = uint16_t((c + r) * 52845u + 22719u);
        if (i >= skip) out.push_back(p);
    }
    return out;
}

namespace {

bool isSpace(uint8_t c) {
    // NUL counts as whitespace along with the usual space characters.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0;
}
bool isDelimiter(uint8_t c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
           c == '}' || c == '/' || c == '%';
}
int hexDigit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A PostScript-ish token reader over cleartext or decrypted private data.
class Tokens {
public:
    explicit Tokens(const std::vector<uint8_t>& d) : d_(d) {}
    size_t pos() const { return pos_; }
    // seek clamps to the end, so a saved position cannot point past the data.
    void seek(size_t p) { pos_ = std::min(p, d_.size()); }
    bool atEnd() const { return pos_ >= d_.size(); }
    // Next token: a name keeps its '/', brackets are tokens of their own.
    std::string next() {
        while (pos_ < d_.size()) {
            if (isSpace(d_[pos_])) {
                ++pos_;
            } else if (d_[pos_] == '%') {
                while (pos_ < d_.size() && d_[pos_] != '\n' && d_[pos_] != '\r') ++pos_;
            } else {
                break;
            }
        }
        // An empty token marks the end of data; every caller loops until it.
        if (pos_ >= d_.size()) return {};
        size_t start = pos_;
        uint8_t c = d_[pos_];
        if (c == '[' || c == ']' || c == '{' || c == '}') {
            ++pos_;
            return std::string(1, char(c));
        }
        // String contents are not kept: any string comes back as the token "()". A backslash skips
        // the byte after it.
        if (c == '(') {  // skip a string, nested parentheses and escapes included
            int depth = 0;
            while (pos_ < d_.size()) {
                uint8_t s = d_[pos_++];
                if (s == '\\')
                    ++pos_;
                else if (s == '(')
                    ++depth;
                else if (s == ')' && --depth == 0)
                    break;
            }
            return "()";
        }
        // Other tokens run to the next space or delimiter, so "/a/b" yields "/a" then "/b"; a lone
        // delimiter such as ")" becomes a one-byte token.
        ++pos_;
        while (pos_ < d_.size() && !isSpace(d_[pos_]) && !isDelimiter(d_[pos_])) ++pos_;
        return std::string(d_.begin() + long(start), d_.begin() + long(pos_));
    }
    // The binary payload after an RD token: one separator byte, then len bytes.
    std::vector<uint8_t> binary(size_t len) {
        // A length past the data throws rather than being cut short.
        ++pos_;
        if (pos_ > d_.size() || len > d_.size() - pos_)
            throw FontFormatException("Type 1 binary data past the end");
        std::vector<uint8_t> out(d_.begin() + long(pos_), d_.begin() + long(pos_ + len));
        pos_ += len;
        return out;
    }
    // Finds the token equal to word; positions after it.
    bool find(const std::string& word) {
        for (std::string t = next(); !t.empty(); t = next())
            if (t == word) return true;
        return false;
    }

private:
    const std::vector<uint8_t>& d_;
    size_t pos_ = 0;
};

std::optional<long> toInt(const std::string& t) {
    // Over 12 characters is refused before strtol, and trailing characters reject the token, so
    // "12.5" is not an integer.
    if (t.empty() || t.size() > 12) return std::nullopt;
    char* end = nullptr;
    long v = std::strtol(t.c_str(), &end, 10);
    if (end != t.c_str() + t.size()) return std::nullopt;
    return v;
}

}  // namespace

std::shared_ptr<Type1Font> Type1Font::parse(Bytes data) {
    std::span<const uint8_t> d = data.span();
    std::vector<uint8_t> clear, encrypted;
    if (!d.empty() && d[0] == 0x80) {
        // PFB: segments of type 1 (ASCII) and 2 (binary) until type 3.
        size_t p = 0;
        bool seenBinary = false;
        // Each segment header is 0x80, a type byte and a little-endian 32-bit length; a length
        // past the data is cut to what remains.
        while (p + 2 <= d.size() && d[p] == 0x80) {
            uint8_t type = d[p + 1];
            if (type == 3 || p + 6 > d.size()) break;
            size_t len = size_t(d[p + 2]) | size_t(d[p + 3]) << 8 | size_t(d[p + 4]) << 16 |
                         size_t(d[p + 5]) << 24;
            p += 6;
            len = std::min(len, d.size() - p);
            auto seg = d.subspan(p, len);
            if (type == 2) seenBinary = true;
            // After the first binary segment, every later segment, ASCII ones included, joins the
            // encrypted part.
            auto& target = (type == 2 || seenBinary) ? encrypted : clear;
            target.insert(target.end(), seg.begin(), seg.end());
            p += len;
        }
    } else {
        const char* key = "eexec";
        // Without PFB framing the cleartext ends right after the first "eexec", and whitespace
        // after it is skipped before the encrypted part.
        auto it = std::search(d.begin(), d.end(), key, key + 5);
        if (it == d.end()) throw FontFormatException("Type 1 font without eexec section");
        size_t p = size_t(it - d.begin()) + 5;
        clear.assign(d.begin(), d.begin() + long(p));
        while (p < d.size() && isSpace(d[p])) ++p;
        encrypted.assign(d.begin() + long(p), d.end());
    }
    // Hex-encoded eexec section: four hex digits first (whitespace skipped).
    bool hex = encrypted.size() >= 4;
    {
        int seen = 0;
        for (size_t i = 0; i < encrypted.size() && seen < 4; ++i) {
            if (isSpace(encrypted[i])) continue;
            if (hexDigit(encrypted[i]) < 0) {
                hex = false;
                break;
            }
            ++seen;
        }
        // Fewer than four hex digits before the data ends also counts as binary.
        if (seen < 4) hex = false;
    }
    if (hex) {
        std::vector<uint8_t> bin;
        int hi = -1;
        for (uint8_t c : encrypted) {
            if (isSpace(c)) continue;
            int v = hexDigit(c);
            // Decoding stops at the first byte that is neither hex nor space; an unpaired last
            // digit is dropped.
            if (v < 0) break;
            if (hi < 0) {
                hi = v;
            } else {
                bin.push_back(uint8_t(hi << 4 | v));
                hi = -1;
            }
        }
        encrypted = std::move(bin);
    }
    std::shared_ptr<Type1Font> f(new Type1Font());
    // The eexec part is decrypted with start key 55665, dropping its first four bytes.
    f->load(clear, type1Decrypt(encrypted, 55665, 4));
    return f;
}

void Type1Font::load(const std::vector<uint8_t>& clear, const std::vector<uint8_t>& priv) {
    // Cleartext: FontName, FontMatrix and Encoding.
    {
        Tokens t(clear);
        for (std::string tok = t.next(); !tok.empty(); tok = t.next()) {
            if (tok == "/FontName") {
                std::string n = t.next();
                // Only a name token sets fontName_, stored without its slash.
                if (!n.empty() && n[0] == '/') fontName_ = n.substr(1);
            } else if (tok == "/FontMatrix") {
                if (t.next() != "[") continue;
                Matrix m{};
                int i = 0;
                for (std::string v = t.next(); v != "]" && !v.empty() && i < 6; v = t.next())
                    m[size_t(i++)] = std::strtod(v.c_str(), nullptr);
                // Only a full six-value matrix replaces fontMatrix_; strtod reads any non-number
                // as 0.
                if (i == 6) fontMatrix_ = m;
            } else if (tok == "/Encoding") {
                std::string v = t.next();
                // StandardEncoding fills all 256 codes from the standard table.
                if (v == "StandardEncoding") {
                    const auto& s = encodingTable(PdfBaseEncoding::standard);
                    for (size_t c = 0; c < 256; ++c) encoding_[c] = std::string(s[c]);
                    continue;
                }
                // "dup code /name put" entries until "def".
                for (std::string w = v; !w.empty() && w != "def"; w = t.next()) {
                    if (w != "dup") continue;
                    auto code = toInt(t.next());
                    std::string name = t.next();
                    // Codes outside 0..255 and non-name values are skipped; a later entry for the
                    // same code overwrites an earlier one.
                    if (code && *code >= 0 && *code < 256 && name.size() > 1 && name[0] == '/')
                        encoding_[size_t(*code)] = name.substr(1);
                }
            }
        }
    }
    // Private: lenIV, Subrs, CharStrings.
    Tokens t(priv);
    size_t charStringsPos = 0;
    for (std::string tok = t.next(); !tok.empty(); tok = t.next()) {
        if (tok == "/lenIV") {
            // lenIV is clamped to -1..64: -1 keeps charstrings as stored, otherwise they are
            // decrypted with key 4330 and that many leading bytes dropped.
            if (auto v = toInt(t.next())) lenIV_ = int(std::clamp<long>(*v, -1, 64));
        } else if (tok == "/Subrs") {
            auto count = toInt(t.next());
            // A missing, negative or oversized count leaves subrs_ as it is and scanning goes on.
            if (!count || *count < 0 || size_t(*count) > limits::kMaxCffIndexCount) continue;
            subrs_.assign(size_t(*count), {});
            t.next();  // "array"
            for (;;) {
                size_t save = t.pos();
                // The list ends at the first token that is not "dup", and the position is put back
                // before it.
                if (t.next() != "dup") {
                    t.seek(save);
                    break;
                }
                auto index = toInt(t.next());
                auto len = toInt(t.next());
                t.next();  // RD or -|
                // A non-numeric index or length ends the list; out-of-range indices are still
                // read, so their bytes are skipped.
                if (!index || !len || *len < 0) break;
                auto bytes = t.binary(size_t(*len));
                if (*index >= 0 && *index < *count)
                    subrs_[size_t(*index)] =
                        lenIV_ < 0 ? bytes : type1Decrypt(bytes, 4330, size_t(lenIV_));
                t.next();  // NP, |, noaccess put
            }
        } else if (tok == "/CharStrings") {
            // Only the position is kept and the scan stops here, so a lenIV appearing after
            // CharStrings is never read.
            charStringsPos = t.pos();
            break;
        }
    }
    if (charStringsPos == 0) throw FontFormatException("Type 1 font without CharStrings");
    t.seek(charStringsPos);
    if (!t.find("begin")) throw FontFormatException("Type 1 CharStrings dictionary unreadable");
    for (std::string tok = t.next(); !tok.empty() && tok != "end"; tok = t.next()) {
        // Tokens that are not names, such as the one closing each entry, are skipped.
        if (tok[0] != '/') continue;
        size_t save = t.pos();
        auto len = toInt(t.next());
        std::string rd = t.next();
        // An entry not of the form "/name len RD" rewinds to just after the name, so the tokens
        // that follow are scanned again.
        if (!len || *len < 0 || (rd != "RD" && rd != "-|")) {
            t.seek(save);
            continue;
        }
        auto bytes = t.binary(size_t(*len));
        std::string name = tok.substr(1);
        // A repeated name keeps its first charstring; the later bytes were still consumed above.
        if (index_.count(name)) continue;
        // Past the count limit the remaining charstrings are ignored.
        if (names_.size() >= limits::kMaxCffIndexCount) break;
        index_[name] = names_.size();
        names_.push_back(name);
        charStrings_.push_back(lenIV_ < 0 ? bytes : type1Decrypt(bytes, 4330, size_t(lenIV_)));
    }
    if (names_.empty()) throw FontFormatException("Type 1 font without charstrings");
    outlines_.resize(names_.size());
    // Cache slots are indexed like names_ and charStrings_, in file order.
    outlineDone_.assign(names_.size(), 0);
}

// Runs Type 1 charstrings: outline into a sink, width from hsbw/sbw.
class Type1Runner {
public:
    Type1Runner(const Type1Font& font, GlyphOutline* out, int accentDepth)
        : font_(font), out_(out), accentDepth_(accentDepth) {}

    // ox and oy place the glyph; seac runs the base and accent through this with shifted origins
    // into the same outline.
    bool runGlyph(size_t index, double ox = 0, double oy = 0) {
        originX_ = ox, originY_ = oy;
        x_ = ox, y_ = oy;
        try {
            execute(font_.charStrings_[index], 0);
        } catch (const FontFormatException& e) {
            if (font_.glyphProblem_.empty())
                font_.glyphProblem_ = "glyph " + std::to_string(index) + ": " + e.what();
            return false;
        } catch (const Stop&) {
            // Nesting too deep: the glyph ends here.
        }
        close();
        return true;
    }
    double width() const { return width_; }

private:
    struct Stop {};

    void push(double v) {
        if (sp_ >= limits::kMaxType1Operands)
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
    void close() {
        if (open_ && out_) out_->closePath();
        open_ = false;
    }
    // A move only shifts the point and defers the moveto; during flex the moves supply the points
    // that othersubr 2 collects.
    void moveBy(double dx, double dy) {
        x_ += dx, y_ += dy;
        if (flexing_) return;  // flex collects points through othersubr 2
        close();
        pendingMove_ = true;
    }
    // The moveto is emitted at the first line or curve, so consecutive moves or a trailing move
    // draw nothing.
    void ensureOpen() {
        if (!open_) {
            if (out_) out_->moveTo(x_, y_);
            open_ = true;
        }
        pendingMove_ = false;
    }
    void lineBy(double dx, double dy) {
        ensureOpen();
        // A zero-length line still opens the subpath at the current point.
        if (dx == 0 && dy == 0) return;  // a zero-length line draws nothing
        x_ += dx, y_ += dy;
        if (out_) out_->lineTo(x_, y_);
        checkPoints();
    }
    void curveBy(double dx1, double dy1, double dx2, double dy2, double dx3, double dy3) {
        ensureOpen();
        double x1 = x_ + dx1, y1 = y_ + dy1, x2 = x1 + dx2, y2 = y1 + dy2;
        x_ = x2 + dx3, y_ = y2 + dy3;
        if (out_) out_->curveTo(x1, y1, x2, y2, x_, y_);
        checkPoints();
    }
    void checkPoints() const {
        if (out_ && out_->pointCount() > limits::kMaxGlyphPoints)
            throw FontFormatException("too many glyph points");
    }

    void seac(double asb, double adx, double ady, int bchar, int achar) {
        // Past the accent nesting limit, seac draws nothing.
        if (accentDepth_ >= limits::kMaxAccentDepth) return;
        auto indexOf = [&](int code) -> std::optional<size_t> {
            if (code < 0 || code > 255) return std::nullopt;
            // seac codes go through StandardEncoding, not the font's own encoding, to find
            // charstring names.
            auto name = encodingTable(PdfBaseEncoding::standard)[size_t(code)];
            auto it = font_.index_.find(std::string(name));
            if (name.empty() || it == font_.index_.end()) return std::nullopt;
            return it->second;
        };
        close();
        auto base = indexOf(bchar), accent = indexOf(achar);
        if (base) {
            Type1Runner r(font_, out_, accentDepth_ + 1);
            r.runGlyph(*base, originX_, originY_);
        }
        if (accent) {
            // The accent's origin is (adx - asb) from the composite's side bearing point; its
            // own side bearing applies on top.
            Type1Runner r(font_, out_, accentDepth_ + 1);
            // With sbx 40, adx 200 and asb 30, the accent starts at origin x + 210 and then adds
            // its own side bearing.
            r.runGlyph(*accent, originX_ + sbx_ + adx - asb, originY_ + ady);
        }
    }

    void callOtherSubr() {
        // The stack holds args, then n, then index, so index pops first.
        int index = int(pop());
        int n = int(pop());
        if (n < 0 || n > sp_) throw FontFormatException("bad othersubr argument count");
        std::vector<double> args(stack_ + sp_ - n, stack_ + sp_);
        sp_ -= n;
        // ps_ holds what later pop operators return, taken from its back.
        ps_.clear();
        switch (index) {
            case 1:  // flex start
                flexing_ = true;
                flex_.clear();
                break;
            case 2:  // flex point
                if (flexing_) flex_.push_back({x_, y_});
                break;
            case 0:  // flex end: two curves from the collected points
                // Of the seven collected points, 1-3 form the first curve and 4-6 the second;
                // point 0 is not drawn.
                if (flexing_ && flex_.size() >= 7) {
                    ensureOpen();
                    for (size_t k = 1; k + 2 < 7; k += 3) {
                        if (out_)
                            out_->curveTo(flex_[k].first, flex_[k].second, flex_[k + 1].first,
                                          flex_[k + 1].second, flex_[k + 2].first,
                                          flex_[k + 2].second);
                    }
                    x_ = flex_[6].first, y_ = flex_[6].second;
                    checkPoints();
                }
                flexing_ = false;
                // "pop pop setcurrentpoint" reads back the end point (x first).
                ps_ = {y_ - originY_, x_ - originX_};
                break;
            case 3:  // hint replacement: the next pop yields the subroutine number 3
                ps_ = {3};
                break;
            default:
                // Unknown othersubrs hand their arguments back in order.
                for (size_t i = args.size(); i-- > 0;) ps_.push_back(args[i]);
                break;
        }
    }

    void execute(const std::vector<uint8_t>& cs, int depth) {
        size_t pos = 0;
        auto byte = [&]() -> uint8_t {
            if (pos >= cs.size()) throw FontFormatException("charstring ends early");
            return cs[pos++];
        };
        while (pos < cs.size()) {
            // The count spans every subroutine of this run; seac's runners start their own counts.
            if (++ops_ > limits::kMaxCharstringOperations)
                throw FontFormatException("charstring runs too long");
            uint8_t v = byte();
            // Operands: 32..246 give v - 139, 247..254 take one more byte for magnitudes
            // 108..1131, and 255 takes a big-endian 32-bit integer; 249 then 10 pushes 2 * 256 +
            // 10 + 108 = 630.
            if (v >= 32) {
                if (v <= 246)
                    push(v - 139);
                else if (v <= 250)
                    push((v - 247) * 256 + byte() + 108);
                else if (v <= 254)
                    push(-(v - 251) * 256 - byte() - 108);
                else {
                    uint32_t n = uint32_t(byte()) << 24;
                    n |= uint32_t(byte()) << 16;
                    n |= uint32_t(byte()) << 8;
                    n |= byte();
                    push(int32_t(n));
                }
                continue;
            }
            switch (v) {
                case 13:  // hsbw
                    need(2);
                    // hsbw reads the stack bottom: the side bearing moves the current point, and
                    // the width is kept for advanceWidth.
                    x_ = originX_ + stack_[0];
                    y_ = originY_;
                    sbx_ = stack_[0];
                    width_ = stack_[1];
                    sp_ = 0;
                    break;
                case 21:
                    need(2);
                    // Moves and lines read their operands from the stack top, ignoring values
                    // below.
                    moveBy(stack_[sp_ - 2], stack_[sp_ - 1]);
                    sp_ = 0;
                    break;
                case 22:
                    need(1);
                    moveBy(stack_[sp_ - 1], 0);
                    sp_ = 0;
                    break;
                case 4:
                    need(1);
                    moveBy(0, stack_[sp_ - 1]);
                    sp_ = 0;
                    break;
                case 5:
                    need(2);
                    lineBy(stack_[sp_ - 2], stack_[sp_ - 1]);
                    sp_ = 0;
                    break;
                case 6:
                    need(1);
                    lineBy(stack_[sp_ - 1], 0);
                    sp_ = 0;
                    break;
                case 7:
                    need(1);
                    lineBy(0, stack_[sp_ - 1]);
                    sp_ = 0;
                    break;
                case 8:
                    need(6);
                    curveBy(stack_[sp_ - 6], stack_[sp_ - 5], stack_[sp_ - 4], stack_[sp_ - 3],
                            stack_[sp_ - 2], stack_[sp_ - 1]);
                    sp_ = 0;
                    break;
                case 30:  // vhcurveto
                    need(4);
                    curveBy(0, stack_[sp_ - 4], stack_[sp_ - 3], stack_[sp_ - 2], stack_[sp_ - 1],
                            0);
                    sp_ = 0;
                    break;
                case 31:  // hvcurveto
                    need(4);
                    curveBy(stack_[sp_ - 4], 0, stack_[sp_ - 3], stack_[sp_ - 2], 0,
                            stack_[sp_ - 1]);
                    sp_ = 0;
                    break;
                case 9:  // closepath
                    close();
                    sp_ = 0;
                    break;
                case 10: {  // callsubr
                    double n = pop();
                    // The negated test also rejects NaN.
                    if (!(n >= 0) || n >= double(font_.subrs_.size()))
                        throw FontFormatException("subroutine index out of range");
                    // Nesting too deep ends the glyph through Stop rather than failing it.
                    if (depth + 1 > limits::kMaxType1SubrDepth) throw Stop{};
                    execute(font_.subrs_[size_t(n)], depth + 1);
                    // endchar inside a subroutine also ends every caller.
                    if (ended_) return;
                    break;
                }
                case 11:  // return
                    // return ends the current subroutine; at top level it ends the charstring.
                    return;
                case 14:  // endchar
                    close();
                    sp_ = 0;
                    ended_ = true;
                    return;
                case 1:  // hstem
                case 3:  // vstem
                    // Hints are not used; their operands are dropped.
                    sp_ = 0;
                    break;
                case 12: {
                    uint8_t op = byte();
                    switch (op) {
                        case 7:  // sbw
                            need(4);
                            x_ = originX_ + stack_[0];
                            y_ = originY_ + stack_[1];
                            sbx_ = stack_[0];
                            width_ = stack_[2];
                            sp_ = 0;
                            break;
                        case 6:  // seac
                            need(5);
                            seac(stack_[sp_ - 5], stack_[sp_ - 4], stack_[sp_ - 3],
                                 int(stack_[sp_ - 2]), int(stack_[sp_ - 1]));
                            sp_ = 0;
                            // seac ends the glyph; the composite draws nothing of its own.
                            ended_ = true;
                            return;
                        case 12: {  // div
                            double b = pop(), a = pop();
                            // Division by zero pushes 0.
                            push(b == 0 ? 0 : a / b);
                            break;
                        }
                        case 16:
                            callOtherSubr();
                            break;
                        case 17:  // pop
                            if (ps_.empty()) {
                                // With nothing handed back, pop pushes 0.
                                push(0);
                            } else {
                                push(ps_.back());
                                ps_.pop_back();
                            }
                            break;
                        case 33:  // setcurrentpoint
                            need(2);
                            // The values are glyph-relative, so the origin is added back,
                            // mirroring the origin taken off at flex end.
                            x_ = originX_ + stack_[sp_ - 2];
                            y_ = originY_ + stack_[sp_ - 1];
                            sp_ = 0;
                            break;
                        default:  // dotsection, vstem3, hstem3 and reserved
                            sp_ = 0;
                            break;
                    }
                    break;
                }
                default:
                    sp_ = 0;
                    break;
            }
        }
    }

    const Type1Font& font_;
    GlyphOutline* out_;
    int accentDepth_;
    // The operand stack has a fixed size; push throws once kMaxType1Operands values are held.
    double stack_[limits::kMaxType1Operands] = {};
    int sp_ = 0;
    std::vector<double> ps_;
    std::vector<std::pair<double, double>> flex_;
    bool flexing_ = false;
    double x_ = 0, y_ = 0, originX_ = 0, originY_ = 0;
    double width_ = 0;
    double sbx_ = 0;
    int ops_ = 0;
    bool open_ = false;
    bool pendingMove_ = false;
    bool ended_ = false;
};

std::shared_ptr<const GlyphOutline> Type1Font::outline(const std::string& name) const {
    auto it = index_.find(name);
    if (it == index_.end()) return nullptr;
    size_t i = it->second;
    if (outlineDone_[i]) return outlines_[i];
    // The slot is marked before running, so a failing glyph stays null and is not run again.
    outlineDone_[i] = 1;
    auto out = std::make_shared<GlyphOutline>();
    Type1Runner r(*this, out.get(), 0);
    // Failed or empty glyphs cache nullptr.
    if (r.runGlyph(i) && !out->empty()) outlines_[i] = std::move(out);
    return outlines_[i];
}

std::optional<double> Type1Font::advanceWidth(const std::string& name) const {
    auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    // Runs the glyph again on every call, with no outline sink; a glyph without hsbw or sbw
    // reports 0.
    Type1Runner r(*this, nullptr, 0);
    if (!r.runGlyph(it->second)) return std::nullopt;
    return r.width();
}

}  // namespace chalkor
