// The games roots: the home's Games folder, Steam and its library folders, discovered marker roots
// and the vendor index's games roots.
#include "core/inspection/AppRemovalPlanner.hpp"
#include "core/storage/StorageDashboardService.hpp"
#include "core/storage/SteamLibraryFolders.hpp"
#include "core/vendors/VendorPathHintIndex.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/UTF8.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <cstdint>

namespace pelko {

namespace {

/// An optional sign and one or more ASCII digits, within the signed 64-bit range.
bool isDecimalInteger(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (negative || text.front() == '+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return false;
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    return magnitude <= limit;
}

// A small read: the file lists a handful of folders.
constexpr std::uint64_t libraryFileReadLimit = 4ull * 1024 * 1024;

}  // namespace

std::vector<std::string> parseSteamLibraryFolderPaths(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& line : text::splitDroppingEmpty(text, "\n")) {
        const auto pieces = text::splitDroppingEmpty(line, "\"");
        // The tokens are the 2nd, 4th, ... pieces: the first piece is normally the indentation.
        if (pieces.size() < 4) continue;
        const auto& key = pieces[1];
        const auto& value = pieces[3];
        if (key == "path") {
            if (!value.empty()) out.push_back(value);
        } else if (isDecimalInteger(key) && value.find_first_of("/\\") != std::string::npos) {
            out.push_back(value);
        }
    }
    return out;
}

std::vector<URL> StorageDashboardService::steamLibraryRoots(const URL& home) const {
    std::vector<URL> out;
    const URL candidates[] = {home.appendingPathComponent("Library/Application Support/Steam", true),
                              URL::folder("/Users/Shared/Steam")};
    for (const auto& steam : candidates) {
        if (!fs::exists(steam.path())) continue;
        if (fs::exists(fs::appendingPathComponent(steam.path(), "steamapps"))) out.push_back(steam);
        const auto contents =
            fs::readFile(fs::appendingPathComponent(steam.path(), "steamapps/libraryfolders.vdf"), libraryFileReadLimit);
        if (!contents || contents->empty() || !text::isValidUTF8(*contents)) continue;
        for (const auto& path : parseSteamLibraryFolderPaths(*contents)) {
            // A relative path would be taken from this process's working folder, which names
            // nothing on the measured volume.
            if (path.empty() || path.front() != '/') continue;
            const URL library(path, true);
            if (fs::exists(fs::appendingPathComponent(library.path(), "steamapps"))) out.push_back(library);
        }
    }
    return out;
}

std::vector<URL> StorageDashboardService::gameRoots(const URL& home, const std::vector<URL>& discoveredRoots) const {
    std::vector<URL> roots{home.appendingPathComponent("Games", true)};
    const auto steam = steamLibraryRoots(home);
    roots.insert(roots.end(), steam.begin(), steam.end());
    roots.insert(roots.end(), discoveredRoots.begin(), discoveredRoots.end());
    const auto& byCategory = vendorIndex().rootsByCategory();
    const auto vendor = byCategory.find(StorageCategoryID::games);
    if (vendor != byCategory.end()) roots = mergingRoots(roots, vendor->second);
    auto out = pruneOverlappingRoots(droppingDuplicatesByCanonicalPath(roots));
    AppRemovalPlanner::sortURLsByPath(out);
    return out;
}

}  // namespace pelko
