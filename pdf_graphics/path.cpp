/*
 * Paths are stored in one of two forms: packed, where the coordinates and then one verb byte per
 * segment share one allocation, or a list of segment variants. PdfPath holds its Data through a
 * shared_ptr, so copies share storage, and no method here changes a Data once a path owns it.
 * PdfPathCursor walks either form and yields a verb with its coordinates, which segments(),
 * sameSegments() and toString() build on. PdfPathBuilder appends verbs and coordinates to growable
 * arrays, and takePath() copies the used part into a new packed Data.
 */
#include "pdf_graphics/path.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace chalkor {

// segmentCount counts verbs in a packed path and list entries otherwise; the storage of the form
// that isPacked does not name stays empty.
struct PdfPath::Data {
    size_t segmentCount = 0;
    size_t coordCount = 0;
    bool isPacked = false;
    // Packed storage: coordCount doubles, then segmentCount verb bytes, in one allocation.
    std::unique_ptr<double[]> packed;
    // Segment-list storage.
    std::vector<PdfPathSegment> list;
    // Segments of a packed path, built on first request.
    mutable std::once_flag segmentsOnce;
    // Filled under segmentsOnce, so concurrent segments() calls on a shared packed path build the
    // list only once.
    mutable std::unique_ptr<const std::vector<PdfPathSegment>> segmentsCache;

    const double* coords() const { return packed.get(); }
    // The verb bytes sit directly after the coordCount doubles in the same array.
    const uint8_t* verbs() const {
        return reinterpret_cast<const uint8_t*>(packed.get() + coordCount);
    }
    static std::shared_ptr<Data> makePacked(size_t verbCount, size_t coordCount) {
        auto data = std::make_shared<Data>();
        data->isPacked = true;
        data->segmentCount = verbCount;
        data->coordCount = coordCount;
        // The verbs are rounded up to whole doubles, so 3 verbs with 6 coordinates need 6 + (3 +
        // 7) / 8 = 7 doubles. A path with neither still gets one double, so packed is never null.
        // The contents are left uninitialised for the caller to fill.
        size_t doubles = coordCount + (verbCount + sizeof(double) - 1) / sizeof(double);
        data->packed.reset(new double[doubles > 0 ? doubles : 1]);
        return data;
    }
    uint8_t* mutableVerbs() { return reinterpret_cast<uint8_t*>(packed.get() + coordCount); }
};

namespace {

// Thrown by the cursor when a stored verb byte has no coordinate count.
[[noreturn]] void invalidVerb(uint8_t verb) {
    throw std::logic_error("invalid packed path verb " + std::to_string(verb));
}

// Rebuilds a segment with each of its points passed through map; a close has no points and comes
// back unchanged.
template <class MapPoint>
PdfPathSegment mapSegment(const PdfPathSegment& segment, const MapPoint& map) {
    return std::visit(
        [&](const auto& s) -> PdfPathSegment {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, PdfMoveTo>) {
                PdfPoint p = map(s.x, s.y);
                return PdfMoveTo{p.x, p.y};
            } else if constexpr (std::is_same_v<T, PdfLineTo>) {
                PdfPoint p = map(s.x, s.y);
                return PdfLineTo{p.x, p.y};
            } else if constexpr (std::is_same_v<T, PdfCubicTo>) {
                PdfPoint p1 = map(s.x1, s.y1), p2 = map(s.x2, s.y2), p3 = map(s.x3, s.y3);
                return PdfCubicTo{p1.x, p1.y, p2.x, p2.y, p3.x, p3.y};
            } else {
                return PdfClosePath{};
            }
        },
        segment);
}

}  // namespace

// --- PdfPath ---

const PdfPath& PdfPath::empty() {
    // One shared Data for every empty path, so default-constructed and empty results allocate
    // nothing.
    static const PdfPath instance(std::make_shared<const Data>());
    return instance;
}

PdfPath::PdfPath() : data_(empty().data_) {}

PdfPath PdfPath::fromSegments(std::vector<PdfPathSegment> segments) {
    if (segments.empty()) return empty();
    auto data = std::make_shared<Data>();
    data->segmentCount = segments.size();
    data->list = std::move(segments);
    // Drops spare capacity, which byteSize() counts.
    data->list.shrink_to_fit();
    return PdfPath(std::move(data));
}

