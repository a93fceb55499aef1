// KernelExtensionAssociationService: ties installed kernel extensions to apps (by curated vendor
// paths or installer receipts) and to vendors, as artifacts and as codable associations.
#pragma once

#include "core/vendors/VendorProfileRegistry.hpp"
#include "models/AppEntity.hpp"
#include "models/Artifact.hpp"
#include "platform/json/Fwd.hpp"
#include "platform/url/URL.hpp"
#include "system/scanners/KernelExtensionService.hpp"
#include "system/scanners/ReceiptScanner.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace pelko {

/// Holds immutable collaborators only; callable from any thread. Receipt lookups run pkgutil and
/// block the caller. Nothing here reports an error: no evidence means no answer.
class KernelExtensionAssociationService {
public:
    /// Why an extension is tied to an app or vendor. JSON: {"vendorProfile": {"profileID": …}} or
    /// {"receipt": {"packageID": …}}; anything else fails with "Invalid number of keys found, expected one.".
    struct Evidence {
        struct VendorProfileCase {
            std::string profileID;
            bool operator==(const VendorProfileCase&) const = default;
        };
        struct ReceiptCase {
            std::string packageID;
            bool operator==(const ReceiptCase&) const = default;
        };
        std::variant<VendorProfileCase, ReceiptCase> value;

        static Evidence vendorProfile(std::string profileID) { return {VendorProfileCase{std::move(profileID)}}; }
        static Evidence receipt(std::string packageID) { return {ReceiptCase{std::move(packageID)}}; }

        /// "Curated metadata" or "Receipt".
        std::string summaryText() const;
        /// "Curated metadata: <profile id>" or "Receipt: <package id>".
        std::string detailText() const;

        bool operator==(const Evidence&) const = default;

        static Evidence decode(const json::Value& v);
        void encode(json::Writer& w) const;
    };

    /// The one app an extension belongs to.
    struct Association {
        std::string appID;  ///< the app's AppEntity id
        std::string appName;
        Evidence evidence;

        Association(std::string appID, std::string appName, Evidence evidence)
            : appID(std::move(appID)), appName(std::move(appName)), evidence(std::move(evidence)) {}
        Association(const AppEntity& app, Evidence evidence) : Association(app.id(), app.name, std::move(evidence)) {}

        std::string evidenceText() const { return evidence.detailText(); }

        bool operator==(const Association&) const = default;

        static Association decode(const json::Object& r);
        void encode(json::ObjectWriter& w) const;
    };

    /// The one vendor that claims an extension without reference to an app.
    struct VendorFallback {
        std::string vendorID;
        std::string vendorName;
        Evidence evidence;

        std::string evidenceText() const { return evidence.detailText(); }

        bool operator==(const VendorFallback&) const = default;

        static VendorFallback decode(const json::Object& r);
        void encode(json::ObjectWriter& w) const;
    };

    KernelExtensionAssociationService(VendorProfileRegistry vendorProfiles, ReceiptScanner receiptScanner,
                                      KernelExtensionService kernelExtensionService, URL home);

    VendorProfileRegistry vendorProfiles;
    ReceiptScanner receiptScanner;
    KernelExtensionService kernelExtensionService;
    URL home;  ///< expands "~" and relative profile paths; decides user or system scope

    /// One artifact per installed extension with evidence for the app, in the scanner's order.
    std::vector<Artifact> kernelExtensionArtifacts(const AppEntity& app, bool includeMacOS) const;

    /// The single candidate app's association; none when no app or several apps claim the extension.
    std::optional<Association> association(const KernelExtensionInfo& extension, const std::vector<AppEntity>& apps) const;
    /// The first extension's association when every extension has one and all name the same app.
    std::optional<Association> association(const std::vector<KernelExtensionInfo>& extensions,
                                           const std::vector<AppEntity>& apps) const;
    std::optional<AppEntity> associatedApp(const KernelExtensionInfo& extension, const std::vector<AppEntity>& apps) const;
    std::optional<AppEntity> associatedApp(const std::vector<KernelExtensionInfo>& extensions,
                                           const std::vector<AppEntity>& apps) const;
    /// Keyed by extension id; extensions without an association are absent.
    std::map<std::string, Association> associations(const std::vector<KernelExtensionInfo>& extensions,
                                                    const std::vector<AppEntity>& apps) const;

    /// The single vendor whose kernel-extension paths or bundle identifiers claim the extension.
    std::optional<VendorFallback> vendorFallbackAssociation(const KernelExtensionInfo& extension) const;
    std::map<std::string, VendorFallback> vendorFallbackAssociations(const std::vector<KernelExtensionInfo>& extensions) const;

    /// The id the extension artifact at this URL has, scoped against the current user's home.
    static std::string artifactID(const URL& url);

    // The matching rules, exposed for tests.

    /// Every path of the profile's definitions whose lower-cased text contains ".kext".
    static std::vector<std::string> kernelExtensionPathPatterns(const VendorProfile& profile);
    /// Component by component, case-insensitively, "*" within one component only.
    bool pathMatches(std::string_view pattern, std::string_view path) const;
    static bool componentMatches(std::string_view pattern, std::string_view component);

    std::optional<Evidence> vendorEvidence(const KernelExtensionInfo& extension, const AppEntity& app) const;
    std::optional<Evidence> receiptEvidence(const KernelExtensionInfo& extension, const AppEntity& app) const;
    /// Vendor evidence first, else receipt evidence.
    std::optional<Evidence> evidence(const KernelExtensionInfo& extension, const AppEntity& app) const;

private:
    bool profileClaims(const VendorProfile& profile, const std::string& standardizedPath) const;
    std::vector<AppEntity> candidateApps(const KernelExtensionInfo& extension, const std::vector<AppEntity>& apps) const;
    std::vector<const VendorProfile*> fallbackProfiles(const KernelExtensionInfo& extension) const;
};

}  // namespace pelko

template <>
struct std::hash<pelko::KernelExtensionAssociationService::Evidence> {
    std::size_t operator()(const pelko::KernelExtensionAssociationService::Evidence& e) const noexcept;
};
template <>
struct std::hash<pelko::KernelExtensionAssociationService::Association> {
    std::size_t operator()(const pelko::KernelExtensionAssociationService::Association& a) const noexcept;
};
template <>
struct std::hash<pelko::KernelExtensionAssociationService::VendorFallback> {
    std::size_t operator()(const pelko::KernelExtensionAssociationService::VendorFallback& f) const noexcept;
};
