#pragma once
// The failures of the document manager. A state error is an operation that cannot run now (a
// second save, an unknown tab); a file error names the file and carries the operating system's
// own reason. Both are shown to the user as "<what failed>: " + describe().

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace chalkor {

class DocumentStateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The operating system's side of a failed file operation: which call failed and its code
// (errno, or GetLastError() on Windows).
struct OsError {
    std::string call;
    int code = 0;
};

class DocumentFileError : public std::runtime_error {
public:
    DocumentFileError(const std::string& message, std::filesystem::path path,
                      std::optional<OsError> os = std::nullopt);

    const std::filesystem::path& path() const { return path_; }
    const std::optional<OsError>& osError() const { return os_; }
    // The message, the path and the system's reason in one line.
    const std::string& describe() const { return description_; }

private:
    std::filesystem::path path_;
    std::optional<OsError> os_;
    std::string description_;
};

// What the user reads after "Save failed: " and the like.
std::string describeFailure(const std::exception& error);

}  // namespace chalkor
