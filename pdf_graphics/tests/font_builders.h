/*
 * Builds small font programs in memory for tests. Charstring collects encoded numbers and
 * operators, and eexecEncrypt applies the Type 1 cipher. buildType1 wraps charstrings and subrs in
 * a cleartext header followed by an eexec-encrypted private part. buildCff lays out a bare CFF
 * from INDEX structures and DICTs whose operands have a fixed width. The builders only read each
 * Charstring's bytes, so call type2() before appending integers beyond ±1131, or they get the Type
 * 1 five-byte form.
 */
#pragma once
// Small font programs built in tests: Type 1 (cleartext plus eexec) and bare CFF, with
// charstrings written through helpers, so that edge cases (seac, flex, subroutines, hint masks,
// widths) can be put in front of our parsers and FreeType alike.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace chalkor::test {

// A charstring under construction: numbers and operators (escaped ones as 1200 + n).
class Charstring {
public:
    // Picks the shortest encoding for v. Whole numbers in -107..107 take one byte, for example 100
    // becomes 239. Up to ±1131 they take two bytes. Larger ones take a shortint in Type 2 mode, or
    // a five-byte integer otherwise. Any fractional value takes the 255 prefix with 16.16 fixed,
    // whatever the mode.
    Charstring& n(double v) {
        int i = int(v);
        if (double(i) != v) {  // Type 2 16.16 fixed (only valid in Type 2 charstrings)
            // The value is truncated toward zero after scaling, so 1.5 becomes 98304 (0x18000),
            // written big-endian after 255.
            int32_t f = int32_t(v * 65536.0);
            bytes_.push_back(255);
            for (int s = 24; s >= 0; s -= 8) bytes_.push_back(uint8_t(uint32_t(f) >> s));
        } else if (i >= -107 && i <= 107) {
            bytes_.push_back(uint8_t(i + 139));
        } else if (i >= 108 && i <= 1131) {
            // For example, 500 gives i = 392, which is written as bytes 248 and 136.
            i -= 108;
            bytes_.push_back(uint8_t(247 + i / 256));
            bytes_.push_back(uint8_t(i % 256));
        } else if (i <= -108 && i >= -1131) {
            // For example, -500 gives i = 392, which is written as bytes 252 and 136.
            i = -i - 108;
            bytes_.push_back(uint8_t(251 + i / 256));
            bytes_.push_back(uint8_t(i % 256));
        } else if (type2_) {
            // A Type 2 shortint: byte 28, then the low 16 bits of i, big-endian.
            bytes_.push_back(28);
            bytes_.push_back(uint8_t(i >> 8));
            bytes_.push_back(uint8_t(i));
        } else {
            // A Type 1 five-byte integer: 255, then the 32-bit two's complement value, big-endian.
            bytes_.push_back(255);
            for (int s = 24; s >= 0; s -= 8) bytes_.push_back(uint8_t(uint32_t(i) >> s));
        }
        return *this;
    }
    Charstring& ns(std::initializer_list<double> vs) {
        for (double v : vs) n(v);
        return *this;
    }
    // Codes from 1200 up are escaped operators split into 12 and code - 1200, so 1206 gives bytes
    // 12 and 6. Lower codes must fit in one byte.
    Charstring& op(int code) {
        if (code >= 1200) {
            bytes_.push_back(12);
            bytes_.push_back(uint8_t(code - 1200));
        } else {
            bytes_.push_back(uint8_t(code));
        }
        return *this;
    }
    // Appends bytes with no encoding, for data such as hint mask bytes that follow an operator.
    Charstring& raw(std::initializer_list<uint8_t> b) {
        bytes_.insert(bytes_.end(), b);
        return *this;
    }
    // Only the encoding of integers outside ±1131 depends on this flag, and bytes already appended
    // are not re-encoded.
    Charstring& type2() {
        type2_ = true;
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    bool type2_ = false;
};

// Each cipher byte is the plain byte XOR the high byte of r. r then advances with that cipher byte
// and the two constants, and the uint16_t cast keeps it modulo 65536. The callers below use key
// 55665 for the eexec section and 4330 for charstrings.
inline std::vector<uint8_t> eexecEncrypt(const std::vector<uint8_t>& plain, uint16_t r) {
    std::vector<uint8_t> out;
    for (uint8_t p : plain) {
        uint8_t c = uint8_t(p ^ (r >> 8));
        r = uint16_t((c + r) * 52845u + 22719u);
        out.push_back(c);
    }
    return out;
}

// A Type 1 font (PFA with binary eexec section) from charstrings and subrs.
inline std::vector<uint8_t> buildType1(
    const std::vector<std::pair<std::string, Charstring>>& glyphs,
    const std::vector<Charstring>& subrs, const std::map<int, std::string>& encoding = {}) {
    // The FontMatrix of 0.001 makes 1000 units per em, the scale the FreeType comparisons work in.
    std::string clear =
        "%!PS-AdobeFont-1.0: TestFont 001.000\n"
        "12 dict begin\n/FontName /TestFont def\n/PaintType 0 def\n/FontType 1 def\n"
        "/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n/FontBBox {0 -200 1000 900} readonly "
        "def\n";
    // An empty map selects StandardEncoding. Otherwise a 256-entry array is filled with .notdef,
    // and only the mapped codes are overwritten.
    if (encoding.empty()) {
        clear += "/Encoding StandardEncoding def\n";
    } else {
        clear += "/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n";
        for (const auto& [code, name] : encoding)
            clear += "dup " + std::to_string(code) + " /" + name + " put\n";
        clear += "readonly def\n";
    }
    // Everything after this marker is the encrypted binary section.
    clear += "currentdict end\ncurrentfile eexec\n";
    std::vector<uint8_t> priv;
    auto text = [&](const std::string& s) { priv.insert(priv.end(), s.begin(), s.end()); };
    // Prepends four zero bytes to match /lenIV 4, then encrypts with key 4330. The length written
    // before RD counts those four bytes, so a 10-byte charstring is written as "14 RD ".
    auto bin = [&](const Charstring& cs) {
        std::vector<uint8_t> plain(4, 0);
        plain.insert(plain.end(), cs.bytes().begin(), cs.bytes().end());
        auto enc = eexecEncrypt(plain, 4330);
        text(std::to_string(enc.size()) + " RD ");
        priv.insert(priv.end(), enc.begin(), enc.end());
    };
    text(
        "dup /Private 8 dict dup begin\n/RD{string currentfile exch readstring pop}executeonly "
        "def\n"
        "/ND{noaccess def}executeonly def\n/NP{noaccess put}executeonly def\n/lenIV 4 def\n");
    // A subr is stored at its index in the vector, which is the number callsubr uses.
    text("/Subrs " + std::to_string(subrs.size()) + " array\n");
    for (size_t i = 0; i < subrs.size(); ++i) {
        text("dup " + std::to_string(i) + " ");
        bin(subrs[i]);
        text(" NP\n");
    }
    text("ND\n2 index /CharStrings " + std::to_string(glyphs.size()) + " dict dup begin\n");
    for (const auto& [name, cs] : glyphs) {
        text("/" + name + " ");
        bin(cs);
        text(" ND\n");
    }
    text(
        "end\nend\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\n"
        "mark currentfile closefile\n");
    // Four leading plaintext bytes precede the private text; a reader drops them after decrypting.
    std::vector<uint8_t> header(4, 0);
    header.insert(header.end(), priv.begin(), priv.end());
    auto encrypted = eexecEncrypt(header, 55665);
    std::vector<uint8_t> out(clear.begin(), clear.end());
    out.insert(out.end(), encrypted.begin(), encrypted.end());
    std::string trailer = "\n";
    // The encrypted part is followed by eight lines of 64 zeros (512 in all) and cleartomark.
    for (int i = 0; i < 8; ++i) trailer += std::string(64, '0') + "\n";
    trailer += "cleartomark\n";
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

// CFF pieces.
inline std::vector<uint8_t> cffIndex(const std::vector<std::vector<uint8_t>>& items) {
    // The count is two bytes, big-endian. A non-empty INDEX uses offSize 4 with count + 1 offsets
    // starting at 1, then the data. For example, items of 3 and 5 bytes give offsets 1, 4 and 9.
    std::vector<uint8_t> out;
    out.push_back(uint8_t(items.size() >> 8));
    out.push_back(uint8_t(items.size()));
    // An empty INDEX is only its two count bytes, with no offSize and no offsets.
    if (items.empty()) return out;
    out.push_back(4);  // offSize
    uint32_t off = 1;
    auto put = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
    };
    put(off);
    for (const auto& it : items) put(off += uint32_t(it.size()));
    for (const auto& it : items) out.insert(out.end(), it.begin(), it.end());
    return out;
}
// A DICT operand as a fixed-size 5-byte integer (so offsets can be patched in).
inline void cffDictInt(std::vector<uint8_t>& d, int32_t v) {
    // Operand prefix 29 always takes five bytes, so a DICT keeps its size whatever offset is
    // written.
    d.push_back(29);
    for (int s = 24; s >= 0; s -= 8) d.push_back(uint8_t(uint32_t(v) >> s));
}

// A name-keyed CFF font: glyph names are given as standard string ids (SIDs) so that no
// String INDEX is needed. Private DICT with defaultWidthX/nominalWidthX and local subrs.
inline std::vector<uint8_t> buildCff(const std::vector<std::pair<int, Charstring>>& glyphs,
                                     const std::vector<Charstring>& localSubrs,
                                     const std::vector<Charstring>& globalSubrs, int defaultWidthX,
                                     int nominalWidthX) {
    // Lays out, in order: header, Name, Top DICT, empty String INDEX, global subrs, charset,
    // CharStrings, Private DICT, and the local subrs INDEX.
    std::vector<std::vector<uint8_t>> cs;
    for (const auto& g : glyphs) cs.push_back(g.second.bytes());
    std::vector<std::vector<uint8_t>> ls, gs;
    for (const auto& s : localSubrs) ls.push_back(s.bytes());
    for (const auto& s : globalSubrs) gs.push_back(s.bytes());
    // Major 1, minor 0, header size 4, absolute offset size 4.
    auto header = std::vector<uint8_t>{1, 0, 4, 4};
    auto names = cffIndex({{'T', 'e', 's', 't'}});
    auto strings = cffIndex({});
    auto gsubrs = cffIndex(gs);
    auto charStrings = cffIndex(cs);
    // Charset format 0 skips glyph 0, which is always .notdef, so glyphs[0].first is never
    // written. Every other SID takes two bytes.
    std::vector<uint8_t> charset{0};
    for (size_t i = 1; i < glyphs.size(); ++i) {
        charset.push_back(uint8_t(glyphs[i].first >> 8));
        charset.push_back(uint8_t(glyphs[i].first));
    }
    std::vector<uint8_t> priv;
    // The Private DICT holds defaultWidthX (20), nominalWidthX (21) and Subrs (19), each with a
    // five-byte operand.
    cffDictInt(priv, defaultWidthX);
    priv.push_back(20);
    cffDictInt(priv, nominalWidthX);
    priv.push_back(21);
    size_t subrsOperandAt = priv.size();
    cffDictInt(priv, 0);
    priv.push_back(19);
    // The local INDEX follows the Private DICT directly. It is written even when empty, as two
    // zero count bytes.
    auto localIndex = cffIndex(ls);
    // Top DICT: charset (15), CharStrings (17), Private (18) with fixed-size operands.
    auto topFor = [&](int32_t charsetOff, int32_t csOff, int32_t privSize, int32_t privOff) {
        std::vector<uint8_t> t;
        cffDictInt(t, charsetOff);
        t.push_back(15);
        cffDictInt(t, csOff);
        t.push_back(17);
        cffDictInt(t, privSize);
        cffDictInt(t, privOff);
        t.push_back(18);
        return t;
    };
    // The size is measured with zero operands. Every operand is five bytes, so the real Top DICT
    // INDEX has the same size, and the offsets computed from it stay valid.
    size_t topIndexSize = cffIndex({topFor(0, 0, 0, 0)}).size();
    size_t base = header.size() + names.size() + topIndexSize + strings.size() + gsubrs.size();
    size_t charsetOff = base, csOff = charsetOff + charset.size();
    size_t privOff = csOff + charStrings.size();
    // Subrs offset is relative to the Private DICT.
    int32_t subrsRel = int32_t(priv.size());
    std::vector<uint8_t> p2(priv);
    // The + 1 skips the 29 prefix, so only the four value bytes change and p2 keeps the size of
    // priv.
    p2[subrsOperandAt + 1] = uint8_t(uint32_t(subrsRel) >> 24);
    p2[subrsOperandAt + 2] = uint8_t(uint32_t(subrsRel) >> 16);
    p2[subrsOperandAt + 3] = uint8_t(uint32_t(subrsRel) >> 8);
    p2[subrsOperandAt + 4] = uint8_t(subrsRel);
    auto top = cffIndex(
        {topFor(int32_t(charsetOff), int32_t(csOff), int32_t(p2.size()), int32_t(privOff))});
    std::vector<uint8_t> out = header;
    // This order must match the one the offsets above were summed in.
    for (const auto* part :
         {&names, &top, &strings, &gsubrs, &charset, &charStrings, &p2, &localIndex})
        out.insert(out.end(), part->begin(), part->end());
    return out;
}

}  // namespace chalkor::test
