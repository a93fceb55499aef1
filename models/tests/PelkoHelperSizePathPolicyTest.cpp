/*
 * Checks PelkoHelperSizePathPolicy::allows against a table of paths and expected answers. The
 * allowed paths are app bundles directly under /Applications and anything inside them, /Users and
 * everything below it, and a fixed set of system asset, index and model folders. Some of those
 * folders are allowed only as the folder itself. Matching is by whole path components and is
 * case-sensitive. Relative, empty and root paths are refused, as are paths whose ".." climbs out
 * of an allowed area.
 */
#include "models/PelkoHelperSizePathPolicy.hpp"

#include <gtest/gtest.h>

namespace pelko {
namespace {

TEST(PelkoHelperSizePathPolicyTest, AllowsOnlyTopLevelAppsHomesAndSystemAssetFolders) {
    struct Case {
        const char* path;
        bool allowed;
    };
    // Repeated slashes and "." segments still match. ".." is applied, so
    // "/Users/someone/../../etc" lands outside, while "..hidden" is an ordinary name. "/Usersfoo"
    // and "modelmanagerdX" fail because a prefix must end at a separator. ".Trashes" and
    // ".Spotlight-V100" match only themselves, not their children. The lowercase-"i" spelling of
    // the intelligence folder also passes, but the all-caps one does not, so case is not folded.
    const Case cases[] = {
        {"/Applications/Foo.app", true},
        {"/Applications/Foo.app/Contents/MacOS/Foo", true},
        {"/Applications//Foo.app/", true},
        {"/Applications", false},
        {"/Applications/", false},
        {"/Applications/Utilities/Bar.app", false},
        {"/Applications/Foo.APP", false},
        {"/Applications/Foo.application", false},
        {"/Users", true},
        {"/Users/", true},
        {"/Users/someone/Library/Caches", true},
        {"/Users/someone/./Documents", true},
        {"/Usersfoo", false},
        {"/Users/someone/..hidden", true},
        {"/Users/someone/../../etc", false},
        {"/Users/..", false},
        {"/Applications/Foo.app/../../private", false},
        {"/System/Volumes/Data/.Trashes", true},
        {"/System/Volumes/Data/.Trashes/501", false},
        {"/System/Volumes/Data/.fseventsd", true},
        {"/Library/Application Support/com.apple.Intelligence/x", true},
        {"/Library/Application Support/com.apple.intelligence/x", true},
        {"/Library/Application Support/COM.APPLE.INTELLIGENCE/x", false},
        {"/Library/AssetsV2", true},
        {"/Library/AssetsV2/x", true},
        {"/Library", false},
        {"/System/Volumes/Data/.DocumentRevisions-V100", true},
        {"/System/Volumes/Data/.Spotlight-V100", true},
        {"/System/Volumes/Data/.Spotlight-V100/Store-V2", false},
        {"/System/Volumes/Data", false},
        {"/Library/Application Support/Apple/Intelligence", true},
        {"/Library/Application Support/Apple/AppleIntelligence/x", true},
        {"/Library/Application Support/Apple", false},
        {"/Library/Apple/Intelligence/x", true},
        {"/Library/Apple/AppleIntelligence", true},
        {"/Library/Apple/AssetsV2/x", true},
        {"/Library/Apple", false},
        {"/System/Library/AssetsV2/com_apple_MobileAsset_x", true},
        {"/System/Library", false},
        {"/System/Volumes/Data/System/Library/AssetsV2/x", true},
        {"/System/Volumes/Data/Library/Apple/AssetsV2", true},
        {"/System/Volumes/Data/Library/AssetsV2/x", true},
        {"/System/Volumes/Preboot/Cryptexes/OS", true},
        {"/System/Volumes/Preboot", false},
        {"/private/var/db/AppleIntelligencePlatform/x", true},
        {"/private/var/db/com.apple.modelcatalog", true},
        {"/private/var/db/modelmanagerd/x", true},
        {"/private/var/db", false},
        {"/System/Volumes/Data/private/var/db/AppleIntelligencePlatform", true},
        {"/System/Volumes/Data/private/var/db/com.apple.modelcatalog/x", true},
        {"/System/Volumes/Data/private/var/db/modelmanagerd/a/b", true},
        {"/private/var/db/modelmanagerdX", false},
        {"/", false},
        {"", false},
        {"Users/someone", false},
        {"./Users/someone", false},
    };
    for (const auto& c : cases) {
        // Quoting the path keeps the empty-string case visible in a failure message.
        EXPECT_EQ(PelkoHelperSizePathPolicy::allows(c.path), c.allowed) << '"' << c.path << '"';
    }
}

}  // namespace
}  // namespace pelko
