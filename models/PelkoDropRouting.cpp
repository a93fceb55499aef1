#include "models/PelkoDropRouting.hpp"

#include "platform/base/Hash.hpp"
#include "platform/text/Folding.hpp"

#include <string>
#include <unordered_set>

namespace pelko {

PelkoDropRouting PelkoDropRouting::classify(const std::vector<URL>& urls) {
    PelkoDropRouting routing;
    std::unordered_set<std::string> seen;
    for (const auto& url : urls) {
        // Resolve first, standardize second: a link to an app counts as that app.
        URL normalized = url.resolvingSymlinksInPath().standardizedFileURL();
        const std::string& path = normalized.path();
        if (path.empty() || !seen.insert(path).second) continue;
        if (text::lowercased(normalized.pathExtension()) == "app") {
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
