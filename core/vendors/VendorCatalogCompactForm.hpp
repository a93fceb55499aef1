// The vendor catalog's compact form: its profiles as the build wrote them from the JSON files,
// read back with no JSON pass, so that loading the catalog at start-up costs little.
#pragma once

#include "core/vendors/VendorProfile.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko {

/// The profiles in catalog order, as bytes of this build's compact form.
std::string encodeCompactVendorCatalog(const std::vector<VendorProfile>& profiles);

/// The profiles of a compact form; none when the bytes are not exactly one whole compact form of
/// this kind (another version, cut short, trailing bytes, an unknown case name).
std::optional<std::vector<VendorProfile>> decodeCompactVendorCatalog(std::string_view bytes);

}  // namespace pelko
