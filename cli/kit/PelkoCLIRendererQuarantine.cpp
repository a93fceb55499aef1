/*
 * Renders the quarantine listing in one of three forms: the payload encoded as JSON, a one-line
 * quiet summary, or a decorated screen. Item and byte totals are summed across all sessions with
 * satAdd before either text form is built, so the quiet line and the screen's chips show the same
 * figures. The screen has a banner, chips with the totals, a section header and a table with one
 * row per session. An empty session list gets only the banner and an OK line.
 */
#include "cli/kit/PelkoCLIByteFormatter.hpp"
#include "cli/kit/PelkoCLIJSON.hpp"
#include "cli/kit/PelkoCLIRenderer.hpp"
#include "cli/kit/PelkoCLIStyle.hpp"
#include "platform/base/Bytes.hpp"

namespace pelko {

std::string PelkoCLIRenderer::quarantine(const PelkoCLIQuarantinePayload& payload, const PelkoCLIRenderMode& mode) {
    using S = PelkoCLIStyle;
    // JSON is checked before quiet, so it wins over quiet and color, and the payload is encoded
    // whole.
    if (mode.json) return PelkoCLIJSON::encode(payload);
    std::int64_t items = 0, bytes = 0;
    for (const auto& session : payload.sessions) {
        items = satAdd(items, session.entryCount);
        bytes = satAdd(bytes, session.totalAllocatedBytes);
    }
    const std::string sessions = std::to_string(payload.sessions.size());
    const std::string size = PelkoCLIByteFormatter::string(bytes);
    // For example, 2 sessions holding 5 and 3 entries give "quarantine: 2 sessions, 8 items, "
    // followed by the formatted byte total.
    if (mode.quiet) return "quarantine: " + sessions + " sessions, " + std::to_string(items) + " items, " + size + "\n";

    const bool color = mode.color;
    const long width = mode.terminalWidth;
    if (payload.sessions.empty()) {
        return S::banner("quarantine", std::string("holding area"), color, width) + "\n" +
               S::paint("[OK]", S::neon, color) + " No quarantine sessions found.\n";
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& session : payload.sessions) {
        // A session without a source shows "-" in the Source column. The name is accented and the
        // size painted cyan, and the column order must match the five header cells below.
        rows.push_back({S::accent(S::displayText(session.appName), color), S::displayText(session.mode),
                        session.source ? S::displayText(*session.source) : "-", std::to_string(session.entryCount),
                        S::paint(PelkoCLIByteFormatter::string(session.totalAllocatedBytes), S::cyan, color)});
    }
    std::string out = S::banner("quarantine sessions", std::string("restore from Pelko.app"), color, width) + "\n";
    out += S::chips({{"Sessions", sessions}, {"Items", std::to_string(items)}, {"Size", size}}, color, width) + "\n";
    out += S::section("sessions", color) + "\n";
    // table returns the lines without terminators, so each one gets its own newline here.
    for (const auto& line : S::table(S::headerCells({"Name", "Mode", "Source", "Items", "Size"}, color), rows, color, width)) {
        out += line + "\n";
    }
    return out;
}

}  // namespace pelko
