// PelkoHelper: the privileged helper's operations (boot out, remove, trash, helper information and
// the two directory sizes), each answered exactly once, under its path policies.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/PelkoHelperProtocol.hpp"
#include "platform/base/Error.hpp"
#include "platform/fs/Result.hpp"

namespace pelko::helper {

/// The walk's sizes: allocated (blocks in use) and logical (content lengths) bytes.
struct DirectorySize {
    std::int64_t allocated = 0;
    std::int64_t logical = 0;
    bool operator==(const DirectorySize&) const = default;
};

struct PelkoHelperOptions {
    /// The user's home folder as a Mac path; none when the user database has no entry.
    std::function<std::optional<std::string>(std::int32_t userID)> homeDirectory = nullptr;  ///< none: getpwuid
    /// The mount point (Mac path) of the volume holding an item; none when unknown.
    std::function<std::optional<std::string>(const std::string& itemPath)> mountedVolume = nullptr;  ///< none: fs
    /// The helper's information property list (XML); none: the one embedded at build time.
    std::optional<std::string> infoPlist = std::nullopt;
};

class PelkoHelper final : public PelkoHelperProtocol {
public:
    /// Asked last, just before an operation removes, moves or boots out what it names: false once
    /// its client has given up on it, and it is then never begun. One begun runs to its end: a
    /// half-removed item is worse than either. None: always wanted.
    using StillWanted = std::function<bool()>;

    explicit PelkoHelper(PelkoHelperOptions options = {});

    /// The time limit of both sizing operations, in seconds.
    const double directorySizeProcessTimeout = 110.0;
    /// Removal and trash take what lies inside these, never a root itself; the last holds the
    /// programs that apps' launch daemons run.
    const std::vector<std::string> allowlistRoots{"/Library/LaunchAgents", "/Library/LaunchDaemons",
                                                  "/Library/Application Support", "/Library/Extensions",
                                                  "/Library/StagedExtensions", "/Library/PrivilegedHelperTools"};
    const std::vector<std::string> appBundleAllowlistRoots{"/Applications"};

    /// As a request of root.
    void bootoutLaunchdJob(const std::string& domain, const std::string& label, StatusReply reply) override;
    /// A plain label, or a property list: in a system folder of launch jobs, in a folder whose
    /// path begins as theirs for the domain "system" (as the removal planner names its domain),
    /// or in the user's own ~/Library/LaunchAgents for the domain "gui/<user>" when the peer is
    /// that user or root.
    void bootoutLaunchdJob(const std::string& domain, const std::string& label, uid_t peerUID, StatusReply reply,
                           const StillWanted& wanted = nullptr);
    void removeItem(const std::string& path, StatusReply reply) override;
    void removeItem(const std::string& path, StatusReply reply, const StillWanted& wanted);
    /// As a request of root, who may name any user.
    void trashItem(const std::string& path, std::int32_t userID, StatusReply reply) override;
    /// The Trash of `userID` receives the item; a peer other than root may only name itself.
    void trashItem(const std::string& path, std::int32_t userID, uid_t peerUID, StatusReply reply,
                   const StillWanted& wanted = nullptr);
    void directorySize(const std::string& path, DirectorySizeReply reply) override;
    void directoryAllocatedSize(const std::string& path, const std::vector<std::string>& excludingNames,
                                AllocatedSizeReply reply) override;
    bool supportsHelperInfo() const override { return true; }
    void helperInfo(HelperInfoReply reply) override;

    /// The removal policy on the text of a path (after standardizing it).
    bool isRemovalPathAllowed(std::string_view path) const;
    /// Whether a peer may have the job of the property list at the path (standardized) booted out
    /// of the domain: the policy of bootoutLaunchdJob.
    bool isBootoutAllowed(std::string_view domain, std::string_view plistPath, uid_t peerUID) const;
    /// Runs "/bin/launchctl" with the arguments; (true, none) on exit status 0, else its trimmed
    /// standard error (none when not UTF-8).
    std::pair<bool, std::optional<std::string>> runLaunchctl(const std::vector<std::string>& arguments) const;
    /// The Trash folder (Mac path) that receives an item for a user.
    fs::Result<std::string> trashDirectory(const std::string& itemPath, std::int32_t userID) const;
    fs::Result<std::string> homeDirectory(std::int32_t userID) const;
    std::optional<std::string> mountedVolume(const std::string& itemPath) const;
    /// The physical walk of a tree: regular files only, hard links once, other devices left out.
    fs::Result<DirectorySize> measureDirectory(const std::string& path,
                                               std::chrono::steady_clock::time_point deadline) const;
    static platform::Error directorySizeError(const std::string& message, int errorNumber);
    /// "/usr/bin/du -k -s -x [-I name]… path" through a private temporary file; bytes or none.
    std::optional<std::int64_t> runDiskUsage(const std::string& path, const std::vector<std::string>& excludingNames) const;

private:
    PelkoHelperOptions options_;
};

}  // namespace pelko::helper
