/*
 * Reads a shading dictionary or stream into a PdfShading and converts it into the form a device
 * draws, with colours turned into sRGB. parse resolves the object and reads the type, Coords,
 * colour space, Function, Domain and Extend, and memoises the result per resolved object. It
 * reports the first reason the shading is unusable but still returns it. Each later conversion
 * checks its own preconditions and returns nullptr when it does not apply: toGradient, toMesh
 * through PdfMeshParser, toFunctionMesh over a sampled grid, and toRadialConeMesh over rings
 * chosen by pdfRadialConeRange.
 */
#include "pdf_graphics/shading/shading.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "pdf_graphics/limits.h"
#include "pdf_graphics/shading/mesh_parser.h"

namespace chalkor {

namespace {

constexpr int kGradientSamples = 33;
constexpr int kFunctionGrid = 24;
// Upper bound on (nx + 1) * (ny + 1) grid vertices in toFunctionMesh.
constexpr size_t kMaxFunctionMeshVertices = 65025;
// Vertices per circle in toRadialConeMesh; consecutive rings are joined by two triangles per
// segment.
constexpr int kRingPoints = 96;

// A missing, null or non-boolean entry counts as false.
bool isTrue(const PdfObjectAccess& access, const CosPtr& object) {
    auto b = cosCast<CosBoolean>(access.deref(object));
    return b && b->value();
}

// Why painting the shading can draw nothing, or none.
std::optional<std::string> brokenBecause(const PdfShading& s, bool functionGiven) {
    // parse stores any ShadingType outside 0 to 7 as 0, so this one test covers missing,
    // out-of-range and zero types.
    if (s.type < 1) return "ShadingType is not 1 to 7";
    if (s.type <= 3 && !s.function)
        return functionGiven ? "its Function is unusable" : "it has no Function";
    if (s.type == 2 && s.coords.size() < 4) return "axial Coords has fewer than 4 numbers";
    if (s.type == 3 && s.coords.size() < 6) return "radial Coords has fewer than 6 numbers";
    if (s.type >= 4 && !s.stream) return "a mesh shading that is not a stream";
    if (s.type >= 4 && functionGiven && !s.function) return "its Function is unusable";
    if (s.channels <= 0) return "its colour space has no components";
    return std::nullopt;
}

}  // namespace

// Only the first broken reason is reported, and a broken shading is still built and cached so that
// later lookups of the same object return it.
PdfShadingPtr PdfShading::parse(const PdfObjectAccess& access, const CosPtr& object,
                                PdfShadingCache* cache, PdfColorContextPtr context) {
    if (!object) return nullptr;
    CosPtr target = access.deref(object);
    auto stream = cosCast<CosStream>(target);
    CosDictPtr dict = stream ? stream->dictionary() : cosCast<CosDictionary>(target);
    if (!dict) return nullptr;
    // The cache is keyed by the raw pointer of the resolved object; the stored CosPtr keeps that
    // object alive, so its address cannot be reused by another object while the entry exists.
    if (cache)
        if (auto it = cache->shadings.find(target.get()); it != cache->shadings.end())
            return it->second.second;
    auto s = std::make_shared<PdfShading>();
    s->access = access;
    s->dictionary = dict;
    s->stream = stream;
    auto type = cosIntegerValue(access.get(dict, "ShadingType"));
    s->type = type && *type >= 0 && *type <= 7 ? int(*type) : 0;
    s->coords = access.numbers(dict, "Coords").value_or(std::vector<double>{});
    PdfColorSpaceCache* spaces = cache ? &cache->colorSpaces : nullptr;
    // A missing ColorSpace is passed as a COS null rather than an empty pointer.
    s->colorSpace =
        PdfColorSpace::parse(access, dict->get("ColorSpace") ? dict->get("ColorSpace") : cosNull(),
                             nullptr, spaces, std::move(context));
    s->channels = s->colorSpace->channels();
    if (CosPtr f = dict->get("Function"))
        s->function = PdfFunction::parse(access, f, spaces ? &spaces->functions : nullptr);
    auto domain = access.numbers(dict, "Domain");
    // Only the first two numbers are used; with fewer than two, Domain stays {0, 1}.
    if (domain && domain->size() >= 2) s->domain = {(*domain)[0], (*domain)[1]};
    if (auto extend = cosCast<CosArray>(access.get(dict, "Extend"))) {
        s->extendStart = extend->size() > 0 && isTrue(access, (*extend)[0]);
        s->extendEnd = extend->size() > 1 && isTrue(access, (*extend)[1]);
    }
    if (auto why = brokenBecause(*s, dict->get("Function") != nullptr))
        access.problem(object, "shading: " + *why);
    if (cache) cache->shadings[target.get()] = {target, s};
    return s;
}

PdfColor PdfShading::toSrgb(std::span<const double> values) const {
    return colorSpace->toSrgb(values);
}

PdfColor PdfShading::colorOfParameter(double t) const {
    if (!function) return PdfColor::black();
    std::vector<double> out = function->evaluate(t);
    return toSrgb(out);
}

PdfGradientPtr PdfShading::toGradient(const PdfMatrix& matrix) const {
    if (!function) return nullptr;
    bool radial;
    if (type == 2 && coords.size() >= 4) {
        radial = false;
    } else if (type == 3 && coords.size() >= 6) {
        double r0 = coords[2], r1 = coords[5];
        if (r0 < 0 || r1 < 0) return nullptr;  // no circle has a negative radius
        double h = std::hypot(coords[3] - coords[0], coords[4] - coords[1]);
        // Only nested circles become a gradient: with (0,0,1) and (0,0.5,3) the centres are 0.5
        // apart and the radii differ by 2, so it passes; other radial shadings go to
        // toRadialConeMesh.
        if (!(h <= std::fabs(r0 - r1) + 1e-6)) return nullptr;  // not nested: the cone route
        radial = true;
    } else {
        return nullptr;
    }
    auto g = std::make_shared<PdfGradient>();
    g->radial = radial;
    g->coords.assign(coords.begin(), coords.begin() + (radial ? 6 : 4));
    g->matrix = matrix;
    g->extendStart = extendStart;
    g->extendEnd = extendEnd;
    for (int i = 0; i < kGradientSamples; ++i) {
        // Spreads the samples evenly from domain[0] to domain[1], while the stops always run from
        // 0 to 1.
        double t = domain[0] + (domain[1] - domain[0]) * i / (kGradientSamples - 1);
        g->colors.push_back(colorOfParameter(t));
        g->stops.push_back(double(i) / (kGradientSamples - 1));
    }
    return g;
}

PdfMeshPtr PdfShading::toMesh(const PdfMatrix& matrix) const {
    if (type < 4 || type > 7 || !stream) return nullptr;
    auto data = access.decode(stream, "shading: mesh data");
    if (!data) return nullptr;
    PdfMeshParser::Options o;
    o.type = type;
    // A value from 0 to 64 is used as is; a present integer outside that range becomes -1 for the
    // parser to handle; a missing or non-integer entry takes the fallback.
    auto integer = [&](const char* key, int fallback) {
        auto v = cosIntegerValue(access.get(dictionary, key));
        return v && *v >= 0 && *v <= 64 ? int(*v) : (v ? -1 : fallback);
    };
    o.bitsPerCoordinate = integer("BitsPerCoordinate", 16);
    o.bitsPerComponent = integer("BitsPerComponent", 8);
    o.bitsPerFlag = integer("BitsPerFlag", 8);
    o.decode = access.numbers(dictionary, "Decode").value_or(std::vector<double>{});
    o.channels = channels;
    auto perRow = cosIntegerValue(access.get(dictionary, "VerticesPerRow"));
    // A row length outside 0 to kMaxShadingVertices is passed as 0.
    o.verticesPerRow = perRow && *perRow >= 0 && *perRow <= int64_t(limits::kMaxShadingVertices)
                           ? int(*perRow)
                           : 0;
    o.function = function;
    PdfColorSpacePtr space = colorSpace;
    // The callback holds its own shared pointer to the colour space, so it stays usable however
    // long the parser keeps it.
    o.toSrgb = [space](std::span<const double> values) { return space->toSrgb(values); };
    o.matrix = matrix;
    auto mesh = PdfMeshParser::parse(o, *data);
    if (!mesh) return nullptr;
    return std::make_shared<PdfMesh>(std::move(*mesh));
}

PdfMeshPtr PdfShading::toFunctionMesh(const PdfMatrix& matrix) const {
    if (type != 1 || !function) return nullptr;
    double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
    auto d = access.numbers(dictionary, "Domain");
    // Without four Domain numbers the function is sampled over the unit square.
    if (d && d->size() >= 4) {
        x0 = (*d)[0];
        x1 = (*d)[1];
        y0 = (*d)[2];
        y1 = (*d)[3];
    }
    PdfMatrix own;
    if (auto m = access.numbers(dictionary, "Matrix"); m && m->size() >= 6)
        own = PdfMatrix::row(*m);
    // total maps domain points to the output space, combining the shading's own Matrix (identity
    // when absent) with `matrix`.
    const PdfMatrix total = own.concat(matrix);

    const size_t outputs = size_t(function->outputs());
    auto eval = [&](double x, double y, double* out) {
        double in[2] = {x, y};
        function->evaluate(std::span<const double>(in, 2), std::span<double>(out, outputs));
    };
    int nx = kFunctionGrid, ny = kFunctionGrid;
    // A function of one variable needs only one row (or column) of cells.
    auto independent = [&](bool ofY) {
        std::vector<double> first(outputs), other(outputs);
        const int along = ofY ? nx : ny;
        for (int i = 0; i <= along; ++i) {
            double a = ofY ? x0 + (x1 - x0) * i / nx : y0 + (y1 - y0) * i / ny;
            for (int k = 0; k < 5; ++k) {
                double b = ofY ? y0 + (y1 - y0) * k / 4 : x0 + (x1 - x0) * k / 4;
                double* out = k == 0 ? first.data() : other.data();
                if (ofY)
                    eval(a, b, out);
                else
                    eval(b, a, out);
                if (k > 0)
                    for (size_t j = 0; j < outputs; ++j)
                        if (std::fabs(first[j] - other[j]) > 1e-7) return false;
            }
        }
        return true;
    };
    // When the outputs ignore y, a single row of cells is enough; otherwise, when they ignore x, a
    // single column is enough; otherwise the full 24 by 24 grid is kept.
    if (independent(true))
        ny = 1;
    else if (independent(false))
        nx = 1;
    // Shrinks the larger side until the vertex count (nx + 1) * (ny + 1) fits under
    // kMaxFunctionMeshVertices.
    while (size_t(nx + 1) * size_t(ny + 1) > kMaxFunctionMeshVertices) {
        if (nx >= ny)
            nx = int(kMaxFunctionMeshVertices / size_t(ny + 1)) - 1;
        else
            ny = int(kMaxFunctionMeshVertices / size_t(nx + 1)) - 1;
    }
    auto mesh = std::make_shared<PdfMesh>();
    std::vector<double> out(outputs);
    // Vertices are stored row by row, so vertex (i, j) has index j * (nx + 1) + i. Its colour
    // comes from the domain point, and its position comes from total.
    for (int j = 0; j <= ny; ++j) {
        double y = y0 + (y1 - y0) * j / ny;
        for (int i = 0; i <= nx; ++i) {
            double x = x0 + (x1 - x0) * i / nx;
            eval(x, y, out.data());
            PdfPoint p = total.apply(x, y);
            mesh->vertices.push_back({p.x, p.y, toSrgb(out)});
        }
    }
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            // Each cell becomes two triangles. With nx = 24, cell (0, 0) has a = 0, b = 1, c = 25
            // and e = 26, giving the triangles 0-1-26 and 0-26-25.
            uint32_t a = uint32_t(j * (nx + 1) + i), b = a + 1;
            uint32_t c = a + uint32_t(nx + 1), e = c + 1;
            mesh->triangles.insert(mesh->triangles.end(), {a, b, e, a, e, c});
        }
    return mesh;
}

