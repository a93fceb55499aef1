/*
 * Turns a URL into identity strings: the hex form of its static code's unique hash, or a
 * device:inode pair from stat. Either gives none when the lookup fails, and the hash also gives
 * none when it is empty.
 */
#include "system/management/RegistrationIdentity.hpp"

#include "platform/codesign/CodeSigning.hpp"
#include "platform/fs/FileSystem.hpp"

namespace pelko {

std::optional<std::string> codeHash(const URL& url, platform::CodeSigning& signing) {
    auto code = signing.staticCode(url.path());
    if (!code || code->unique.empty()) return std::nullopt;
    return platform::hexString(code->unique);
}

std::optional<std::string> codeHash(const URL& url) { return codeHash(url, platform::CodeSigning::production()); }

std::optional<std::string> bundleIdentity(const URL& url) {
    auto status = fs::stat(url.path());
    if (!status) return std::nullopt;
    return std::to_string(status->device) + ":" + std::to_string(status->inode);
}

}  // namespace pelko
