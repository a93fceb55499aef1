/*
 * Renders an inspection payload as JSON, as a one-line count and size, or as a full screen. The
 * full screen stacks a banner, summary chips, target rows, an optional read-failure warning,
 * snapshot rows and an artifact listing, then ends every line with a line feed. The listing shows
 * at most the first 24 artifacts: as a table at 72 columns or more, or as label rows on narrower
 * terminals. A note counts the rest.
 */
#include "cli/kit/PelkoCLIByteFormatter.hpp"
#include "cli/kit/PelkoCLIJSON.hpp"
#include "cli/kit/PelkoCLIRenderer.hpp"
#include "cli/kit/PelkoCLIStyle.hpp"
#include "platform/text/Folding.hpp"

#include <cmath>

namespace pelko {

namespace {

using S = PelkoCLIStyle;

// Both listing forms stop at this count; the remainder is only counted in the closing note.
constexpr std::size_t listedArtifacts = 24;
constexpr long tableMinimumWidth = 72;

/// The risk as given, painted by level when it names one.
std::string riskWord(const std::string& risk, bool color) {
    // The word is shown as given but compared lowercased, so "Safe" and "SAFE" both paint as safe;
    // any other word stays unpainted.
    const std::string shown = S::displayText(risk);
    const std::string level = text::lowercased(risk);
    if (level == "safe") return S::paint(shown, S::neon, color);
    if (level == "caution") return S::paint(shown, S::amber, color);
    if (level == "danger") return S::paint(shown, S::red, color);
    return shown;
}

/// Whole percent, half away from zero; "-" for a value that is no number at all.
std::string confidenceText(double confidence) {
    if (!std::isfinite(confidence)) return "-";
    // E.g. 0.875 gives 88% and 0.874 gives 87%; values are not clamped, so 1.2 shows 120%. NaN and
    // infinities give "-".
    return std::to_string(std::llround(confidence * 100)) + "%";
}

std::string orDash(const std::optional<std::string>& value) { return value ? S::displayText(*value) : "-"; }

}  // namespace

std::string PelkoCLIRenderer::inspection(const PelkoCLIInspectionPayload& payload, const PelkoCLIRenderMode& mode) {
    if (mode.json) return PelkoCLIJSON::encode(payload);
    const std::string total = PelkoCLIByteFormatter::string(payload.totalAllocatedBytes);
    // The quiet line uses artifactCount rather than the length of the artifacts list.
    if (mode.quiet) return std::to_string(payload.artifactCount) + " artifacts, " + total + "\n";

    const bool color = mode.color;
    const long width = mode.terminalWidth;
    // Risks are tallied with the same case-folded match as riskWord. A risk that is none of the
    // three counts nowhere, so the chip's numbers can add up to less than the artifact count.
    long safe = 0, caution = 0, danger = 0;
    for (const auto& artifact : payload.artifacts) {
        const std::string level = text::lowercased(artifact.risk);
        safe += level == "safe";
        caution += level == "caution";
        danger += level == "danger";
    }

    std::vector<std::string> lines;
    lines.push_back(S::banner("app inspection", std::string("artifact radar"), color, width));
    lines.push_back(S::chips({{"Artifacts", std::to_string(payload.artifactCount)},
                              {"Size", total},
                              {"Risk", std::to_string(safe) + " safe / " + std::to_string(caution) + " caution / " +
                                           std::to_string(danger) + " danger"}},
                             color, width));
    lines.push_back(S::section("target", color));
    lines.push_back(S::row("App", S::displayText(payload.app.name), color, width));
    lines.push_back(S::row("Bundle ID", orDash(payload.app.bundleIdentifier), color, width));
    lines.push_back(S::row("Version", orDash(payload.app.version), color, width));
    lines.push_back(S::row("Path", orDash(payload.app.path), color, width));
    if (const auto& failure = payload.bundleReadFailure) {
        // An empty part means the bundle itself could not be read; namedFromPath chooses between
        // "path" and "Info.plist" in the warning.
        const std::string what =
            failure->part.empty() ? "the .app bundle" : S::displayText(failure->part) + " in the .app bundle";
        lines.push_back(S::statusTag(PelkoCLIDoctorCheck::Severity::warning, color) + " Could not read " + what + ": " +
                        S::displayText(failure->reason) + "; named from its " +
                        (failure->namedFromPath ? "path" : "Info.plist") + ", not sized");
    }
    lines.push_back(S::section("snapshot", color));
    lines.push_back(S::row("Artifacts", std::to_string(payload.artifactCount), color, width));
    lines.push_back(S::row("Uninstallers", std::to_string(payload.uninstallerCount), color, width));
    lines.push_back(S::row("Total size", total, color, width));
    lines.push_back(S::section("artifacts", color));

    // With 30 artifacts, 24 are listed and the closing note reports 6 more.
    const std::size_t listed = std::min(payload.artifacts.size(), listedArtifacts);
    // terminalWidth is never below 32, so widths 32 to 71 take the narrow form.
    if (width >= tableMinimumWidth) {
        std::vector<std::vector<std::string>> rows;
        for (std::size_t i = 0; i < listed; ++i) {
            const auto& a = payload.artifacts[i];
            rows.push_back({riskWord(a.risk, color), confidenceText(a.confidence),
                            PelkoCLIByteFormatter::string(a.allocatedBytes), S::displayText(a.scope),
                            S::displayText(a.kind + "/" + a.dataClass), S::displayText(a.title)});
        }
        auto table = S::table(S::headerCells({"Risk", "Conf", "Size", "Scope", "Kind/Class", "Title"}, color), rows,
                              color, width);
        lines.insert(lines.end(), table.begin(), table.end());
    } else {
        for (std::size_t i = 0; i < listed; ++i) {
            const auto& a = payload.artifacts[i];
            const std::string value = riskWord(a.risk, color) + " | " + confidenceText(a.confidence) + " | " +
                                      PelkoCLIByteFormatter::string(a.allocatedBytes) + " | " +
                                      S::displayText(a.kind) + " | " + S::displayText(a.scope) + " | " +
                                      S::displayText(a.dataClass);
            // The title becomes the row label and the other columns are joined with " | ". Unlike
            // the table, kind and class appear as separate fields here.
            lines.push_back(S::row(S::displayText(a.title), value, color, width));
            if (!a.paths.empty()) {
                std::string first = S::displayText(a.paths.front());
                // Only the first path is shown, e.g. three paths read as the first followed by "
                // (+2 paths)"; the table form shows no paths.
                if (a.paths.size() > 1) first += " (+" + std::to_string(a.paths.size() - 1) + " paths)";
                lines.push_back(S::row("Path", first, color, width));
            }
        }
    }
    // The note compares against the list's own length, not artifactCount.
    if (payload.artifacts.size() > listedArtifacts) {
        lines.push_back("... " + std::to_string(payload.artifacts.size() - listedArtifacts) +
                        " more artifacts. Use --json for full output.");
    }

    std::string out;
    // Every line, the last included, ends in a line feed.
    for (const auto& line : lines) out += line + "\n";
    return out;
}

}  // namespace pelko
