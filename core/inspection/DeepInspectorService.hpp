// DeepInspectorService: the vendor-profile layer of an inspection (curated paths of the app's vendors).
#pragma once

#include "core/vendors/VendorProfileRegistry.hpp"
#include "models/AppEntity.hpp"
#include "models/Artifact.hpp"
#include "models/ScannerRecords.hpp"

#include <vector>

namespace pelko {

struct DeepInspectorService {
    VendorProfileRegistry vendorProfiles;

    explicit DeepInspectorService(VendorProfileRegistry vendorProfiles) : vendorProfiles(std::move(vendorProfiles)) {}

    /// Whether any vendor profile claims the app.
    bool hasVendorProfileMatch(const AppEntity& app) const;

    /// The artifacts of the app's vendor profiles in the current user's home, each explanation
    /// noting this layer as its source. The other two arguments are not consulted.
    std::vector<Artifact> inspect(const AppEntity& app, const std::vector<Artifact>& existingArtifacts,
                                  const EntitlementsInfo& entitlements) const;
};

}  // namespace pelko
