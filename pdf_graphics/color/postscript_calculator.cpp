/*
 * Parses and runs the PostScript calculator language used by type 4 functions. parse scans the
 * text once into a flat list of procedures. Procedure 0 is the outer block, and each nested block
 * becomes a pushProcedure instruction naming its index. Tokens are classified while parsing, so
 * numbers are already converted and operator names already looked up. run seeds a
 * CalculatorMachine's stack with the inputs, executes procedure 0 and returns either the final
 * stack or the message of the first CalculatorError. Stack size, nesting depth and operation count
 * are capped from limits, so every run ends.
 */
#include "pdf_graphics/color/postscript_calculator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_map>

#include "pdf_graphics/limits.h"

namespace chalkor {

// The first five entries are not PostScript operators: two literal pushes, the procedure push, and
// two error markers. The markers let parse accept any token and defer the failure to the moment
// the token is executed.
enum class PdfCalculatorProgram::Op : uint8_t {
    pushInteger,
    pushReal,
    pushProcedure,
    unknown,
    badNumber,
    abs_,
    add,
    and_,
    atan,
    bitshift,
    ceiling,
    copy,
    cos,
    cvi,
    cvr,
    div,
    dup,
    eq,
    exch,
    exp,
    false_,
    floor,
    ge,
    gt,
    idiv,
    if_,
    ifelse,
    index,
    le,
    ln,
    log,
    lt,
    mod,
    mul,
    ne,
    neg,
    not_,
    or_,
    pop,
    roll,
    round,
    sin,
    sqrt,
    sub,
    true_,
    truncate,
    xor_,
};

namespace {

using Op = PdfCalculatorProgram::Op;
using Value = PdfCalculatorValue;
using Kind = PdfCalculatorValue::Kind;

// The table is built once on first use; its keys view string literals, so the string_views stay
// valid for the whole program.
const std::unordered_map<std::string_view, Op>& operatorTable() {
    static const std::unordered_map<std::string_view, Op> table = {
        {"abs", Op::abs_},      {"add", Op::add},           {"and", Op::and_},
        {"atan", Op::atan},     {"bitshift", Op::bitshift}, {"ceiling", Op::ceiling},
        {"copy", Op::copy},     {"cos", Op::cos},           {"cvi", Op::cvi},
        {"cvr", Op::cvr},       {"div", Op::div},           {"dup", Op::dup},
        {"eq", Op::eq},         {"exch", Op::exch},         {"exp", Op::exp},
        {"false", Op::false_},  {"floor", Op::floor},       {"ge", Op::ge},
        {"gt", Op::gt},         {"idiv", Op::idiv},         {"if", Op::if_},
        {"ifelse", Op::ifelse}, {"index", Op::index},       {"le", Op::le},
        {"ln", Op::ln},         {"log", Op::log},           {"lt", Op::lt},
        {"mod", Op::mod},       {"mul", Op::mul},           {"ne", Op::ne},
        {"neg", Op::neg},       {"not", Op::not_},          {"or", Op::or_},
        {"pop", Op::pop},       {"roll", Op::roll},         {"round", Op::round},
        {"sin", Op::sin},       {"sqrt", Op::sqrt},         {"sub", Op::sub},
        {"true", Op::true_},    {"truncate", Op::truncate}, {"xor", Op::xor_},
    };
    return table;
}

bool isSpace(char c) {
    // NUL counts as whitespace, as in PostScript.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Classifies a token as an integer or real literal; anything else is an operator name.
PdfCalculatorProgram::Instruction makeInstruction(std::string_view token) {
    PdfCalculatorProgram::Instruction ins;
    ins.op = Op::unknown;
    std::string_view body = token;
    bool negative = false;
    // The sign is stripped before classification and applied afterwards, so '-5' and '+.5' are
    // numbers. A lone '-' leaves an empty body and falls through to the operator lookup.
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    // Both flags start true only for a non-empty body. looksReal admits digits, '.', 'e' or 'E',
    // and a sign directly after an exponent letter, e.g. '1.5e-3'.
    bool allDigits = !body.empty();
    bool looksReal = !body.empty();
    bool sawDigit = false;
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (isDigit(c)) {
            sawDigit = true;
            continue;
        }
        allDigits = false;
        if (c != '.' && c != 'e' && c != 'E' &&
            !((c == '+' || c == '-') && i > 0 && (body[i - 1] == 'e' || body[i - 1] == 'E')))
            looksReal = false;
    }
    // An integer token beyond int64, e.g. 99999999999999999999, makes from_chars fail; the token
    // is then retried as a real.
    if (allDigits) {
        int64_t value = 0;
        std::string digits = (negative ? "-" : "") + std::string(body);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec == std::errc() && end == digits.data() + digits.size()) {
            ins.op = Op::pushInteger;
            ins.integer = value;
            return ins;
        }
        looksReal = true;  // too large for an integer: a real, as PostScript reads it
    }
    // A real must contain a digit and start with a digit or '.', so tokens such as 'e' or a lone
    // '.' are never read as numbers.
    if (looksReal && sawDigit && (isDigit(body[0]) || body[0] == '.')) {
        double value = 0;
        // The unsigned body is parsed and the sign applied afterwards. A token with trailing
        // characters, e.g. '1.2.3', does not consume the whole body, so it falls through to the
        // lookup and becomes unknown.
        auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
        if (end == body.data() + body.size() &&
            (ec == std::errc() || ec == std::errc::result_out_of_range)) {
            // An exponent too large for a double, e.g. '1e999', reports result_out_of_range and
            // becomes badNumber, which fails only if executed.
            if (ec == std::errc() && std::isfinite(value)) {
                ins.op = Op::pushReal;
                ins.real = negative ? -value : value;
            } else {
                ins.op = Op::badNumber;
                ins.name = std::string(token);
            }
            return ins;
        }
    }
    // The lookup uses the whole token including any sign, so '-add' is an unknown name.
    auto it = operatorTable().find(token);
    if (it != operatorTable().end()) {
        ins.op = it->second;
    } else {
        ins.name = std::string(token);
    }
    return ins;
}

// Thrown inside the machine and caught only in run, so it unwinds any depth of nested execute
// calls.
struct CalculatorError {
    std::string message;
};

[[noreturn]] void fail(std::string message) {
    throw CalculatorError{std::move(message)};
}

}  // namespace

