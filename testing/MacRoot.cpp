/*
 * Builds a throwaway file-system root for a test. The constructor creates a temporary host folder,
 * installs a ScopedRootOverride on it, points HOME and TMPDIR inside it and creates both folders.
 * Each builder takes a Mac path that fs resolves under the override and throws through check() on
 * any failure. The destructor restores the environment, drops the override and then removes the
 * folder from the host side.
 */
#include "testing/MacRoot.hpp"

#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace pelko::testing {

namespace {

// Turns any failed result into a runtime_error naming the operation, the path and the error's
// description.
template <class R>
void check(const R& result, std::string_view what, std::string_view path) {
    if (!result.ok())
        throw std::runtime_error(std::string(what) + " " + std::string(path) + ": " + result.error().description);
}

// Keeps "unset" apart from "set to empty", so restoreEnv can unset again.
std::optional<std::string> getEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

void restoreEnv(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

}  // namespace

MacRoot::MacRoot(MacRootOptions options) : options_(std::move(options)) {
    {
        // The real "/" is in force here so the temporary folder lands on the host, whatever
        // override was active; this scope ends before the new one begins.
        fs::ScopedRootOverride host("/");
        auto made = fs::makeTemporaryDirectory("pelko-root.");
        check(made, "create temporary root", fs::temporaryDirectory());
        hostRoot_ = *made;
        if (options_.traversable) check(fs::setPermissions(hostRoot_, 0755), "chmod", hostRoot_);
    }
    override_ = std::make_unique<fs::ScopedRootOverride>(hostRoot_);
    // Taken from fs::root() once the override is installed, so hostRoot() gives the root as fs
    // itself holds it.
    hostRoot_ = fs::root();
    savedHome_ = getEnv("HOME");
    savedTmp_ = getEnv("TMPDIR");
    ::setenv("HOME", options_.home.c_str(), 1);
    ::setenv("TMPDIR", "/tmp", 1);
    // Created only after the override, so these lie inside the temporary root. 01777 leaves /tmp
    // world-writable and sticky.
    createDirectory("/tmp", 01777);
    createDirectory(options_.home, 0755);
}

MacRoot::~MacRoot() {
    // Undone in the reverse order of the constructor: the environment first, then the override.
    restoreEnv("HOME", savedHome_);
    restoreEnv("TMPDIR", savedTmp_);
    override_.reset();
    // The host root is back in force, so hostRoot_ is taken as a host path.
    fs::ScopedRootOverride host("/");
    // Without root's privileges, folders a test locked (mode 000) must be opened up to be removed.
    for (int round = 0; round < 16; ++round) {
        auto removed = fs::removeAll(hostRoot_);
        if (removed || removed.errorCode() != EACCES) break;
        (void)fs::setPermissions(hostRoot_, 0700);
        fs::DirectoryEnumerator walk(hostRoot_, {.recursive = true,
                                                 .skipsHiddenFiles = false,
                                                 .skipsPackageDescendants = false,
                                                 .errorHandler = [](const std::string& path, const platform::Error&) {
                                                     (void)fs::setPermissions(path, 0700);
                                                     return true;
                                                 }});
        // The walk is run only for the permission changes its handler makes.
        while (walk.next()) {
        }
    }
}

std::string MacRoot::hostPath(std::string_view macPath) const { return fs::hostPath(macPath); }

void MacRoot::createDirectory(std::string_view macPath, std::uint32_t mode) const {
    check(fs::createDirectory(macPath), "mkdir", macPath);
    check(fs::setPermissions(macPath, mode), "chmod", macPath);
}

void MacRoot::createFile(std::string_view macPath, std::string_view contents, std::uint32_t mode) const {
    std::string parent = fs::deletingLastPathComponent(macPath);
    // A bare name has no parent, and nothing is created for it.
    if (!parent.empty()) check(fs::createDirectory(parent), "mkdir", parent);
    // The write is not atomic; the mode is set again afterwards so the file ends with exactly
    // `mode`.
    check(fs::writeFile(macPath, contents, {.atomic = false, .mode = mode}), "write", macPath);
    check(fs::setPermissions(macPath, mode), "chmod", macPath);
}

void MacRoot::createFileOfSize(std::string_view macPath, std::uint64_t size, std::uint32_t mode) const {
    // The whole size is built in memory first.
    createFile(macPath, std::string(size, 'x'), mode);
}

void MacRoot::createSymlink(std::string_view macPath, std::string_view target) const {
    std::string parent = fs::deletingLastPathComponent(macPath);
    if (!parent.empty()) check(fs::createDirectory(parent), "mkdir", parent);
    check(fs::createSymlink(macPath, target), "symlink", macPath);
}

void MacRoot::createHardLink(std::string_view macPath, std::string_view existingMacPath) const {
    std::string parent = fs::deletingLastPathComponent(macPath);
    if (!parent.empty()) check(fs::createDirectory(parent), "mkdir", parent);
    check(fs::createHardLink(macPath, existingMacPath), "link", macPath);
}

void MacRoot::setMode(std::string_view macPath, std::uint32_t mode) const {
    check(fs::setPermissions(macPath, mode), "chmod", macPath);
}

void MacRoot::setOwner(std::string_view macPath, std::uint32_t uid, std::uint32_t gid) const {
    check(fs::setOwner(macPath, uid, gid), "chown", macPath);
}

void MacRoot::setModificationDate(std::string_view macPath, std::chrono::system_clock::time_point date) const {
    check(fs::setModificationDate(macPath, date), "touch", macPath);
}

std::string MacRoot::readFile(std::string_view macPath) const {
    auto r = fs::readFile(macPath);
    check(r, "read", macPath);
    return *r;
}

void MacRoot::createTool(std::string_view macPath, std::string_view shellBody) const {
    std::string text = "#!/bin/sh\n";
    text.append(shellBody);
    // `text` always starts with the shebang line, so back() always has a character to read.
    if (text.back() != '\n') text += '\n';
    createFile(macPath, text, 0755);
}

std::string MacRoot::recordPidLine(std::string_view macPath) const {
    const std::string target = hostPath(macPath);
    // The script runs in the host shell, so it gets the host path. The `$$` it expands is the
    // tool's own process id, written to ".part" and then renamed over the target in the same
    // folder.
    return "echo $$ > '" + target + ".part' && mv '" + target + ".part' '" + target + "'\n";
}

std::optional<int> MacRoot::recordedPid(std::string_view macPath) const {
    if (!fs::exists(macPath, false)) return std::nullopt;
    // Throws if the file does not start with a number.
    return std::stoi(readFile(macPath));
}

}  // namespace pelko::testing
