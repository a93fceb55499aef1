// VolumeLocationChecker: whether a URL lies on an external volume.
#pragma once

#include "platform/fs/Result.hpp"
#include "platform/url/URL.hpp"

#include <functional>
#include <optional>

namespace pelko {

/// The three volume flags of a URL, read in one request; each absent when the volume does not say.
struct VolumeLocationFlags {
    std::optional<bool> volumeIsInternal;
    std::optional<bool> volumeIsRemovable;
    std::optional<bool> volumeIsLocal;
};

class VolumeLocationChecker {
public:
    using FlagsReader = std::function<fs::Result<VolumeLocationFlags>(const URL& url)>;

    /// Reads the flags from the file system (volumeLocationFlags).
    VolumeLocationChecker();
    /// Reads the flags through the given function (tests).
    explicit VolumeLocationChecker(FlagsReader flags);

    /// The flags of the mount holding the URL (links followed).
    static fs::Result<VolumeLocationFlags> volumeLocationFlags(const URL& url);

    /// Answers from the first known flag: not internal, else removable, else not local. When the
    /// flags cannot be read or none is known: whether the standardized path begins with "/Volumes/".
    /// Never fails.
    bool isExternal(const URL& url) const;

private:
    FlagsReader flags_;
};

}  // namespace pelko
