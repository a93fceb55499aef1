/*
 * Produces the display strings and fallback icons for inspection rows. cleanedExplanation splits
 * an explanation into trimmed lines. It drops vendor-source marker lines while noting that one was
 * seen, translates the other lines, and joins them as paragraphs. riskTexts combines a localized
 * risk label with the shared-data note, the cleaned text and, if a marker was seen, a
 * vendor-source sentence.
 */
#include "agent/inspection/RowTexts.hpp"

#include <array>
#include <vector>

#include "agent/inspection/GenericIcons.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Comparison.hpp"
#include "platform/text/DisplayText.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Localized.hpp"

namespace pelko::agent {

namespace {

// These markers are matched both as written and in their localized form.
constexpr const char* vendorLayerBMarker = "Source: Layer B (Vendor Inspector)";
constexpr const char* vendorLayerCMarker = "Source: Layer C (Vendor Inspector)";

/// Trims each part, drops the empty ones and joins the rest as paragraphs; none when nothing is left.
std::optional<std::string> paragraphs(const std::vector<std::string>& parts) {
    // Example: parts {" a ", "", "b"} become "a\n\nb"; parts that are all blank give nullopt.
    std::vector<std::string> kept;
    for (const auto& part : parts) {
        std::string trimmed = text::trimmed(part);
        if (!trimmed.empty()) kept.push_back(std::move(trimmed));
    }
    std::string joined = text::trimmed(text::joined(kept, "\n\n"));
    if (joined.empty()) return std::nullopt;
    return joined;
}

// A line counts if it equals a marker ignoring case or contains one, so a marker followed by extra
// words is dropped as well.
bool isVendorSourceLine(const std::string& line, const std::array<std::string, 4>& markers) {
    for (const auto& marker : markers) {
        if (text::caseInsensitiveCompare(line, marker) == text::ComparisonResult::orderedSame) return true;
        if (text::localizedCaseInsensitiveContains(line, marker)) return true;
    }
    return false;
}

}  // namespace

std::string displayName(const URL& url) {
    // The extension is lowercased before comparing, so "Foo.APP" shows as "Foo".
    if (text::lowercased(url.pathExtension()) == "app") {
        return text::displaySafe(url.deletingPathExtension().lastPathComponent());
    }
    return text::displaySafe(url.lastPathComponent());
}

const ui::Image& fallbackIcon(ArtifactKind kind) {
    switch (kind) {
        case ArtifactKind::appBundle:
        case ArtifactKind::uninstaller:
            return genericApplicationIcon();
        case ArtifactKind::launchAgent:
        case ArtifactKind::launchDaemon:
        case ArtifactKind::receipt:
            return genericDocumentIcon();
        // Any other kind gets the folder icon.
        default:
            return genericFolderIcon();
    }
}

CleanedExplanation cleanedExplanation(const std::optional<std::string>& explanation) {
    if (!explanation) return {};
    // The localized copies let the markers be recognised in an explanation already written in the
    // user's language.
    const std::array<std::string, 4> markers{vendorLayerBMarker, vendorLayerCMarker, text::L(vendorLayerBMarker),
                                             text::L(vendorLayerCMarker)};
    CleanedExplanation out;
    std::vector<std::string> lines;
    for (const auto& raw : text::components(*explanation, text::CharacterSet::newlines())) {
        std::string line = text::trimmed(raw);
        if (line.empty()) continue;
        if (isVendorSourceLine(line, markers)) {
            out.namedVendorSource = true;
            continue;
        }
        // If L returns the line unchanged, the VendorHints table is taken to have no entry, and
        // the default table is tried instead.
        if (std::string hint = text::L(line, "VendorHints"); hint != line) {
            lines.push_back(std::move(hint));
        } else {
            lines.push_back(text::L(line));
        }
    }
    // If every line was blank or a marker, text is nullopt while namedVendorSource may still be
    // true.
    out.text = paragraphs(lines);
    return out;
}

RiskTexts riskTexts(RiskLevel risk, ArtifactDataClass dataClass, const std::optional<std::string>& explanation) {
    RiskTexts out;
    switch (risk) {
        case RiskLevel::safe: out.riskSummary = text::L("Low Risk"); break;
        case RiskLevel::caution: out.riskSummary = text::L("Caution"); break;
        case RiskLevel::danger: out.riskSummary = text::L("Critical"); break;
    }
    std::vector<std::string> parts;
    if (dataClass == ArtifactDataClass::shared) parts.push_back(text::L("Shared (may contain data from multiple apps)."));
    const auto cleaned = cleanedExplanation(explanation);
    if (cleaned.text) parts.push_back(*cleaned.text);
    // Example: an explanation made only of a marker line adds no cleaned text, yet this sentence
    // still appears.
    if (cleaned.namedVendorSource) parts.push_back(text::L("Source: Vendor profile match."));
    out.riskDetail = paragraphs(parts);
    return out;
}

}  // namespace pelko::agent
