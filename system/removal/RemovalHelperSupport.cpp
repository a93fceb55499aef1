/*
 * Builds the helper-required failure texts, localizes the helper's known reply texts, tests errors
 * for permission failures and strips the marker for display. Each helper-required text is the
 * marker, then a localized sentence with the path put in, then the helper's trimmed reason when
 * there is one. The executor can spot these texts by the marker, while the sanitizer functions
 * drop it so users see only the sentence.
 */
#include "system/removal/RemovalHelperSupport.hpp"

#include "platform/text/CharacterSet.hpp"
#include "platform/text/Localized.hpp"
#include "system/management/HelperManager.hpp"

#include <cerrno>
#include <limits>

namespace pelko {

namespace {

// The reason is trimmed before the emptiness test, so an absent, empty or whitespace-only reason
// adds nothing. A non-empty reason follows a single space and goes through localizedHelperReason,
// so "  Path not allowed " ends up as the localized form of "Path not allowed".
std::string helperRequiredMessage(std::string_view format, std::string_view path, std::optional<std::string> reason) {
    std::string text(helperRequiredMarker);
    text += text::localized(format, {path});
    const std::string trimmed = text::trimmed(reason.value_or(""));
    if (!trimmed.empty()) text += " " + localizedHelperReason(trimmed);
    return text;
}

}  // namespace

platform::AppServiceStatus registeredHelperDaemonStatus() {
    return platform::ServiceManagement::shared().daemonService(HelperManager::daemonPlistName())->status();
}

std::string helperRequiredTrashMessage(std::string_view path, std::optional<std::string> reason) {
    return helperRequiredMessage(
        "Move to Trash requires admin access for %@. Install or repair PelkoHelper in Settings → Permissions and try "
        "again.",
        path, std::move(reason));
}

std::string helperRequiredDeleteMessage(std::string_view path, std::optional<std::string> reason) {
    return helperRequiredMessage(
        "Deleting requires admin access for %@. Install or repair PelkoHelper in Settings → Permissions and try again.",
        path, std::move(reason));
}

std::string localizedHelperReason(std::string_view reason) {
    // The match is exact and case-sensitive: a reason with extra words or another case comes back
    // as given.
    for (std::string_view known : {"Path not allowed", "Helper connection unavailable", "Source item no longer exists"}) {
        if (reason == known) return text::localized(known);
    }
    return std::string(reason);
}

bool isPermissionError(const platform::Error& error) {
    // Follows each underlying error until a null link, so a permission error wrapped in any number
    // of other errors still counts.
    for (const platform::Error* e = &error; e != nullptr; e = e->underlying.get()) {
        if (e->domain == platform::Error::cocoaDomain && (e->code == 257 || e->code == 513 || e->code == 642)) return true;
        // Only POSIX codes from zero up to the int32 maximum are compared with the errno
        // constants.
        if (e->domain == platform::Error::posixDomain && e->code >= 0 && e->code <= std::numeric_limits<std::int32_t>::max() &&
            (e->code == EPERM || e->code == EACCES || e->code == EROFS)) {
            return true;
        }
    }
    return false;
}

std::string pelkoSanitizedRemovalFailureMessage(std::string_view text) {
    // Only a marker at the very start is removed; a marker elsewhere in the text is left in place.
    if (!text.starts_with(helperRequiredMarker)) return std::string(text);
    return text::trimmed(text.substr(helperRequiredMarker.size()));
}

std::vector<std::string> pelkoSanitizedRemovalFailureMessages(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back(pelkoSanitizedRemovalFailureMessage(t));
    return out;
}

}  // namespace pelko
