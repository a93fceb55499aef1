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

/// The fields of a job as its parsed list holds them, before anything is copied out of it.
struct JobFields {
    const std::string* label = nullptr;
    const std::string* program = nullptr;
    /// Null unless "ProgramArguments" is an array of text only.
    const plist::Value::Array* arguments = nullptr;
    bool runAtLoad = false;
    bool keepAlive = false;
};

std::optional<JobFields> jobFields(const plist::Value& root) {
    if (!root.asDictionary()) return std::nullopt;
    JobFields fields;
    fields.label = root["Label"].stringPointer();
    if (!fields.label) return std::nullopt;
    fields.program = root["Program"].stringPointer();
    if (const auto* arguments = root["ProgramArguments"].asArray()) {
        const bool allText = std::all_of(arguments->begin(), arguments->end(),
                                         [](const plist::Value& argument) { return argument.stringPointer() != nullptr; });
        if (allText) fields.arguments = arguments;
    }
    fields.runAtLoad = root["RunAtLoad"].asBool().value_or(false);
    fields.keepAlive = root["KeepAlive"].asBool().value_or(false);
    return fields;
}

LaunchdEntry entryOf(const JobFields& fields, const URL& sourceURL) {
    LaunchdEntry entry;
    entry.label = *fields.label;
    if (fields.program) entry.program = *fields.program;
    if (fields.arguments) {
        // Exactly as many as there are: a growing vector could take twice what the scan counted.
        entry.programArguments.reserve(fields.arguments->size());
        for (const auto& argument : *fields.arguments) entry.programArguments.push_back(*argument.stringPointer());
    }
    entry.runAtLoad = fields.runAtLoad;
    entry.keepAlive = fields.keepAlive;
    entry.sourceURL = sourceURL;
    return entry;
}

/// What one copied string costs: its own bytes and, past what it holds inline, a block for its text
/// and NUL with the allocator's header and rounding.
std::uint64_t copyCost(const std::string& text) {
    static const std::size_t inlineCapacity = std::string().capacity();
    constexpr std::uint64_t blockOverhead = 32;
    return sizeof(std::string) + (text.size() > inlineCapacity ? text.size() + blockOverhead : 0);
}

/// What the entry of `fields` costs the scan: the list it was read from shares a string among all
/// that refer to it, while the entry copies it for each of them.
std::uint64_t entryCost(const JobFields& fields) {
    std::uint64_t cost = copyCost(*fields.label) + (fields.program ? copyCost(*fields.program) : 0);
    if (fields.arguments) {
        for (const auto& argument : *fields.arguments) cost += copyCost(*argument.stringPointer());
    }
    return cost;
}

/// What the entries of one scan may cost beyond their own files.
/// An honest list spends at least two bytes on each string it holds ("a," in the text form; more
/// in the others, and a longer string as much more as it holds), so its entry costs at most a
/// string's own bytes for every two bytes of its file. Only a reference to a string shared in a
/// binary list costs one byte, and a job may refer to one string a million times: each reference a
/// copy, such files would cost the scan many times what they hold. A job that costs no more than an
/// honest file of its size is always kept and takes nothing from the others: anyone may write to
/// ~/Library/LaunchAgents, which is read first, and a job there must not crowd out another app's.
/// What jobs cost beyond that is bounded together by what one job file may hold, so the strings a
/// scan copies cost at most 16 bytes per byte of the job files read, and 1 MiB more; the parsed
/// file being read and each kept entry's own record come on top.
class ScanAllowance {
public:
    /// Counts what an entry of `cost` read from a file of `fileSize` bytes costs beyond that file's
    /// share; false (nothing counted) when that would pass the allowance.
    bool keeps(std::uint64_t cost, std::uint64_t fileSize) {
        const std::uint64_t share = fileSize / 2 * sizeof(std::string);
        const std::uint64_t extra = cost - std::min(cost, share);
        if (extra > maxJobFileSize - extra_) return false;
        extra_ += extra;
        return true;
    }

private:
    std::uint64_t extra_ = 0;
};

/// A job file's list, read as far as one job file may stand for.
platform::Result<plist::Value> parseList(std::string_view propertyList) {
    return plist::parse(propertyList, nullptr, plist::fileExpansionFor(maxJobFileSize));
}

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
            const auto root = parseList(*bytes);
            if (!root) continue;
            // Weighed before anything is copied: a job passed over costs no more than its list.
            const auto fields = jobFields(*root);
            if (fields && allowance.keeps(entryCost(*fields), bytes->size())) {
                entries.push_back(entryOf(*fields, URL::file(path)));
            }
        }
    }
    return entries;
}

std::optional<LaunchdEntry> LaunchdScanner::parseJob(std::string_view propertyList, const URL& sourceURL) {
    const auto root = parseList(propertyList);
    if (!root) return std::nullopt;
    const auto fields = jobFields(*root);
    if (!fields) return std::nullopt;
    return entryOf(*fields, sourceURL);
}

}  // namespace pelko
