/*
 * Reads, maps, checks and appends to files by host path with plain POSIX calls, apart from the
 * root that Mac paths go through. Reading and mapping both open through openHostFile and pass the
 * descriptor to detail helpers, which apply maxBytes. A protected read adds owner and mode checks
 * on the open file, and onlyRootCanChange checks every folder from "/" down with lstat.
 * MappedHostFile owns one read-only private mapping and unmaps it when destroyed.
 */
#include "platform/fs/HostFiles.hpp"

#include "platform/fs/Path.hpp"
#include "platform/fs/detail/RootState.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <utility>
#include <vector>

namespace pelko::fs {
namespace {

bool hostStat(std::string_view hostPath, struct stat& st) {
    const std::string path(hostPath);
    // A path holding a NUL byte would be cut short by c_str, so it is refused, as is an empty one.
    if (path.empty() || path.find('\0') != std::string::npos) return false;
    return ::stat(path.c_str(), &st) == 0;
}

using detail::errorFor;

/// Opens a host file for reading, without blocking on a FIFO.
Result<detail::Fd> openHostFile(std::string_view hostPath) {
    const std::string path(hostPath);
    if (path.empty() || path.find('\0') != std::string::npos) return errorFor(EINVAL);
    int fd;
    do {
        // O_NONBLOCK lets a FIFO with no writer open at once instead of waiting. An open
        // interrupted by a signal (EINTR) is retried.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errorFor(errno);
    return detail::Fd(fd);
}

}  // namespace

bool hostIsDirectory(std::string_view hostPath) {
    struct stat st;
    // stat follows links, and a failed stat counts as false rather than as an error.
    return hostStat(hostPath, st) && S_ISDIR(st.st_mode);
}

bool hostIsRegularFile(std::string_view hostPath) {
    struct stat st;
    return hostStat(hostPath, st) && S_ISREG(st.st_mode);
}

Result<std::string> readHostFile(std::string_view hostPath, std::uint64_t maxBytes) {
    auto file = openHostFile(hostPath);
    if (!file) return file.error();
    // The Fd closes the descriptor when file goes out of scope, after the read.
    return detail::readDescriptor(file->get(), maxBytes);
}

MappedHostFile::MappedHostFile(MappedHostFile&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedHostFile& MappedHostFile::operator=(MappedHostFile&& other) noexcept {
    if (this != &other) {
        // Moving *this into a local unmaps the old mapping when that local is destroyed at the end
        // of the block.
        MappedHostFile old(std::move(*this));
        address_ = std::exchange(other.address_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

MappedHostFile::~MappedHostFile() {
    if (address_ != nullptr) ::munmap(address_, size_);
}

Result<MappedHostFile> mapHostFile(std::string_view hostPath, std::uint64_t maxBytes) {
    auto file = openHostFile(hostPath);
    if (!file) return file.error();
    const auto size = detail::readableSize(file->get(), maxBytes);
    if (!size) return size.error();
    // mmap refuses a length of 0, so an empty file gets a null address and bytes() gives an empty
    // view.
    if (*size == 0) return MappedHostFile(nullptr, 0);  // nothing to map
    // The mapping stays valid after the descriptor is closed on return.
    void* address = ::mmap(nullptr, static_cast<std::size_t>(*size), PROT_READ, MAP_PRIVATE, file->get(), 0);
    if (address == MAP_FAILED) return errorFor(errno);
    return MappedHostFile(address, static_cast<std::size_t>(*size));
}

bool onlyRootCanChange(std::string_view hostPath) {
    if (hostPath.empty() || hostPath.front() != '/' || hostPath.find('\0') != std::string_view::npos) return false;
    const std::string path = standardizePath(hostPath);
    // "/", each folder on the way, then the item itself; none may be a link.
    std::vector<std::string> chain{"/"};
    // Each prefix up to a slash is added. For "/usr/lib/x" the chain is "/", "/usr", "/usr/lib",
    // "/usr/lib/x".
    for (std::size_t at = 1; at < path.size();) {
        const auto next = path.find('/', at);
        chain.push_back(path.substr(0, next));
        if (next == std::string::npos) break;
        at = next + 1;
    }
    for (const auto& item : chain) {
        struct stat st;
        // lstat sees links without following them. A link, a non-root owner or a failed lstat
        // anywhere gives false.
        if (::lstat(item.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != 0) return false;
        const bool othersMayWrite = (st.st_mode & 022) != 0;
        // A root-owned folder writable by others passes only when sticky (as /tmp at 01777 would),
        // and never as the item itself.
        if (othersMayWrite && (!S_ISDIR(st.st_mode) || (st.st_mode & S_ISVTX) == 0 || item == chain.back())) return false;
    }
    return true;
}

Result<std::string> readProtectedHostFile(std::string_view hostPath, std::uint64_t maxBytes) {
    auto file = openHostFile(hostPath);
    if (!file) return file.error();
    struct stat st;
    if (::fstat(file->get(), &st) != 0) return errorFor(errno);
    // Checked on the open descriptor, so the file checked is the file read. Its owner must be root
    // or this user, and group and others must not be able to write it.
    if ((st.st_uid != 0 && st.st_uid != ::geteuid()) || (st.st_mode & 022) != 0) return errorFor(EPERM);
    return detail::readDescriptor(file->get(), maxBytes);
}

Result<void> appendToHostFile(std::string_view hostPath, std::string_view data) {
    const std::string path(hostPath);
    if (path.empty() || path.find('\0') != std::string::npos) return errorFor(EINVAL);
    int fd;
    do {
        // O_APPEND puts each write at the end of the file. 0600 applies only when the file is
        // created.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errorFor(errno);
    const detail::Fd file(fd);
    std::size_t written = 0;
    // A short write continues from where it stopped, and an interrupted one is retried, until
    // every byte is written.
    while (written < data.size()) {
        const ssize_t n = ::write(file.get(), data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errorFor(errno);
        written += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace pelko::fs
