#pragma once
// The byte form of COS objects, appended to one growing output buffer.

#include <cstdint>
#include <string>

#include "pdf_cos/bytes.h"
#include "pdf_cos/object.h"

namespace chalkor {

class CosSerializer {
public:
    // Appends to out (one char per byte); out must outlive the serializer.
    explicit CosSerializer(std::string& out) : out_(out) {}

    // Throws std::invalid_argument for a non-finite real or nesting past the depth cap; the
    // caller discards the partial output. A stream's /Length is written from its data.
    void writeObject(const CosObject& object);
    // "n g obj" LF, the object, LF "endobj" LF.
    void writeIndirectObject(int64_t number, int64_t generation, const CosObject& object);
    void writeIndirectObject(const CosIndirectObject& indirect) {
        writeIndirectObject(indirect.objectNumber, indirect.generation, *indirect.object);
    }
    void writeRaw(std::string_view text) { out_.append(text); }
    void writeInteger(int64_t value);
    size_t position() const { return out_.size(); }

    static Bytes serialize(const CosObject& object);
    static Bytes serialize(const CosPtr& object) { return serialize(*object); }
    // Whole numbers as their exact integer digits plus ".0" (any magnitude, so the text reads
    // back as the same real); others with at most six decimals, trailing zeros removed.
    // Throws std::invalid_argument for NaN and infinities.
    static std::string formatReal(double value);
    // True when every real in the direct graph of object is finite and the nesting is within
    // the cap: what writeObject accepts.
    static bool isWritable(const CosObject& object);

private:
    void write(const CosObject& object, int depth);
    void writeName(std::string_view name);
    void writeDictionary(const CosDictionary& dict, const int64_t* length, int depth);

    std::string& out_;
};

}  // namespace chalkor
