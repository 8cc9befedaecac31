#include "pdf_graphics/image/image_color.h"

#include <algorithm>
#include <cmath>

#include "pdf_graphics/color.h"
#include "pdf_graphics/color/function.h"

namespace chalkor {

namespace {

constexpr int kMaxSpaceNesting = 8;

uint8_t toByte(double v) {
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    return uint8_t(std::lround(v * 255));
}

void colorToBytes(const PdfColor& c, uint8_t* rgb) {
    rgb[0] = toByte(c.r());
    rgb[1] = toByte(c.g());
    rgb[2] = toByte(c.b());
}

std::shared_ptr<PdfImageColorModel> device(int channels) {
    auto m = std::make_shared<PdfImageColorModel>();
    m->channels = channels;
    m->defaultDecode.assign(size_t(channels), {0.0, 1.0});
    switch (channels) {
        case 1:
            m->family = "DeviceGray";
            m->kind = "gray";
            m->plainGray = true;
            m->convert = [](const double* v, uint8_t* rgb) { colorToBytes(PdfColor::gray(v[0]), rgb); };
            break;
        case 4:
            m->family = "DeviceCMYK";
            m->kind = "cmyk";
            m->convert = [](const double* v, uint8_t* rgb) {
                colorToBytes(PdfColor::cmyk(v[0], v[1], v[2], v[3]), rgb);
            };
            break;
        default:
            m->family = "DeviceRGB";
            m->kind = "rgb";
            m->plainRgb = true;
            m->convert = [](const double* v, uint8_t* rgb) {
                colorToBytes(PdfColor(v[0], v[1], v[2]), rgb);
            };
    }
    return m;
}

// Lab to sRGB: Lab -> XYZ under the space's white point, taken as D50-relative, then the
// D50 sRGB matrix and the sRGB transfer curve.
void labToRgb(const double* v, const std::array<double, 3>& white, const std::array<double, 4>& range,
              uint8_t* rgb) {
    double L = std::clamp(v[0], 0.0, 100.0);
    double a = std::clamp(v[1], range[0], range[1]);
    double b = std::clamp(v[2], range[2], range[3]);
    double fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
    auto g = [](double f) {
        double f3 = f * f * f;
        return f3 > 0.008856451679035631 ? f3 : (116 * f - 16) / 903.2962962962963;
    };
    double X = g(fx) * white[0], Y = g(fy) * white[1], Z = g(fz) * white[2];
    double lin[3] = {3.1338561 * X - 1.6168667 * Y - 0.4906146 * Z,
                     -0.9787684 * X + 1.9161415 * Y + 0.033454 * Z,
                     0.0719453 * X - 0.2289914 * Y + 1.4052427 * Z};
    for (int i = 0; i < 3; ++i) {
        double x = std::clamp(lin[i], 0.0, 1.0);
        x = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
        rgb[i] = toByte(x);
    }
}

class Builder {
public:
    explicit Builder(const PdfImageContext& context) : ctx_(context) {}

    std::shared_ptr<PdfImageColorModel> build(const CosPtr& object, int depth) {
        if (depth > kMaxSpaceNesting) return nullptr;
        CosPtr cs = ctx_.access.deref(object);
        if (auto name = cosNameValue(cs)) return byName(*name, depth);
        auto array = cosCast<CosArray>(cs);
        if (!array || array->empty()) return device(1);
        auto first = cosNameValue(ctx_.access.deref(array->at(0)));
        if (!first) return device(1);
        const std::string& f = *first;
        if (array->size() == 1) return byName(f, depth);
        if (f == "Indexed" || f == "I") {
            auto m = indexed(*array, depth);
            return m ? m : device(3);
        }
        if (f == "ICCBased") return iccBased(*array, depth);
        if (f == "CalRGB") return tagged(device(3), "calrgb");
        if (f == "CalGray") return tagged(device(1), "calgray");
        if (f == "Lab") return lab(*array);
        if (f == "Separation") {
            auto m = tint(*array, depth, false);
            return m ? m : device(1);
        }
        if (f == "DeviceN") {
            auto m = tint(*array, depth, true);
            return m ? m : device(3);
        }
        if (f == "Pattern") return nullptr;
        return byName(f, depth);
    }

private:
    static std::shared_ptr<PdfImageColorModel> tagged(std::shared_ptr<PdfImageColorModel> m,
                                                      std::string kind) {
        m->kind = std::move(kind);
        return m;
    }

    std::shared_ptr<PdfImageColorModel> byName(const std::string& name, int depth) {
        if (name == "DeviceGray" || name == "G") return device(1);
        if (name == "DeviceRGB" || name == "RGB") return device(3);
        if (name == "DeviceCMYK" || name == "CMYK") return device(4);
        if (name == "Pattern") return nullptr;
        if (ctx_.resources) {
            auto spaces = ctx_.access.dictionaryOf(ctx_.resources->get("ColorSpace"));
            if (spaces && spaces->containsKey(name)) return build(spaces->get(name), depth + 1);
        }
        return device(3);
    }

    std::shared_ptr<PdfImageColorModel> iccBased(const CosArray& array, int depth) {
        auto stream = cosCast<CosStream>(ctx_.access.deref(array.at(1)));
        int n = 3;
        if (stream && stream->dictionary()) {
            auto dict = stream->dictionary();
            if (auto v = cosIntegerValue(ctx_.access.deref(dict->get("N")))) n = int(*v);
            if (n != 1 && n != 3 && n != 4) {
                if (dict->containsKey("Alternate")) return build(dict->get("Alternate"), depth + 1);
                n = 3;
            }
        }
        auto m = device(n);
        m->kind = "icc";
        m->plainGray = m->plainRgb = false;
        if (n == 1) m->plainGray = true;
        if (n == 3) m->plainRgb = true;
        return m;
    }

