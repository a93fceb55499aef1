/*
 * Answers whether a URL lies on an external volume from a replaceable flags reader, by default the
 * volume info of its path. A failed read or a reader that knows no flag falls back to a
 * path-prefix test.
 */
#include "system/measurement/VolumeLocationChecker.hpp"

#include "platform/fs/Volume.hpp"

namespace pelko {

VolumeLocationChecker::VolumeLocationChecker() : VolumeLocationChecker(&VolumeLocationChecker::volumeLocationFlags) {}

VolumeLocationChecker::VolumeLocationChecker(FlagsReader flags) : flags_(std::move(flags)) {}

fs::Result<VolumeLocationFlags> VolumeLocationChecker::volumeLocationFlags(const URL& url) {
    auto info = fs::volumeInfo(url.path());
    if (!info) return info.error();
    return VolumeLocationFlags{info->isInternal, info->isRemovable, info->isLocal};
}

bool VolumeLocationChecker::isExternal(const URL& url) const {
    if (auto flags = flags_(url)) {
        // The first known flag decides. For example, internal unknown and removable true gives
        // true, and local is never read.
        if (flags->volumeIsInternal) return !*flags->volumeIsInternal;
        if (flags->volumeIsRemovable) return *flags->volumeIsRemovable;
        if (flags->volumeIsLocal) return !*flags->volumeIsLocal;
    }
    // Reached when the read fails or all three flags are absent.
    return url.standardized().path().rfind("/Volumes/", 0) == 0;
}

}  // namespace pelko
