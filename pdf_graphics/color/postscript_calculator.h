#pragma once
// The PostScript calculator of type 4 functions: a parser for the program text and an evaluator
// over integers, reals and booleans. Every failure while running (wrong operand kinds, stack
// under- or overflow, division by zero, results that are not finite numbers) is reported as an
// error message; nothing is undefined and no NaN or infinity leaves the evaluator.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace chalkor {

struct PdfCalculatorValue {
    enum class Kind : uint8_t { integer, real, boolean, procedure };
    Kind kind = Kind::integer;
    int64_t integer = 0;
    double real = 0;
    bool boolean = false;
    uint32_t procedure = 0;

    static PdfCalculatorValue ofInteger(int64_t v) { return {Kind::integer, v, 0, false, 0}; }
    static PdfCalculatorValue ofReal(double v) { return {Kind::real, 0, v, false, 0}; }
    static PdfCalculatorValue ofBoolean(bool v) { return {Kind::boolean, 0, 0, v, 0}; }
    bool isNumber() const { return kind == Kind::integer || kind == Kind::real; }
    double number() const { return kind == Kind::integer ? double(integer) : real; }
};

struct PdfCalculatorRun {
    std::optional<std::string> error;       // set when the program failed
    std::vector<PdfCalculatorValue> stack;  // bottom first; meaningful only without error
};

class PdfCalculatorProgram {
public:
    // Parses "{ ... }" (comments removed; text around the first braced block is ignored).
    // nullopt when the braces do not balance, there is no block, or the text is too long.
    static std::optional<PdfCalculatorProgram> parse(std::string_view text);

    // Pushes the inputs as reals and runs the program.
    PdfCalculatorRun run(std::span<const double> inputs) const;

    enum class Op : uint8_t;
    struct Instruction {
        Op op{};
        uint32_t procedure = 0;  // for a procedure literal
        int64_t integer = 0;
        double real = 0;
        std::string name;  // for an unknown operator
    };

private:
    // procedures_[0] is the program itself; literals refer to later entries.
    std::vector<std::vector<Instruction>> procedures_;
    friend class CalculatorMachine;
};

}  // namespace chalkor
