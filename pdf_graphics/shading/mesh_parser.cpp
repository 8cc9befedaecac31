/*
 * Decodes the packed vertex stream of mesh shadings of types 4 to 7 into a triangle mesh with sRGB
 * vertex colours. parse first checks bit widths, the colour converter and the component count,
 * then a MeshReader reads through a BitReader. Type 4 reads free-form triangles, type 5 reads
 * lattice rows, and types 6 and 7 read patches that are tessellated into grids. Reading stops at
 * the first short read, unknown flag or size limit and keeps what was built so far. The result is
 * nullopt only when no triangle was produced.
 */
#include "pdf_graphics/shading/mesh_parser.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "pdf_graphics/limits.h"

namespace chalkor {

namespace {

// Holds a reference to the bytes, so they must outlive the reader. The total bit count is kept in
// 64 bits so it cannot overflow for large streams.
class BitReader {
public:
    explicit BitReader(const Bytes& data) : data_(data), bits_(uint64_t(data.size()) * 8) {}

    // n bits MSB first (1..32), or nullopt when the data ends first.
    std::optional<uint32_t> read(int n) {
        // pos_ never exceeds bits_, because reads advance only after this check and alignToByte
        // clamps, so the subtraction cannot wrap.
        if (n < 1 || n > 32 || bits_ - pos_ < uint64_t(n)) return std::nullopt;
        uint64_t v = 0;
        // Fast path for a byte-aligned read of whole bytes: n = 16 at pos 8 returns data[1] << 8 |
        // data[2]. Otherwise bits are taken one at a time, most significant first; at pos 3 the
        // shift 7 - 3 selects bit 4 of byte 0.
        if ((pos_ & 7) == 0 && (n & 7) == 0) {
            for (int k = 0; k < n / 8; ++k) v = (v << 8) | data_[size_t(pos_ >> 3) + size_t(k)];
            pos_ += uint64_t(n);
            return uint32_t(v);
        }
        for (int k = 0; k < n; ++k, ++pos_)
            v = (v << 1) | ((data_[size_t(pos_ >> 3)] >> (7 - (pos_ & 7))) & 1);
        return uint32_t(v);
    }
    bool atEnd() const { return pos_ >= bits_; }
    // Skips the padding up to the next byte boundary.
    void alignToByte() { pos_ = std::min(bits_, (pos_ + 7) & ~uint64_t(7)); }

private:
    const Bytes& data_;
    uint64_t bits_;
    uint64_t pos_ = 0;
};

// p[i][j] is the 4×4 control net. c holds the corner colours in the order p[0][0], p[0][3],
// p[3][3], p[3][0], which is the order tessellate weights them in.
struct Patch {
    std::array<std::array<PdfPoint, 4>, 4> p{};
    std::array<PdfColor, 4> c{};
};

// Boundary control points in reading order.
constexpr int kBoundary[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                                  {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
// Tensor-patch interior points, in the order they are read after the twelve boundary points.
constexpr int kInterior[4][2] = {{1, 1}, {1, 2}, {2, 2}, {2, 1}};

class MeshReader {
public:
    // With a function, each vertex stores a single parametric value that the function expands into
    // colour; without one, it stores every colour channel directly.
    MeshReader(const PdfMeshParser::Options& o, const Bytes& data) : o_(o), bits_(data) {
        components_ = o.function ? 1 : o.channels;
        maxCoordinate_ = maxValue(o.bitsPerCoordinate);
        maxComponent_ = maxValue(o.bitsPerComponent);
    }

    std::optional<PdfMesh> run() {
        switch (o_.type) {
            case 4:
                freeForm();
                break;
            case 5:
                lattice();
                break;
            case 6:
            case 7:
                patches();
                break;
            default:
                return std::nullopt;
        }
        if (mesh_.triangles.empty()) return std::nullopt;
        return std::move(mesh_);
    }

private:
    // The largest code for a width: 8 bits gives 255. The 32-bit case is written out because parse
    // allows widths up to 32.
    static double maxValue(int bits) {
        return bits >= 32 ? 4294967295.0 : double((uint64_t(1) << bits) - 1);
    }
    // Maps a code linearly onto its Decode pair: pair 0 is x, pair 1 is y, and pair 2 + k is
    // colour component k. A missing pair defaults to [0, 1]. An 8-bit 128 with Decode [0, 100]
    // gives 128 / 255 × 100 ≈ 50.2.
    double decoded(uint32_t v, size_t pair, double max) const {
        double d0 = 0, d1 = 1;
        if (2 * pair + 1 < o_.decode.size()) {
            d0 = o_.decode[2 * pair];
            d1 = o_.decode[2 * pair + 1];
        }
        return d0 + double(v) / max * (d1 - d0);
    }

    std::optional<PdfPoint> readPoint() {
        auto x = bits_.read(o_.bitsPerCoordinate);
        auto y = bits_.read(o_.bitsPerCoordinate);
        if (!x || !y) return std::nullopt;
        // Decoded coordinates go through the options matrix, so mesh vertices are already in the
        // target space.
        return o_.matrix.apply(decoded(*x, 0, maxCoordinate_), decoded(*y, 1, maxCoordinate_));
    }

    // The fixed arrays hold every component because parse rejects counts above
    // kMaxFunctionOutputs. A function is evaluated with a single input, values[0].
    std::optional<PdfColor> readColor() {
        double values[limits::kMaxFunctionOutputs] = {};
        for (int k = 0; k < components_ && k < limits::kMaxFunctionOutputs; ++k) {
            auto v = bits_.read(o_.bitsPerComponent);
            if (!v) return std::nullopt;
            values[k] = decoded(*v, 2 + size_t(k), maxComponent_);
        }
        if (o_.function) {
            double out[limits::kMaxFunctionOutputs] = {};
            o_.function->evaluate(std::span<const double>(values, 1),
                                  std::span<double>(out, size_t(o_.function->outputs())));
            return o_.toSrgb(std::span<const double>(out, size_t(o_.function->outputs())));
        }
        return o_.toSrgb(std::span<const double>(values, size_t(components_)));
    }

    std::optional<PdfMeshVertex> readVertex() {
        auto p = readPoint();
        if (!p) return std::nullopt;
        auto c = readColor();
        if (!c) return std::nullopt;
        return PdfMeshVertex{p->x, p->y, *c};
    }

    // Triangles are stored as flat index triples, so size() / 3 is the triangle count. Callers
    // check before adding, so the mesh never exceeds either limit.
    bool room(size_t vertices, size_t triangles) const {
        return mesh_.vertices.size() + vertices <= limits::kMaxShadingVertices &&
               mesh_.triangles.size() / 3 + triangles <= limits::kMaxShadingTriangles;
    }
    uint32_t addVertex(const PdfMeshVertex& v) {
        mesh_.vertices.push_back(v);
        return uint32_t(mesh_.vertices.size() - 1);
    }
    void addTriangle(uint32_t a, uint32_t b, uint32_t c) {
        mesh_.triangles.insert(mesh_.triangles.end(), {a, b, c});
    }

    // Flag 0 starts a triangle and reads two more vertices whose own flags are read but not used.
    // Flag 1 reuses the previous triangle's last two vertices and flag 2 its first and last: after
    // {a, b, c}, flag 1 with new n gives {b, c, n}, and flag 2 gives {a, c, n}. A flag-0 triangle
    // always adds three new vertices.
    void freeForm() {
        std::optional<std::array<uint32_t, 3>> previous;
        while (!bits_.atEnd()) {
            auto flag = bits_.read(o_.bitsPerFlag);
            if (!flag) return;
            auto v = readVertex();
            if (!v) return;
            // Each vertex (flag included) starts on a byte boundary.
            bits_.alignToByte();
            if (*flag == 0) {
                PdfMeshVertex corners[3] = {*v, {}, {}};
                for (int k = 1; k < 3; ++k) {
                    if (!bits_.read(o_.bitsPerFlag)) return;  // its value is ignored
                    auto next = readVertex();
                    if (!next) return;
                    bits_.alignToByte();
                    corners[k] = *next;
                }
                if (!room(3, 1)) return;
                std::array<uint32_t, 3> t = {addVertex(corners[0]), addVertex(corners[1]),
                                             addVertex(corners[2])};
                addTriangle(t[0], t[1], t[2]);
                previous = t;
            } else if ((*flag == 1 || *flag == 2) && previous) {
                if (!room(1, 1)) return;
                uint32_t n = addVertex(*v);
                std::array<uint32_t, 3> t =
                    *flag == 1 ? std::array<uint32_t, 3>{(*previous)[1], (*previous)[2], n}
                               : std::array<uint32_t, 3>{(*previous)[0], (*previous)[2], n};
                addTriangle(t[0], t[1], t[2]);
                previous = t;
            } else {
                return;  // an edge flag before any triangle, or an unknown flag
            }
        }
    }

    // Each row of perRow vertices is joined to the row before it by 2 × (perRow − 1) triangles;
    // the first row only adds vertices. With perRow 3 and rows 0..2 and 3..5, the triangles are
    // (0,1,3), (1,4,3), (1,2,4) and (2,5,4).
    void lattice() {
        const int perRow = o_.verticesPerRow;
        if (perRow < 2) return;
        std::vector<uint32_t> previousRow;
        std::vector<PdfMeshVertex> row;
        while (!bits_.atEnd()) {
            row.clear();
            for (int i = 0; i < perRow; ++i) {
                auto v = readVertex();
                if (!v) return;       // a partial row is dropped
                bits_.alignToByte();  // each vertex starts on a byte boundary
                row.push_back(*v);
            }
            if (!room(size_t(perRow), previousRow.empty() ? 0 : size_t(perRow - 1) * 2)) return;
            std::vector<uint32_t> current;
            for (const auto& v : row) current.push_back(addVertex(v));
            if (!previousRow.empty()) {
                for (size_t i = 0; i + 1 < current.size(); ++i) {
                    addTriangle(previousRow[i], previousRow[i + 1], current[i]);
                    addTriangle(previousRow[i + 1], current[i + 1], current[i]);
                }
            }
            previousRow = std::move(current);
        }
    }

    // Flag 0 reads all twelve boundary points and four colours. Flags 1 to 3 copy one edge of the
    // previous patch into boundary slots 0 to 3 and two of its colours into c[0] and c[1], then
    // read eight points and two colours. With flag 2, the previous p[3][3], p[3][2], p[3][1],
    // p[3][0] become the new p[0][0..3], and c[2], c[3] become the new c[0], c[1].
    void patches() {
        std::optional<Patch> previous;
        while (!bits_.atEnd()) {
            auto flag = bits_.read(o_.bitsPerFlag);
            if (!flag) return;
            Patch patch;
            int firstRead = 0, firstColor = 0;
            // Flag 0 keeps firstRead and firstColor at 0, so everything is read from the stream.
            if (*flag == 0) {
            } else if (*flag <= 3 && previous) {
                const Patch& q = *previous;
                static constexpr int kEdges[3][4][2] = {
                    {{0, 3}, {1, 3}, {2, 3}, {3, 3}},
                    {{3, 3}, {3, 2}, {3, 1}, {3, 0}},
                    {{3, 0}, {2, 0}, {1, 0}, {0, 0}},
                };
                const auto& edge = kEdges[*flag - 1];
                for (int k = 0; k < 4; ++k)
                    patch.p[size_t(kBoundary[k][0])][size_t(kBoundary[k][1])] =
                        q.p[size_t(edge[k][0])][size_t(edge[k][1])];
                patch.c[0] = q.c[size_t(*flag)];
                patch.c[1] = q.c[size_t((*flag + 1) % 4)];
                firstRead = 4;
                firstColor = 2;
            } else {
                return;  // an edge flag before any patch, or an unknown flag
            }
            for (int k = firstRead; k < 12; ++k) {
                auto p = readPoint();
                if (!p) return;
                patch.p[size_t(kBoundary[k][0])][size_t(kBoundary[k][1])] = *p;
            }
            // A tensor patch stores its interior points right after the boundary, before the
            // colours; reading them after the colours would take colour bytes for coordinates.
            if (o_.type == 7) {
                for (const auto& at : kInterior) {
                    auto p = readPoint();
                    if (!p) return;
                    patch.p[size_t(at[0])][size_t(at[1])] = *p;
                }
            }
            for (int k = firstColor; k < 4; ++k) {
                auto c = readColor();
                if (!c) return;
                patch.c[size_t(k)] = *c;
            }
            // Type 6 carries no interior points, so they are derived from the boundary before
            // tessellating.
            if (o_.type != 7) coonsInterior(patch);
            // Alignment happens once per patch, after its colours, not after each point.
            bits_.alignToByte();  // each patch starts on a byte boundary
            // False means the vertex or triangle limit was reached; parsing stops and keeps the
            // earlier patches.
            if (!tessellate(patch)) return;
            previous = patch;
        }
    }

    // Each interior point is a fixed weighted sum of boundary points over 9. The weights −4 + 2·6
    // + 2·(−2) + 2·3 − 1 add up to 9, so translating the whole boundary moves the interior points
    // by the same amount.
    static void coonsInterior(Patch& patch) {
        auto& p = patch.p;
        auto combine = [&](double w00, int i0, int j0, double w1, int i1, int j1, int i2, int j2,
                           double w2, int i3, int j3, int i4, int j4, double w3, int i5, int j5,
                           int i6, int j6, double w4, int i7, int j7) {
            auto at = [&](int i, int j) { return p[size_t(i)][size_t(j)]; };
            double x = w00 * at(i0, j0).x + w1 * (at(i1, j1).x + at(i2, j2).x) +
                       w2 * (at(i3, j3).x + at(i4, j4).x) + w3 * (at(i5, j5).x + at(i6, j6).x) +
                       w4 * at(i7, j7).x;
            double y = w00 * at(i0, j0).y + w1 * (at(i1, j1).y + at(i2, j2).y) +
                       w2 * (at(i3, j3).y + at(i4, j4).y) + w3 * (at(i5, j5).y + at(i6, j6).y) +
                       w4 * at(i7, j7).y;
            return PdfPoint{x / 9, y / 9};
        };
        p[1][1] = combine(-4, 0, 0, 6, 0, 1, 1, 0, -2, 0, 3, 3, 0, 3, 3, 1, 1, 3, -1, 3, 3);
        p[1][2] = combine(-4, 0, 3, 6, 0, 2, 1, 3, -2, 0, 0, 3, 3, 3, 3, 2, 1, 0, -1, 3, 0);
        p[2][1] = combine(-4, 3, 0, 6, 3, 1, 2, 0, -2, 3, 3, 0, 0, 3, 0, 1, 2, 3, -1, 0, 3);
        p[2][2] = combine(-4, 3, 3, 6, 3, 2, 2, 3, -2, 3, 0, 0, 3, 3, 0, 2, 2, 0, -1, 0, 0);
    }

    // Grid size n comes from two measures. The first is the largest corner distance, at one cell
    // per 12 units. The second applies when any channel changes by more than 4/255 between
    // corners, and is then at least ceil(8 × change). The result is clamped to 1..8. Corners 30
    // apart give 3 and a 0.5 colour change gives 4, so n = 4, which makes 25 vertices and 32
    // triangles. A non-finite distance counts as 1 cell.
    bool tessellate(const Patch& patch) {
        const PdfPoint corners[4] = {patch.p[0][0], patch.p[0][3], patch.p[3][3], patch.p[3][0]};
        double reach = 0;
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b)
                reach = std::max(
                    reach, std::hypot(corners[a].x - corners[b].x, corners[a].y - corners[b].y));
        double colorChange = 0;
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b) {
                const PdfColor &u = patch.c[size_t(a)], &v = patch.c[size_t(b)];
                colorChange = std::max({colorChange, std::fabs(u.r() - v.r()),
                                        std::fabs(u.g() - v.g()), std::fabs(u.b() - v.b())});
            }
        double cells = std::isfinite(reach) ? std::ceil(reach / 12) : 1;
        if (colorChange > 4.0 / 255) cells = std::max(cells, std::ceil(8 * colorChange));
        const int n = int(std::clamp(cells, 1.0, 8.0));
        if (!room(size_t((n + 1) * (n + 1)), size_t(2 * n * n))) return false;
        // Vertices are pushed directly rather than through addVertex; room() was checked above, so
        // the limits still hold.
        const uint32_t base = uint32_t(mesh_.vertices.size());
        for (int i = 0; i <= n; ++i) {
            // Positions are evaluated on the full bicubic Bernstein net of all 16 points. Colours
            // are interpolated bilinearly between the four corner sRGB values.
            double u = double(i) / n;
            double bu[4] = {(1 - u) * (1 - u) * (1 - u), 3 * u * (1 - u) * (1 - u),
                            3 * u * u * (1 - u), u * u * u};
            for (int j = 0; j <= n; ++j) {
                double v = double(j) / n;
                double bv[4] = {(1 - v) * (1 - v) * (1 - v), 3 * v * (1 - v) * (1 - v),
                                3 * v * v * (1 - v), v * v * v};
                double x = 0, y = 0;
                for (size_t a = 0; a < 4; ++a)
                    for (size_t b = 0; b < 4; ++b) {
                        x += bu[a] * bv[b] * patch.p[a][b].x;
                        y += bu[a] * bv[b] * patch.p[a][b].y;
                    }
                double w[4] = {(1 - u) * (1 - v), (1 - u) * v, u * v, u * (1 - v)};
                double r = 0, g = 0, bl = 0;
                for (size_t k = 0; k < 4; ++k) {
                    r += w[k] * patch.c[k].r();
                    g += w[k] * patch.c[k].g();
                    bl += w[k] * patch.c[k].b();
                }
                mesh_.vertices.push_back({x, y, PdfColor(r, g, bl)});
            }
        }
        // Vertex (i, j) sits at base + i(n + 1) + j, and each cell is split into two triangles.
        // With n = 1 the triangles are (0, 2, 3) and (0, 3, 1), relative to base.
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                uint32_t a = base + uint32_t(i * (n + 1) + j);
                uint32_t b = base + uint32_t((i + 1) * (n + 1) + j);
                addTriangle(a, b, b + 1);
                addTriangle(a, b + 1, a + 1);
            }
        return true;
    }

    const PdfMeshParser::Options& o_;
    BitReader bits_;
    PdfMesh mesh_;
    int components_ = 1;
    double maxCoordinate_ = 65535, maxComponent_ = 255;
};

// Matches the 1..32 range BitReader::read accepts; any other width could never be read.
bool validBits(int bits) {
    return bits >= 1 && bits <= 32;
}

}  // namespace

// Invalid widths or a missing toSrgb are rejected before any reading starts. The component bound
// keeps readColor's fixed-size arrays large enough.
std::optional<PdfMesh> PdfMeshParser::parse(const Options& options, const Bytes& data) {
    if (!validBits(options.bitsPerCoordinate) || !validBits(options.bitsPerComponent) ||
        !validBits(options.bitsPerFlag) || !options.toSrgb)
        return std::nullopt;
    int components = options.function ? 1 : options.channels;
    if (components < 1 || components > limits::kMaxFunctionOutputs) return std::nullopt;
    MeshReader reader(options, data);
    return reader.run();
}

}  // namespace chalkor
