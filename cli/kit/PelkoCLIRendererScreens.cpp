/*
 * Builds the status, doctor, open and version screens. Each checks mode.json first, then
 * mode.quiet for a one-line form, and then builds a list of decorated lines that joinedLines ends
 * each with a newline. Helpers in the anonymous namespace build the shared pieces: versionText
 * serves both status and version, appendDiagnostics adds the "storage runtime" section, and
 * healthMeter and checkRow draw the doctor screen. Color and width come from the render mode and
 * are handed to every style call unchanged.
 */
#include "cli/kit/PelkoCLIJSON.hpp"
#include "cli/kit/PelkoCLIRenderer.hpp"
#include "cli/kit/PelkoCLIStyle.hpp"

#include <cmath>
#include <vector>

namespace pelko {

namespace {

using S = PelkoCLIStyle;
using Severity = PelkoCLIDoctorCheck::Severity;

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

/// "<version> (<build>)", "unknown" standing for a missing part.
std::string versionText(const PelkoCLIAppInfo& app) {
    return S::displayText(app.version.value_or("unknown")) + " (" + S::displayText(app.build.value_or("unknown")) + ")";
}

std::string runningWord(bool running) { return running ? "running" : "not running"; }

/// A diagnostic never shows "[FAIL]": an unavailable line is a warning.
std::string diagnosticRow(const std::string& label, const PelkoCLIRuntimeDiagnostic& diagnostic, bool color, long width) {
    // Only State::ok maps to ok; every other state, unavailable included, becomes a warning.
    const Severity level = diagnostic.state == PelkoCLIRuntimeDiagnostic::State::ok ? Severity::ok : Severity::warning;
    std::string value = S::statusTag(level, color) + " " + S::displayText(diagnostic.summary);
    // The optional detail follows the summary after "; " in the same cell.
    if (diagnostic.detail) value += "; " + S::displayText(*diagnostic.detail);
    return S::row(label, value, color, width);
}

void appendDiagnostics(std::vector<std::string>& lines, const std::optional<PelkoCLIRuntimeDiagnostics>& diagnostics,
                       bool color, long width) {
    // Without diagnostics nothing is added, not even the section header.
    if (!diagnostics) return;
    lines.push_back(S::section("storage runtime", color));
    lines.push_back(diagnosticRow("Watcher", diagnostics->watcher, color, width));
    lines.push_back(diagnosticRow("Cache", diagnostics->cache, color, width));
}

// std::round sends halves away from zero, so 4.5 becomes 5 and 2.5 becomes 3.
long roundedHalfAway(double value) { return static_cast<long>(std::round(value)); }

std::string healthMeter(long ok, long warnings, long failures, bool color, long width) {
    // Bar length is the width minus 42, kept within 8 to 18. Width 100 gives 58, so 18 cells;
    // width 45 gives 3, so 8 cells.
    const long cells = std::min(std::max(width - 42, 8L), 18L);
    // With no checks at all the divisor becomes 1 instead of 0, so g and w are 0 and every cell is
    // drawn as 'x'.
    const double total = ok + warnings + failures == 0 ? 1.0 : static_cast<double>(ok + warnings + failures);
    const long g = roundedHalfAway(static_cast<double>(ok) / total * static_cast<double>(cells));
    const long w = roundedHalfAway(static_cast<double>(warnings) / total * static_cast<double>(cells));
    // g and w are rounded separately, so their sum can exceed cells: with cells 9, one ok and one
    // warning give 5 and 5, and x stays at 0 instead of -1.
    const long x = std::max(cells - g - w, 0L);
    // Escape codes are added only when color is on; the brackets and the '=', '!' and 'x'
    // characters appear either way, so plain output has the same visible length.
    const auto code = [color](std::string_view sequence) { return color ? std::string(sequence) : std::string(); };
    return "[" + code(S::neon) + std::string(static_cast<std::size_t>(g), '=') + code(S::amber) +
           std::string(static_cast<std::size_t>(w), '!') + code(S::red) + std::string(static_cast<std::size_t>(x), 'x') +
           code(S::reset) + "]";
}

/// One line, or the tag and title on one line and the indented detail on the next when too wide.
std::string checkRow(const PelkoCLIDoctorCheck& check, bool color, long width) {
    const std::string title = S::paint(S::displayText(check.title), S::mint, color);
    // Dots pad the title to column 28, with at least 2: a title of visible width 20 gets 8 dots,
    // one of 30 gets 2.
    const long dots = std::max(28 - S::visibleWidth(title), 2L);
    const std::string head = S::statusTag(check.severity, color) + " " + title;
    const std::string detail = S::displayText(check.detail);
    const std::string line = head + " " + (color ? std::string(S::dim) : std::string()) +
                             std::string(static_cast<std::size_t>(dots), '.') +
                             (color ? std::string(S::reset) : std::string()) + " " + detail;
    // The line is kept whole only if its visible width fits the terminal.
    if (width >= S::visibleWidth(line)) return line;
    // Otherwise the tag and title go on one line and the detail, indented by two spaces, on the
    // next, each cut to the width.
    return S::truncate(head, width) + "\n" + S::truncate("  " + detail, width);
}

}  // namespace

std::string PelkoCLIRenderer::status(const PelkoCLIStatusPayload& payload,
                                     const std::optional<PelkoCLIRuntimeDiagnostics>& diagnostics,
                                     const PelkoCLIRenderMode& mode) {
    if (mode.json) return PelkoCLIJSON::encode(payload);
    const std::string version = versionText(payload.app);
    // Quiet status prints only the version text, for example "1.2 (45)", or "unknown" for a
    // missing part.
    if (mode.quiet) return version + "\n";

    const bool color = mode.color;
    const long width = mode.terminalWidth;
    // The same word fills both the Agent chip and the parenthesis in the Agent row.
    const std::string running = runningWord(payload.agentRunning);
    std::vector<std::string> lines;
    lines.push_back(S::banner("status", std::string("system signal"), color, width));
    lines.push_back(S::chips({{"App", version}, {"Helper", S::displayText(payload.helperStatus)}, {"Agent", running}},
                             color, width));
    lines.push_back(S::section("core", color));
    lines.push_back(S::row("App", version, color, width));
    lines.push_back(S::row("Path", payload.app.path ? S::displayText(*payload.app.path) : "not found", color, width));
    lines.push_back(S::row("macOS", S::displayText(payload.macOSVersion), color, width));
    lines.push_back(S::section("runtime", color));
    lines.push_back(S::row("Helper", S::displayText(payload.helperStatus), color, width));
    std::string agent = S::displayText(payload.agentStatus) + " (" + running + ")";
    // A reason, when present, follows the agent status after ": ".
    if (payload.agentStatusReason) agent += ": " + S::displayText(*payload.agentStatusReason);
    lines.push_back(S::row("Agent", agent, color, width));
    lines.push_back(S::section("access", color));
    lines.push_back(S::row(
        "Homebrew", payload.homebrewContext ? S::displayText(*payload.homebrewContext) : "not detected", color, width));
    appendDiagnostics(lines, diagnostics, color, width);
    return joinedLines(lines);
}

std::string PelkoCLIRenderer::doctor(const PelkoCLIDoctorPayload& payload,
                                     const std::optional<PelkoCLIRuntimeDiagnostics>& diagnostics,
                                     const PelkoCLIRenderMode& mode) {
    if (mode.json) return PelkoCLIJSON::encode(payload);
    // Each check adds 1 to the total for its severity, since a bool converts to 0 or 1.
    long ok = 0, warnings = 0, failures = 0;
    for (const auto& check : payload.checks) {
        ok += check.severity == Severity::ok;
        warnings += check.severity == Severity::warning;
        failures += check.severity == Severity::error;
    }
    if (mode.quiet) {
        return "doctor: " + std::to_string(ok) + " ok, " + std::to_string(warnings) + " warnings, " +
               std::to_string(failures) + " failures\n";
    }

    const bool color = mode.color;
    const long width = mode.terminalWidth;
    std::vector<std::string> lines;
    lines.push_back(S::banner("doctor", std::string("installation health"), color, width));
    // The meter is followed by the three counts, for example "[...] 5 ok / 1 warn / 0 fail".
    lines.push_back(S::row("Health",
                           healthMeter(ok, warnings, failures, color, width) + " " + std::to_string(ok) + " ok / " +
                               std::to_string(warnings) + " warn / " + std::to_string(failures) + " fail",
                           color, width));
    lines.push_back(S::section("checks", color));
    for (const auto& check : payload.checks) lines.push_back(checkRow(check, color, width));
    appendDiagnostics(lines, diagnostics, color, width);
    return joinedLines(lines);
}

std::string PelkoCLIRenderer::opened(const PelkoCLIOpenPayload& payload, const PelkoCLIRenderMode& mode) {
    if (mode.json) return PelkoCLIJSON::encode(payload);
    const std::string message = payload.opened ? "Opened Pelko.app." : "Pelko.app was not opened.";
    if (mode.quiet) return message + "\n";
    return S::banner("open", std::string("handoff to app"), mode.color, mode.terminalWidth) + "\n" +
           S::statusTag(payload.opened ? Severity::ok : Severity::warning, mode.color) + " " + message + "\n";
}

std::string PelkoCLIRenderer::version(const PelkoCLIStatusPayload& payload, const PelkoCLIRenderMode& mode) {
    // JSON here encodes only payload.app, not the whole status payload.
    if (mode.json) return PelkoCLIJSON::encode(payload.app);
    // There is no quiet branch, so the quiet and full forms print the same single line.
    return versionText(payload.app) + "\n";
}

}  // namespace pelko
