/*
 * Writes a classic cross-reference table, its trailer and the startxref epilogue into out_, using
 * serializer_ for integers and the trailer dictionary. The three writers append to the same output
 * in call order. writeTable groups the object numbers into consecutive runs, writes one subsection
 * per run, and emits fixed 20-byte entries.
 */
#include "pdf_cos/xref_table_writer.h"

#include <cstdio>
#include <stdexcept>

namespace chalkor {

// Groups ascending numbers into (first, count) runs: [0, 1, 2, 5] gives (0, 3) and (5, 1).
std::vector<std::pair<int64_t, int64_t>> CosXrefTableWriter::runsOf(
    const std::vector<int64_t>& sorted) {
    std::vector<std::pair<int64_t, int64_t>> runs;
    for (int64_t n : sorted) {
        if (!runs.empty() && runs.back().first + runs.back().second == n)
            ++runs.back().second;
        else
            runs.emplace_back(n, 1);
    }
    return runs;
}

void CosXrefTableWriter::writeTable(const std::map<int64_t, int64_t>& offsets,
                                    const std::function<int64_t(int64_t)>& generationOf,
                                    bool includeFreeHead) {
    std::vector<int64_t> numbers;
    numbers.reserve(offsets.size() + 1);
    // Object 0 goes first as the free-list head, and a 0 key in offsets is then skipped so it is
    // not listed twice.
    if (includeFreeHead) numbers.push_back(0);
    for (const auto& [number, offset] : offsets)
        if (!(includeFreeHead && number == 0)) numbers.push_back(number);
    out_.append("xref\n");
    // next walks numbers in step with the runs, since each run covers the next count numbers.
    size_t next = 0;
    char entry[32];
    for (const auto& [first, count] : runsOf(numbers)) {
        serializer_.writeInteger(first);
        out_.push_back(' ');
        serializer_.writeInteger(count);
        out_.push_back('\n');
        for (int64_t i = 0; i < count; ++i, ++next) {
            int64_t number = numbers[next];
            if (includeFreeHead && number == 0) {
                out_.append("0000000000 65535 f \n");
                continue;
            }
            int64_t offset = offsets.at(number);
            int64_t generation = generationOf ? generationOf(number) : 0;
            // The bounds keep the offset to 10 digits and the generation to 5, so every entry
            // stays 20 bytes.
            if (offset < 0 || offset > 9999999999LL || generation < 0 || generation > 99999)
                throw std::invalid_argument("cross-reference entry out of range");
            std::snprintf(entry, sizeof entry, "%010lld %05lld n \n",
                          static_cast<long long>(offset), static_cast<long long>(generation));
            // The format gives 10 offset digits, a space, 5 generation digits and " n \n", 20
            // bytes in all.
            out_.append(entry, 20);
        }
    }
}

void CosXrefTableWriter::writeTrailer(const CosDictionary& trailer) {
    out_.append("trailer\n");
    serializer_.writeObject(trailer);
    out_.push_back('\n');
}

void CosXrefTableWriter::writeEpilogue(int64_t startxref) {
    out_.append("startxref\n");
    serializer_.writeInteger(startxref);
    out_.append("\n%%EOF\n");
}

}  // namespace chalkor