    std::shared_ptr<PdfImageColorModel> lab(const CosArray& array) {
        auto dict = ctx_.access.dictionaryOf(array.at(1));
        std::array<double, 3> white{0.9642, 1.0, 0.8249};
        std::array<double, 4> range{-100, 100, -100, 100};
        if (dict) {
            if (auto w = ctx_.access.numbers(dict, "WhitePoint"); w && w->size() >= 3)
                white = {(*w)[0], (*w)[1], (*w)[2]};
            if (auto r = ctx_.access.numbers(dict, "Range"); r && r->size() >= 4)
                range = {(*r)[0], (*r)[1], (*r)[2], (*r)[3]};
        }
        auto m = std::make_shared<PdfImageColorModel>();
        m->family = "Lab";
        m->kind = "lab";
        m->channels = 3;
        m->defaultDecode = {{0, 100}, {range[0], range[1]}, {range[2], range[3]}};
        m->convert = [white, range](const double* v, uint8_t* rgb) { labToRgb(v, white, range, rgb); };
        return m;
    }

    std::shared_ptr<PdfImageColorModel> tint(const CosArray& array, int depth, bool deviceN) {
        if (array.size() < 4) return nullptr;
        int n = 1;
        if (deviceN) {
            auto names = cosCast<CosArray>(ctx_.access.deref(array.at(1)));
            if (!names || names->empty() || names->size() > 32) return nullptr;
            n = int(names->size());
        }
        auto alternate = build(array.at(2), depth + 1);
        if (!alternate || alternate->indexed) return nullptr;
        auto function = PdfFunction::parse(ctx_.access, array.at(3));
        if (!function) return nullptr;
        auto m = std::make_shared<PdfImageColorModel>();
        m->family = deviceN ? "DeviceN" : "Separation";
        m->kind = deviceN ? "devn" : "sep";
        m->channels = n;
        m->defaultDecode.assign(size_t(n), {0.0, 1.0});
        m->convert = [function, alternate, n](const double* v, uint8_t* rgb) {
            std::vector<double> out(size_t(std::max(alternate->channels, 1)), 0.0);
            function->evaluate(std::span<const double>(v, size_t(n)), out);
            alternate->convert(out.data(), rgb);
        };
        return m;
    }

    std::shared_ptr<PdfImageColorModel> indexed(const CosArray& array, int depth) {
        if (array.size() < 4) return nullptr;
        auto base = build(array.at(1), depth + 1);
        if (!base || base->indexed) return nullptr;
        CosPtr hivalObject = ctx_.access.deref(array.at(2));
        auto hivalNumber = cosNumberValue(hivalObject);
        if (!hivalNumber || *hivalNumber < 0) return nullptr;
        int hival = int(std::min(std::lround(*hivalNumber), 255L));
        CosPtr lookupObject = ctx_.access.deref(array.at(3));
        Bytes lookup;
        if (auto s = cosCast<CosString>(lookupObject)) {
            lookup = Bytes::copyOf(std::string_view(s->bytes()));
        } else if (auto stream = cosCast<CosStream>(lookupObject)) {
            try {
                lookup = ctx_.decode(stream, std::nullopt);
            } catch (...) {
                return nullptr;
            }
        } else {
            return nullptr;
        }
        auto m = std::make_shared<PdfImageColorModel>();
        m->family = "Indexed";
        m->kind = "index";
        m->channels = 1;
        m->indexed = true;
        m->hival = hival;
        m->baseChannels = base->channels;
        m->defaultDecode = {{0.0, double(hival)}};
        m->palette.assign(size_t(hival + 1) * 3, 0);
        const size_t bc = size_t(base->channels);
        for (int i = 0; i <= hival; ++i) {
            // Entries past the end of the lookup data are black.
            if (bc == 0 || (size_t(i) + 1) * bc > lookup.size()) continue;
            pdfImageColorOfSamples(*base, lookup.data() + size_t(i) * bc, &m->palette[size_t(i) * 3]);
        }
        return m;
    }

    const PdfImageContext& ctx_;
};

}  // namespace

void pdfImageColorOfSamples(const PdfImageColorModel& model, const uint8_t* samples, uint8_t* rgb) {
    double values[32];
    const int n = std::min(model.channels, 32);
    for (int i = 0; i < n; ++i) {
        auto [lo, hi] = i < int(model.defaultDecode.size()) ? model.defaultDecode[size_t(i)]
                                                              : std::pair<double, double>{0, 1};
        values[i] = lo + samples[i] / 255.0 * (hi - lo);
    }
    if (model.convert) model.convert(values, rgb);
}

PdfImageColorModelPtr pdfImageColorModel(const PdfImageContext& context, const CosPtr& colorSpace) {
    try {
        return Builder(context).build(colorSpace, 0);
    } catch (const std::exception&) {
        return nullptr;
    }
}

PdfColorMemo::PdfColorMemo(int tupleBytes, uint64_t pixelCount)
    : tupleBytes_(std::clamp(tupleBytes, 1, 8)), slots_(256) {
    while (slots_ < pixelCount && slots_ < 16384) slots_ *= 2;
    bytes_.assign(slots_ * size_t(tupleBytes_), 0);
    values_.assign(slots_, -1);
}

}  // namespace chalkor