PdfPath PdfPath::fromRect(const PdfRect& r) {
    // The four corners from left-bottom through right-bottom, right-top and left-top, then a
    // close.
    return fromSegments({PdfMoveTo{r.left(), r.bottom()}, PdfLineTo{r.right(), r.bottom()},
                         PdfLineTo{r.right(), r.top()}, PdfLineTo{r.left(), r.top()},
                         PdfClosePath{}});
}

// Sums the coordinates of each verb up to the first invalid one. With all verbs valid, the counts
// must match exactly: moveTo and lineTo with 3 coordinates need 4, so this throws. After an
// invalid verb, only the verbs before it must be covered; the path is still built, and its cursor
// throws when it reaches that verb.
PdfPath PdfPath::packed(std::span<const uint8_t> verbs, std::span<const double> coords) {
    size_t needed = 0;
    bool sawInvalid = false;
    for (uint8_t v : verbs) {
        int n = pdfPathVerbCoordinates(v);
        if (n < 0) {
            sawInvalid = true;
            break;
        }
        needed += static_cast<size_t>(n);
    }
    if (sawInvalid ? needed > coords.size() : needed != coords.size())
        throw std::invalid_argument("packed path coordinates do not match its verbs");
    // Checked after the count test, so empty verbs with leftover coordinates still throw.
    if (verbs.empty()) return empty();
    auto data = Data::makePacked(verbs.size(), coords.size());
    if (!coords.empty()) std::memcpy(data->packed.get(), coords.data(), coords.size_bytes());
    std::memcpy(data->mutableVerbs(), verbs.data(), verbs.size());
    return PdfPath(std::move(data));
}

size_t PdfPath::segmentCount() const {
    return data_->segmentCount;
}
bool PdfPath::isPacked() const {
    return data_->isPacked;
}

const std::vector<PdfPathSegment>& PdfPath::segments() const {
    const Data& d = *data_;
    if (!d.isPacked) return d.list;
    // If the cursor throws on a damaged verb, call_once propagates the exception without marking
    // the flag, and a later call tries again.
    std::call_once(d.segmentsOnce, [&] {
        auto list = std::make_unique<std::vector<PdfPathSegment>>();
        list->reserve(d.segmentCount);
        PdfPathCursor cursor(*this);
        while (cursor.moveNext()) list->push_back(cursor.segment());
        d.segmentsCache = std::move(list);
    });
    return *d.segmentsCache;
}

PdfPathCursor PdfPath::cursor() const {
    return PdfPathCursor(*this);
}

std::span<const uint8_t> PdfPath::packedVerbs() const {
    // A list-backed path has no packed form; callers read it through segments() or a cursor.
    if (!data_->isPacked) return {};
    return {data_->verbs(), data_->segmentCount};
}

std::span<const double> PdfPath::packedCoords() const {
    if (!data_->isPacked) return {};
    return {data_->coords(), data_->coordCount};
}

PdfPath PdfPath::translated(double dx, double dy) const {
    return transformed(PdfMatrix::translate(dx, dy));
}

PdfPath PdfPath::transformed(const PdfMatrix& m) const {
    if (isEmpty()) return *this;
    const Data& d = *data_;
    if (d.isPacked) {
        auto data = Data::makePacked(d.segmentCount, d.coordCount);
        // Every verb consumes whole (x, y) pairs, so even indexes are x and odd ones y.
        for (size_t i = 0; i + 1 < d.coordCount; i += 2) {
            PdfPoint p = m.apply(d.coords()[i], d.coords()[i + 1]);
            data->packed[i] = p.x;
            data->packed[i + 1] = p.y;
        }
        // Verbs are copied unchanged, so a damaged packed path stays damaged after transforming.
        std::memcpy(data->mutableVerbs(), d.verbs(), d.segmentCount);
        return PdfPath(std::move(data));
    }
    std::vector<PdfPathSegment> out;
    out.reserve(d.list.size());
    auto map = [&](double x, double y) { return m.apply(x, y); };
    for (const auto& s : d.list) out.push_back(mapSegment(s, map));
    return fromSegments(std::move(out));
}

