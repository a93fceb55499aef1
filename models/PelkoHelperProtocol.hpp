// PelkoHelperProtocol: the operations the privileged helper answers for its clients, each with
// its reply callback.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko {

/// Implemented by the helper's exported object and by a client's proxy. Every operation answers
/// through its reply callback exactly once; the last value of each reply is a message, absent on
/// success and present on failure, and the numbers of a failed size reply are 0.
class PelkoHelperProtocol {
public:
    /// success, message
    using StatusReply = std::function<void(bool success, std::optional<std::string> message)>;
    /// success, allocated bytes, logical bytes, message
    using DirectorySizeReply = std::function<void(bool success, std::int64_t allocatedBytes,
                                                  std::int64_t logicalBytes, std::optional<std::string> message)>;
    /// success, allocated bytes, message
    using AllocatedSizeReply =
        std::function<void(bool success, std::int64_t allocatedBytes, std::optional<std::string> message)>;
    /// success, the helper's short version, its build number, message
    using HelperInfoReply = std::function<void(bool success, std::optional<std::string> version,
                                               std::optional<std::string> build, std::optional<std::string> message)>;

    /// One operation as it travels between the processes.
    struct Operation {
        std::string_view selector;
        bool required;
    };
    /// The five required operations in declaration order, then the optional one.
    static constexpr std::array<Operation, 6> operations{{
        {"bootoutLaunchdJobWithDomain:label:withReply:", true},
        {"removeItemAtPath:withReply:", true},
        {"trashItemAtPath:userID:withReply:", true},
        {"directorySizeAtPath:withReply:", true},
        {"directoryAllocatedSizeAtPath:excludingNames:withReply:", true},
        {"helperInfoWithReply:", false},
    }};

    virtual ~PelkoHelperProtocol() = default;

    /// Boots out the job `label` from the launchd domain target `domain`.
    virtual void bootoutLaunchdJob(const std::string& domain, const std::string& label, StatusReply reply) = 0;
    /// Deletes the item at the absolute path.
    virtual void removeItem(const std::string& path, StatusReply reply) = 0;
    /// Moves the item at the absolute path to the Trash of the user `userID`.
    virtual void trashItem(const std::string& path, std::int32_t userID, StatusReply reply) = 0;
    /// Measures the tree at the absolute path: allocated (disk blocks in use) and logical bytes.
    virtual void directorySize(const std::string& path, DirectorySizeReply reply) = 0;
    /// Allocated bytes of the tree, leaving out entries with the given names.
    virtual void directoryAllocatedSize(const std::string& path, const std::vector<std::string>& excludingNames,
                                        AllocatedSizeReply reply) = 0;

    /// Whether this implementation provides the optional helperInfo operation.
    virtual bool supportsHelperInfo() const { return false; }
    /// The helper's version and build. Without support it answers a failure, still exactly once.
    virtual void helperInfo(HelperInfoReply reply) {
        reply(false, std::nullopt, std::nullopt, std::string("The helper does not provide version information."));
    }
};

}  // namespace pelko
