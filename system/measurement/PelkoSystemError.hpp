// PelkoSystemError: the error of size and volume queries, carrying the URL concerned.
#pragma once

#include "platform/url/URL.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace pelko {

class PelkoSystemError : public std::exception {
public:
    enum class Case {
        fileSizeUnavailable,    ///< an item cannot be sized, or a walk cannot be started on it
        volumeInfoUnavailable,  ///< the capacities of a volume cannot be read
    };

    static PelkoSystemError fileSizeUnavailable(URL url) { return PelkoSystemError(Case::fileSizeUnavailable, std::move(url)); }
    static PelkoSystemError volumeInfoUnavailable(URL url) { return PelkoSystemError(Case::volumeInfoUnavailable, std::move(url)); }

    Case errorCase() const noexcept { return case_; }
    const URL& url() const noexcept { return url_; }

    /// A fixed English prefix and the URL's path, e.g. "File size unavailable: /tmp/x".
    const std::string& errorDescription() const noexcept { return description_; }
    const std::string& localizedDescription() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const PelkoSystemError& other) const { return case_ == other.case_ && url_ == other.url_; }

private:
    PelkoSystemError(Case errorCase, URL url);

    Case case_;
    URL url_;
    std::string description_;
};

std::string_view toString(PelkoSystemError::Case errorCase) noexcept;

}  // namespace pelko
