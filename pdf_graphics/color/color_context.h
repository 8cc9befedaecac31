#pragma once
// The colour context of one document: simulates the document's CMYK (or grey) output intent
// for device colours, ICC colours and soft-proofed calibrated colours. Without an output intent
// it is the plain conversion. Not shared between threads (each render worker has its own).

#include <array>
#include <memory>
#include <span>
#include <unordered_map>

#include "pdf_graphics/color.h"
#include "pdf_graphics/color/colorants.h"
#include "pdf_graphics/color/icc_profile.h"
#include "pdf_graphics/color/object_access.h"
#include "pdf_graphics/rendering_intent.h"

namespace chalkor {

using PdfCmyk = std::array<double, 4>;

class PdfColorContext {
public:
    PdfColorContext() = default;
    explicit PdfColorContext(IccProfilePtr outputProfile);

    // The first DestOutputProfile stream of the catalog's OutputIntents that parses (streams
    // that fail to decode are skipped); a plain context when there is none.
    static std::shared_ptr<PdfColorContext> fromCatalog(const PdfObjectAccess& access,
                                                        const CosPtr& catalog);
    // A context without output intent, for objects outside any document.
    static std::shared_ptr<PdfColorContext> plain();
    // The document's context, remembered per document on this thread (the memory holds no
    // document alive). A new revision reuses it while the output-intent streams are the same.
    static std::shared_ptr<PdfColorContext> forDocument(
        const std::shared_ptr<CosDocument>& document);

    const IccProfilePtr& outputProfile() const { return output_; }
    bool hasOutputIntent() const { return output_ != nullptr; }
    bool hasCmykOutput() const {
        return output_ && output_->dataSpace() == IccProfile::DataSpace::cmyk;
    }

    PdfColor deviceGray(double v);
    PdfColor deviceCmyk(double c, double m, double y, double k,
                        PdfRenderingIntent intent = PdfRenderingIntent::relativeColorimetric);
    PdfColor iccToSrgb(const IccProfile& profile, std::span<const double> values,
                       PdfRenderingIntent intent = PdfRenderingIntent::perceptual);
    PdfCmyk iccToOutputCmyk(const IccProfile& profile, std::span<const double> values,
                            PdfRenderingIntent intent);
    // Calibrated colours: `color` is their own sRGB, returned unchanged without CMYK output.
    PdfColor pcsToSrgb(const PdfXyz& pcs, PdfColor color,
                       PdfRenderingIntent intent = PdfRenderingIntent::relativeColorimetric);
    // The CMYK whose output rendering is nearest the sRGB colour (needs a CMYK output).
    PdfCmyk outputCmyk(PdfColor color,
                       PdfRenderingIntent intent = PdfRenderingIntent::relativeColorimetric);

    // Process tints plus each spot's tint times its CMYK equivalent, clamped, as device CMYK.
    PdfColor colorantsToSrgb(const PdfColorants& colorants,
                             const std::vector<std::array<double, 4>>& spotEquivalents);

    static PdfXyz compensateBlackPoints(const PdfXyz& sourceBlack, const PdfXyz& destinationBlack,
                                        const PdfXyz& pcs);

    static constexpr size_t kProcessCacheEntries = 4096;

private:
    struct Key {
        std::array<double, 5> v;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const noexcept;
    };
    IccProfilePtr output_;
    std::unordered_map<Key, PdfColor, KeyHash>
        process_;  // device gray / CMYK, not added beyond the cap
    std::unordered_map<Key, PdfCmyk, KeyHash> search_;  // outputCmyk results, same cap
};

using PdfColorContextPtr = std::shared_ptr<PdfColorContext>;

}  // namespace chalkor
