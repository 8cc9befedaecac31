#pragma once
// PDF functions: sampled (type 0), exponential (2), stitching (3), PostScript calculator (4)
// and arrays of one-input functions whose outputs are concatenated. Evaluation never yields a
// NaN or an infinity.

#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "pdf_cos/object.h"
#include "pdf_graphics/color/object_access.h"

namespace chalkor {

class PdfFunction;
using PdfFunctionPtr = std::shared_ptr<const PdfFunction>;

// Parsed functions per dictionary or stream; the key is held, so an address is never reused
// while its entry lives. Failed parses are remembered too.
class PdfFunctionCache {
public:
    PdfFunctionPtr* find(const CosPtr& object);
    void store(const CosPtr& object, PdfFunctionPtr function);

private:
    std::unordered_map<const CosObject*, std::pair<CosPtr, PdfFunctionPtr>> entries_;
};

class PdfFunction {
public:
    virtual ~PdfFunction() = default;

    // A function or nullptr (null object, unsupported type, malformed, cyclic or too deep).
    static PdfFunctionPtr parse(const PdfObjectAccess& access, const CosPtr& object,
                                PdfFunctionCache* cache = nullptr);

    int inputs() const { return inputs_; }
    int outputs() const { return outputs_; }

    // Missing inputs count as 0; extra ones are ignored. `out` receives min(out.size(),
    // outputs()) values.
    void evaluate(std::span<const double> in, std::span<double> out) const;
    std::vector<double> evaluate(std::span<const double> in) const;
    std::vector<double> evaluate(double x) const {
        return evaluate(std::span<const double>(&x, 1));
    }

protected:
    PdfFunction(int inputs, int outputs) : inputs_(inputs), outputs_(outputs) {}
    // `in` has exactly inputs() finite values; `out` exactly outputs() entries.
    virtual void evaluateChecked(const double* in, double* out) const = 0;

private:
    int inputs_;
    int outputs_;
};

}  // namespace chalkor
