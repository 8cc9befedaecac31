#pragma once
// The failures of the document manager. A state error is an operation that cannot run now (a
// second save, an unknown tab); a file error names the file and carries the operating system's
// own reason; an open error says which file or template could not become a tab and keeps the
// failure underneath. All are shown to the user as "<what failed>: " + describeFailure(error).

#include <exception>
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
    // The message, the path, the failed call and the system's reason in one line (for the log).
    const std::string& describe() const { return description_; }

private:
    std::filesystem::path path_;
    std::optional<OsError> os_;
    std::string description_;
};

// A file or template that did not open: its name as the user knows it, and what failed (the
// file could not be read, or its bytes are not a document the engine can open).
class DocumentOpenError : public std::runtime_error {
public:
    DocumentOpenError(std::string name, std::exception_ptr cause);
    // The file was read and holds no byte at all.
    static DocumentOpenError emptyFile(std::string name);

    const std::string& name() const { return name_; }
    const std::exception_ptr& cause() const { return cause_; }
    bool isEmptyFile() const { return !cause_; }

private:
    std::string name_;
    std::exception_ptr cause_;
};

// What the user reads after "Could not open PDF: ", "Save failed: " and the like: plain words
// about what is wrong with the file, or the system's reason, never a type name of the code. Every
// message of the window describes its failure with this.
std::string describeFailure(const std::exception& error);

// The technical side of the same failure (engine message, failed call, error code), for the log.
std::string failureDetail(const std::exception& error);

}  // namespace chalkor
