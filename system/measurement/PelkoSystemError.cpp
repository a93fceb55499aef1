/*
 * Builds each error's fixed English description once, at construction, and gives each case a
 * stable name for logs and comparisons.
 */
#include "system/measurement/PelkoSystemError.hpp"

namespace pelko {

PelkoSystemError::PelkoSystemError(Case errorCase, URL url) : case_(errorCase), url_(std::move(url)) {
    // Any case other than fileSizeUnavailable gets the volume prefix.
    description_ = errorCase == Case::fileSizeUnavailable ? "File size unavailable: " : "Volume information unavailable: ";
    description_ += url_.path();
}

std::string_view toString(PelkoSystemError::Case errorCase) noexcept {
    switch (errorCase) {
        case PelkoSystemError::Case::fileSizeUnavailable: return "fileSizeUnavailable";
        case PelkoSystemError::Case::volumeInfoUnavailable: return "volumeInfoUnavailable";
    }
    // Reached only for a value outside the two named cases, which yields an empty view.
    return {};
}

}  // namespace pelko