std::optional<PdfRadialConeRange> pdfRadialConeRange(double x0, double y0, double r0, double x1,
                                                     double y1, double r1, bool extendStart,
                                                     bool extendEnd, double reach) {
    if (r0 < 0 || r1 < 0) return std::nullopt;
    const double h = std::hypot(x1 - x0, y1 - y0);
    // Nested circles are left to toGradient; the same 1e-6 tolerance keeps the two tests
    // complementary.
    if (!(h > std::fabs(r1 - r0) + 1e-6)) return std::nullopt;  // nested: a gradient
    const double m = reach;
    const bool equal = std::fabs(r1 - r0) <= 1e-6;
    PdfRadialConeRange range;
    // When the start is not extended, start stays 0. If r1 > r0, the start is where the radius
    // shrinks to zero: r0 = 1 and r1 = 3 give t = -0.5. With equal radii, the centre moves a
    // distance m back. Otherwise the radius grows backwards until it reaches m: r0 = 3, r1 = 1 and
    // m = 10 give t = -3.5, where the radius is 10.
    if (extendStart) {
        if (r1 > r0 + 1e-6)
            range.start = -r0 / (r1 - r0);
        else if (equal)
            range.start = -m / h;
        else
            range.start = (m - r0) / (r1 - r0);
    }
    // When the end is not extended, end stays 1. With equal radii, the centre moves m beyond the
    // second circle. A growing radius stops when it reaches m. A shrinking radius stops at zero:
    // r0 = 3 and r1 = 1 give t = 1.5.
    if (extendEnd) {
        if (equal)
            range.end = m / h + 1;
        else if (r1 > r0)
            range.end = (m - r0) / (r1 - r0);
        else
            range.end = -r0 / (r1 - r0);
    }
    // Rejects an empty or reversed range, and any NaN or infinite bound.
    if (!(range.start < range.end) || !std::isfinite(range.start) || !std::isfinite(range.end))
        return std::nullopt;
    // The samples are up to 15 steps before 0 (stopping short of 0), 49 steps across the part
    // inside [0, 1], and 15 steps after 1 (starting past 1). No parameter is repeated at 0 or 1.
    auto& t = range.samples;
    if (range.start < 0)
        for (int i = 0; i < 15; ++i) t.push_back(range.start + (0 - range.start) * i / 15);
    double a = std::max(range.start, 0.0), b = std::min(range.end, 1.0);
    if (a <= b)
        for (int i = 0; i < 49; ++i) t.push_back(a + (b - a) * i / 48);
    if (range.end > 1)
        for (int i = 1; i <= 15; ++i) t.push_back(1 + (range.end - 1) * i / 15);
    if (t.size() < 4) return std::nullopt;
    return range;
}

