// PelkoHelperSizePathPolicy: which paths the privileged helper may measure for a client.
#pragma once

#include <array>
#include <string_view>

namespace pelko {

struct PelkoHelperSizePathPolicy {
    PelkoHelperSizePathPolicy() = delete;

    /// Folders allowed themselves, nothing inside them.
    static constexpr std::array<std::string_view, 4> exactPaths{
        "/System/Volumes/Data/.DocumentRevisions-V100",
        "/System/Volumes/Data/.Spotlight-V100",
        "/System/Volumes/Data/.Trashes",
        "/System/Volumes/Data/.fseventsd",
    };
    /// Folders allowed with everything below them, tested in this order.
    static constexpr std::array<std::string_view, 20> measurementRoots{
        "/Users",
        "/Library/Application Support/Apple/Intelligence",
        "/Library/Application Support/Apple/AppleIntelligence",
        "/Library/Application Support/com.apple.Intelligence",
        "/Library/Application Support/com.apple.intelligence",
        "/Library/Apple/Intelligence",
        "/Library/Apple/AppleIntelligence",
        "/Library/Apple/AssetsV2",
        "/Library/AssetsV2",
        "/System/Library/AssetsV2",
        "/System/Volumes/Data/System/Library/AssetsV2",
        "/System/Volumes/Data/Library/Apple/AssetsV2",
        "/System/Volumes/Data/Library/AssetsV2",
        "/System/Volumes/Preboot/Cryptexes",
        "/private/var/db/AppleIntelligencePlatform",
        "/private/var/db/com.apple.modelcatalog",
        "/private/var/db/modelmanagerd",
        "/System/Volumes/Data/private/var/db/AppleIntelligencePlatform",
        "/System/Volumes/Data/private/var/db/com.apple.modelcatalog",
        "/System/Volumes/Data/private/var/db/modelmanagerd",
    };

    /// Whether the helper may measure `path`: pure text, links are not looked at. A path with a
    /// ".." component or one that is not absolute is refused; "." components are dropped; all
    /// comparisons are exact and case-sensitive.
    static bool allows(std::string_view path);
};

}  // namespace pelko
