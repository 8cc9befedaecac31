// chalkor-templates OUTDIR
// Writes the template pages that the home screen offers, one A4 page per file, drawn with the
// editor's ContentWriter and written by the object layer's builder. The output depends only on
// this code: no dates, no random IDs, so a rebuild gives the same bytes.
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pdf_cos/document_builder.h"
#include "pdf_cos/object.h"
#include "pdf_document/annotations/content_writer.h"

namespace chalkor {
namespace {

// 72 points per inch over 25.4 mm per inch, so 210 mm gives 595.276 pt and 297 mm gives 841.89 pt,
// the same values as the MediaBox in buildTemplate.
constexpr double kPointsPerMm = 72.0 / 25.4;
constexpr double kPageWidthMm = 210;
constexpr double kPageHeightMm = 297;

double mm(double v) {
    return v * kPointsPerMm;
}

// Helvetica advance widths (thousandths of the size) of the characters the labels use.
double labelWidth(const std::string& text, double size) {
    // The result is in points, not mm, because label subtracts it from mm(x). For example, "-10"
    // at size 7 gives (333 + 556 + 556) * 7 / 1000 = 10.115 pt.
    double w = 0;
    for (char c : text) w += (c == '-' ? 333 : c == ' ' ? 278 : 556);
    return w * size / 1000;
}

// Collects one page's drawing. Callers give coordinates in mm from the bottom-left corner, and
// each helper converts them to points before writing.
class Page {
public:
    ContentWriter out;
    // Set only by label, so buildTemplate adds the Helvetica resource only to pages that draw
    // text.
    bool usesFont = false;