PdfRect PdfPath::controlBounds() const {
    // Bounds cover every stored point, control points of cubics included, so they can exceed what
    // is drawn; an empty path gives {0, 0, 0, 0}.
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    auto add = [&](double x, double y) {
        if (!any) {
            x0 = x1 = x;
            y0 = y1 = y;
            any = true;
            return;
        }
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    };
    const Data& d = *data_;
    if (d.isPacked) {
        for (size_t i = 0; i + 1 < d.coordCount; i += 2) add(d.coords()[i], d.coords()[i + 1]);
    } else {
        auto map = [&](double x, double y) {
            add(x, y);
            return PdfPoint{x, y};
        };
        // mapSegment is used only for the map's side effect of adding each point; the rebuilt
        // segments are discarded.
        for (const auto& s : d.list) mapSegment(s, map);
    }
    return {x0, y0, x1, y1};
}

bool PdfPath::sameSegments(const PdfPath& other) const {
    // Shared Data counts as equal without a walk, even when damaged; a differing segment count
    // rejects without a walk.
    if (data_ == other.data_) return true;
    if (segmentCount() != other.segmentCount()) return false;
    try {
        PdfPathCursor a(*this), b(other);
        while (a.moveNext()) {
            // b cannot outlast a, because both have the same segment count.
            if (!b.moveNext() || a.segment() != b.segment()) return false;
        }
        return true;
    } catch (const std::logic_error&) {
        return false;  // a damaged packed path equals nothing but itself
    }
}

size_t PdfPath::byteSize() const {
    const Data& d = *data_;
    // The estimate counts the Data itself, packed coordinates and one byte per verb (without the
    // rounding makePacked applies), list capacity, and the cached segment list once it is built.
    size_t size = sizeof(Data);
    if (d.isPacked) size += d.coordCount * sizeof(double) + d.segmentCount;
    size += d.list.capacity() * sizeof(PdfPathSegment);
    if (d.segmentsCache) size += d.segmentsCache->capacity() * sizeof(PdfPathSegment);
    return size;
}

// Produces tokens M, L, C and Z, each followed by its numbers after single spaces, with one space
// between segments, such as "M x y L x y Z". A damaged packed path throws from the cursor.
std::string PdfPath::toString() const {
    std::string out;
    auto num = [&](double v) {
        out += ' ';
        out += pdfFormatDouble(v);
    };
    PdfPathCursor c(*this);
    while (c.moveNext()) {
        if (!out.empty()) out += ' ';
        switch (c.verb()) {
            case PdfPathVerb::moveTo:
                out += 'M';
                num(c.x());
                num(c.y());
                break;
            case PdfPathVerb::lineTo:
                out += 'L';
                num(c.x());
                num(c.y());
                break;
            case PdfPathVerb::cubicTo:
                out += 'C';
                for (double v : {c.x1(), c.y1(), c.x2(), c.y2(), c.x3(), c.y3()}) num(v);
                break;
            case PdfPathVerb::close:
                out += 'Z';
                break;
        }
    }
    return out;
}

// --- PdfPathCursor ---

PdfPathCursor::PdfPathCursor(PdfPath path) : path_(std::move(path)) {}

// index_ counts segments and coordIndex_ is the offset of the next coordinate in a packed path; at
// the end this returns false without throwing.
bool PdfPathCursor::moveNext() {
    const PdfPath::Data& d = *path_.data_;
    if (index_ >= d.segmentCount) return false;
    if (d.isPacked) {
        uint8_t v = d.verbs()[index_];
        int n = pdfPathVerbCoordinates(v);
        if (n < 0) invalidVerb(v);
        // packed() checked the counts up to the first invalid verb; this keeps reads in bounds
        // whatever happens.
        if (coordIndex_ + static_cast<size_t>(n) > d.coordCount)
            throw std::logic_error("packed path coordinates end early");
        // A close copies nothing, so c_ keeps the previous segment's values; segment() ignores
        // them for a close.
        for (int i = 0; i < n; ++i) c_[i] = d.coords()[coordIndex_ + i];
        coordIndex_ += static_cast<size_t>(n);
        verb_ = static_cast<PdfPathVerb>(v);
    } else {
        const PdfPathSegment& s = d.list[index_];
        verb_ = pdfVerbOf(s);
        std::visit(
            [&](const auto& seg) {
                using T = std::decay_t<decltype(seg)>;
                if constexpr (std::is_same_v<T, PdfMoveTo> || std::is_same_v<T, PdfLineTo>) {
                    c_[0] = seg.x;
                    c_[1] = seg.y;
                } else if constexpr (std::is_same_v<T, PdfCubicTo>) {
                    c_[0] = seg.x1;
                    c_[1] = seg.y1;
                    c_[2] = seg.x2;
                    c_[3] = seg.y2;
                    c_[4] = seg.x3;
                    c_[5] = seg.y3;
                }
            },
            s);
    }
    ++index_;
    return true;
}

