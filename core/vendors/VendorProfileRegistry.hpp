// VendorProfileRegistry: the loaded vendor catalog, prepared once for matching, and the matching of
// apps, identifiers and launchd jobs against it.
#pragma once

#include "core/vendors/PreparedVendorProfile.hpp"
#include "core/vendors/VendorProfile.hpp"
#include "platform/base/EnumText.hpp"
#include "platform/json/Fwd.hpp"
#include "platform/url/URL.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pelko {

class CoreResourceBundle;

/// Why a launchd job matched a vendor profile.
enum class VendorProfileLaunchdMatchReason {
    identifier,  ///< an identifier signal is a bundle identifier of the vendor or starts with one of its prefixes
    path,        ///< a path signal fits one of the vendor's launchd path patterns
};
const char* toString(VendorProfileLaunchdMatchReason reason);
template <>
std::optional<VendorProfileLaunchdMatchReason> fromString<VendorProfileLaunchdMatchReason>(std::string_view text);

/// One profile that a launchd job matched, and why.
struct VendorProfileLaunchdMatch {
    VendorProfile profile;
    VendorProfileLaunchdMatchReason reason;
};

class VendorProfileRegistry {
public:
    /// The catalog index file: the vendor files to load, in order.
    struct Index {
        struct Entry {
            std::string id;    ///< informative only; the vendor file's own id counts
            std::string file;  ///< the vendor file's name, with or without ".json"

            static Entry decode(const json::Object& r);
            void encode(json::ObjectWriter& w) const;
        };
        std::int64_t version = 0;  ///< read and not otherwise used
        std::vector<Entry> vendors;

        static Index decode(const json::Object& r);
        void encode(json::ObjectWriter& w) const;
    };

    /// A registry of the given profiles, in that order, each prepared for matching.
    explicit VendorProfileRegistry(std::vector<VendorProfile> profiles = {});

    /// Reads the shipped catalog afresh. Never fails: what cannot be read is left out.
    static VendorProfileRegistry loadDefault();
    /// Reads the catalog of a resource folder: its compact form "vendors/index.catalog" (or
    /// "index.catalog") when the build wrote one that reads whole, else the JSON files.
    static VendorProfileRegistry load(const CoreResourceBundle& resources);
    /// The catalog's JSON files: "vendors/index.json" (or "index.json"), then each vendor file it
    /// names, in "vendors/" or at the top. A bad index gives no profiles; a bad vendor file is
    /// skipped alone.
    static std::vector<VendorProfile> loadCatalogFiles(const CoreResourceBundle& resources);
    /// The process-wide registry, loaded at first use (once, whichever threads ask) and never reloaded.
    static const VendorProfileRegistry& sharedDefault();

    /// The loaded profiles in catalog order.
    const std::vector<VendorProfile>& profiles() const { return storage_->profiles; }

    /// The profiles whose app test accepts the app, in registry order.
    std::vector<VendorProfile> matchingProfiles(const AppEntity& app) const;
    /// The profiles that list the trimmed, lower-cased identifier or one of its prefixes.
    std::vector<VendorProfile> matchingProfilesForIdentifierSignal(std::string_view identifierSignal) const;
    /// At most one pair per profile, in registry order: identifier signals are tried before the path test.
    std::vector<VendorProfileLaunchdMatch> matchingProfilesForLaunchdSignals(
        const std::vector<std::string>& identifierSignals, const std::vector<std::string>& pathSignals,
        const URL& home) const;

    /// The artifacts of every profile that matches the app, profile by profile, each list deduplicated on its own.
    std::vector<Artifact> artifacts(const AppEntity& app, const URL& home) const;

private:
    struct Storage {
        std::vector<VendorProfile> profiles;
        std::vector<PreparedVendorProfile> preparedProfiles;  ///< one per profile, same order, made from them
    };
    /// Immutable once built, so copies of a registry (services hold one each) share it.
    std::shared_ptr<const Storage> storage_;
};

}  // namespace pelko
