#pragma once
// The sfnt container shared by TrueType and OpenType fonts: one face's table directory, in a
// single font file or in a collection ("ttcf").

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "pdf_cos/bytes.h"
#include "pdf_graphics/fonts/font_data.h"

namespace chalkor {

class SfntFile {
public:
    // Reads the directory of face faceIndex (0 for a single font). Throws FontFormatException.
    static SfntFile parse(Bytes data, int faceIndex = 0);
    // Faces in the file: the collection's count, 1 for a single font, 0 when not an sfnt.
    static int faceCount(const Bytes& data);

    uint32_t version() const { return version_; }
    bool has(const std::string& tag) const { return tables_.count(tag) != 0; }
    // The table's bytes (empty reader when absent).
    FontReader table(const std::string& tag) const;
    Bytes tableBytes(const std::string& tag) const;
    const Bytes& data() const { return data_; }

private:
    Bytes data_;
    uint32_t version_ = 0;
    std::map<std::string, std::pair<uint32_t, uint32_t>> tables_;  // tag -> (offset, length)
};

}  // namespace chalkor
