#include "models/PelkoDropRouting.hpp"

#include "platform/base/Hash.hpp"
#include "platform/base/StringSet.hpp"
#include "platform/text/Folding.hpp"

#include <string>
#include <unordered_set>

namespace pelko {

namespace {

/// A dropped item that is no app is meant as it is: a link stays the link (only the folders above
/// it are resolved), so quarantining it moves the link, never what it points at.
URL itemItself(const URL& dropped, URL resolved) {
    const std::string last = dropped.lastPathComponent();
    if (dropped.path() == "/" || last == "." || last == ".." || last.empty()) return resolved;
    return dropped.deletingLastPathComponent()
        .resolvingSymlinksInPath()
        .appendingPathComponent(last, dropped.hasDirectoryPath())
        .standardizedFileURL();
}

}  // namespace

PelkoDropRouting PelkoDropRouting::classify(const std::vector<URL>& urls) {
    PelkoDropRouting routing;
    StringSet seen;
    for (const auto& url : urls) {
        // Resolve first, standardize second: a link to an app counts as that app.
        URL normalized = url.resolvingSymlinksInPath().standardizedFileURL();
        const bool isApp = text::lowercased(normalized.pathExtension()) == "app";
        if (!isApp) normalized = itemItself(url, std::move(normalized));
        const std::string& path = normalized.path();
        if (path.empty() || !seen.insert(path).second) continue;
        if (isApp) {
            routing.appURLs.push_back(std::move(normalized));
        } else {
            routing.fileURLs.push_back(std::move(normalized));
        }
    }
    return routing;
}

}  // namespace pelko

std::size_t std::hash<pelko::PelkoDropRouting>::operator()(const pelko::PelkoDropRouting& routing) const noexcept {
    return pelko::Hasher().add(routing.appURLs).add(routing.fileURLs).value();
}
