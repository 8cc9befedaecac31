// Content interpretation beside mutool: every page of the corpus's heaviest files (most content
// bytes) interpreted into a null device, and `mutool trace` of the same pages to /dev/null.
// Both sides run in child processes (opening the file included); the table prints the CPU time
// (user + system) of each and their ratio.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "pdf_document/document.h"
#include "pdf_document/page_source.h"
#include "pdf_graphics/interpreter.h"
#include "pdf_graphics/null_device.h"

namespace chalkor {
namespace {

namespace fs = std::filesystem;

// CPU seconds of work run in a child process; negative when it failed.
double childCpu(const std::function<bool()>& work) {
    pid_t pid = fork();
    if (pid == 0) _exit(work() ? 0 : 1);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::shared_ptr<PdfDocument> openFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    return PdfDocument::open(Bytes::adopt(std::move(data)));
}

bool interpretAll(const std::string& path) {
    try {
        auto doc = openFile(path);
        PdfNullDevice device;
        PdfInterpreter interpreter(doc->cos(), device);
        for (int i = 0; i < doc->pageCount(); ++i)
            interpreter.drawPage(pdfPageSource(*doc->page(i)));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool mutoolTrace(const std::string& path) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("mutool", "mutool", "trace", path.c_str(), static_cast<char*>(nullptr));
    return false;
}

// Files ordered by the decoded size of their page content, largest first.
std::vector<std::pair<size_t, std::string>> heaviest(const std::string& corpus, size_t count) {
    std::vector<std::pair<size_t, std::string>> files;
    for (const auto& e : fs::recursive_directory_iterator(corpus)) {
        if (e.path().extension() != ".pdf") continue;
        try {
            auto doc = openFile(e.path().string());
            size_t bytes = 0;
            for (int i = 0; i < doc->pageCount(); ++i) bytes += doc->page(i)->contentBytes().size();
            files.emplace_back(bytes, e.path().string());
        } catch (const std::exception&) {
        }
    }
    std::sort(files.rbegin(), files.rend());
    if (files.size() > count) files.resize(count);
    return files;
}

}  // namespace
}  // namespace chalkor

int main(int argc, char** argv) {
    using namespace chalkor;
    std::string corpus = argc > 1 ? argv[1] : CHALKOR_CORPUS_DIR;
    if (!fs::exists(corpus) || std::system("mutool -v > /dev/null 2>&1") != 0) {
        std::printf("corpus or mutool missing: nothing to compare\n");
        return 0;
    }
    auto files = heaviest(corpus, 12);
    std::printf("%-60s %10s %10s %10s %7s\n", "file", "content", "ours s", "mutool s", "ratio");
    double ours = 0, theirs = 0;
    for (const auto& [bytes, path] : files) {
        // Best of three on each side: the machine is shared.
        double o = 1e9, m = 1e9;
        for (int k = 0; k < 3; ++k) {
            double a = childCpu([&] { return interpretAll(path); });
            double b = childCpu([&] { return mutoolTrace(path); });
            if (a >= 0) o = std::min(o, a);
            if (b >= 0) m = std::min(m, b);
        }
        if (o >= 1e9 || m >= 1e9) continue;
        ours += o;
        theirs += m;
        std::printf("%-60s %10zu %10.3f %10.3f %7.2f\n",
                    fs::path(path).filename().string().substr(0, 60).c_str(), bytes, o, m,
                    m > 0 ? o / m : 0);
    }
    std::printf("total: ours %.3f s, mutool trace %.3f s, ratio %.2f (target <= 1.0)\n", ours,
                theirs, theirs > 0 ? ours / theirs : 0);
    return 0;
}
