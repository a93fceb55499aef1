// CoreResourceBundle: the folder of JSON knowledge resources that ships with the PelkoCore library.
#pragma once

#include "platform/fs/HostFiles.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pelko {

/// A resource folder and how to read it. The shipped folder is staged beside libPelkoCore as
/// "PelkoCoreResources" and is part of the installation, not of the Mac being looked at, so it is
/// read by its host path; a folder made by a test lies inside the file-system root.
class CoreResourceBundle {
public:
    /// The folder beside the loaded library, else the resources of the source tree it was built from.
    static CoreResourceBundle shipped();
    /// A folder at a host path (the installation's own files).
    static CoreResourceBundle atHostPath(std::string hostFolder);
    /// A folder at a Mac path inside the file-system root (tests).
    static CoreResourceBundle atMacPath(std::string macFolder);

    /// The path of "<name>.<extension>" in `subdirectory`, else at the folder's top; none when neither exists.
    std::optional<std::string> pathForResource(std::string_view name, std::string_view extension,
                                               std::string_view subdirectory = {}) const;
    /// The whole file at a path given by pathForResource; none when it cannot be read.
    std::optional<std::string> contentsOfResource(const std::string& path) const;

    /// A resource file's bytes for reading in place: the installation's own files are mapped, not
    /// copied; a folder inside the root is read.
    class Bytes {
    public:
        explicit Bytes(std::variant<fs::MappedHostFile, std::string> storage) : storage_(std::move(storage)) {}
        std::string_view view() const;

    private:
        std::variant<fs::MappedHostFile, std::string> storage_;
    };
    /// The whole file at a path given by pathForResource, to read in place; none when it cannot be read.
    std::optional<Bytes> bytesOfResource(const std::string& path) const;

    const std::string& folder() const { return folder_; }
    bool isHostPath() const { return host_; }

private:
    CoreResourceBundle(std::string folder, bool host) : folder_(std::move(folder)), host_(host) {}

    std::string folder_;
    bool host_;
};

}  // namespace pelko
