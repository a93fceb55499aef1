/*
 * Renders the help screen. topicFor maps a topic word, including the app command's aliases, to a
 * banner title and a help text. colorHelp then paints that text line by line when colour is on. An
 * absent or unknown topic falls back to the main guide.
 */
#include "cli/kit/PelkoCLIHelpTexts.hpp"
#include "cli/kit/PelkoCLIRenderer.hpp"
#include "cli/kit/PelkoCLIStyle.hpp"
#include "platform/text/Folding.hpp"

namespace pelko {

namespace {

// Headings (ending in ':' and not indented) are green, indented pelkoctl and option lines mint,
// and title lines bold. The first matching rule wins; any other line passes through unchanged.
std::string helpLine(std::string_view line, bool color) {
    if (!line.empty() && line.back() == ':' && !text::hasPrefix(line, " ")) {
        return PelkoCLIStyle::paint(line, PelkoCLIStyle::green, color);
    }
    if (text::hasPrefix(line, "  pelkoctl") || text::hasPrefix(line, "  --")) {
        return PelkoCLIStyle::paint(line, PelkoCLIStyle::mint, color);
    }
    if (text::hasPrefix(line, "Pelko help:") || text::hasPrefix(line, "Pelko command line")) {
        return PelkoCLIStyle::paint(line, PelkoCLIStyle::bold, color);
    }
    return std::string(line);
}

std::string colorHelp(const std::string& text, bool color) {
    // Without colour the text is returned untouched, and no line is inspected.
    if (!color) return text;
    // Splitting keeps the empty piece after the final newline, so the newline survives the join.
    std::string out;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find('\n', start);
        // end - start takes the line without its newline. For the last piece, npos takes the rest,
        // which is empty when the text ends in a newline.
        out += helpLine(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start), color);
        if (end == std::string::npos) break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

struct Topic {
    const char* title;
    const std::string* text;
};

// Topic words match exactly, so "Status" gets the main guide.
Topic topicFor(const std::optional<std::string>& topic) {
    if (topic) {
        const std::string& t = *topic;
        if (t == "status") return {"help status", &PelkoCLIHelpTexts::statusHelpText};
        if (t == "doctor") return {"help doctor", &PelkoCLIHelpTexts::doctorHelpText};
        if (t == "open") return {"help open", &PelkoCLIHelpTexts::openHelpText};
        if (t == "storage") return {"help storage", &PelkoCLIHelpTexts::storageHelpText};
        if (t == "quarantine") return {"help quarantine", &PelkoCLIHelpTexts::quarantineHelpText};
        if (t == "app" || t == "inspect" || t == "inspect-app") return {"help app", &PelkoCLIHelpTexts::appHelpText};
    }
    return {"command line", &PelkoCLIHelpTexts::mainGuideText};
}

}  // namespace

// The banner gets one line feed; the help text supplies its own line ends.
std::string PelkoCLIRenderer::help(const std::optional<std::string>& topic, const PelkoCLIRenderMode& mode) {
    Topic chosen = topicFor(topic);
    return PelkoCLIStyle::banner(chosen.title, std::nullopt, mode.color, mode.terminalWidth) + "\n" +
           colorHelp(*chosen.text, mode.color);
}

}  // namespace pelko