// '{' appends a new procedure and, when nested, adds a pushProcedure to the enclosing one; '}'
// closes the innermost. Every other character run becomes one instruction. Example: '{ 2 { 1 } if
// }' gives procedure 0 = [2, push procedure 1, if] and procedure 1 = [1]. Tokens before the first
// '{' are ignored, and scanning stops as soon as the outer block closes, so any trailing text is
// ignored.
std::optional<PdfCalculatorProgram> PdfCalculatorProgram::parse(std::string_view text) {
    // The size is checked before any scanning or allocation.
    if (text.size() > limits::kMaxCalculatorProgramBytes) return std::nullopt;
    PdfCalculatorProgram program;
    std::vector<uint32_t> open;  // procedures being filled, innermost last
    bool started = false;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        // A comment runs to the end of its line; the newline is then skipped as whitespace.
        if (c == '%') {
            while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
            continue;
        }
        if (isSpace(c)) {
            ++i;
            continue;
        }
        if (c == '{') {
            ++i;
            uint32_t index = uint32_t(program.procedures_.size());
            if (!open.empty()) {
                Instruction ins;
                ins.op = Op::pushProcedure;
                ins.procedure = index;
                program.procedures_[open.back()].push_back(std::move(ins));
            } else if (started) {
                break;  // a second top-level block is not part of the program
            }
            started = true;
            program.procedures_.emplace_back();
            open.push_back(index);
            continue;
        }
        if (c == '}') {
            ++i;
            // An unmatched '}' rejects the whole program.
            if (open.empty()) return std::nullopt;
            open.pop_back();
            if (open.empty()) break;
            continue;
        }
        size_t start = i;
        // A token also ends at a brace or '%', so '1{' and 'add%x' split without whitespace.
        while (i < text.size() && !isSpace(text[i]) && text[i] != '{' && text[i] != '}' &&
               text[i] != '%')
            ++i;
        if (!open.empty())
            program.procedures_[open.back()].push_back(
                makeInstruction(text.substr(start, i - start)));
    }
    // Text with no block at all, or ending inside an open block, is rejected.
    if (!started || !open.empty()) return std::nullopt;
    return program;
}

