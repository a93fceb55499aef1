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

/// What the entries of one scan may hold beyond their own files.
/// A job may refer to one string many times and stand for much more than its file holds; each
/// entry copies what it stands for, so a folder of such files could otherwise cost gigabytes. A job
/// that stands for no more than its own file (a string and a byte of text per byte) is always kept
/// and takes nothing from the others: anyone may write to ~/Library/LaunchAgents, which is read
/// first, and a job there must not crowd out another app's. Only what jobs stand for beyond their
/// own files is bounded together, as one list as large as all the job files read.
class ScanAllowance {
public:
    void read(std::uint64_t fileSize) { readBytes_ += fileSize; }
    /// Counts what the entry of a file of `fileSize` bytes stands for beyond it; false (nothing
    /// counted) when that would pass the allowance.
    bool keeps(const LaunchdEntry& entry, std::uint64_t fileSize) {
        std::uint64_t text = entry.label.size() + (entry.program ? entry.program->size() : 0);
        for (const auto& argument : entry.programArguments) text += argument.size();
        const std::uint64_t strings = 2 + entry.programArguments.size();
        const std::uint64_t extraText = text - std::min(text, fileSize);
        const std::uint64_t extraStrings = strings - std::min(strings, fileSize);
        const auto bound = plist::expansionBound(readBytes_, plist::fileExpansionFor(maxJobFileSize));
        if (extraText_ + extraText > bound.bytes || extraStrings_ + extraStrings > bound.values) return false;
        extraText_ += extraText;
        extraStrings_ += extraStrings;
        return true;
    }

private:
    std::uint64_t readBytes_ = 0;
    std::uint64_t extraText_ = 0;
    std::uint64_t extraStrings_ = 0;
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
            if (entry && allowance.keeps(*entry, bytes->size())) entries.push_back(std::move(*entry));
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
