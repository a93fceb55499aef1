// XcodeComponentAssetScanner: finds the Metal toolchain copies and the predictive code completion
// model that the system's asset catalogs hold, with their versions and allocated sizes.
#pragma once

#include "models/XcodeComponentInventory.hpp"
#include "platform/plist/Value.hpp"
#include "platform/url/URL.hpp"

#include <optional>
#include <string>
#include <vector>

namespace pelko {

/// What a scan found, and the catalogs or asset folders it could not read completely.
template <class T>
struct XcodeComponentAssetScanResult {
    T value{};
    std::vector<std::string> incompletePaths{};  ///< ascending, without repeats
};

/// The source of component assets the inventory merges with the tools' answers.
class XcodeComponentAssetScanning {
public:
    virtual ~XcodeComponentAssetScanning() = default;
    virtual XcodeComponentAssetScanResult<std::vector<XcodeMetalToolchain>> discoverMetalToolchains() const = 0;
    virtual XcodeComponentAssetScanResult<XcodePredictiveCodeCompletionModel> discoverPredictiveCodeCompletionModel() const = 0;
};

/// Finds nothing: no toolchains and a model that is not installed.
class EmptyXcodeComponentAssetScanner final : public XcodeComponentAssetScanning {
public:
    XcodeComponentAssetScanResult<std::vector<XcodeMetalToolchain>> discoverMetalToolchains() const override;
    XcodeComponentAssetScanResult<XcodePredictiveCodeCompletionModel> discoverPredictiveCodeCompletionModel() const override;
};

/// Reads the catalogs only; never deletes anything and never fails: what cannot be read is listed
/// in the result's incompletePaths.
class XcodeComponentAssetScanner final : public XcodeComponentAssetScanning {
public:
    XcodeComponentAssetScanner(std::vector<URL> metalAssetCatalogURLs, std::vector<URL> predictiveModelAssetCatalogURLs)
        : metalAssetCatalogURLs_(std::move(metalAssetCatalogURLs)),
          predictiveModelAssetCatalogURLs_(std::move(predictiveModelAssetCatalogURLs)) {}

    static const std::vector<URL>& liveMetalAssetCatalogURLs();
    static const std::vector<URL>& livePredictiveModelAssetCatalogURLs();

    /// Newest build first (digit runs compared by value).
    XcodeComponentAssetScanResult<std::vector<XcodeMetalToolchain>> discoverMetalToolchains() const override;
    XcodeComponentAssetScanResult<XcodePredictiveCodeCompletionModel> discoverPredictiveCodeCompletionModel() const override;

    /// The ".asset" entries of the catalogs (links resolved, each once), ordered by path.
    static XcodeComponentAssetScanResult<std::vector<URL>> assetDirectories(const std::vector<URL>& catalogs);
    /// "MobileAssetProperties" of the folder's Info.plist.
    static std::optional<plist::Value> assetProperties(const URL& asset);
    /// The allocated bytes of the folder's regular files; none when nothing counted or anything failed.
    static std::optional<std::int64_t> allocatedSize(const URL& asset);
    /// The first key holding a non-blank string (trimmed) or a number (as decimal text).
    static std::optional<std::string> firstStringValue(const plist::Value& properties, const std::vector<std::string>& keys);

private:
    std::vector<URL> metalAssetCatalogURLs_;
    std::vector<URL> predictiveModelAssetCatalogURLs_;
};

}  // namespace pelko
