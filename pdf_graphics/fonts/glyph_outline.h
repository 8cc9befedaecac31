#pragma once
// Glyph outlines as the font parsers produce them: moves, lines, quadratic and cubic curves in
// the font's own units (y up). The PDF layer scales them to em units and turns them into paths.

#include <cstdint>
#include <span>
#include <vector>

namespace chalkor {

// Receiver of outline segments, in font units.
class GlyphOutlineSink {
public:
    virtual ~GlyphOutlineSink() = default;
    virtual void moveTo(double x, double y) = 0;
    virtual void lineTo(double x, double y) = 0;
    virtual void quadTo(double x1, double y1, double x, double y) = 0;
    virtual void curveTo(double x1, double y1, double x2, double y2, double x, double y) = 0;
    virtual void closePath() = 0;
};

// A recorded outline: verbs with their coordinates packed in order.
class GlyphOutline final : public GlyphOutlineSink {
public:
    enum Verb : uint8_t { kMove = 0, kLine = 1, kQuad = 2, kCubic = 3, kClose = 4 };

    void moveTo(double x, double y) override;
    void lineTo(double x, double y) override;
    void quadTo(double x1, double y1, double x, double y) override;
    void curveTo(double x1, double y1, double x2, double y2, double x, double y) override;
    void closePath() override;

    bool empty() const { return verbs_.empty(); }
    const std::vector<uint8_t>& verbs() const { return verbs_; }
    const std::vector<double>& coords() const { return coords_; }
    size_t pointCount() const { return coords_.size() / 2; }

    // Sends every segment to sink, each point mapped by [a b c d e f] (x' = a x + c y + e).
    void replay(GlyphOutlineSink& sink, double a = 1, double b = 0, double c = 0, double d = 1,
                double e = 0, double f = 0) const;
    // Appends another outline mapped the same way.
    void append(const GlyphOutline& other, double a = 1, double b = 0, double c = 0, double d = 1,
                double e = 0, double f = 0);

    static int coordsOf(uint8_t verb) {
        return verb == kLine || verb == kMove ? 2 : verb == kQuad ? 4 : verb == kCubic ? 6 : 0;
    }

private:
    std::vector<uint8_t> verbs_;
    std::vector<double> coords_;
};

}  // namespace chalkor
