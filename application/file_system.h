#pragma once
// The few file operations the document manager needs, behind one seam so that tests can make
// any single step fail. Every failure is a DocumentFileError that names the path and the
// operating system's reason.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "application/document_errors.h"
#include "pdf_cos/bytes.h"

namespace chalkor {

// Which file a path reaches: device and inode, or on Windows the volume serial number and the
// file index. Two paths name the same file exactly when their identities are equal, whatever
// links, letter case or ".." segments lie between them.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

// A file that was just created for writing; closed (without syncing) when destroyed.
class NewFile {
public:
    virtual ~NewFile() = default;
    virtual void write(std::span<const uint8_t> bytes) = 0;
    // Flushes the data to the disk (fsync, FlushFileBuffers).
    virtual void sync() = 0;
    virtual void close() = 0;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual Bytes readFile(const std::filesystem::path& path) = 0;
    virtual bool exists(const std::filesystem::path& path) = 0;
    // None when nothing can be found at the path.
    virtual std::optional<FileIdentity> identity(const std::filesystem::path& path) = 0;
    // Creates the file; fails when anything exists at the path.
    virtual std::unique_ptr<NewFile> createNew(const std::filesystem::path& path) = 0;
    // Puts `from` in place of `to` in one step (rename, MoveFileExW) and makes that durable.
    virtual void replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Removes a file; true when one was removed. Cleanup only, so it does not throw.
    virtual bool remove(const std::filesystem::path& path) noexcept = 0;
};

// The platform's file system.
FileSystem& nativeFileSystem();

// Paths in and out of UTF-8 text, the encoding of every name the application shows.
std::string pathToUtf8(const std::filesystem::path& path);
std::filesystem::path pathFromUtf8(std::string_view text);

}  // namespace chalkor
