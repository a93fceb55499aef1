#include "system/scanners/LaunchdScanner.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/text/Folding.hpp"

#include <algorithm>

namespace pelko {

namespace {

/// A job's property list holds a label, a program and a few settings: a few kilobytes. Anyone may
/// write one to ~/Library/LaunchAgents, and every inspection reads them all.
constexpr std::uint64_t maxJobFileSize = 1024 * 1024;

/// What the entries of one scan may hold together: what one list as large as all the job files
/// read may stand for.
/// A job may refer to one string many times and stand for much more than its file holds; each
/// entry copies what it stands for and every one is kept, so a folder of such files could
/// otherwise cost gigabytes. A job that stands for no more than its own file's share always fits.
class ScanAllowance {
public:
    void read(std::uint64_t fileSize) { readBytes_ += fileSize; }
    /// Counts the entry's text and strings; false (nothing counted) when they would pass the allowance.
    bool keeps(const LaunchdEntry& entry) {
        std::uint64_t text = entry.label.size() + (entry.program ? entry.program->size() : 0);
        for (const auto& argument : entry.programArguments) text += argument.size();
        const std::uint64_t strings = 2 + entry.programArguments.size();
        const auto bound = plist::expansionBound(readBytes_, plist::fileExpansionFor(maxJobFileSize));
        if (keptText_ + text > bound.bytes || keptStrings_ + strings > bound.values) return false;
        keptText_ += text;
        keptStrings_ += strings;
        return true;
    }

private:
    std::uint64_t readBytes_ = 0;
    std::uint64_t keptText_ = 0;
    std::uint64_t keptStrings_ = 0;
};

}  // namespace

std::vector<LaunchdEntry> LaunchdScanner::scan() const {
    const std::string folders[] = {
        fs::appendingPathComponent(fs::homeDirectory(), "Library/LaunchAgents"),
        "/Library/LaunchAgents",
        "/Library/LaunchDaemons",
    };
    std::vector<LaunchdEntry> entries;
    ScanAllowance allowance;
    for (const auto& folder : folders) {
        if (!fs::exists(folder)) continue;
        const auto names = fs::listDirectory(folder);
        if (!names) continue;
        for (const auto& name : *names) {
            if (fs::isHiddenName(name) || text::lowercased(fs::pathExtension(name)) != "plist") continue;
            const std::string path = fs::appendingPathComponent(folder, name);
            const auto bytes = fs::readFile(path, maxJobFileSize);
            if (!bytes) continue;
            allowance.read(bytes->size());
            auto entry = parseJob(*bytes, URL::file(path));
            if (entry && allowance.keeps(*entry)) entries.push_back(std::move(*entry));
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
