// Opening the input file, shared by every command (and the render executable).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "tools/cli/info.h"

namespace chalkor::cli {

Bytes readInputFile(const std::string& path) {
    // Mapped, not read: no copy and no zero-filling of a buffer that is read once.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot read " + path);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error("cannot read " + path);
    }
    const size_t size = size_t(st.st_size);
    if (size == 0) {
        ::close(fd);
        return Bytes::adopt({});
    }
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) throw std::runtime_error("cannot read " + path);
    ::madvise(map, size, MADV_SEQUENTIAL);
    std::shared_ptr<const void> owner(
        map, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
    return Bytes::wrap(std::move(owner), static_cast<const uint8_t*>(map), size);
}

std::shared_ptr<CosDocument> openInputDocument(const std::string& path, const Args& args) {
    return CosDocument::open(readInputFile(path), args.option("--password").value_or(""));
}

}  // namespace chalkor::cli
