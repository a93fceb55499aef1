/*
 * Loads the vendor catalog and answers matching questions against it. Loading tries the compact
 * catalog first and falls back to the JSON index and the vendor files it lists. Either way the
 * profiles go to the constructor, which pairs each one with a PreparedVendorProfile inside one
 * shared, immutable Storage. Every query walks preparedProfiles in catalog order and copies out
 * the profiles that match. A query's keys or signals are normalised once, before that walk, and
 * then reused for every profile.
 */
#include "core/vendors/VendorProfileRegistry.hpp"

#include "core/resources/CoreResourceBundle.hpp"
#include "core/vendors/VendorCatalogCompactForm.hpp"
#include "models/AppEntity.hpp"
#include "models/Artifact.hpp"
#include "platform/base/Everlasting.hpp"
#include "platform/json/Coding.hpp"
#include "platform/runtime/RethrowIfCancelled.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Folding.hpp"

namespace pelko {

// Names each reason for text output; the names match the list that fromString accepts.
const char* toString(VendorProfileLaunchdMatchReason reason) {
    switch (reason) {
        case VendorProfileLaunchdMatchReason::identifier:
            return "identifier";
        case VendorProfileLaunchdMatchReason::path:
            return "path";
    }
    // Reached only by a value outside the enumerators, which is reported as "identifier".
    return "identifier";
}

template <>
std::optional<VendorProfileLaunchdMatchReason> fromString<VendorProfileLaunchdMatchReason>(std::string_view text) {
    // The names must stay in the enumerators' order, as in toString.
    return caseNamed<VendorProfileLaunchdMatchReason, 2>({"identifier", "path"}, text);
}

VendorProfileRegistry::Index::Entry VendorProfileRegistry::Index::Entry::decode(const json::Object& r) {
    return Entry{r.required<std::string>("id"), r.required<std::string>("file")};
}

void VendorProfileRegistry::Index::Entry::encode(json::ObjectWriter& w) const {
    w.field("id", id);
    w.field("file", file);
}

VendorProfileRegistry::Index VendorProfileRegistry::Index::decode(const json::Object& r) {
    return Index{r.required<std::int64_t>("version"), r.requiredArray<Entry>("vendors")};
}

void VendorProfileRegistry::Index::encode(json::ObjectWriter& w) const {
    w.field("version", version);
    w.field("vendors", vendors);
}

// The prepared entries are built only once the profiles sit in their final vector, because
// matching reads each profile back through prepared.profile. The storage is then frozen as const,
// so those profiles never move. The reserve means preparedProfiles allocates once instead of
// growing.
VendorProfileRegistry::VendorProfileRegistry(std::vector<VendorProfile> profiles) {
    auto storage = std::make_shared<Storage>();
    storage->profiles = std::move(profiles);
    storage->preparedProfiles.reserve(storage->profiles.size());
    for (const auto& profile : storage->profiles) storage->preparedProfiles.emplace_back(profile);
    storage_ = std::move(storage);
}

namespace {

constexpr std::string_view catalogFolder = "vendors";

template <class T>
std::optional<T> decodeResource(const CoreResourceBundle& resources, std::string_view name) {
    // The resource is looked up as "<name>.json" under "vendors". No path or unreadable contents
    // gives nullopt, just as a decoding failure does.
    const auto path = resources.pathForResource(name, "json", catalogFolder);
    if (!path) return std::nullopt;
    const auto contents = resources.contentsOfResource(*path);
    if (!contents) return std::nullopt;
    try {
        return json::decode<T>(*contents);
    } catch (const std::exception&) {
        // Cancellation is given the chance to propagate before a failure is turned into a missing
        // file.
        platform::rethrowIfCancelled();
        return std::nullopt;  // all or nothing per file: a file that does not decode is left out
    }
}

}  // namespace

std::vector<VendorProfile> VendorProfileRegistry::loadCatalogFiles(const CoreResourceBundle& resources) {
    const auto index = decodeResource<Index>(resources, "index");
    // Without a readable index there is nothing to list, so the catalog is empty rather than a
    // failure.
    if (!index) return {};
    std::vector<VendorProfile> profiles;
    for (const auto& entry : index->vendors) {
        // Removes every ".json" in the name, so "acme.json" and "acme" both look up "acme".
        const auto name = text::replacingOccurrences(entry.file, ".json", "");
        // A vendor file that fails alone is skipped, and the rest keep index order.
        if (auto profile = decodeResource<VendorProfile>(resources, name)) profiles.push_back(std::move(*profile));
    }
    return profiles;
}

VendorProfileRegistry VendorProfileRegistry::load(const CoreResourceBundle& resources) {
    // Every command loads the catalog before it starts, help screens included; the compact form
    // the build writes beside the JSON files spares them the JSON pass, and is mapped, not copied.
    if (const auto path = resources.pathForResource("index", "catalog", catalogFolder)) {
        if (const auto bytes = resources.bytesOfResource(*path)) {
            // A compact form that does not decode whole yields nullopt, and control falls through
            // to the JSON files below.
            if (auto profiles = decodeCompactVendorCatalog(bytes->view()))
                return VendorProfileRegistry(std::move(*profiles));
        }
    }
    return VendorProfileRegistry(loadCatalogFiles(resources));
}

// Rebuilds from disk on each call; sharedDefault is the cached route.
VendorProfileRegistry VendorProfileRegistry::loadDefault() { return load(CoreResourceBundle::shipped()); }

const VendorProfileRegistry& VendorProfileRegistry::sharedDefault() {
    // A function-local static is initialised once; concurrent first callers wait for it.
    static const platform::Everlasting shared(loadDefault());
    return *shared;
}

std::vector<VendorProfile> VendorProfileRegistry::matchingProfiles(const AppEntity& app) const {
    // The app's keys are computed once and tested against every profile.
    const PreparedVendorProfile::AppKeys keys(app);
    std::vector<VendorProfile> out;
    for (const auto& prepared : storage_->preparedProfiles) {
        if (prepared.matches(keys)) out.push_back(*prepared.profile);
    }
    return out;
}

std::vector<VendorProfile> VendorProfileRegistry::matchingProfilesForIdentifierSignal(
    std::string_view identifierSignal) const {
    // For example, "  Com.Acme.App " becomes "com.acme.app". A signal that is only whitespace
    // trims to empty and matches nothing.
    const auto signal = text::lowercased(text::trimmed(identifierSignal));
    std::vector<VendorProfile> out;
    if (signal.empty()) return out;
    for (const auto& prepared : storage_->preparedProfiles) {
        if (prepared.matchesIdentifier(signal)) out.push_back(*prepared.profile);
    }
    return out;
}

std::vector<VendorProfileLaunchdMatch> VendorProfileRegistry::matchingProfilesForLaunchdSignals(
    const std::vector<std::string>& identifierSignals, const std::vector<std::string>& pathSignals,
    const URL& home) const {
    // Identifier signals that are blank after trimming are dropped, so they cannot reach
    // matchesIdentifier.
    std::vector<std::string> signals;
    for (const auto& raw : identifierSignals) {
        auto signal = text::lowercased(text::trimmed(raw));
        if (!signal.empty()) signals.push_back(std::move(signal));
    }
    // Path signals are normalised once against home, outside the per-profile loop.
    const auto paths = PreparedVendorProfile::normalizedPathSignals(pathSignals, home);
    std::vector<VendorProfileLaunchdMatch> out;
    for (const auto& prepared : storage_->preparedProfiles) {
        bool byIdentifier = false;
        for (const auto& signal : signals) {
            if (prepared.matchesIdentifier(signal)) {
                byIdentifier = true;
                break;
            }
        }
        // A profile that matches both ways is reported once, with reason identifier; the path test
        // runs only when no identifier matched.
        if (byIdentifier) {
            out.push_back({*prepared.profile, VendorProfileLaunchdMatchReason::identifier});
        } else if (prepared.matchesNormalizedLaunchdPaths(paths, home)) {
            out.push_back({*prepared.profile, VendorProfileLaunchdMatchReason::path});
        }
    }
    return out;
}

std::vector<Artifact> VendorProfileRegistry::artifacts(const AppEntity& app, const URL& home) const {
    const PreparedVendorProfile::AppKeys keys(app);
    std::vector<Artifact> out;
    for (const auto& prepared : storage_->preparedProfiles) {
        if (!prepared.matches(keys)) continue;
        // Each matching profile resolves its own artifacts against home and moves them onto the
        // end. Duplicates between profiles are kept.
        auto mine = prepared.profile->resolvedArtifacts(home);
        out.insert(out.end(), std::make_move_iterator(mine.begin()), std::make_move_iterator(mine.end()));
    }
    return out;
}

}  // namespace pelko
