// Small builders of vendor profiles for the vendor knowledge base tests.
#pragma once

#include "core/vendors/VendorProfile.hpp"

#include <string>
#include <vector>

namespace pelko::vendortest {

// Fills every field the tests compare: scope user, confidence 0.8 and the explanation Acme data.,
// to which the suite note is appended.
inline VendorProfile::ArtifactDefinition definition(ArtifactKind kind, std::vector<std::string> paths,
                                                    ArtifactDataClass dataClass = ArtifactDataClass::rebuildable,
                                                    RiskLevel risk = RiskLevel::safe, std::string title = "Acme Item") {
    VendorProfile::ArtifactDefinition d;
    d.kind = kind;
    d.dataClass = dataClass;
    d.scope = ArtifactScope::user;
    d.riskLevel = risk;
    d.confidence = 0.8;
    d.title = std::move(title);
    d.explanation = "Acme data.";
    d.paths = std::move(paths);
    return d;
}

// displayName is built from id before id is moved into the profile; swapping those two lines would
// read a moved-from string.
inline VendorProfile profile(std::string id, VendorProfile::Match match = {},
                             std::vector<VendorProfile::ArtifactDefinition> artifacts = {},
                             std::vector<VendorProfile::CarveOut> carveOuts = {}) {
    VendorProfile p;
    p.displayName = "Vendor " + id;
    p.id = std::move(id);
    p.match = std::move(match);
    p.artifacts = std::move(artifacts);
    p.carveOuts = std::move(carveOuts);
    return p;
}

}  // namespace pelko::vendortest
