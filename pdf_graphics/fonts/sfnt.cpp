/*
 * Finds one face's table directory in an sfnt font file or a ttcf collection, so tables can be
 * read by their four-letter tag. faceCount only inspects the first tag; parse picks the directory
 * for faceIndex, reads the version and every table record, and clips each record to the file.
 * table and tableBytes then return a view or a slice of the shared data for a tag.
 */
#include "pdf_graphics/fonts/sfnt.h"

namespace chalkor {

namespace {
constexpr uint32_t kTtcf = 0x74746366;  // "ttcf"
}

int SfntFile::faceCount(const Bytes& data) {
    FontReader r(data.span());
    if (!r.contains(0, 12)) return 0;
    uint32_t tag = r.u32(0);
    // The collection count at offset 8 is capped at 0xFFFF, so the int result cannot turn
    // negative.
    if (tag == kTtcf) return int(std::min<uint32_t>(r.u32(8), 0xFFFF));
    if (tag == 0x00010000 || tag == 0x74727565 || tag == 0x4F54544F || tag == 0x74797031) return 1;
    return 0;
}

SfntFile SfntFile::parse(Bytes data, int faceIndex) {
    FontReader r(data.span());
    SfntFile f;
    f.data_ = data;
    size_t dir = 0;
    if (r.u32(0) == kTtcf) {
        uint32_t count = r.u32(8);
        if (faceIndex < 0 || uint32_t(faceIndex) >= count)
            throw FontFormatException("font collection has no such face");
        // Directory offsets follow the 12-byte collection header, four bytes per face; face 2's
        // offset is read at 20.
        dir = r.u32(12 + 4 * size_t(faceIndex));
    } else if (faceIndex != 0) {
        throw FontFormatException("font collection has no such face");
    }
    f.version_ = r.u32(dir);
    uint16_t numTables = r.u16(dir + 4);
    for (uint16_t i = 0; i < numTables; ++i) {
        size_t rec = dir + 12 + 16 * size_t(i);
        uint32_t tagValue = r.u32(rec);
        std::string tag;
        for (int s = 24; s >= 0; s -= 8) tag.push_back(char(tagValue >> s & 0xFF));
        uint32_t off = r.u32(rec + 8), len = r.u32(rec + 12);
        // A table that overruns the file is cut to what is there rather than dropped.
        if (off > r.size()) continue;
        // A table starting exactly at the end of the file is kept with length 0.
        if (len > r.size() - off) len = uint32_t(r.size() - off);
        f.tables_.emplace(tag, std::make_pair(off, len));
    }
    return f;
}

FontReader SfntFile::table(const std::string& tag) const {
    auto it = tables_.find(tag);
    if (it == tables_.end()) return FontReader();
    return FontReader(data_.span().subspan(it->second.first, it->second.second));
}

Bytes SfntFile::tableBytes(const std::string& tag) const {
    auto it = tables_.find(tag);
    if (it == tables_.end()) return Bytes();
    return data_.slice(it->second.first, it->second.second);
}

}  // namespace chalkor
