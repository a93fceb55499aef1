#include "system/scanners/LaunchdScanner.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/text/Folding.hpp"

namespace pelko {

namespace {

/// A job's property list holds a label, a program and a few settings: a few kilobytes. Anyone may
/// write one to ~/Library/LaunchAgents, and every inspection reads them all.
constexpr std::uint64_t maxJobFileSize = 1024 * 1024;

}  // namespace

std::vector<LaunchdEntry> LaunchdScanner::scan() const {
    const std::string folders[] = {
        fs::appendingPathComponent(fs::homeDirectory(), "Library/LaunchAgents"),
        "/Library/LaunchAgents",
        "/Library/LaunchDaemons",
    };
    std::vector<LaunchdEntry> entries;
    for (const auto& folder : folders) {
        if (!fs::exists(folder)) continue;
        const auto names = fs::listDirectory(folder);
        if (!names) continue;
        for (const auto& name : *names) {
            if (fs::isHiddenName(name) || text::lowercased(fs::pathExtension(name)) != "plist") continue;
            const std::string path = fs::appendingPathComponent(folder, name);
            const auto bytes = fs::readFile(path, maxJobFileSize);
            if (!bytes) continue;
            if (auto entry = parseJob(*bytes, URL::file(path))) entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

std::optional<LaunchdEntry> LaunchdScanner::parseJob(std::string_view propertyList, const URL& sourceURL) {
    const auto root = plist::parse(propertyList, nullptr, plist::fileExpansionFor(maxJobFileSize));
    if (!root || !root->asDictionary()) return std::nullopt;
    const auto* label = (*root)["Label"].stringPointer();
    if (!label) return std::nullopt;

    LaunchdEntry entry;
    entry.label = *label;
    entry.program = (*root)["Program"].asString();
    if (const auto* arguments = (*root)["ProgramArguments"].asArray()) {
        for (const auto& argument : *arguments) {
            const auto* text = argument.stringPointer();
            if (!text) {
                entry.programArguments.clear();
                break;
            }
            entry.programArguments.push_back(*text);
        }
    }
    entry.runAtLoad = (*root)["RunAtLoad"].asBool().value_or(false);
    entry.keepAlive = (*root)["KeepAlive"].asBool().value_or(false);
    entry.sourceURL = sourceURL;
    return entry;
}

}  // namespace pelko
