// XcodeComponentAssetScannerError: why an asset catalog could not be scanned. The scanner itself
// lists such catalogs in its result's incomplete paths and never throws this.
#pragma once

#include <exception>
#include <string>

namespace pelko {

class XcodeComponentAssetScannerError : public std::exception {
public:
    enum class Case { unreadableCatalog };

    static XcodeComponentAssetScannerError unreadableCatalog(std::string path) {
        return XcodeComponentAssetScannerError(Case::unreadableCatalog, std::move(path));
    }

    Case errorCase() const noexcept { return case_; }
    /// The catalog's path.
    const std::string& path() const noexcept { return path_; }
    /// The case name with its payload: "unreadableCatalog(path: /x)".
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const XcodeComponentAssetScannerError& other) const {
        return case_ == other.case_ && path_ == other.path_;
    }

private:
    XcodeComponentAssetScannerError(Case errorCase, std::string path)
        : case_(errorCase), path_(std::move(path)), description_("unreadableCatalog(path: " + path_ + ")") {}

    Case case_;
    std::string path_;
    std::string description_;
};

}  // namespace pelko