    void hline(double x0, double x1, double y) { out.moveTo(mm(x0), mm(y)).lineTo(mm(x1), mm(y)); }
    void vline(double x, double y0, double y1) { out.moveTo(mm(x), mm(y0)).lineTo(mm(x), mm(y1)); }
    void segment(double x0, double y0, double x1, double y1) {
        out.moveTo(mm(x0), mm(y0)).lineTo(mm(x1), mm(y1));
    }
    // Paints every segment queued since the last paint with one colour and width. That is why the
    // pattern functions queue a batch of lines and then call stroke once per style.
    void stroke(int rgb, double widthPt) { out.strokeColor(rgb).lineWidth(widthPt).stroke(); }
    // Text with its reference point at (x, y) mm; align 0 left, 0.5 centred, 1 right.
    void label(const std::string& text, double x, double y, double size, double align = 0) {
        usesFont = true;
        // Widens each byte as it is, which keeps plain ASCII labels such as digits and axis names
        // unchanged.
        std::u16string wide(text.begin(), text.end());
        out.beginText()
            .font("F1", size)
            .textAt(mm(x) - labelWidth(text, size) * align, mm(y))
            .showText(wide)
            .endText();
    }
    // A filled arrow head at (x, y) mm pointing along (dx, dy).
    void arrowHead(double x, double y, double dx, double dy, int rgb) {
        // The direction is normalised, so only the sign and ratio of (dx, dy) matter. The tip sits
        // at (x, y), and the base lies 3.2 mm behind it and spreads 1.2 mm to each side along the
        // perpendicular (-dy, dx).
        double len = std::hypot(dx, dy);
        dx /= len;
        dy /= len;
        const double l = 3.2, w = 1.2;
        out.moveTo(mm(x), mm(y))
            .lineTo(mm(x - dx * l - dy * w), mm(y - dy * l + dx * w))
            .lineTo(mm(x - dx * l + dy * w), mm(y - dy * l - dx * w))
            .closePath()
            .fillColor(rgb)
            .fill();
    }
};

// Grid lines and colours shared by the squared papers.
constexpr int kGridBlue = 0x9DB7D5;
constexpr int kLightBlue = 0xC9D9EA;
constexpr int kInk = 0x2B2B2B;

void blank(Page&) {}

// Whole cells of `cell` mm centred on the page with at least `margin` mm around them.
struct GridBox {
    double x0, y0;
    int columns, rows;
};
GridBox centredGrid(double cell, double margin) {
    GridBox g;
    // The 1e-9 keeps an exact fit from rounding down a whole cell. With cell 5 and margin 10,
    // columns = floor(190 / 5) = 38 and rows = floor(277 / 5) = 55.
    g.columns = int(std::floor((kPageWidthMm - 2 * margin) / cell + 1e-9));
    g.rows = int(std::floor((kPageHeightMm - 2 * margin) / cell + 1e-9));
    // Splits the leftover space evenly between the two sides. For 38 columns of 5 mm, x0 = (210 -
    // 190) / 2 = 10, and for 55 rows y0 = (297 - 275) / 2 = 11.
    g.x0 = (kPageWidthMm - g.columns * cell) / 2;
    g.y0 = (kPageHeightMm - g.rows * cell) / 2;
    return g;
}

void graph(Page& p) {
    const double cell = 5;
    GridBox g = centredGrid(cell, 10);
    // Uses g.columns + 1 vertical and g.rows + 1 horizontal lines so the outer border of the grid
    // is closed.
    for (int i = 0; i <= g.columns; ++i) p.vline(g.x0 + i * cell, g.y0, g.y0 + g.rows * cell);
    for (int j = 0; j <= g.rows; ++j) p.hline(g.x0, g.x0 + g.columns * cell, g.y0 + j * cell);
    p.stroke(kGridBlue, 0.45);
}

void lined(Page& p) {
    const double spacing = 8, top = 25, bottom = 15;
    // Starts at 272 mm and goes down in 8 mm steps while y is at least 15. That gives 33 lines,
    // the last at 16 mm.
    for (double y = kPageHeightMm - top; y >= bottom - 1e-9; y -= spacing) p.hline(10, 200, y);
    p.stroke(kGridBlue, 0.6);
    // The margin line.
    p.vline(28, 10, kPageHeightMm - 10);
    p.stroke(0xE57373, 0.6);
}

void dotGrid(Page& p) {
    const double cell = 5;
    GridBox g = centredGrid(cell, 10);
    for (int i = 0; i <= g.columns; ++i)
        for (int j = 0; j <= g.rows; ++j)
            p.out.ellipse(mm(g.x0 + i * cell), mm(g.y0 + j * cell), 0.85, 0.85);
    p.out.fillColor(0x7D8FA5).fill();
}

void millimetre(Page& p) {
    // With cell 10 and margin 8 this gives 19 × 28 whole centimetres, offset 10 mm from the left
    // and 8.5 mm from the bottom. The loops then count in 1 mm steps.
    GridBox g = centredGrid(10, 8);
    double w = g.columns * 10, h = g.rows * 10;
    // Finest first, so that the coarser lines lie on top.
    for (int step : {1, 5, 10}) {
        for (int i = 0; i <= g.columns * 10; ++i) {
            // Each line is drawn in one pass only. Pass 1 skips multiples of 5, pass 5 skips
            // multiples of 10, and pass 10 keeps only multiples of 10.
            if (i % step != 0 || (step < 10 && i % (step == 1 ? 5 : 10) == 0)) continue;
            p.vline(g.x0 + i, g.y0, g.y0 + h);
        }
        for (int j = 0; j <= g.rows * 10; ++j) {
            if (j % step != 0 || (step < 10 && j % (step == 1 ? 5 : 10) == 0)) continue;
            p.hline(g.x0, g.x0 + w, g.y0 + j);
        }
        p.stroke(step == 1 ? 0xF7CDA6 : 0xEFA061, step == 1 ? 0.25 : step == 5 ? 0.5 : 0.85);
    }
}

void musicStaff(Page& p) {
    const int staves = 12;
    const double line = 2, top = 20, bottom = 20;
    const double staffHeight = 4 * line;
    // Spreads the 11 gaps over the height left after the margins and one staff: (297 - 40 - 8) /
    // 11 ≈ 22.64 mm. The top of the last staff then lands at 28 mm and its bottom exactly at the
    // 20 mm margin.
    const double pitch = (kPageHeightMm - top - bottom - staffHeight) / (staves - 1);
    for (int s = 0; s < staves; ++s) {
        double upper = kPageHeightMm - top - s * pitch;
        for (int l = 0; l < 5; ++l) p.hline(15, 195, upper - l * line);
        p.vline(15, upper - staffHeight, upper);
        p.vline(195, upper - staffHeight, upper);
    }
    p.stroke(kInk, 0.5);
}

void calligraphy(Page& p) {
    // Ascender, waist, base and descender lines, with slant guides at 55 degrees.
    const double zone = 7, pitch = 31, top = 20;
    // cot 55° ≈ 0.700, so a guide rising across the three zones (21 mm) leans about 14.7 mm to the
    // right.
    const double slant = 1 / std::tan(55 * M_PI / 180);
    // A row is drawn only while its descender stays at or above 12 mm. Starting at 277 and
    // stepping by 31, that gives 8 rows, the last with its ascender at 60 mm.
    for (double asc = kPageHeightMm - top; asc - 3 * zone >= 12; asc -= pitch) {
        double waist = asc - zone, base = waist - zone, desc = base - zone;
        // Guides start every 8 mm from 15 mm and stop before their top end would pass 195 mm.
        for (double x = 15; x + 3 * zone * slant <= 195 + 1e-9; x += 8)
            p.segment(x, desc, x + 3 * zone * slant, asc);
        // Guides are painted first and the base line last, so the darker, wider lines lie over the
        // lighter ones.
        p.stroke(0xD3D3D3, 0.4);
        p.hline(15, 195, asc);
        p.hline(15, 195, desc);
        p.stroke(0x9A9A9A, 0.4);
        p.hline(15, 195, waist);
        p.stroke(0x6F6F6F, 0.6);
        p.hline(15, 195, base);
        p.stroke(kInk, 0.9);
    }
}

// A school writing ruling: rows of four lines (upper, waist, base, lower) with the middle band
// tinted for the youngest writers.
void writingRuling(Page& p, double zone, double gap, int tint) {
    const double top = 20, bottom = 15;
    const double rowHeight = 3 * zone;
    // The row step is the three zones plus the gap. With zone 6 and gap 8 the tops fall every 26
    // mm from 277 down to 43, which is 10 rows, because the next row would end below 15 mm.
    for (double upper = kPageHeightMm - top; upper - rowHeight >= bottom - 1e-9;
         upper -= rowHeight + gap) {
        double waist = upper - zone, base = waist - zone, lower = base - zone;
        // The tint fills the band from base up to waist and is painted before the lines so they
        // stay visible. A negative tint, as used by ruling3, draws no band.
        if (tint >= 0) p.out.rect(mm(12), mm(base), mm(186), mm(zone)).fillColor(tint).fill();
        p.hline(12, 198, upper);
        p.hline(12, 198, lower);
        p.stroke(0x7A8FA6, 0.5);
        p.hline(12, 198, waist);
        p.stroke(0x7A8FA6, 0.7);
        p.hline(12, 198, base);
        p.stroke(0x2F5D8C, 0.9);
    }
}

void ruling1(Page& p) {
    writingRuling(p, 6, 8, 0xE4F1DF);
}
void ruling2(Page& p) {
    writingRuling(p, 5, 7, 0xEEF5E9);
}
void ruling3(Page& p) {
    writingRuling(p, 4, 6, -1);
}

std::string integerLabel(int v) {
    return std::to_string(v);
}

void coordinates2d(Page& p) {
    const double unit = 9, cx = kPageWidthMm / 2, cy = kPageHeightMm / 2;
    const int range = 10;
    for (int i = -range; i <= range; ++i) {
        p.vline(cx + i * unit, cy - range * unit, cy + range * unit);
        p.hline(cx - range * unit, cx + range * unit, cy + i * unit);
    }
    p.stroke(kLightBlue, 0.45);
    // The axes reach 0.8 units beyond the grid, to 97.2 mm from the centre. They stop 2 mm short
    // of that point because the arrow heads there cover the last 3.2 mm.
    const double end = (range + 0.8) * unit;
    p.hline(cx - end, cx + end - 2, cy);
    p.vline(cx, cy - end, cy + end - 2);
    for (int i = -range; i <= range; ++i) {
        // The origin gets no tick and no number on either axis. A single "0" is placed at the
        // corner afterwards.
        if (i == 0) continue;
        p.vline(cx + i * unit, cy - 1, cy + 1);
        p.hline(cx - 1, cx + 1, cy + i * unit);
    }
    p.stroke(kInk, 0.9);
    p.arrowHead(cx + end, cy, 1, 0, kInk);
    p.arrowHead(cx, cy + end, 0, 1, kInk);
    for (int i = -range; i <= range; ++i) {
        if (i == 0) continue;
        p.label(integerLabel(i), cx + i * unit, cy - 4.2, 7, 0.5);
        p.label(integerLabel(i), cx - 1.8, cy + i * unit - 1.1, 7, 1);
    }
    p.label("0", cx - 1.8, cy - 4.2, 7, 1);
    p.label("x", cx + end - 1, cy - 5, 10, 0.5);
    p.label("y", cx + 2.5, cy + end - 2.5, 10);
}

void coordinates3d(Page& p) {
    // Cabinet projection: y to the right, z up, x towards the viewer at 45 degrees with half
    // length, so one x unit is the diagonal of a half-unit cell of the background grid.
    const double unit = 7, cx = kPageWidthMm / 2, cy = kPageHeightMm / 2 + 6;
    const int range = 10;
    const double half = unit / 2;
    // The background uses half-unit (3.5 mm) cells, so a cabinet x step of half a unit left and
    // down runs along a cell diagonal. With margin 12 this gives 53 × 78 cells.
    GridBox g = centredGrid(half, 12);
    for (int i = 0; i <= g.columns; ++i) p.vline(g.x0 + i * half, g.y0, g.y0 + g.rows * half);
    for (int j = 0; j <= g.rows; ++j) p.hline(g.x0, g.x0 + g.columns * half, g.y0 + j * half);
    p.stroke(0xDCE6F1, 0.35);

    // Maps a 3D point to page mm. For example, (1, 0, 0) lands 3.5 mm left of and 3.5 mm below the
    // projected origin (cx, cy).
    auto project = [&](double x, double y, double z, double& px, double& py) {
        px = cx + y * unit - x * half;
        py = cy + z * unit - x * half;
    };
    const double end = range + 1.2;
    struct Axis {
        double dx, dy, dz;
        const char* name;
    };
    const Axis axes[] = {{1, 0, 0, "x"}, {0, 1, 0, "y"}, {0, 0, 1, "z"}};
    for (const Axis& a : axes) {
        double x0, y0, x1, y1;
        project(-end * a.dx, -end * a.dy, -end * a.dz, x0, y0);
        project(end * a.dx, end * a.dy, end * a.dz, x1, y1);
        double len = std::hypot(x1 - x0, y1 - y0);
        // Shortens each axis by 2 mm at its positive end, in page space, so the line ends inside
        // the arrow head drawn there.
        p.segment(x0, y0, x1 - (x1 - x0) / len * 2, y1 - (y1 - y0) / len * 2);
        // Ticks across each axis.
        for (int i = -range; i <= range; ++i) {
            if (i == 0) continue;
            double tx, ty;
            project(i * a.dx, i * a.dy, i * a.dz, tx, ty);
            // Ticks are horizontal on the vertical z axis and vertical on the y and x axes. On the
            // diagonal x axis they still cross the line.
            if (a.dz != 0)
                p.hline(tx - 1, tx + 1, ty);
            else
                p.vline(tx, ty - 1, ty + 1);
        }
    }
    p.stroke(kInk, 0.9);
    for (const Axis& a : axes) {
        double x0, y0, x1, y1;
        project(0, 0, 0, x0, y0);
        project(end * a.dx, end * a.dy, end * a.dz, x1, y1);
        // The head points along the projected direction from origin to end, so the x arrow follows
        // the 45° diagonal.
        p.arrowHead(x1, y1, x1 - x0, y1 - y0, kInk);
        // Only even values get numbers, so the diagonal x axis, whose units are only about 4.9 mm
        // long, does not crowd.
        for (int i = -range; i <= range; i += 2) {
            if (i == 0) continue;
            double tx, ty;
            project(i * a.dx, i * a.dy, i * a.dz, tx, ty);
            if (a.dz != 0)
                p.label(integerLabel(i), tx - 1.8, ty - 1.1, 6.5, 1);
            else if (a.dy != 0)
                p.label(integerLabel(i), tx, ty - 4, 6.5, 0.5);
            else
                p.label(integerLabel(i), tx + 1.8, ty - 1.6, 6.5, 0);
        }
        if (a.dz != 0)
            p.label(a.name, x1 + 2.5, y1 - 2.5, 10);
        else if (a.dy != 0)
            p.label(a.name, x1 - 1, y1 - 5, 10, 0.5);
        else
            p.label(a.name, x1 + 2.5, y1 - 1, 10);
    }
    double ox, oy;
    project(0, 0, 0, ox, oy);
    p.label("0", ox - 1.8, oy - 4, 6.5, 1);
}

struct TemplatePage {
    const char* file;
    const char* title;
    // Receives a fresh Page and only queues drawing into it. buildTemplate does all the file
    // assembly.
    std::function<void(Page&)> draw;
};

// The file names are the asset names the application's catalogue refers to.
const std::vector<TemplatePage>& templatePages() {
    // Built once on first use. Its order is the order in which run writes the files.
    static const std::vector<TemplatePage> pages = {
        {"Leeres Papier (A4).pdf", "Blank Page", blank},
        {"Kariertes Papier (A4).pdf", "Graph Paper", graph},
        {"Liniertes Papier (A4).pdf", "Lined Paper", lined},
        {"Punktraster Papier (Dot Grid A4).pdf", "Dot Grid", dotGrid},
        {"Millimeterpapier (A4).pdf", "Millimeter Paper", millimetre},
        {"Notenpapier (A4).pdf", "Music Staff Paper", musicStaff},
        {"Kalligrafie Papier (A4).pdf", "Calligraphy", calligraphy},
        {"Schreiblernpapier Lineatur 1.pdf", "Handwriting Practice 1", ruling1},
        {"Schreiblernpapier Lineatur 2.pdf", "Handwriting Practice 2", ruling2},
        {"Schreiblernpapier Lineatur 3.pdf", "Handwriting Paper 3", ruling3},
        {"Koordinatensystem_2D_-10_bis_10.pdf", "Coordinate System 2D", coordinates2d},
        {"Koordinatensystem_3D_-10_bis_10.pdf", "Coordinate System 3D", coordinates3d},
    };
    return pages;
}

Bytes deflate(const std::string& text) {
    // compressBound gives room for the worst case. compress2 then replaces size with the real
    // compressed length, and the vector is trimmed to it.
    uLongf size = compressBound(uLong(text.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
                  uLong(text.size()), 9) != Z_OK)
        throw std::runtime_error("deflate failed");
    out.resize(size);
    return Bytes::adopt(std::move(out));
}

Bytes buildTemplate(const TemplatePage& t) {
    Page page;
    t.draw(page);
    CosDocumentBuilder b;
    auto contentDict = CosDictionary::make();
    Bytes content;
    // A page that draws nothing, such as blank, gets an empty stream with no Filter entry instead
    // of a deflated empty string.
    if (!page.out.text().empty()) {
        contentDict->set("Filter", cosName("FlateDecode"));
        content = deflate(page.out.text());
    }
    auto contents = b.add(CosStream::make(contentDict, content));
    auto resources = CosDictionary::make();
    if (page.usesFont) {
        auto font = CosDictionary::make();
        font->set("Type", cosName("Font"));
        font->set("Subtype", cosName("Type1"));
        font->set("BaseFont", cosName("Helvetica"));
        font->set("Encoding", cosName("WinAnsiEncoding"));
        auto fonts = CosDictionary::make();
        // The name F1 must match the one label passes to font(), or the text would refer to a
        // missing resource.
        fonts->set("F1", b.add(font));
        resources->set("Font", fonts);
    }
    // The page and its tree refer to each other: both get their numbers before they are filled.
    auto pageDict = CosDictionary::make();
    auto pages = CosDictionary::make();
    auto pageRef = b.add(pageDict);
    auto pagesRef = b.add(pages);
    pageDict->set("Type", cosName("Page"));
    pageDict->set("Parent", pagesRef);
    pageDict->set("MediaBox",
                  CosArray::make({cosInt(0), cosInt(0), cosReal(595.276), cosReal(841.89)}));
    pageDict->set("Resources", resources);
    pageDict->set("Contents", contents);
    pages->set("Type", cosName("Pages"));
    pages->set("Kids", CosArray::make({pageRef}));
    pages->set("Count", cosInt(1));
    auto catalog = CosDictionary::make();
    catalog->set("Type", cosName("Catalog"));
    catalog->set("Pages", pagesRef);
    auto catalogRef = b.add(catalog);
    // The Info dictionary holds only the title and a fixed producer, with no date fields, so its
    // bytes stay the same from build to build.
    auto info = CosDictionary::make();
    info->set("Title", CosString::fromText(t.title));
    info->set("Producer", CosString::fromText("Chalkor"));
    auto infoRef = b.add(info);
    return b.build(catalogRef, infoRef);
}

int run(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: chalkor-templates OUTDIR\n");
        return 2;
    }
    std::filesystem::path dir(argv[1]);
    // Succeeds when the directory already exists, so runs can repeat into the same folder.
    std::filesystem::create_directories(dir);
    for (const TemplatePage& t : templatePages()) {
        Bytes bytes = buildTemplate(t);
        std::filesystem::path target = dir / t.file;
        // Each page is written to a ".part" file first and renamed only after the stream reports
        // success. A failed write throws before the rename, so the existing target file is left
        // unchanged.
        std::filesystem::path temporary = target;
        temporary += ".part";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            out.close();
            if (!out) throw std::runtime_error("cannot write " + temporary.string());
        }
        std::filesystem::rename(temporary, target);
    }
    return 0;
}

}  // namespace
}  // namespace chalkor

int main(int argc, char** argv) {
    try {
        // Exit codes: 0 for success, 2 for wrong usage from run, and 1 for any exception thrown
        // while building or writing.
        return chalkor::run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "chalkor-templates: %s\n", e.what());
        return 1;
    }
}