PdfMeshPtr PdfShading::toRadialConeMesh(const PdfMatrix& matrix,
                                        std::optional<PdfRect> clip) const {
    if (type != 3 || coords.size() < 6 || !function) return nullptr;
    const double x0 = coords[0], y0 = coords[1], r0 = coords[2];
    const double x1 = coords[3], y1 = coords[4], r1 = coords[5];
    const double h = std::hypot(x1 - x0, y1 - y0);
    // Default reach, in shading space, for when there is no clip or the matrix cannot be inverted.
    double reach = (h + r0 + r1) * 4 + 1;
    if (clip) {
        // Each clip corner is mapped back into shading space. The reach is widened to its distance
        // from the farther centre plus both radii, so the extended rings cover the whole clip.
        if (auto inverse = matrix.inverted()) {
            const PdfPoint corners[4] = {{clip->left(), clip->bottom()},
                                         {clip->right(), clip->bottom()},
                                         {clip->right(), clip->top()},
                                         {clip->left(), clip->top()}};
            for (const PdfPoint& c : corners) {
                PdfPoint p = inverse->apply(c);
                double far =
                    std::max(std::hypot(p.x - x0, p.y - y0), std::hypot(p.x - x1, p.y - y1));
                if (std::isfinite(far)) reach = std::max(reach, far + r0 + r1);
            }
        }
    }
    auto range = pdfRadialConeRange(x0, y0, r0, x1, y1, r1, extendStart, extendEnd, reach);
    if (!range) return nullptr;
    auto mesh = std::make_shared<PdfMesh>();
    for (size_t ring = 0; ring < range->samples.size(); ++ring) {
        double t = range->samples[ring];
        double cx = x0 + t * (x1 - x0), cy = y0 + t * (y1 - y0);
        // Clamps the radius at 0 so that rings beyond the zero-radius point collapse to a point
        // instead of turning inside out.
        double r = std::max(0.0, r0 + t * (r1 - r0));
        PdfColor color =
            colorOfParameter(domain[0] + std::clamp(t, 0.0, 1.0) * (domain[1] - domain[0]));
        for (int k = 0; k < kRingPoints; ++k) {
            double angle = 2 * std::numbers::pi * k / kRingPoints;
            PdfPoint p = matrix.apply(cx + r * std::cos(angle), cy + r * std::sin(angle));
            mesh->vertices.push_back({p.x, p.y, color});
        }
        // The first ring has no earlier ring to join.
        if (ring == 0) continue;
        uint32_t previous = uint32_t((ring - 1) * kRingPoints),
                 current = uint32_t(ring * kRingPoints);
        for (uint32_t k = 0; k < uint32_t(kRingPoints); ++k) {
            // The last segment wraps around to point 0 to close the band.
            uint32_t next = (k + 1) % uint32_t(kRingPoints);
            mesh->triangles.insert(mesh->triangles.end(),
                                   {previous + k, previous + next, current + k, previous + next,
                                    current + next, current + k});
        }
    }
    return mesh;
}

}  // namespace chalkor
