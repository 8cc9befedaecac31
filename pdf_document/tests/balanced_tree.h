/*
 * Builds an in-memory PDF whose page tree is balanced: pages are grouped `fanout` at a time into
 * /Pages nodes, one level at a time, until no more than `fanout` nodes remain, and those become
 * the kids of root object 2. Object bodies are collected in object-number order, and the root and
 * catalog slots are filled in last. The bodies are then written one after another, with each byte
 * offset recorded for a classic xref table and trailer.
 */
#pragma once
// Generated balanced page trees (every interior node with up to `fanout` kids and a right
// /Count), for the page-lookup test and benchmark.

#include <string>
#include <vector>

#include "pdf_cos/bytes.h"

namespace chalkor::testing {

inline Bytes balancedTreePdf(int pages, int fanout = 10) {
    // Object numbers: 1 catalog, 2 root, then the nodes of each level, then the pages.
    struct Node {
        int number;
        int count;
        std::vector<int> kids;
    };
    // Slots 0 and 1 hold the catalog and root. They are filled after the tree is built, because
    // only then are the root's kids known; body i becomes object i + 1.
    std::vector<std::string> bodies(2);
    std::vector<Node> level;
    for (int i = 0; i < pages; ++i) {
        bodies.push_back("<< /Type /Page /Marker " + std::to_string(i) +
                         " /MediaBox [0 0 612 792] >>");
        // After push_back, bodies.size() is the page's own object number; with 3 pages the page
        // objects are 3, 4 and 5.
        level.push_back({int(bodies.size()), 1, {}});
    }
    // With pages <= fanout no interior level is made and the pages hang directly under the root.
    // With 25 pages and fanout 10, one pass yields nodes of 10, 10 and 5, and the loop stops.
    while (level.size() > size_t(fanout)) {
        std::vector<Node> up;
        for (size_t i = 0; i < level.size(); i += size_t(fanout)) {
            Node node{0, 0, {}};
            for (size_t j = i; j < level.size() && j < i + size_t(fanout); ++j) {
                node.kids.push_back(level[j].number);
                node.count += level[j].count;
            }
            std::string kids;
            for (int k : node.kids) kids += std::to_string(k) + " 0 R ";
            bodies.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                             std::to_string(node.count) + " >>");
            // The number is known only once the body has been pushed.
            node.number = int(bodies.size());
            up.push_back(node);
        }
        level = std::move(up);
    }
    std::string kids;
    for (const Node& n : level) kids += std::to_string(n.number) + " 0 R ";
    bodies[0] = "<< /Type /Catalog /Pages 2 0 R >>";
    bodies[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";

    std::string out = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < bodies.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    // Entry 0 heads the free list, so /Size is the body count plus one.
    out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        std::string digits = std::to_string(offset);
        // Offsets are zero-padded to 10 digits, so that every entry line is exactly 20 bytes.
        out += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return Bytes::copyOf(std::string_view(out));
}

}  // namespace chalkor::testing
