// Runs a fuzz target over its seeds and the inputs the fuzzer found, outside libFuzzer, so that
// the normal and sanitizer builds replay them as tests.
//   replay_fuzz_x [--max-rss-mb=N] FILE|FOLDER ...
// Fails when no input was found, when an input escapes with an exception, or when the peak
// resident size of the process passes N MiB.

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

long peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    long maxRssMiB = 0;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--max-rss-mb=", 0) == 0) {
            maxRssMiB = std::stol(argument.substr(13));
        } else if (fs::is_directory(argument)) {
            for (const auto& entry : fs::recursive_directory_iterator(argument))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else if (fs::is_regular_file(argument)) {
            inputs.emplace_back(argument);
        } else {
            std::fprintf(stderr, "no such input: %s\n", argument.c_str());
            return 1;
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    for (const fs::path& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
        try {
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: escaped: %s\n", path.c_str(), e.what());
            return 1;
        }
        if (maxRssMiB > 0 && peakResidentMiB() > maxRssMiB) {
            std::fprintf(stderr, "%s: peak resident size %ld MiB passes %ld MiB\n", path.c_str(),
                         peakResidentMiB(), maxRssMiB);
            return 1;
        }
    }
    std::printf("%zu inputs replayed, peak resident size %ld MiB\n", inputs.size(),
                peakResidentMiB());
    return 0;
}
