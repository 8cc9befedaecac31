// ICC profile reader: any bytes either give no profile or a profile whose transforms stay
// within their tables.
#include <cstddef>
#include <cstdint>
#include <span>

#include "pdf_graphics/color/icc_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace chalkor;
    auto profile = IccProfile::parse(std::span<const uint8_t>(data, size));
    if (!profile) return 0;
    // Four entries per point cover profiles of up to four channels; the last point lies outside
    // the unit range and reaches 1e300.
    const double points[][4] = {
        {0, 0, 0, 0}, {1, 1, 1, 1}, {0.5, 0.25, 0.75, 0.1}, {-3, 7, 0.999, 1e300}};
    for (auto intent : {PdfRenderingIntent::perceptual, PdfRenderingIntent::relativeColorimetric,
                        PdfRenderingIntent::saturation}) {
        for (const auto& p : points) {
            PdfColor c = profile->toSrgb(p, intent);
            (void)c;
            // Feeding toPcs into fromPcs runs a round trip through the connection space for every
            // intent.
            auto device = profile->fromPcs(profile->toPcs(p, intent), intent);
            (void)device;
        }
    }
    // Only the profile's own channel count of these samples is passed on.
    const uint8_t samples[4] = {0, 128, 255, 7};
    (void)profile->toSrgbFromSamples(
        std::span<const uint8_t>(samples, size_t(profile->channels())));
    (void)profile->fromPcs({0.9642, 1, 0.8249});
    return 0;
}