// Rebuilds a value segment from verb_ and c_ as read by the last moveNext().
PdfPathSegment PdfPathCursor::segment() const {
    switch (verb_) {
        case PdfPathVerb::moveTo:
            return PdfMoveTo{c_[0], c_[1]};
        case PdfPathVerb::lineTo:
            return PdfLineTo{c_[0], c_[1]};
        case PdfPathVerb::cubicTo:
            return PdfCubicTo{c_[0], c_[1], c_[2], c_[3], c_[4], c_[5]};
        case PdfPathVerb::close:
            break;
    }
    return PdfClosePath{};
}

// --- PdfPathBuilder ---

PdfPathBuilder::PdfPathBuilder() : verbs_(16), coords_(48) {}

// Grows by half, with small sizes stepping by one: 0 → 1 → 2 → 3 → 4 → 6 → 9, and the default 16 →
// 24 → 36.
size_t PdfPathBuilder::grownCapacity(size_t capacity, size_t needed) {
    while (capacity < needed) capacity += capacity < 2 ? 1 : capacity / 2;
    return capacity;
}

void PdfPathBuilder::ensure(size_t extraVerbs, size_t extraCoords) {
    // The vectors are resized rather than reserved because appends write by index; verbCount_ and
    // coordCount_ hold the used length.
    if (verbCount_ + extraVerbs > verbs_.size())
        verbs_.resize(grownCapacity(verbs_.size(), verbCount_ + extraVerbs));
    if (coordCount_ + extraCoords > coords_.size())
        coords_.resize(grownCapacity(coords_.size(), coordCount_ + extraCoords));
}

void PdfPathBuilder::moveTo(double x, double y) {
    ensure(1, 2);
    verbs_[verbCount_++] = static_cast<uint8_t>(PdfPathVerb::moveTo);
    coords_[coordCount_++] = x;
    coords_[coordCount_++] = y;
}

void PdfPathBuilder::lineTo(double x, double y) {
    ensure(1, 2);
    verbs_[verbCount_++] = static_cast<uint8_t>(PdfPathVerb::lineTo);
    coords_[coordCount_++] = x;
    coords_[coordCount_++] = y;
}

void PdfPathBuilder::cubicTo(double x1, double y1, double x2, double y2, double x3, double y3) {
    ensure(1, 6);
    verbs_[verbCount_++] = static_cast<uint8_t>(PdfPathVerb::cubicTo);
    for (double v : {x1, y1, x2, y2, x3, y3}) coords_[coordCount_++] = v;
}

void PdfPathBuilder::close() {
    ensure(1, 0);
    // A close appends a verb with no coordinates.
    verbs_[verbCount_++] = static_cast<uint8_t>(PdfPathVerb::close);
}

void PdfPathBuilder::clear() {
    // The vectors keep their size, so a reused builder does not reallocate.
    verbCount_ = 0;
    coordCount_ = 0;
}

PdfPath PdfPathBuilder::takePath() {
    // With no verbs, the builder returns the shared empty path; coordinates cannot exist without
    // verbs here.
    if (verbCount_ == 0) {
        clear();
        return PdfPath::empty();
    }
    auto data = PdfPath::Data::makePacked(verbCount_, coordCount_);
    if (coordCount_ > 0)
        std::memcpy(data->packed.get(), coords_.data(), coordCount_ * sizeof(double));
    std::memcpy(data->mutableVerbs(), verbs_.data(), verbCount_);
    // The builder is reset after copying, so each path taken owns its data and the builder can
    // start the next path.
    clear();
    return PdfPath(std::move(data));
}

}  // namespace chalkor