// Executes one parsed program against a single value stack. operations_ counts instructions across
// all nested calls toward the run's total cap. program_ is held by reference, so the machine must
// not outlive the program it was built from.
class CalculatorMachine {
public:
    explicit CalculatorMachine(const PdfCalculatorProgram& program) : program_(program) {}

    std::vector<Value> stack;

    // if and ifelse call back in with depth + 1, so the nesting cap also bounds recursion on the
    // C++ stack.
    void execute(uint32_t procedure, int depth) {
        if (depth > limits::kMaxCalculatorNesting) fail("calculator recursion too deep");
        for (const auto& ins : program_.procedures_[procedure]) step(ins, depth);
    }

private:
    const PdfCalculatorProgram& program_;
    int64_t operations_ = 0;

    void push(Value v) {
        if (stack.size() >= limits::kMaxCalculatorStack) fail("calculator stack overflow");
        stack.push_back(v);
    }
    void pushReal(double v) {
        // Every computed real passes through here, so an overflow to infinity, or a NaN, becomes
        // an error instead of a stack value.
        if (!std::isfinite(v)) fail("result is not a finite number");
        push(Value::ofReal(v));
    }
    Value pop() {
        if (stack.empty()) fail("calculator stack underflow");
        Value v = stack.back();
        stack.pop_back();
        return v;
    }
    Value popNumber() {
        Value v = pop();
        if (!v.isNumber()) fail("expected a number");
        return v;
    }
    int64_t popInteger() {
        Value v = pop();
        if (v.kind != Kind::integer) fail("expected an integer");
        return v.integer;
    }
    bool popBoolean() {
        Value v = pop();
        if (v.kind != Kind::boolean) fail("expected a boolean");
        return v.boolean;
    }
    uint32_t popProcedure(const char* message) {
        // The kind is checked before popping, so a wrong operand gives the operator's own message.
        if (stack.empty() || stack.back().kind != Kind::procedure) fail(message);
        return pop().procedure;
    }

    // Integer arithmetic that overflows continues in reals, as PostScript does.
    template <class IntOp, class RealOp>
    void arithmetic(IntOp intOp, RealOp realOp) {
        // b is popped first because it was pushed last. The builtins return true on overflow, and
        // the result is then recomputed in doubles: 9223372036854775807 1 add pushes the real
        // 9.223372036854776e18. Mixed integer and real operands go straight to the real path.
        Value b = popNumber();
        Value a = popNumber();
        if (a.kind == Kind::integer && b.kind == Kind::integer) {
            int64_t result;
            if (!intOp(a.integer, b.integer, &result)) {
                push(Value::ofInteger(result));
                return;
            }
        }
        pushReal(realOp(a.number(), b.number()));
    }

    static bool equal(const Value& a, const Value& b) {
        if (a.isNumber() && b.isNumber()) {
            // Two integers compare exactly, because converting large int64 values to double could
            // make distinct values equal.
            if (a.kind == Kind::integer && b.kind == Kind::integer) return a.integer == b.integer;
            return a.number() == b.number();
        }
        if (a.kind == Kind::boolean && b.kind == Kind::boolean) return a.boolean == b.boolean;
        if (a.kind == Kind::procedure && b.kind == Kind::procedure)
            return a.procedure == b.procedure;
        // Values of different kinds, such as a boolean and a number, compare unequal rather than
        // failing.
        return false;
    }

    template <class Compare>
    void compare(Compare cmp) {
        Value b = popNumber();
        Value a = popNumber();
        bool result = (a.kind == Kind::integer && b.kind == Kind::integer)
                          ? cmp(a.integer, b.integer)
                          : cmp(a.number(), b.number());
        push(Value::ofBoolean(result));
    }

