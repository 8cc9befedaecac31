// The interpreter fuzz target's seeds (and any crash kept beside them) replayed as a test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz/interpreter_fuzz_input.h"

namespace chalkor {
namespace {

TEST(InterpreterFuzzSeeds, ReplayWithoutFailure) {
    const std::filesystem::path dir =
        std::filesystem::path(CHALKOR_SOURCE_DIR) / "fuzz" / "seeds" / "fuzz_interpreter";
    int replayed = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
        SCOPED_TRACE(e.path().filename().string());
        fuzz::interpretFuzzInput(data.data(), data.size());
        ++replayed;
    }
    EXPECT_GE(replayed, 5);
}

}  // namespace
}  // namespace chalkor
