// The calculator against ghostscript's PostScript interpreter: every operator, integer and
// real results, and the error cases. gs runs live; the test skips when it is absent.

#include "pdf_graphics/color/postscript_calculator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "colour_test_support.h"

namespace chalkor {
namespace {

// One program plus input values. The inputs are pushed in order before the program runs, both here
// and in the gs script.
struct Case {
    std::string program;
    std::vector<double> inputs;
    // gs and we differ on purpose: a shift of 64 or more bits is an error here (a C++ shift
    // that far is undefined), where gs shifts everything out.
    bool errorOnlyHere = false;
};

// A function-local static that is built once. Its order is both the order cases are written to the
// gs script and the order results are read back, so a case and its gs answer share an index.
const std::vector<Case>& cases() {
    // Each row packs several operators into one program, so one run checks several results; the
    // error rows expect gs to stop the procedure.
    static const std::vector<Case> table = {
        // arithmetic
        {"{ 3 4 add }", {}},
        {"{ 2.5 add }", {0.25}},
        {"{ 9223372036854775807 1 add }", {}},
        {"{ 10 3 sub 0.5 sub }", {}},
        {"{ -9223372036854775807 10 sub }", {}},
        {"{ 6 7 mul 1.5 mul }", {}},
        {"{ 4294967296 4294967296 mul }", {}},
        {"{ 7 2 div 4 2 div }", {}},
        {"{ 7 2 idiv -7 2 idiv 7 -2 idiv }", {}},
        {"{ 7 3 mod -7 3 mod 7 -3 mod }", {}},
        {"{ -3 abs -2.5 abs 4 neg 2.5 neg }", {}},
        {"{ -9223372036854775807 1 sub abs }", {}},
        {"{ 2.3 ceiling -2.3 ceiling 3 ceiling }", {}},
        {"{ 2.7 floor -2.3 floor 3 floor }", {}},
        {"{ 2.5 round -2.5 round 2.49 round 7 round }", {}},
        {"{ 2.7 truncate -2.7 truncate 5 truncate }", {}},
        {"{ 16 sqrt 2 sqrt }", {}},
        {"{ 30 sin 60 cos 90 sin 180 cos }", {}},
        {"{ 1 1 atan -1 -1 atan 0 1 atan 1 0 atan 0 -1 atan }", {}},
        {"{ 2 10 exp 4 0.5 exp -2 3 exp 0 0 exp }", {}},
        {"{ 100 log 2.718281828 ln 1 ln }", {}},
        {"{ 2.9 cvi -2.9 cvi 5 cvi 3 cvr }", {}},
        // relations and logic
        {"{ 1 1.0 eq 1 2 eq true true eq true 1 eq 2 3 ne }", {}},
        {"{ 3 2 gt 2 2 ge 2 3 lt 3 3 le 2.5 2 gt }", {}},
        {"{ true false and true false or true true xor 12 10 and 12 10 or 12 10 xor }", {}},
        {"{ true not 0 not 5 not }", {}},
        {"{ 1 4 bitshift 256 -4 bitshift -8 -1 bitshift 1 63 bitshift }", {}},
        {"{ true false }", {}},
        // stack
        {"{ 1 2 3 pop dup exch }", {}},
        {"{ 1 2 3 2 copy 0 copy }", {}},
        {"{ 1 2 3 0 index 2 index }", {}},
        {"{ 1 2 3 4 3 1 roll }", {}},
        {"{ 1 2 3 4 4 -1 roll 2 5 roll 0 0 roll }", {}},
        // control
        {"{ 0.5 gt { 1 } if }", {0.75}},
        {"{ 0.5 gt { 1 } if }", {0.25}},
        {"{ dup 0.5 lt { 2 mul } { 0.5 sub 2 mul 1 exch sub } ifelse }", {0.3}},
        {"{ dup 0.5 lt { 2 mul } { 0.5 sub 2 mul 1 exch sub } ifelse }", {0.8}},
        {"{ 1 { 2 { 3 { 4 } if } if } if }", {}},
        {"{ true { false { 1 } { 2 } ifelse } if }", {}},
        {"{ % a comment { not a block }\n 2 3 add }", {}},
        {"{ exch 2 index mul add }", {0.2, 0.4, 0.6}},
        // errors
        {"{ 1 0 div }", {}},
        {"{ 1 0 idiv }", {}},
        {"{ 1 0 mod }", {}},
        {"{ 4.0 2 idiv }", {}},
        {"{ 5 2.0 mod }", {}},
        {"{ -1 sqrt }", {}},
        {"{ 0 ln }", {}},
        {"{ -10 log }", {}},
        {"{ 0 0 atan }", {}},
        {"{ -8 0.5 exp }", {}},
        {"{ 1e30 cvi }", {}},
        {"{ pop pop }", {0.5}},
        {"{ exch }", {}},
        {"{ dup }", {}},
        {"{ true 1 add }", {}},
        {"{ 1 2 gt 1 sub }", {}},
        {"{ true 1 and }", {}},
        {"{ 1.5 not }", {}},
        {"{ 1.5 2 bitshift }", {}},
        {"{ 1 2 5 copy }", {}},
        {"{ 1 2 -1 copy }", {}},
        {"{ 1 2 2 index }", {}},
        {"{ 1 2 3 5 1 roll }", {}},
        {"{ true 1 if }", {}},
        {"{ 1 { 2 } if }", {}},
        {"{ true { 1 } 2 ifelse }", {}},
        {"{ 1 2 frobnicate }", {}},
        {"{ 1 100 bitshift }", {}, true},
        {"{ 1 -64 bitshift }", {}, true},
    };
    return table;
}

// gs prints integers as "3", reals with a point or an exponent, booleans as words.
struct GsValue {
    // number holds both integer and real values; boolean is used only when kind is boolean.
    PdfCalculatorValue::Kind kind;
    double number = 0;
    bool boolean = false;
};

// Returns nullopt if gs is missing or cannot be run. Otherwise there is one entry per @end marker:
// nullopt for a case that raised an error, or else the stack from bottom to top.
std::optional<std::vector<std::optional<std::vector<GsValue>>>> runGhostscript() {
    if (!colour_test::toolAvailable("gs")) return std::nullopt;
    // All cases go into one file, so gs starts only once.
    std::string path = testing::TempDir() + "/chalkor_calculator_cases.ps";
    {
        std::ofstream ps(path);
        for (const Case& c : cases()) {
            // clear empties the operand stack, so no case sees values left over from the one
            // before.
            ps << "clear ";
            // std::fixed writes 0.25 as 0.250000, so gs reads every input as a real literal.
            for (double v : c.inputs) ps << std::fixed << v << ' ';
            // The program text of a case is also a valid PostScript procedure.
            ps << c.program << " stopped { (@error) = } "
               << "{ count array astore { == } forall } ifelse (@end) =\n";
        }
    }
    // 2>&1 sends gs's error stream into the same captured text that is parsed below.
    auto out = colour_test::runCommand("gs -q -dNODISPLAY -dBATCH -dNOPAUSE " + path + " 2>&1");
    if (!out) return std::nullopt;
    std::vector<std::optional<std::vector<GsValue>>> results;
    std::istringstream lines(*out);
    std::string line;
    std::vector<GsValue> current;
    bool failed = false;
    while (std::getline(lines, line)) {
        if (line == "@end") {
            // The optional copies current before it is cleared for the next case.
            results.push_back(failed ? std::nullopt : std::optional(current));
            current.clear();
            failed = false;
        } else if (line == "@error") {
            // Values already printed for this case no longer matter: the case becomes nullopt at
            // its @end.
            failed = true;
        } else if (line == "true" || line == "false") {
            current.push_back({PdfCalculatorValue::Kind::boolean, 0, line == "true"});
        } else {
            // A point or an exponent letter marks a real, as in 3.5 or 1e+10; 3 stays an integer.
            // strtod reads both forms.
            bool real = line.find_first_of(".eE") != std::string::npos;
            current.push_back(
                {real ? PdfCalculatorValue::Kind::real : PdfCalculatorValue::Kind::integer,
                 std::strtod(line.c_str(), nullptr), false});
        }
    }
    return results;
}

TEST(PostScriptCalculator, AgreesWithGhostscript) {
    auto gs = runGhostscript();
    if (!gs) GTEST_SKIP() << "ghostscript (gs) is not installed";
    // Results are paired with cases by index, so the counts must match before any entry is
    // compared.
    ASSERT_EQ(gs->size(), cases().size()) << "gs did not answer every case";
    for (size_t i = 0; i < cases().size(); ++i) {
        const Case& c = cases()[i];
        SCOPED_TRACE(c.program);
        auto program = PdfCalculatorProgram::parse(c.program);
        ASSERT_TRUE(program);
        PdfCalculatorRun run = program->run(c.inputs);
        const auto& expected = (*gs)[i];
        // gs must succeed here while this calculator must fail; the values gs printed are not
        // compared.
        if (c.errorOnlyHere) {
            EXPECT_TRUE(expected.has_value()) << "gs was expected to shift everything out";
            EXPECT_TRUE(run.error.has_value());
            continue;
        }
        // When gs reports an error, only the presence of an error is checked here, not its
        // message.
        if (!expected) {
            EXPECT_TRUE(run.error.has_value()) << "gs reports an error, we did not";
            continue;
        }
        ASSERT_FALSE(run.error.has_value()) << *run.error;
        ASSERT_EQ(run.stack.size(), expected->size());
        for (size_t k = 0; k < expected->size(); ++k) {
            const GsValue& want = (*expected)[k];
            const PdfCalculatorValue& got = run.stack[k];
            // The kinds are compared as int so that a failure prints readable numbers.
            EXPECT_EQ(int(got.kind), int(want.kind)) << "entry " << k;
            if (want.kind == PdfCalculatorValue::Kind::boolean) {
                EXPECT_EQ(got.boolean, want.boolean) << "entry " << k;
            } else {
                // gs computes reals in single precision.
                EXPECT_NEAR(got.number(), want.number, 2e-6 * std::max(1.0, std::fabs(want.number)))
                    << "entry " << k;
            }
        }
    }
}

TEST(PostScriptCalculator, ErrorMessagesNameTheFault) {
    // An empty message means the program must run without error. For example, { 1 2 and } works
    // bitwise on integers and { 1 true } only pushes values.
    struct {
        const char* program;
        const char* message;
    } table[] = {
        {"{ 1 0 idiv }", "division by zero"},
        {"{ true 1 add }", "expected a number"},
        {"{ 1 true }", ""},
        {"{ 1 2 if }", "if needs a procedure"},
        {"{ true {1} 2 ifelse }", "ifelse needs two procedures"},
        {"{ 1 2 5 copy }", "copy out of range"},
        {"{ 1 3 index }", "index out of range"},
        {"{ 1 2 3 roll }", "roll out of range"},
        {"{ 1 2 and }", ""},
        {"{ 1 2.0 and }", "expected a boolean or integer"},
        {"{ 1 { } ifelse }", "ifelse needs two procedures"},
        {"{ 2 if }", "if needs a procedure"},
        {"{ 1 { 1 } if }", "expected a boolean"},
        {"{ foo }", "unknown calculator operator: foo"},
        {"{ 1 70 bitshift }", "bitshift out of range"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.program);
        auto program = PdfCalculatorProgram::parse(row.program);
        ASSERT_TRUE(program);
        auto run = program->run({});
        // Tests whether the message is non-empty.
        if (*row.message)
            EXPECT_EQ(run.error.value_or("(none)"), row.message);
        else
            EXPECT_FALSE(run.error);
    }
}

TEST(PostScriptCalculator, StructureAndBounds) {
    EXPECT_FALSE(PdfCalculatorProgram::parse("1 2 add"));    // no block
    EXPECT_FALSE(PdfCalculatorProgram::parse("{ 1 2 add"));  // unbalanced
    EXPECT_FALSE(PdfCalculatorProgram::parse("} { 1 }"));    // stray close
    // Text outside a balanced brace block is tolerated as long as a complete block is present.
    EXPECT_TRUE(PdfCalculatorProgram::parse("junk { 1 } trailing { 2 }"));

    // Nesting beyond the cap fails at run time with the documented message.
    std::string deep = "{ ";
    // 150 nested if levels parse fine; only running them reaches the nesting cap.
    for (int i = 0; i < 150; ++i) deep += "true { ";
    deep += "1";
    for (int i = 0; i < 150; ++i) deep += " } if";
    deep += " }";
    auto program = PdfCalculatorProgram::parse(deep);
    ASSERT_TRUE(program);
    EXPECT_EQ(program->run({}).error.value_or(""), "calculator recursion too deep");

    // Doubling the stack repeatedly stops at the stack cap instead of exhausting memory.
    auto growth = PdfCalculatorProgram::parse(
        "{ 1 1 1 1 1 1 1 1 8 copy 16 copy 32 copy 64 copy 128 copy 256 copy 512 copy }");
    ASSERT_TRUE(growth);
    EXPECT_EQ(growth->run({}).error.value_or(""), "calculator stack overflow");

    // Each level runs the procedure below it twice: 2^30 runs from a short text. The operation
    // budget ends it.
    std::string inner = "1 pop";
    // dup leaves two references to the inner procedure. Each true exch if puts true beneath one
    // reference so that if runs it, which doubles the work at every level.
    for (int i = 0; i < 30; ++i) inner = "{ " + inner + " } dup true exch if true exch if";
    auto exploding = PdfCalculatorProgram::parse("{ " + inner + " }");
    ASSERT_TRUE(exploding);
    EXPECT_EQ(exploding->run({}).error.value_or(""), "calculator program runs too long");

    // Non-finite input values never enter the machine.
    double nan = std::nan("");
    auto identity = PdfCalculatorProgram::parse("{ }");
    EXPECT_TRUE(identity->run(std::vector<double>{nan}).error);
    // Literals too large for a double are errors, not infinities.
    EXPECT_TRUE(PdfCalculatorProgram::parse("{ 1e400 }")->run({}).error);
}

}  // namespace
}  // namespace chalkor
