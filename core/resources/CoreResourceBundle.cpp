/*
 * Finds the core library's resource folder and reads resources from it. The host_ flag set by each
 * factory chooses the file functions for every later call: host functions for host paths, fs
 * functions for Mac paths. shipped() prefers a PelkoCoreResources folder next to the loaded
 * library, and otherwise uses a build-time source folder if one is defined. pathForResource
 * resolves a file name, trying a subdirectory first and then the top level. contentsOfResource
 * reads a whole file, while bytesOfResource maps a host file or reads a Mac file.
 */
#include "core/resources/CoreResourceBundle.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/HostFiles.hpp"
#include "platform/fs/Path.hpp"

#include <dlfcn.h>

namespace pelko {
namespace {

// Anchors the lookup of the library's own file: dladdr on an address inside it.
void bundleAnchor() {}

// Gets the path of the loaded library file by passing dladdr an address inside it, then cuts at
// the last '/'. For example, /x/lib/core.dylib gives /x/lib. It returns empty if dladdr fails or
// the path has no slash.
std::string libraryFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&bundleAnchor), &info) == 0 || info.dli_fname == nullptr) return {};
    std::string file = info.dli_fname;
    const auto slash = file.rfind('/');
    if (slash == std::string::npos) return {};
    return file.substr(0, slash);
}

}  // namespace

// A folder staged beside the library wins. The build-time folder is used only when no such
// directory is found there.
CoreResourceBundle CoreResourceBundle::shipped() {
    const auto beside = libraryFolder();
    if (!beside.empty()) {
        auto staged = fs::appendingPathComponent(beside, "PelkoCoreResources");
        if (fs::hostIsDirectory(staged)) return atHostPath(std::move(staged));
    }
#ifdef PELKO_CORE_RESOURCES_SOURCE_DIR
    return atHostPath(PELKO_CORE_RESOURCES_SOURCE_DIR);
#else
    // Without a build-time folder, the path beside the library is used even though it was not
    // found to be a directory.
    return atHostPath(fs::appendingPathComponent(beside, "PelkoCoreResources"));
#endif
}

CoreResourceBundle CoreResourceBundle::atHostPath(std::string hostFolder) {
    return CoreResourceBundle(std::move(hostFolder), true);
}

CoreResourceBundle CoreResourceBundle::atMacPath(std::string macFolder) {
    return CoreResourceBundle(std::move(macFolder), false);
}

// The name and extension are joined first, so ("a", "json", "en") checks folder/en/a.json and then
// folder/a.json.
std::optional<std::string> CoreResourceBundle::pathForResource(std::string_view name, std::string_view extension,
                                                               std::string_view subdirectory) const {
    std::string file(name);
    if (!extension.empty()) {
        file += '.';
        file += extension;
    }
    // A resource name is one component: nothing may lead out of the folder.
    if (!fs::isPlainComponent(file)) return std::nullopt;
    const auto isFile = [this](const std::string& path) {
        // On Mac paths, anything that exists and is not a directory counts as a file.
        return host_ ? fs::hostIsRegularFile(path) : (fs::exists(path) && !fs::isDirectory(path));
    };
    if (!subdirectory.empty()) {
        auto inSub = fs::appendingPathComponent(fs::appendingPathComponent(folder_, subdirectory), file);
        if (isFile(inSub)) return inSub;
    }
    auto atTop = fs::appendingPathComponent(folder_, file);
    if (isFile(atTop)) return atTop;
    return std::nullopt;
}

std::optional<std::string> CoreResourceBundle::contentsOfResource(const std::string& path) const {
    // Reads the whole file. asOptional turns a read failure into nullopt.
    if (host_) return fs::readHostFile(path).asOptional();
    return fs::readFile(path).asOptional();
}

// The view points into this Bytes object, either the mapped host file or the owned string, so it
// must not outlive it.
std::string_view CoreResourceBundle::Bytes::view() const {
    if (const auto* mapped = std::get_if<fs::MappedHostFile>(&storage_)) return mapped->bytes();
    return std::get<std::string>(storage_);
}

std::optional<CoreResourceBundle::Bytes> CoreResourceBundle::bytesOfResource(const std::string& path) const {
    if (host_) {
        // Host files are mapped rather than copied. Files on Mac paths are read into a string.
        auto mapped = fs::mapHostFile(path);
        if (!mapped) return std::nullopt;
        return Bytes(std::move(*mapped));
    }
    auto contents = fs::readFile(path);
    if (!contents) return std::nullopt;
    return Bytes(std::move(*contents));
}

}  // namespace pelko
