// AppleIntelligenceAssetsService: measures the on-device model assets from the sizes recorded in
// their persisted descriptor files, without walking the asset folders.
#pragma once

#include "platform/base/EnumText.hpp"
#include "platform/json/Fwd.hpp"
#include "platform/plist/Value.hpp"
#include "platform/url/URL.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace pelko {

enum class AppleIntelligenceDescriptorAvailability { present, absent, unknown };

const char* toString(AppleIntelligenceDescriptorAvailability availability);
template <>
std::optional<AppleIntelligenceDescriptorAvailability> fromString<AppleIntelligenceDescriptorAvailability>(std::string_view text);

struct AppleIntelligenceAssetsReport {
    /// The copy chosen for one descriptor file name.
    struct DescriptorSelection {
        std::string fileName{};
        std::string root{};  ///< the folder holding the chosen file
        std::optional<std::string> assetType{};
        std::optional<std::string> assetSpecifier{};
        std::int64_t allocatedBytes = 0;
        std::int64_t logicalBytes = 0;

        bool operator==(const DescriptorSelection&) const = default;
        static DescriptorSelection decode(const json::Object& r);
        void encode(json::ObjectWriter& w) const;
    };
    /// One candidate file that could not be read.
    struct DecodeFailure {
        std::string fileName{};
        std::string root{};
        std::string reason{};

        bool operator==(const DecodeFailure&) const = default;
        static DecodeFailure decode(const json::Object& r);
        void encode(json::ObjectWriter& w) const;
    };

    std::vector<std::string> roots{};
    /// Candidates per root path; 0 for a missing root; no entry for a root that could not be read.
    std::map<std::string, std::int64_t> countsByRoot{};
    AppleIntelligenceDescriptorAvailability availability = AppleIntelligenceDescriptorAvailability::absent;
    bool isComplete = false;
    std::int64_t uniqueDescriptorCount = 0;
    std::int64_t candidateFileCount = 0;
    std::int64_t decodedCandidateCount = 0;
    std::int64_t failedCandidateCount = 0;
    std::int64_t totalAllocatedBytes = 0;  ///< saturating sum over the chosen copies
    std::int64_t totalLogicalBytes = 0;
    std::vector<DescriptorSelection> topSelectionsByAllocatedBytes{};
    std::vector<DecodeFailure> failures{};

    std::optional<std::int64_t> completeAllocatedBytes() const {
        return isComplete ? std::optional(totalAllocatedBytes) : std::nullopt;
    }
    std::optional<std::int64_t> completeLogicalBytes() const {
        return isComplete ? std::optional(totalLogicalBytes) : std::nullopt;
    }

    bool operator==(const AppleIntelligenceAssetsReport&) const = default;

    /// JSON in declaration order; the computed totals are not written.
    static AppleIntelligenceAssetsReport decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

/// Every call reads the disk again; nothing is kept between calls. Cancellation of the calling task
/// ends a scan or a report early with what was gathered, marked incomplete.
class AppleIntelligenceAssetsService {
public:
    /// What one descriptor holds.
    struct DecodedDescriptor {
        std::int64_t allocatedBytes = 0;  ///< the download size
        std::int64_t logicalBytes = 0;    ///< the unarchived size
        std::optional<std::string> assetType{};
        std::optional<std::string> assetSpecifier{};

        bool operator==(const DecodedDescriptor&) const = default;
    };
    enum class DecodeError {
        unreadableFile,
        invalidPlist,
        missingAssetDescriptor,
        invalidArchive,
        missingRoot,
        missingMetadata,
        missingSizes
    };
    /// The reason text stored for a failure.
    static const char* description(DecodeError error);

    /// Descriptors larger than this are unreadable: real ones are a few kilobytes.
    static constexpr std::uint64_t maximumDescriptorBytes = 16ull * 1024 * 1024;
    /// Nesting deeper than this resolves to nothing, so a crafted archive cannot exhaust the stack.
    static constexpr int maximumResolutionDepth = 256;

    /// The two system descriptor folders.
    AppleIntelligenceAssetsService() = default;
    /// The given descriptor folders, in order.
    explicit AppleIntelligenceAssetsService(std::vector<URL> configuredDescriptorRoots)
        : configuredDescriptorRoots_(std::move(configuredDescriptorRoots)) {}

    bool hasAnyDescriptors() const;
    AppleIntelligenceDescriptorAvailability descriptorAvailability() const;
    AppleIntelligenceAssetsReport computeReport(int maxFailures, int topSelectionsCount) const;

    std::vector<URL> roots() const;

    /// Reads one descriptor file; the error when any required piece is missing. Never throws.
    struct DecodeOutcome {
        std::optional<DecodedDescriptor> descriptor{};
        std::optional<DecodeError> error{};
    };
    static DecodeOutcome decodeDescriptor(const URL& url);

    /// The object index of a reference: a UID, or a dictionary whose "CF$UID" is a number.
    static std::optional<std::int64_t> archiveUID(const plist::Value& value);
    /// Numbers as signed 64-bit (reals truncated, Booleans 0 or 1); anything else none.
    static std::optional<std::int64_t> int64Value(const plist::Value& value);
    /// The value with every reference replaced by its object, keyed-archive dictionaries and arrays
    /// unwrapped and "$class" entries dropped; the null value stands for "none". References that are
    /// being resolved (cycles) and nesting past maximumResolutionDepth resolve to none.
    static plist::Value resolveArchiveValue(const plist::Value& value, const plist::Value::Array& objects,
                                            std::unordered_map<std::int64_t, plist::Value>& cache);

private:
    std::optional<std::vector<URL>> configuredDescriptorRoots_;
};

}  // namespace pelko
