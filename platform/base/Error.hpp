// platform::Error: the one shape of a system-level failure (domain, code, text, cause).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace pelko::platform {

struct Error {
    std::string domain;       ///< e.g. "NSPOSIXErrorDomain", "NSCocoaErrorDomain", or a Pelko domain
    long code = 0;            ///< errno for the POSIX domain
    std::string description{};  ///< localizedDescription
    std::shared_ptr<const Error> underlying{};

    static constexpr const char* posixDomain = "NSPOSIXErrorDomain";
    static constexpr const char* cocoaDomain = "NSCocoaErrorDomain";

    /// A POSIX error from an errno value; the description is strerror's text unless given.
    static Error posix(int err, std::string description = {});

    const std::string& localizedDescription() const { return description; }
    bool isPosix(int err) const { return domain == posixDomain && code == err; }

    bool operator==(const Error& other) const {
        return domain == other.domain && code == other.code && description == other.description;
    }
};

/// An exception carrying a platform::Error, for operations that throw.
class ErrorException : public std::runtime_error {
public:
    explicit ErrorException(Error e) : std::runtime_error(e.description), error_(std::move(e)) {}
    const Error& error() const noexcept { return error_; }

private:
    Error error_;
};

}  // namespace pelko::platform
