/*
 * Reads and writes the extended attributes that a copy made by a cross-volume move carries.
 * `readItemAttributes` lists an item's attribute names and reads the value of each one that
 * `kindOf` classes as user, access list or capability. `writeAttributes` writes back one kind at a
 * time, and `writeCapability` writes the capability alone. Every call first uses the descriptor;
 * on EBADF, as for an O_PATH descriptor, it retries through the item's /proc path.
 */
#include "platform/fs/detail/ItemAttributes.hpp"

#include "platform/fs/detail/FileOperations.hpp"
#include "platform/fs/detail/RootState.hpp"

#include <cerrno>
#include <cstring>
#include <sys/xattr.h>

namespace pelko::fs::detail {

namespace {

// The attribute calls on an open item, also on one opened only as a path (a FIFO, which is never
// opened for reading), go through its /proc entry.

ssize_t listAttributes(int fd, char* names, std::size_t size) {
    const ssize_t n = ::flistxattr(fd, names, size);
    // Only EBADF is retried through /proc; any other error is returned as it is.
    return n >= 0 || errno != EBADF ? n : ::listxattr(procPathOf(fd).c_str(), names, size);
}

ssize_t getAttribute(int fd, const char* name, void* value, std::size_t size) {
    const ssize_t n = ::fgetxattr(fd, name, value, size);
    return n >= 0 || errno != EBADF ? n : ::getxattr(procPathOf(fd).c_str(), name, value, size);
}

int setAttribute(int fd, const ItemAttributes::Attribute& attribute) {
    const auto& [name, value] = attribute;
    if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0) return 0;
    if (errno != EBADF) return errno;
    // Returns 0 or the errno, left for the caller to turn into an error.
    return ::setxattr(procPathOf(fd).c_str(), name.c_str(), value.data(), value.size(), 0) == 0 ? 0 : errno;
}

}  // namespace

ItemAttributes::Kind ItemAttributes::kindOf(std::string_view name) noexcept {
    if (name == accessListAttribute || name == defaultListAttribute) return Kind::accessList;
    if (name == capabilityAttribute) return Kind::capability;
    // Any other name, such as another "security." or "trusted." attribute, is not carried.
    return name.starts_with("user.") ? Kind::user : Kind::none;
}

Result<ItemAttributes> readItemAttributes(int fd) {
    ItemAttributes attributes;
    std::vector<char> names;
    // The size asked first may be too small by the time the names are read if attributes were
    // added meanwhile. ERANGE then repeats the query with the new size.
    for (;;) {
        const ssize_t size = listAttributes(fd, nullptr, 0);
        // A file system without extended attributes gives an empty set rather than an error.
        if (size < 0) return errno == ENOTSUP ? Result<ItemAttributes>(attributes) : errnoError();
        if (size == 0) return attributes;
        names.resize(static_cast<std::size_t>(size));
        const ssize_t listed = listAttributes(fd, names.data(), names.size());
        if (listed >= 0) {
            names.resize(static_cast<std::size_t>(listed));
            break;
        }
        if (errno != ERANGE) return errnoError();
    }
    std::string value;
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        // Names are NUL-separated. strnlen is bounded by the bytes left, and `at` passing the end
        // marks a final name without its NUL, which is skipped.
        const std::string_view named(name, ::strnlen(name, names.size() - at));
        at += named.size() + 1;
        if (ItemAttributes::kindOf(named) == ItemAttributes::Kind::none || at > names.size()) continue;
        ssize_t size = -1;
        for (;;) {
            size = getAttribute(fd, name, nullptr, 0);
            if (size < 0) break;
            value.resize(static_cast<std::size_t>(size));
            size = getAttribute(fd, name, value.data(), value.size());
            if (size >= 0 || errno != ERANGE) break;
        }
        if (size < 0) {
            // ENODATA means the attribute was removed between listing and reading, so it is left
            // out.
            if (errno == ENODATA) continue;  // removed meanwhile
            return errnoError();
        }
        value.resize(static_cast<std::size_t>(size));
        attributes.kept.emplace_back(named, value);
    }
    return attributes;
}

Result<void> writeAttributes(int to, const ItemAttributes& attributes, ItemAttributes::Kind kind) {
    for (const auto& attribute : attributes.kept) {
        if (ItemAttributes::kindOf(attribute.first) != kind) continue;
        // The first refused attribute ends the call; those written before it stay on the copy.
        if (const int error = setAttribute(to, attribute); error != 0) return errorFor(error);
    }
    return {};
}

void writeCapability(int to, const ItemAttributes& attributes, bool ownerKept) {
    if (!ownerKept) return;
    for (const auto& attribute : attributes.kept) {
        // A refused capability is dropped silently, as a set-ID bit would be.
        if (ItemAttributes::kindOf(attribute.first) == ItemAttributes::Kind::capability) (void)setAttribute(to, attribute);
    }
}

}  // namespace pelko::fs::detail
