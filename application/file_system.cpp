/*
 * Implements the FileSystem interface for the running platform: one NativeFileSystem and one
 * NewFile subclass in the Windows branch and another pair in the POSIX branch, chosen at compile
 * time by _WIN32. Every failure goes through fail, which wraps the failing call's name and the
 * platform's error code (GetLastError or errno unless a code is passed) in a DocumentFileError
 * that names the path. NewFile carries the write, sync and close steps for a freshly created file,
 * and replace installs that file over its target and makes the move durable. readFile refuses
 * anything larger than kMaxOpenedFileBytes. nativeFileSystem always returns the same static
 * instance.
 */
#include "application/file_system.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "application/limits.h"

namespace chalkor {

namespace {

#ifdef _WIN32

// The default argument reads GetLastError when fail is called, so it has to be called before any
// other API call can change the last error; readFile saves the code first for this reason.
[[noreturn]] void fail(const std::string& message, const std::filesystem::path& path,
                       const char* call, DWORD code = GetLastError()) {
    throw DocumentFileError(message, path, OsError{call, int(code)});
}

class WindowsNewFile : public NewFile {
public:
    WindowsNewFile(HANDLE handle, std::filesystem::path path)
        : handle_(handle), path_(std::move(path)) {}
    ~WindowsNewFile() override {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    void write(std::span<const uint8_t> bytes) override {
        while (!bytes.empty()) {
            // WriteFile takes a DWORD count, so each pass writes at most 1 GiB (1 << 30 bytes); a
            // 3 GiB span takes at least three passes, each advancing by the count actually
            // written.
            const DWORD chunk = DWORD(std::min<size_t>(bytes.size(), 1u << 30));
            DWORD written = 0;
            // A success that wrote zero bytes is treated as a failure, so the loop cannot spin
            // forever.
            if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr) || written == 0)
                fail("The PDF could not be written.", path_, "WriteFile");
            bytes = bytes.subspan(written);
        }
    }
    void sync() override {
        if (!FlushFileBuffers(handle_))
            fail("The PDF could not be written to the disk.", path_, "FlushFileBuffers");
    }
    // The member is marked invalid before CloseHandle, so the destructor never closes the handle a
    // second time, even when this call throws.
    void close() override {
        HANDLE h = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        if (!CloseHandle(h)) fail("The PDF could not be written.", path_, "CloseHandle");
    }

private:
    HANDLE handle_;
    std::filesystem::path path_;
};

class NativeFileSystem : public FileSystem {
public:
    Bytes readFile(const std::filesystem::path& path) override {
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            // Saved before GetFileAttributesW runs, since that call can change the last error.
            const DWORD code = GetLastError();
            // A folder is refused as "access denied"; say what it is.
            const DWORD attributes = GetFileAttributesW(path.c_str());
            // ERROR_DIRECTORY is reported instead of the access-denied code so the reason names
            // the folder.
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                fail("The file could not be opened.", path, "CreateFileW", ERROR_DIRECTORY);
            fail("The file could not be opened.", path, "CreateFileW", code);
        }
        // Closes the handle on every way out below, including the exceptions thrown by fail.
        struct Closer {
            HANDLE h;
            ~Closer() { CloseHandle(h); }
        } closer{h};
        LARGE_INTEGER size;
        if (!GetFileSizeEx(h, &size)) fail("The file could not be read.", path, "GetFileSizeEx");
        // The size is checked before the buffer is allocated, so an oversized file never gets an
        // allocation.
        if (uint64_t(size.QuadPart) > kMaxOpenedFileBytes)
            throw DocumentFileError("The file is too large to open.", path,
                                    OsError{"GetFileSizeEx", ERROR_FILE_TOO_LARGE});
        std::vector<uint8_t> data(size_t(size.QuadPart));
        size_t done = 0;
        while (done < data.size()) {
            const DWORD chunk = DWORD(std::min<size_t>(data.size() - done, 1u << 30));
            DWORD got = 0;
            if (!ReadFile(h, data.data() + done, chunk, &got, nullptr))
                fail("The file could not be read.", path, "ReadFile");
            // A zero-byte read means the file ended early; the resize below keeps only the bytes
            // actually read.
            if (got == 0) break;
            done += got;
        }
        data.resize(done);
        return Bytes::adopt(std::move(data));
    }
    bool exists(const std::filesystem::path& path) override {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    std::optional<FileIdentity> identity(const std::filesystem::path& path) override {
        // Directories need FILE_FLAG_BACKUP_SEMANTICS to be opened at all.
        HANDLE h =
            CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return std::nullopt;
        BY_HANDLE_FILE_INFORMATION info;
        const BOOL ok = GetFileInformationByHandle(h, &info);
        CloseHandle(h);
        if (!ok) return std::nullopt;
        // The 64-bit index is built from two 32-bit halves: high 1 and low 5 give 4294967301.
        return FileIdentity{info.dwVolumeSerialNumber,
                            (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    }
    std::unique_ptr<NewFile> createNew(const std::filesystem::path& path) override {
        // CREATE_NEW fails if anything exists at the path, and share mode 0 keeps other openers
        // out while the file is being written.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) fail("The file could not be created.", path, "CreateFileW");
        return std::make_unique<WindowsNewFile>(h, path);
    }
    void replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        // MOVEFILE_WRITE_THROUGH makes the call return only after the move has been flushed to the
        // disk.
        if (!MoveFileExW(from.c_str(), to.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            fail("The saved PDF could not be safely installed.", to, "MoveFileExW");
    }
    bool remove(const std::filesystem::path& path) noexcept override {
        return DeleteFileW(path.c_str()) != 0;
    }
};

#else

// The default argument reads errno when fail is called, so it must follow the failed call
// directly.
[[noreturn]] void fail(const std::string& message, const std::filesystem::path& path,
                       const char* call, int code = errno) {
    throw DocumentFileError(message, path, OsError{call, code});
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Hands back the descriptor and leaves -1 behind, so the destructor skips close.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

class PosixNewFile : public NewFile {
public:
    PosixNewFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    void write(std::span<const uint8_t> bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
            // A write interrupted by a signal is simply retried.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail("The PDF could not be written.", path_, "write");
            // A zero return sets no errno, so EIO is supplied as the reason.
            if (n == 0) fail("The PDF could not be written.", path_, "write", EIO);
            bytes = bytes.subspan(size_t(n));
        }
    }
    void sync() override {
        if (::fsync(fd_.get()) != 0)
            fail("The PDF could not be written to the disk.", path_, "fsync");
    }
    void close() override {
        // close() after a failed write-back may report it; the descriptor is gone either way.
        if (::close(fd_.release()) != 0) fail("The PDF could not be written.", path_, "close");
    }

private:
    FileDescriptor fd_;
    std::filesystem::path path_;
};

class NativeFileSystem : public FileSystem {
public:
    Bytes readFile(const std::filesystem::path& path) override {
        // Without O_NONBLOCK a named pipe with no writer would hold the window here for good.
        FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (fd.get() < 0) fail("The file could not be opened.", path, "open");
        struct stat st;
        if (::fstat(fd.get(), &st) != 0) fail("The file could not be read.", path, "fstat");
        // Opening a directory read-only can succeed here, so directories are caught through fstat;
        // pipes, devices and other non-regular files get ENODEV.
        if (S_ISDIR(st.st_mode)) fail("The file could not be read.", path, "open", EISDIR);
        if (!S_ISREG(st.st_mode)) fail("The file could not be read.", path, "open", ENODEV);
        if (uint64_t(st.st_size) > kMaxOpenedFileBytes)
            fail("The file is too large to open.", path, "fstat", EFBIG);
        std::vector<uint8_t> data;
        // st_size is only a hint for the reservation; the loop reads until end of file and checks
        // the cap on every chunk, so a file that grows while it is read still stops at
        // kMaxOpenedFileBytes.
        data.reserve(size_t(st.st_size));
        // A 64 KiB buffer on the stack; each read copies at most this much.
        uint8_t chunk[1 << 16];
        for (;;) {
            const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) fail("The file could not be read.", path, "read");
            if (n == 0) break;
            if (data.size() + size_t(n) > kMaxOpenedFileBytes)
                fail("The file is too large to open.", path, "read", EFBIG);
            data.insert(data.end(), chunk, chunk + n);
        }
        return Bytes::adopt(std::move(data));
    }
    bool exists(const std::filesystem::path& path) override {
        struct stat st;
        // lstat does not follow links, so a dangling symbolic link counts as existing; identity
        // uses stat, which does follow them.
        return ::lstat(path.c_str(), &st) == 0;
    }
    std::optional<FileIdentity> identity(const std::filesystem::path& path) override {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    }
    std::unique_ptr<NewFile> createNew(const std::filesystem::path& path) override {
        // O_CREAT with O_EXCL fails when anything, a symbolic link included, exists at the path;
        // the 0666 mode is reduced by the process umask.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) fail("The file could not be created.", path, "open");
        return std::make_unique<PosixNewFile>(fd, path);
    }
    void replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
        if (::rename(from.c_str(), to.c_str()) != 0)
            fail("The saved PDF could not be safely installed.", to, "rename");
        // The new name is durable only once the folder is written back too.
        std::filesystem::path folder = to.parent_path();
        // A bare file name has an empty parent, so the current directory is the one synced.
        if (folder.empty()) folder = ".";
        FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // When this fails the rename has already taken effect, so the error concerns durability,
        // not the move itself.
        if (dir.get() < 0 || ::fsync(dir.get()) != 0)
            fail("The saved PDF could not be safely installed.", to, "fsync");
    }
    bool remove(const std::filesystem::path& path) noexcept override {
        return ::unlink(path.c_str()) == 0;
    }
};

#endif

}  // namespace

// u8string yields char8_t text, which is copied byte for byte into a std::string without any
// conversion.
std::string pathToUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path pathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// Constructed on the first call; C++ makes this initialization thread-safe, and every later call
// returns the same object.
FileSystem& nativeFileSystem() {
    static NativeFileSystem fs;
    return fs;
}

}  // namespace chalkor
