#include "models/PelkoHelperSizePathPolicy.hpp"

#include "platform/base/Everlasting.hpp"
#include "platform/base/StringSet.hpp"
#include "platform/fs/Path.hpp"
#include "platform/text/Folding.hpp"

#include <string>
#include <unordered_set>

namespace pelko {

namespace {

constexpr std::string_view applicationsPrefix = "/Applications/";

const std::unordered_set<std::string_view, TransparentStringHash>& exactPathSet() {
    static const platform::Everlasting<std::unordered_set<std::string_view, TransparentStringHash>> set(
        PelkoHelperSizePathPolicy::exactPaths.begin(), PelkoHelperSizePathPolicy::exactPaths.end());
    return *set;
}

}  // namespace

bool PelkoHelperSizePathPolicy::allows(std::string_view path) {
    // ".." is refused before standardizing, so a path that only looks inside an allowed root
    // ("/Users/x/../../etc") never reaches the tests below.
    for (const auto& component : fs::pathComponents(path)) {
        if (component == "..") return false;
    }
    // Clients always pass absolute paths; a relative one would be read against the helper's own
    // working folder, so it is not measured.
    if (path.empty() || path.front() != '/') return false;
    const std::string p = fs::standardizePath(path);

    if (text::hasPrefix(p, applicationsPrefix)) {
        std::string_view rest = std::string_view(p).substr(applicationsPrefix.size());
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        const std::string_view first = rest.substr(0, rest.find('/'));
        if (!first.empty() && first.size() >= 4 && first.substr(first.size() - 4) == ".app") return true;
    }
    if (exactPathSet().count(p) != 0) return true;
    for (const auto root : measurementRoots) {
        if (fs::isSameOrDescendant(p, root)) return true;
    }
    return false;
}

}  // namespace pelko
