/*
 * Turns vendor path patterns into existing items on disk by walking one path component at a time.
 * resolve expands each pattern, merges the results, drops repeats by standardized path and sorts
 * by path. expand keeps a set of current folders and maps it through each component.
 * matchingChildren lists a folder for a wildcard component and filters the names with
 * vendorGlobMatches.
 */
#include "core/vendors/VendorPathResolver.hpp"

#include "core/vendors/VendorMatching.hpp"
#include "platform/base/StringSet.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/text/CharacterSet.hpp"

#include <algorithm>
#include <unordered_set>

namespace pelko {

std::vector<URL> VendorPathResolver::resolve(const std::vector<std::string>& patterns, const URL& home) {
    std::vector<URL> found;
    for (const auto& pattern : patterns) {
        auto urls = expand(pattern, home);
        found.insert(found.end(), std::make_move_iterator(urls.begin()), std::make_move_iterator(urls.end()));
    }
    std::vector<URL> kept;
    StringSet seen;
    for (auto& url : found) {
        // The first occurrence is kept, so when two patterns reach one item, the URL from the
        // earlier pattern survives.
        if (seen.insert(url.standardized().path()).second) kept.push_back(std::move(url));
    }
    // Sorted by the kept URLs' own path(), not by the standardized path used to find repeats.
    std::stable_sort(kept.begin(), kept.end(), [](const URL& a, const URL& b) { return a.path() < b.path(); });
    return kept;
}

std::vector<URL> VendorPathResolver::expand(std::string_view pattern, const URL& home) {
    const std::string path = expandingTilde(pattern, home);
    const auto components = text::splitDroppingEmpty(path, "/");
    // A pattern with no components, such as "" or "/", resolves to nothing.
    if (components.empty()) return {};

    // Absolute paths start at "/", anything else at home; so "Library/Foo", and also "~other/x",
    // which expandingTilde leaves as written, are looked up under home.
    std::vector<URL> current{!path.empty() && path.front() == '/' ? URL::folder("/") : home};
    for (std::size_t i = 0; i < components.size(); ++i) {
        const auto& component = components[i];
        const bool isLast = i + 1 == components.size();
        std::vector<URL> next;
        for (const auto& url : current) {
            if (component.find('*') != std::string::npos) {
                auto children = matchingChildren(url, component, isLast);
                next.insert(next.end(), std::make_move_iterator(children.begin()),
                            std::make_move_iterator(children.end()));
            } else {
                URL child = url.appendingPathComponent(component);
                if (fs::exists(child.path())) next.push_back(std::move(child));
            }
        }
        // As soon as a component matches nothing, the whole pattern fails;
        // "~/Library/Caches/com.foo.*" with no Caches folder returns empty without listing
        // anything.
        if (next.empty()) return {};
        current = std::move(next);
    }
    return current;
}

std::vector<URL> VendorPathResolver::matchingChildren(const URL& directory, std::string_view component, bool isLast) {
    auto names = fs::listDirectory(directory.path());
    // A folder that cannot be listed gives no children.
    if (!names) return {};
    const bool includeHidden = !component.empty() && component.front() == '.';
    std::vector<URL> out;
    for (const auto& name : *names) {
        if (!includeHidden && fs::isHiddenName(name)) continue;
        if (!vendorGlobMatches(component, name)) continue;
        const auto childPath = fs::appendingPathComponent(directory.path(), name);
        // The directory flag is the item's own (a link to a folder is not walked through).
        const auto status = fs::lstat(childPath);
        const bool isDirectory = status.ok() && status->isDirectory();
        // Before the last component, only real folders can be walked further.
        if (!isLast && !isDirectory) continue;
        out.emplace_back(childPath, isDirectory);
    }
    return out;
}

}  // namespace pelko
