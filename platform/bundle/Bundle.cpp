#include "platform/bundle/Bundle.hpp"

#include <sys/auxv.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/base/Everlasting.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/HostFiles.hpp"
#include "platform/fs/Path.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/process/ProcessInfo.hpp"

namespace pelko::platform {

namespace {

/// An Info.plist is rarely above 1 MiB; any app may put a larger one where every inspection
/// discovers it, and reading costs in proportion to the size.
constexpr std::uint64_t maxInfoPlistSize = 4ull * 1024 * 1024;

/// A relative path below a folder: plain components joined by "/".
bool isPlainRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && (part == "." || part == "..")) return false;
        start = end + 1;
    }
    return true;
}

std::optional<plist::Value> readInfo(const std::string& path) {
    if (!fs::exists(path) || fs::isDirectory(path)) return std::nullopt;
    auto bytes = fs::readFile(path, maxInfoPlistSize);
    if (!bytes) return std::nullopt;
    auto value = plist::parse(*bytes);
    if (!value || !value->asDictionary()) return std::nullopt;
    return std::move(value).value();
}

std::mutex& overrideMutex() {
    static std::mutex m;
    return m;
}

/// The innermost override of the main bundle, if any (an inner none means "no main bundle").
std::vector<std::optional<URL>>& overrides() {
    static Everlasting<std::vector<std::optional<URL>>> stack;
    return *stack;
}

/// Whether a bundle around the running executable, at this host path, may be its main bundle. A
/// program the loader started in secure-execution mode (a signed program, installed raised) takes
/// one only root can change: a copy or a link of it put in someone's own folder, beside an
/// Info.plist and resources of theirs, would otherwise read its texts and resources from there.
bool mayBeMainBundle(std::string_view hostBundlePath) {
    return ::getauxval(AT_SECURE) == 0 || fs::onlyRootCanChange(hostBundlePath);
}

}  // namespace

std::optional<Bundle> Bundle::open(const URL& url, Layout layout) {
    const std::string folder = url.path();
    if (!fs::isDirectory(folder)) return std::nullopt;
    if (auto info = readInfo(fs::appendingPathComponent(folder, "Contents/Info.plist"))) {
        return Bundle(URL::folder(folder), std::move(*info), false);
    }
    if (layout == Layout::contentsOnly) return std::nullopt;
    if (auto info = readInfo(fs::appendingPathComponent(folder, "Info.plist"))) {
        return Bundle(URL::folder(folder), std::move(*info), true);
    }
    return std::nullopt;
}

std::optional<Bundle> Bundle::main() {
    {
        std::lock_guard lock(overrideMutex());
        if (!overrides().empty()) {
            const auto& url = overrides().back();
            return url ? open(*url) : std::nullopt;
        }
    }
    const auto hostExecutable = executableHostPath(0);
    const auto executable = hostExecutable ? fs::macPathFromHost(*hostExecutable) : std::nullopt;
    if (!executable) return std::nullopt;
    const std::string folder = fs::deletingLastPathComponent(*executable);
    const std::string contents = fs::deletingLastPathComponent(folder);
    const std::string hostFolder = fs::deletingLastPathComponent(*hostExecutable);
    if (fs::lastPathComponent(folder) == "MacOS" && fs::lastPathComponent(contents) == "Contents" &&
        mayBeMainBundle(fs::deletingLastPathComponent(fs::deletingLastPathComponent(hostFolder)))) {
        if (auto bundle = open(URL::folder(fs::deletingLastPathComponent(contents))); bundle && !bundle->isFlat()) {
            return bundle;
        }
    }
    if (!mayBeMainBundle(hostFolder)) return std::nullopt;
    if (auto bundle = open(URL::folder(folder)); bundle && bundle->isFlat()) return bundle;
    return std::nullopt;
}

std::optional<std::string> Bundle::mainBundleIdentifier() {
    const auto bundle = main();
    return bundle ? bundle->bundleIdentifier() : std::nullopt;
}

std::string Bundle::name(BundleNamePreference preference) const {
    const bool displayFirst = preference == BundleNamePreference::displayName;
    if (auto first = string(displayFirst ? "CFBundleDisplayName" : "CFBundleName")) return *first;
    if (auto second = string(displayFirst ? "CFBundleName" : "CFBundleDisplayName")) return *second;
    return folderName(url_.path());
}

std::string Bundle::folderName(std::string_view bundlePath) {
    return fs::deletingPathExtension(fs::lastPathComponent(bundlePath));
}

std::optional<URL> Bundle::executableURL() const {
    const auto executable = string("CFBundleExecutable");
    if (!executable || !fs::isPlainComponent(*executable)) return std::nullopt;
    const std::string base = flat_ ? url_.path() : fs::appendingPathComponent(url_.path(), "Contents/MacOS");
    return URL::file(fs::appendingPathComponent(base, *executable));
}

URL Bundle::resourceURL() const {
    return flat_ ? url_ : URL::folder(fs::appendingPathComponent(url_.path(), "Contents/Resources"));
}

std::optional<URL> Bundle::urlForResource(std::string_view name, std::string_view extension,
                                          std::string_view subdirectory) const {
    std::string file(name);
    if (!extension.empty()) {
        file.push_back('.');
        file.append(extension);
    }
    if (!fs::isPlainComponent(file)) return std::nullopt;
    std::string folder = resourceURL().path();
    if (!subdirectory.empty()) {
        if (!isPlainRelativePath(subdirectory)) return std::nullopt;
        folder = fs::appendingPathComponent(folder, subdirectory);
    }
    const std::string path = fs::appendingPathComponent(folder, file);
    if (!fs::exists(path)) return std::nullopt;
    return URL(path, fs::isDirectory(path));
}

ScopedMainBundleOverride::ScopedMainBundleOverride(std::optional<URL> bundleURL) {
    std::lock_guard lock(overrideMutex());
    overrides().push_back(std::move(bundleURL));
}

ScopedMainBundleOverride::~ScopedMainBundleOverride() {
    std::lock_guard lock(overrideMutex());
    overrides().pop_back();
}

}  // namespace pelko::platform
