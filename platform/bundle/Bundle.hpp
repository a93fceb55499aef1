// platform::Bundle: a bundle folder on disk (an app, plug-in or kext) read through its Info.plist.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/plist/Value.hpp"
#include "platform/url/URL.hpp"

namespace pelko::platform {

/// Which of its two names a bundle goes by when its Info.plist holds both.
enum class BundleNamePreference {
    displayName,  ///< "CFBundleDisplayName" first
    bundleName,   ///< "CFBundleName" first
};

class Bundle {
public:
    /// Where a bundle's Info.plist may lie.
    enum class Layout {
        any,           ///< "Contents/Info.plist", or failing that "Info.plist" at the top
        contentsOnly,  ///< "Contents/Info.plist" only (kernel extensions have no flat form)
    };

    /// Opens the bundle at a folder: "Contents/Info.plist" (the Mac layout) or, failing that and
    /// when the layout allows it, "Info.plist" at the top (a flat bundle). None when neither
    /// exists, cannot be read, or does not hold a dictionary.
    static std::optional<Bundle> open(const URL& url, Layout layout = Layout::any);

    /// The bundle the running executable lies in ("<bundle>/Contents/MacOS/<name>", or beside a
    /// flat bundle's Info.plist); none when it is not in one. A program started in secure-execution
    /// mode (a signed program, installed raised) has one only where only root can change it: its
    /// install, never a folder of someone else's. ScopedMainBundleOverride replaces it.
    static std::optional<Bundle> main();
    /// The main bundle's identifier, none without a main bundle or identifier.
    static std::optional<std::string> mainBundleIdentifier();

    /// The folder, as a folder URL.
    const URL& bundleURL() const noexcept { return url_; }
    /// The Info.plist dictionary.
    const plist::Value& infoDictionary() const noexcept { return info_; }
    /// The Info.plist value for a key; the null value when absent.
    const plist::Value& object(std::string_view key) const { return info_[key]; }
    /// The Info.plist value for a key when it is a string.
    std::optional<std::string> string(std::string_view key) const { return info_[key].asString(); }

    /// "CFBundleIdentifier" when it is a string.
    std::optional<std::string> bundleIdentifier() const { return string("CFBundleIdentifier"); }
    /// "CFBundleShortVersionString" when it is a string.
    std::optional<std::string> shortVersionString() const { return string("CFBundleShortVersionString"); }
    /// "CFBundleVersion" when it is a string.
    std::optional<std::string> version() const { return string("CFBundleVersion"); }
    /// The preferred of "CFBundleDisplayName" and "CFBundleName" if it is a string, else the other
    /// if it is one (empty texts are used as they are), else the folder's name without its extension.
    std::string name(BundleNamePreference preference) const;
    /// A bundle folder's name without its extension: what a bundle is called when its Info.plist
    /// names it not, or when it has none that can be read.
    static std::string folderName(std::string_view bundlePath);

    /// "Contents/MacOS/<CFBundleExecutable>" (flat bundles: "<CFBundleExecutable>" at the top).
    /// None when the key is missing, not a string, or not a single plain file name ("", ".", "..",
    /// anything with "/" or NUL). Whether the file exists is not checked.
    std::optional<URL> executableURL() const;

    /// "Contents/Resources" (flat bundles: the folder itself).
    URL resourceURL() const;
    /// The resource "<name>.<extension>" in the resources folder, or in its `subdirectory`; none
    /// when no such file exists or a name part is not a plain relative path.
    std::optional<URL> urlForResource(std::string_view name, std::string_view extension,
                                      std::string_view subdirectory = {}) const;

    bool isFlat() const noexcept { return flat_; }

private:
    Bundle(URL url, plist::Value info, bool flat) : url_(std::move(url)), info_(std::move(info)), flat_(flat) {}
    URL url_;
    plist::Value info_;
    bool flat_ = false;
};

/// Makes Bundle::main() open the given bundle folder (or none) for its lifetime (tests). Nests.
/// Not meant to be created while other threads ask for the main bundle.
class ScopedMainBundleOverride {
public:
    explicit ScopedMainBundleOverride(std::optional<URL> bundleURL);
    ~ScopedMainBundleOverride();
    ScopedMainBundleOverride(const ScopedMainBundleOverride&) = delete;
    ScopedMainBundleOverride& operator=(const ScopedMainBundleOverride&) = delete;
};

}  // namespace pelko::platform
