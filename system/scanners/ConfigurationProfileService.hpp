// ConfigurationProfileService: lists the installed configuration profiles, device-wide and for the user.
#pragma once

#include "platform/base/EnumText.hpp"
#include "platform/json/Fwd.hpp"
#include "system/process/BoundedProcessRunner.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko {

struct ConfigurationProfile {
    enum class Scope { system, user };

    std::string identifier;  ///< as the tool printed it (case kept)
    Scope scope = Scope::system;
    /// The identifier looks like one installed by device management.
    bool isMDM = false;

    /// "<scope>:<identifier>".
    std::string id() const;
    /// "System" or "User", localized.
    std::string scopeTitle() const;

    bool operator==(const ConfigurationProfile&) const = default;

    static ConfigurationProfile decode(const json::Object& r);
    void encode(json::ObjectWriter& w) const;
};

const char* toString(ConfigurationProfile::Scope scope);
template <>
std::optional<ConfigurationProfile::Scope> fromString<ConfigurationProfile::Scope>(std::string_view text);

struct ConfigurationProfileFetchResult {
    std::vector<ConfigurationProfile> profiles;  ///< without repeats; system ones first, then by identifier
    /// Absent when both listings were read; otherwise their failure texts joined by a space.
    std::optional<std::string> error;

    bool operator==(const ConfigurationProfileFetchResult&) const = default;
};

/// Runs "/usr/bin/profiles -C" and "-L" (8 s each, one 60 s retry after a time-out).
class ConfigurationProfileService {
public:
    ConfigurationProfileService();
    /// Runs the tool through `run` instead of a BoundedProcessRunner (tests).
    explicit ConfigurationProfileService(BoundedProcessRunFunction run);

    /// Blocks while the tool runs; never fails. Cancellation of the calling task stops the tool
    /// and suppresses the retry.
    ConfigurationProfileFetchResult fetchInstalledProfiles() const;

    /// The identifiers after each "profileIdentifier:" label, in order, repeats kept.
    static std::vector<std::string> extractIdentifiers(std::string_view listing);
    /// True when the lower-cased identifier contains ".mdm" or "mdm." or ends with "mdm".
    static bool looksLikeMDM(std::string_view identifier);

private:
    std::optional<std::vector<std::string>> readListing(const std::string& argument) const;

    BoundedProcessRunFunction run_;
};

}  // namespace pelko

template <>
struct std::hash<pelko::ConfigurationProfile> {
    std::size_t operator()(const pelko::ConfigurationProfile& p) const noexcept;
};
