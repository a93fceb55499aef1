// Registration identity: the code hash of signed code and the file-system identity of a bundle,
// which the helper and agent registrations record to tell one copy of the app from another.
#pragma once

#include <optional>
#include <string>

#include "platform/url/URL.hpp"

namespace pelko::platform {
class CodeSigning;
}

namespace pelko {

/// The code directory hash of valid signed code at the URL, as lower-case hexadecimal; none for
/// unsigned code or a signature that no longer validates.
std::optional<std::string> codeHash(const URL& url, platform::CodeSigning& signing);
std::optional<std::string> codeHash(const URL& url);

/// "<device>:<inode>" of the item at the URL, in decimal; none when it cannot be read. A new copy
/// of a bundle has a new identity, even an identical one.
std::optional<std::string> bundleIdentity(const URL& url);

}  // namespace pelko
