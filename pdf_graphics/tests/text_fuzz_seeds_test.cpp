#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/page_text_fuzz_body.h"

namespace chalkor {
namespace {

// Every seed (and every crash found later, saved beside them) runs through the fuzz body.
TEST(TextFuzzSeeds, Replay) {
    std::filesystem::path dir =
        std::filesystem::path(CHALKOR_SOURCE_DIR) / "fuzz/seeds/fuzz_page_text";
    int replayed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        EXPECT_EQ(fuzz::pageTextOneInput(bytes.data(), bytes.size()), 0);
        ++replayed;
    }
    EXPECT_GE(replayed, 3);
}

}  // namespace
}  // namespace chalkor