    template <class BoolOp, class IntOp>
    void logical(BoolOp boolOp, IntOp intOp) {
        Value b = pop();
        Value a = pop();
        if (a.kind == Kind::boolean && b.kind == Kind::boolean) {
            push(Value::ofBoolean(boolOp(a.boolean, b.boolean)));
        } else if (a.kind == Kind::integer && b.kind == Kind::integer) {
            push(Value::ofInteger(intOp(a.integer, b.integer)));
        } else {
            fail("expected a boolean or integer");
        }
    }

    // floor, ceiling, round, truncate keep the operand's kind.
    template <class RealOp>
    void rounding(RealOp op) {
        // An integer is pushed back unchanged, and a real stays a real: 2.7 floor gives 2.0, not
        // the integer 2.
        Value a = popNumber();
        if (a.kind == Kind::integer)
            push(a);
        else
            pushReal(op(a.real));
    }

    static double degrees(double radians) { return radians * 180.0 / std::numbers::pi; }
    static double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

    void step(const PdfCalculatorProgram::Instruction& ins, int depth) {
        if (++operations_ > limits::kMaxCalculatorOperations)
            fail("calculator program runs too long");
        switch (ins.op) {
            case Op::pushInteger:
                push(Value::ofInteger(ins.integer));
                return;
            case Op::pushReal:
                push(Value::ofReal(ins.real));
                return;
            case Op::pushProcedure: {
                Value v;
                v.kind = Kind::procedure;
                v.procedure = ins.procedure;
                push(v);
                return;
            }
            case Op::unknown:
                // Unknown names and out-of-range numbers fail only when reached, so a branch that
                // is never taken can contain them.
                fail("unknown calculator operator: " + ins.name);
            case Op::badNumber:
                fail("number out of range: " + ins.name);
            case Op::abs_: {
                Value a = popNumber();
                // The minimum int64 has no positive int64 counterpart, so it takes the real path
                // and yields 9.223372036854776e18.
                if (a.kind == Kind::integer && a.integer != std::numeric_limits<int64_t>::min())
                    push(Value::ofInteger(a.integer < 0 ? -a.integer : a.integer));
                else
                    pushReal(std::fabs(a.number()));
                return;
            }
            case Op::neg: {
                Value a = popNumber();
                if (a.kind == Kind::integer && a.integer != std::numeric_limits<int64_t>::min())
                    push(Value::ofInteger(-a.integer));
                else
                    pushReal(-a.number());
                return;
            }
            case Op::add:
                arithmetic([](int64_t a, int64_t b,
                              int64_t* r) { return __builtin_add_overflow(a, b, r); },
                           [](double a, double b) { return a + b; });
                return;
            case Op::sub:
                arithmetic([](int64_t a, int64_t b,
                              int64_t* r) { return __builtin_sub_overflow(a, b, r); },
                           [](double a, double b) { return a - b; });
                return;
            case Op::mul:
                arithmetic([](int64_t a, int64_t b,
                              int64_t* r) { return __builtin_mul_overflow(a, b, r); },
                           [](double a, double b) { return a * b; });
                return;
            case Op::div: {
                // div always yields a real, even for two integers: 4 2 div pushes 2.0.
                double b = popNumber().number();
                double a = popNumber().number();
                if (b == 0) fail("division by zero");
                pushReal(a / b);
                return;
            }
            case Op::idiv:
            case Op::mod: {
                int64_t b = popInteger();
                int64_t a = popInteger();
                if (b == 0) fail("division by zero");
                // INT64_MIN / -1 overflows in C++. idiv fails, while mod pushes 0, the exact
                // remainder.
                if (a == std::numeric_limits<int64_t>::min() && b == -1) {
                    if (ins.op == Op::idiv) fail("integer overflow");
                    push(Value::ofInteger(0));
                    return;
                }
                // C++ division truncates toward zero and % takes the dividend's sign: -7 2 idiv is
                // -3 and -7 2 mod is -1.
                push(Value::ofInteger(ins.op == Op::idiv ? a / b : a % b));
                return;
            }
            case Op::atan: {
                double den = popNumber().number();
                double num = popNumber().number();
                if (num == 0 && den == 0) fail("atan of 0 0 is undefined");
                // The numerator is below the denominator on the stack. The result is in degrees,
                // folded into 0..360: 0 -1 atan gives 180, and -1 0 atan gives -90, which becomes
                // 270.
                double angle = degrees(std::atan2(num, den));
                if (angle < 0) angle += 360.0;
                pushReal(angle);
                return;
            }
            case Op::sin:
                // sin and cos take their operands in degrees.
                pushReal(std::sin(radians(popNumber().number())));
                return;
            case Op::cos:
                pushReal(std::cos(radians(popNumber().number())));
                return;
            case Op::sqrt: {
                double a = popNumber().number();
                if (a < 0) fail("sqrt of a negative number");
                pushReal(std::sqrt(a));
                return;
            }
            case Op::exp: {
                double e = popNumber().number();
                double base = popNumber().number();
                // pow would give NaN for a negative base with a fractional exponent, and infinity
                // for 0 to a negative power, so both cases fail first with a specific message.
                if (base < 0 && e != std::floor(e)) fail("exp result is not a real number");
                if (base == 0 && e < 0) fail("exp of 0 to a negative power");
                pushReal(std::pow(base, e));
                return;
            }
            case Op::ln:
            case Op::log: {
                double a = popNumber().number();
                if (a <= 0) fail("logarithm of a number that is not positive");
                pushReal(ins.op == Op::ln ? std::log(a) : std::log10(a));
                return;
            }
            case Op::cvi: {
                Value a = popNumber();
                if (a.kind == Kind::integer) {
                    push(a);
                    return;
                }
                // Truncation is toward zero: -3.7 cvi gives -3.
                double t = std::trunc(a.real);
                // 2^63 is exactly representable; anything at or beyond it does not convert.
                if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
                    fail("cvi out of range");
                push(Value::ofInteger(int64_t(t)));
                return;
            }
            case Op::cvr:
                pushReal(popNumber().number());
                return;
            case Op::ceiling:
                rounding([](double x) { return std::ceil(x); });
                return;
            case Op::floor:
                rounding([](double x) { return std::floor(x); });
                return;
            case Op::round:
                // Halves round upward: 2.5 gives 3.0 and -2.5 gives -2.0.
                rounding([](double x) { return std::floor(x + 0.5); });
                return;
            case Op::truncate:
                rounding([](double x) { return std::trunc(x); });
                return;
            case Op::eq:
            case Op::ne: {
                Value b = pop();
                Value a = pop();
                bool same = equal(a, b);
                push(Value::ofBoolean(ins.op == Op::eq ? same : !same));
                return;
            }
            case Op::gt:
                compare([](auto a, auto b) { return a > b; });
                return;
            case Op::ge:
                compare([](auto a, auto b) { return a >= b; });
                return;
            case Op::lt:
                compare([](auto a, auto b) { return a < b; });
                return;
            case Op::le:
                compare([](auto a, auto b) { return a <= b; });
                return;
            case Op::and_:
                logical([](bool a, bool b) { return a && b; },
                        [](int64_t a, int64_t b) { return a & b; });
                return;
            case Op::or_:
                logical([](bool a, bool b) { return a || b; },
                        [](int64_t a, int64_t b) { return a | b; });
                return;
            case Op::xor_:
                logical([](bool a, bool b) { return a != b; },
                        [](int64_t a, int64_t b) { return a ^ b; });
                return;
            case Op::not_: {
                Value a = pop();
                if (a.kind == Kind::boolean)
                    push(Value::ofBoolean(!a.boolean));
                else if (a.kind == Kind::integer)
                    push(Value::ofInteger(~a.integer));
                else
                    fail("expected a boolean or integer");
                return;
            }
            case Op::bitshift: {
                int64_t shift = popInteger();
                // Shifts of 64 or more are undefined in C++, hence the range check. Left shifts go
                // through uint64, so bits pushed past the top are dropped: 1 63 bitshift is
                // INT64_MIN. Right shifts of negative values are arithmetic: -8 -1 bitshift is -4.
                int64_t value = popInteger();
                if (shift <= -64 || shift >= 64) fail("bitshift out of range");
                if (shift >= 0)
                    push(Value::ofInteger(int64_t(uint64_t(value) << shift)));
                else
                    push(Value::ofInteger(value >> -shift));
                return;
            }
            case Op::true_:
                push(Value::ofBoolean(true));
                return;
            case Op::false_:
                push(Value::ofBoolean(false));
                return;
            case Op::pop:
                pop();
                return;
            case Op::dup: {
                if (stack.empty()) fail("calculator stack underflow");
                push(stack.back());
                return;
            }
            case Op::exch: {
                Value b = pop();
                Value a = pop();
                push(b);
                push(a);
                return;
            }
            case Op::copy: {
                Value n = pop();
                // n counts elements from the top, and 0 copies nothing. Example: with 1 2 3 on the
                // stack, 2 copy gives 1 2 3 2 3. Elements are read by index because push_back may
                // reallocate the storage.
                if (n.kind != Kind::integer || n.integer < 0 || uint64_t(n.integer) > stack.size())
                    fail("copy out of range");
                size_t count = size_t(n.integer);
                if (stack.size() + count > limits::kMaxCalculatorStack)
                    fail("calculator stack overflow");
                size_t first = stack.size() - count;
                for (size_t k = 0; k < count; ++k) stack.push_back(stack[first + k]);
                return;
            }
            case Op::index: {
                Value n = pop();
                // 0 index duplicates the top element, and n must name an element still on the
                // stack after n itself is popped.
                if (n.kind != Kind::integer || n.integer < 0 || uint64_t(n.integer) >= stack.size())
                    fail("index out of range");
                push(stack[stack.size() - 1 - size_t(n.integer)]);
                return;
            }
            case Op::roll: {
                Value j = pop();
                Value n = pop();
                if (n.kind != Kind::integer || j.kind != Kind::integer || n.integer < 0 ||
                    uint64_t(n.integer) > stack.size())
                    fail("roll out of range");
                if (n.integer == 0) return;
                int64_t count = n.integer;
                // j is reduced to 0..n-1 so that negative rolls work. With 1 2 3 on the stack, 3
                // -1 roll gives shift 2, and the rotate brings 2 3 to the front, leaving 2 3 1; 3
                // 1 roll gives 3 1 2.
                int64_t shift = ((j.integer % count) + count) % count;  // positive: toward the top
                auto first = stack.end() - count;
                std::rotate(first, stack.end() - shift, stack.end());
                return;
            }
            case Op::if_: {
                uint32_t proc = popProcedure("if needs a procedure");
                // The procedure is on top with the condition below it, as in 'bool {proc} if'; the
                // branch runs one nesting level deeper.
                if (popBoolean()) execute(proc, depth + 1);
                return;
            }
            case Op::ifelse: {
                uint32_t second = popProcedure("ifelse needs two procedures");
                uint32_t first = popProcedure("ifelse needs two procedures");
                // The procedure pushed second is popped first; the boolean under both procedures
                // picks which one runs.
                execute(popBoolean() ? first : second, depth + 1);
                return;
            }
        }
    }
};

// Each input is pushed as a real, so integer-only operators such as idiv reject a raw input until
// cvi converts it. Non-finite inputs fail before anything executes. The final stack is moved into
// the result only when execution finishes; otherwise the result carries only the error message.
PdfCalculatorRun PdfCalculatorProgram::run(std::span<const double> inputs) const {
    CalculatorMachine machine(*this);
    PdfCalculatorRun result;
    try {
        for (double v : inputs) {
            if (!std::isfinite(v)) fail("expected a number");
            machine.stack.push_back(Value::ofReal(v));
        }
        machine.execute(0, 0);
        result.stack = std::move(machine.stack);
    } catch (const CalculatorError& error) {
        result.error = error.message;
    }
    return result;
}

}  // namespace chalkor
