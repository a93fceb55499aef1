/*
 * Lists configuration profiles by running the profiles tool twice, once with "-C" for system scope
 * and once with "-L" for user scope, through a run function that can be swapped. Each listing that
 * succeeds and is valid UTF-8 is parsed for identifiers, and each identifier is flagged when it
 * looks like device management. The profiles are merged without repeats, with system before user
 * and then by identifier. A listing that fails adds a localized failure text to the error instead
 * of stopping the other one.
 */
#include "system/scanners/ConfigurationProfileService.hpp"

#include "platform/base/Everlasting.hpp"
#include "platform/base/Hash.hpp"
#include "platform/json/Coding.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Comparison.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Localized.hpp"
#include "platform/text/Regex.hpp"
#include "platform/text/UTF8.hpp"

#include <algorithm>

namespace pelko {

namespace {

const URL& profilesToolURL() {
    // The URL is built once, on the first call.
    static const platform::Everlasting url(URL::file("/usr/bin/profiles"));
    return *url;
}

// The time limits are in seconds: a short first try, then one long retry.
constexpr double firstTimeout = 8;
constexpr double retryTimeout = 60;

}  // namespace

const char* toString(ConfigurationProfile::Scope scope) {
    // Any value other than system is written as "user".
    return scope == ConfigurationProfile::Scope::system ? "system" : "user";
}

template <>
std::optional<ConfigurationProfile::Scope> fromString<ConfigurationProfile::Scope>(std::string_view text) {
    // Only the exact lower-case texts are accepted.
    if (text == "system") return ConfigurationProfile::Scope::system;
    if (text == "user") return ConfigurationProfile::Scope::user;
    return std::nullopt;
}

// For example, system scope with "com.example.wifi" gives "system:com.example.wifi".
std::string ConfigurationProfile::id() const { return std::string(toString(scope)) + ":" + identifier; }

std::string ConfigurationProfile::scopeTitle() const {
    return scope == Scope::system ? text::localized("System") : text::localized("User");
}

ConfigurationProfile ConfigurationProfile::decode(const json::Object& r) {
    // All three keys are required.
    return ConfigurationProfile{r.required<std::string>("identifier"), r.required<Scope>("scope"),
                                r.required<bool>("isMDM")};
}

void ConfigurationProfile::encode(json::ObjectWriter& w) const {
    w.field("identifier", identifier);
    w.field("scope", scope);
    w.field("isMDM", isMDM);
}

ConfigurationProfileService::ConfigurationProfileService() : run_(boundedProcessRunFunction()) {}

ConfigurationProfileService::ConfigurationProfileService(BoundedProcessRunFunction run) : run_(std::move(run)) {}

std::vector<std::string> ConfigurationProfileService::extractIdentifiers(std::string_view listing) {
    // The pattern captures the run of non-whitespace after the label: "profileIdentifier:
    // com.example.wifi" gives "com.example.wifi".
    static const platform::Everlasting pattern(text::Regex::make(R"(profileIdentifier:\s*([^\s]+))"));
    std::vector<std::string> identifiers;
    // If the pattern could not be built, every listing yields no identifiers.
    if (!*pattern) return identifiers;
    for (const auto& match : (*pattern)->allMatches(listing)) {
        if (auto group = match.group(1); group && !group->empty()) identifiers.push_back(*group);
    }
    return identifiers;
}

bool ConfigurationProfileService::looksLikeMDM(std::string_view identifier) {
    const std::string lower = text::lowercased(identifier);
    // "com.example.mdm.enroll" and "mdm.example" match; "com.example.vpn" does not. Matching is
    // case-insensitive because the identifier is lowercased first.
    return lower.find(".mdm") != std::string::npos || text::hasSuffix(lower, "mdm") ||
           lower.find("mdm.") != std::string::npos;
}

std::optional<std::vector<std::string>> ConfigurationProfileService::readListing(const std::string& argument) const {
    auto result = run_(profilesToolURL(), {argument}, std::nullopt, firstTimeout);
    // Only a time-out is retried, and not when the calling task has been cancelled.
    if (result.didTimeOut && !platform::isCurrentTaskCancelled()) {
        result = run_(profilesToolURL(), {argument}, std::nullopt, retryTimeout);
    }
    // A failed run or output that is not valid UTF-8 counts as a failed listing, which is
    // different from an empty one.
    if (!result.succeeded() || !text::isValidUTF8(result.stdout)) return std::nullopt;
    return extractIdentifiers(result.stdout);
}

ConfigurationProfileFetchResult ConfigurationProfileService::fetchInstalledProfiles() const {
    using Scope = ConfigurationProfile::Scope;
    std::vector<ConfigurationProfile> found;
    std::vector<std::string> failures;
    // The table order puts the system listing first, which fixes the order of the failure texts.
    const struct {
        const char* argument;
        Scope scope;
        const char* failure;
    } listings[] = {
        {"-C", Scope::system, "Couldn’t read system profiles."},
        {"-L", Scope::user, "Couldn’t read user profiles."},
    };
    for (const auto& listing : listings) {
        auto identifiers = readListing(listing.argument);
        if (!identifiers) {
            // One failed listing does not stop the other.
            failures.push_back(text::localized(listing.failure));
            continue;
        }
        for (auto& identifier : *identifiers) {
            // The flag is computed before the identifier is moved out.
            const bool isMDM = looksLikeMDM(identifier);
            found.push_back(ConfigurationProfile{std::move(identifier), listing.scope, isMDM});
        }
    }

    ConfigurationProfileFetchResult result;
    for (auto& profile : found) {
        // Only profiles equal in all three fields count as repeats, so the same identifier in both
        // scopes is kept twice.
        if (std::find(result.profiles.begin(), result.profiles.end(), profile) == result.profiles.end()) {
            result.profiles.push_back(std::move(profile));
        }
    }
    std::stable_sort(result.profiles.begin(), result.profiles.end(),
                     [](const ConfigurationProfile& a, const ConfigurationProfile& b) {
                         // Any system profile sorts before any user profile; within a scope the
                         // sort is stable.
                         if (a.scope != b.scope) return a.scope == Scope::system;
                         return text::localizedCaseInsensitiveCompare(a.identifier, b.identifier) ==
                                text::ComparisonResult::orderedAscending;
                     });
    // When both listings fail, both texts are joined by a space, the system one first.
    if (!failures.empty()) result.error = text::joined(failures, " ");
    return result;
}

}  // namespace pelko

std::size_t std::hash<pelko::ConfigurationProfile>::operator()(const pelko::ConfigurationProfile& p) const noexcept {
    // The hash uses the same three fields as equality, so equal profiles hash the same.
    return pelko::Hasher().add(p.identifier).add(std::string(pelko::toString(p.scope))).add(p.isMDM).value();
}
