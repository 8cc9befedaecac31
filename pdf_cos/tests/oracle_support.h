/*
 * Lets tests call command-line tools and inspect what they return. run() executes a shell line and
 * collects the merged output with the exit code, quote() prepares each argument for that shell,
 * and hasTool() probes for a tool before a test depends on it. readFile, writeFile and TempDir
 * move bytes to and from a scratch folder the tools can read, and hex() turns bytes into lowercase
 * hex text.
 */
#pragma once
// Helpers for tests that use external PDF tools as oracles: running a command, temporary
// folders, file I/O.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pdf_cos/bytes.h"

namespace chalkor::testing {

struct CommandResult {
    // Stays -1 when the pipe cannot be opened or the child did not exit normally, for example when
    // killed by a signal.
    int exitCode = -1;
    std::string output;  // standard output and standard error
};

// Runs a shell command line; arguments must already be quoted with quote().
inline CommandResult run(const std::string& command) {
    CommandResult result;
    // "2>&1" folds standard error into the pipe, so output holds both streams in the order
    // written.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        result.output.append(buffer.data(), n);
    int status = pclose(pipe);
    // Without a normal exit there is no exit status, so -1 is reported.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Wraps the text in single quotes and turns each embedded quote into '\'', which closes, adds an
// escaped quote and reopens: it's becomes 'it'\''s'.
inline std::string quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    return out + "'";
}

inline bool hasTool(const std::string& name) {
    // command -v exits 0 only when the name resolves, and its output is discarded.
    return run("command -v " + quote(name) + " >/dev/null").exitCode == 0;
}

inline Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Bytes::copyOf(data);
}

inline void writeFile(const std::filesystem::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "chalkor-XXXXXX").string();
        // mkdtemp rewrites XXXXXX in place; on failure path_ stays empty and the destructor
        // removes nothing.
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    // Copying is deleted so that two objects never remove the same folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        // The high nibble comes first, so byte 0xA5 becomes "a5".
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace chalkor::testing
