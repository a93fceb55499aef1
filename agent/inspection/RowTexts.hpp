// The texts and fallback icons of an inspection row: display name, generic icon by kind, the risk
// label and the risk explanation shown in the row's hover card.
#pragma once

#include <optional>
#include <string>

#include "models/ArtifactClassification.hpp"
#include "platform/ui/Style.hpp"
#include "platform/url/URL.hpp"

namespace pelko::agent {

/// An app bundle ("Foo.app", any case) is shown without its extension; anything else as named,
/// made safe to show (text::displaySafe).
std::string displayName(const URL& url);

/// The generic icon a row shows until its own icon is loaded.
const ui::Image& fallbackIcon(ArtifactKind kind);

struct RiskTexts {
    std::string riskSummary{};
    std::optional<std::string> riskDetail{};
    bool operator==(const RiskTexts&) const = default;
};

/// The risk label, and the explanation: the shared-data note, the cleaned explanation and, when
/// the explanation named a vendor-inspector source, one sentence saying so; paragraphs apart.
RiskTexts riskTexts(RiskLevel risk, ArtifactDataClass dataClass, const std::optional<std::string>& explanation);

struct CleanedExplanation {
    std::optional<std::string> text{};
    bool namedVendorSource = false;
    bool operator==(const CleanedExplanation&) const = default;
};

/// The explanation's lines, trimmed, without the technical source markers, translated through the
/// "VendorHints" table (then the default table) and joined as paragraphs.
CleanedExplanation cleanedExplanation(const std::optional<std::string>& explanation);

}  // namespace pelko::agent
