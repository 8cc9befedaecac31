#pragma once
// Paths: shared immutable geometry handed to devices. Every render command holds one, so a path
// is a single pointer to shared data. Two storages walk to the same segments:
//  - packed: one buffer with the coordinates (doubles) followed by the verb bytes; built by the
//    interpreter through PdfPathBuilder;
//  - segment list: a vector of PdfPathSegment; built by hand (rectangles, clip boxes,
//    transformed glyph outlines).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "pdf_graphics/geometry.h"

namespace chalkor {

// The numbers are also the packed verb codes.
enum class PdfPathVerb : uint8_t { moveTo = 0, lineTo = 1, cubicTo = 2, close = 3 };

struct PdfMoveTo {
    double x = 0, y = 0;
    friend bool operator==(const PdfMoveTo&, const PdfMoveTo&) = default;
};
struct PdfLineTo {
    double x = 0, y = 0;
    friend bool operator==(const PdfLineTo&, const PdfLineTo&) = default;
};
struct PdfCubicTo {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;
    friend bool operator==(const PdfCubicTo&, const PdfCubicTo&) = default;
};
struct PdfClosePath {
    friend bool operator==(const PdfClosePath&, const PdfClosePath&) = default;
};
// The alternative index equals the verb code.
using PdfPathSegment = std::variant<PdfMoveTo, PdfLineTo, PdfCubicTo, PdfClosePath>;

inline PdfPathVerb pdfVerbOf(const PdfPathSegment& segment) {
    return static_cast<PdfPathVerb>(segment.index());
}
// Coordinates a verb consumes: 2, 2, 6, 0; -1 for a byte that is no verb.
constexpr int pdfPathVerbCoordinates(uint8_t verb) {
    return verb == 0 || verb == 1 ? 2 : verb == 2 ? 6 : verb == 3 ? 0 : -1;
}

class PdfPathCursor;

class PdfPath {
public:
    // The shared empty path.
    PdfPath();
    static const PdfPath& empty();

    // Segment-list storage.
    static PdfPath fromSegments(std::vector<PdfPathSegment> segments);
    // Closed rectangle as a segment list: move, three lines, close.
    static PdfPath fromRect(const PdfRect& rect);
    // Packed storage from verb codes and their coordinates. Throws std::invalid_argument when
    // the coordinates do not match the verbs. A byte that is no verb is accepted here and
    // fails on iteration ("invalid packed path verb N"), so nothing beyond it is read.
    static PdfPath packed(std::span<const uint8_t> verbs, std::span<const double> coords);

    size_t segmentCount() const;
    bool isEmpty() const { return segmentCount() == 0; }
    bool isPacked() const;

    // The segment list. For a packed path it is built once on first request and kept with the
    // path's shared data (thread-safe); the reference lives as long as any copy of the path.
    const std::vector<PdfPathSegment>& segments() const;
    // Walks either storage without allocating.
    PdfPathCursor cursor() const;
    // Packed arrays; empty for segment-list paths.
    std::span<const uint8_t> packedVerbs() const;
    std::span<const double> packedCoords() const;

    // Every point moved by (dx, dy); close segments kept. The copy keeps the storage kind.
    PdfPath translated(double dx, double dy) const;
    // Every point mapped through m (curves stay curves); keeps the storage kind.
    PdfPath transformed(const PdfMatrix& m) const;
    // Bounds of all points including curve control points (an upper bound of the painted
    // area); an empty rectangle for a path without points.
    PdfRect controlBounds() const;

    // Same segments in the same order with equal coordinates, whatever the storage.
    bool sameSegments(const PdfPath& other) const;
    friend bool operator==(const PdfPath& a, const PdfPath& b) { return a.sameSegments(b); }
    // Both handles share one data block.
    bool isSameObject(const PdfPath& other) const { return data_ == other.data_; }
    // The shared data block's address: an identity for tables that also hold the path alive
    // (outline tables of the command codec, glyph caches), so the address cannot be reused.
    const void* identity() const { return data_.get(); }

    // Bytes held by this path's data (for cache weights).
    size_t byteSize() const;
    // Debug form: "M x y L x y C ... Z".
    std::string toString() const;

    struct Data;

private:
    explicit PdfPath(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
    std::shared_ptr<const Data> data_;
    friend class PdfPathCursor;
    friend class PdfPathBuilder;
};

// Iterates a path: after moveNext() returns true, verb() and the coordinates of that verb are
// valid (x, y for move and line; x1 ... y3 for cubic). Holds the path alive.
class PdfPathCursor {
public:
    explicit PdfPathCursor(PdfPath path);
    // Throws std::logic_error("invalid packed path verb N") on a byte that is no verb.
    bool moveNext();
    PdfPathVerb verb() const { return verb_; }
    double x() const { return c_[0]; }
    double y() const { return c_[1]; }
    double x1() const { return c_[0]; }
    double y1() const { return c_[1]; }
    double x2() const { return c_[2]; }
    double y2() const { return c_[3]; }
    double x3() const { return c_[4]; }
    double y3() const { return c_[5]; }
    // The current segment as a value.
    PdfPathSegment segment() const;

private:
    PdfPath path_;
    size_t index_ = 0;
    size_t coordIndex_ = 0;
    PdfPathVerb verb_ = PdfPathVerb::close;
    double c_[6] = {0, 0, 0, 0, 0, 0};
};

// Growable packed arrays for building a path operator by operator.
class PdfPathBuilder {
public:
    PdfPathBuilder();
    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void cubicTo(double x1, double y1, double x2, double y2, double x3, double y3);
    void close();
    void clear();
    // The shared empty path when nothing was added, else a packed path with exact-size copies;
    // the builder is empty afterwards and keeps its capacity.
    PdfPath takePath();

    size_t verbCount() const { return verbCount_; }
    size_t coordCount() const { return coordCount_; }
    size_t verbCapacity() const { return verbs_.size(); }
    size_t coordCapacity() const { return coords_.size(); }
    bool isEmpty() const { return verbCount_ == 0; }

private:
    void ensure(size_t extraVerbs, size_t extraCoords);
    // Capacity grown by half of itself (by 1 below 2) until it holds `needed`.
    static size_t grownCapacity(size_t capacity, size_t needed);

    std::vector<uint8_t> verbs_;
    std::vector<double> coords_;
    size_t verbCount_ = 0;
    size_t coordCount_ = 0;
};

}  // namespace chalkor
