#pragma once
// Writes classic cross-reference tables, trailers and the closing "startxref" lines.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pdf_cos/object.h"
#include "pdf_cos/serializer.h"

namespace chalkor {

class CosXrefTableWriter {
public:
    // Appends to out; out must outlive the writer.
    explicit CosXrefTableWriter(std::string& out) : out_(out), serializer_(out) {}

    // offsets: object number -> offset (relative to the header). With includeFreeHead, object
    // 0 is written first as the head of the free list. Throws std::invalid_argument for an
    // offset or generation that the fixed-width entry cannot hold.
    void writeTable(const std::map<int64_t, int64_t>& offsets,
                    const std::function<int64_t(int64_t)>& generationOf,
                    bool includeFreeHead = false);
    void writeTrailer(const CosDictionary& trailer);
    void writeEpilogue(int64_t startxref);

    // Runs of consecutive numbers in an ascending list: (first, count) pairs.
    static std::vector<std::pair<int64_t, int64_t>> runsOf(const std::vector<int64_t>& sorted);

    CosSerializer& serializer() { return serializer_; }

private:
    std::string& out_;
    CosSerializer serializer_;
};

}  // namespace chalkor
