/*
 * Builds and reads the distributed notification that asks the agent to ignore items being trashed.
 * post turns URLs into canonical paths and app names into normalized names, drops empty results,
 * de-duplicates and sorts both lists, clamps the duration and sends an absolute expiry. decode
 * accepts only this notification name with a dictionary payload. It makes the paths canonical
 * again, only trims and lower-cases the names, and caps the expiry at now plus the maximum.
 * Overloads take the center and the current moment, so both can be supplied.
 */
#include "system/management/PelkoAgentSuppressionBus.hpp"

#include "platform/base/Everlasting.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/json/DateCoding.hpp"
#include "platform/notify/DistributedNotificationCenter.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Regex.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace pelko {

namespace {

using plist::Value;

// Going through std::set removes duplicates and gives ascending order, e.g. {"b","a","b"} becomes
// {"a","b"}. This lets payloads with the same items compare equal.
std::vector<std::string> uniqueSorted(std::vector<std::string> items) {
    std::set<std::string> set(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    return {set.begin(), set.end()};
}

// Fractional seconds survive the conversion. For example, 2.5 s becomes the clock's ticks, and
// anything finer than a tick is truncated.
std::chrono::system_clock::time_point plusSeconds(std::chrono::system_clock::time_point t, double seconds) {
    return t + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
}

// A missing key or a non-array value gives an empty list. A single non-text element discards the
// whole list, so ["a", 3] yields nothing.
std::vector<std::string> stringsOf(const Value& value) {
    const auto* array = value.asArray();
    if (array == nullptr) return {};
    std::vector<std::string> out;
    for (const auto& element : *array) {
        // A list holding anything but texts is not a list of texts.
        const auto* text = element.stringPointer();
        if (text == nullptr) return {};
        out.push_back(*text);
    }
    return out;
}

// Both posting and decoding send paths through here, so paths from either side match as text.
std::string canonicalURLPath(const URL& url) {
    return url.standardizedFileURL().resolvingSymlinksInPath().standardizedFileURL().path();
}

}  // namespace

// An empty path stays empty, which both callers drop. A relative path such as "a/b" with working
// directory "/tmp" becomes "/tmp/a/b", and "/" stands in when the working directory is
// unavailable.
std::string PelkoAgentSuppressionBus::canonicalPath(std::string_view path) {
    if (path.empty()) return {};
    std::string absolute(path);
    if (absolute.front() != '/') absolute = fs::appendingPathComponent(fs::currentDirectory().value_or("/"), path);
    return canonicalURLPath(URL::file(absolute));
}

// Example: "  Notes 2.App " becomes "notes 2.app", then "notes 2", then "notes". Only one ".app"
// and one space-led trailing number are removed, so "Notes2" keeps its digits.
std::string PelkoAgentSuppressionBus::normalizedAppName(std::string_view name) {
    static const platform::Everlasting<text::Regex> trailingNumber(" \\d+$");
    std::string normalized = text::lowercased(text::trimmed(name));
    if (text::hasSuffix(normalized, ".app")) normalized.resize(normalized.size() - 4);
    normalized = trailingNumber->replacingFirst(normalized, "");
    return text::trimmed(normalized);
}

void PelkoAgentSuppressionBus::post(const std::vector<URL>& urls, const std::vector<std::string>& additionalAppNames,
                                    double suppressFor) {
    post(urls, additionalAppNames, suppressFor, platform::DistributedNotificationCenter::defaultCenter(),
         std::chrono::system_clock::now());
}

void PelkoAgentSuppressionBus::post(const std::vector<URL>& urls, const std::vector<std::string>& additionalAppNames,
                                    double suppressFor, platform::DistributedNotificationCenter& center,
                                    std::chrono::system_clock::time_point now) {
    std::vector<std::string> paths;
    for (const auto& url : urls) {
        if (auto path = canonicalURLPath(url); !path.empty()) paths.push_back(std::move(path));
    }
    std::vector<std::string> names;
    for (const auto& name : additionalAppNames) {
        if (auto normalized = normalizedAppName(name); !normalized.empty()) names.push_back(std::move(normalized));
    }
    // Nothing is posted when every URL canonicalizes to empty and every name normalizes to empty,
    // e.g. the names ["  ", ".app"].
    if (paths.empty() && names.empty()) return;
    // A NaN duration compares false everywhere and lands on the minimum.
    const double seconds = std::min(suppressFor > minimumSeconds ? suppressFor : minimumSeconds, maximumSeconds);

    Value::Array pathValues, nameValues;
    for (auto& path : uniqueSorted(std::move(paths))) pathValues.emplace_back(std::move(path));
    for (auto& name : uniqueSorted(std::move(names))) nameValues.emplace_back(std::move(name));
    // The expiry goes out as an absolute time, now plus the clamped seconds, so delivery delay
    // does not lengthen it.
    center.post(std::string(notificationName),
                Value(Value::Dictionary{
                    {"paths", Value(std::move(pathValues))},
                    {"names", Value(std::move(nameValues))},
                    {"expiresAt", json::secondsSince1970(plusSeconds(now, seconds))},
                }));
}

std::optional<PelkoAgentSuppressionPayload> PelkoAgentSuppressionBus::decode(const platform::Notification& notification) {
    return decode(notification, std::chrono::system_clock::now());
}

std::optional<PelkoAgentSuppressionPayload> PelkoAgentSuppressionBus::decode(const platform::Notification& notification,
                                                                            std::chrono::system_clock::time_point now) {
    if (notification.name != notificationName || notification.userInfo.asDictionary() == nullptr) return std::nullopt;
    const Value& info = notification.userInfo;
    std::vector<std::string> paths;
    // Because any process may post, paths are made canonical again on receipt. A relative path
    // resolves against the reader's working directory.
    for (const auto& path : stringsOf(info["paths"])) {
        if (auto canonical = canonicalPath(path); !canonical.empty()) paths.push_back(std::move(canonical));
    }
    std::vector<std::string> names;
    for (const auto& name : stringsOf(info["names"])) {
        // The poster normalized the name once and the agent normalizes a trashed app's name once:
        // normalizing again here would turn "real.app" (posted for "Real.app.app") into "real",
        // which that app never matches. Trimming and lower-casing change no normalized name.
        if (auto received = text::lowercased(text::trimmed(name)); !received.empty()) names.push_back(std::move(received));
    }
    // A message left with two empty lists after filtering is dropped, whatever its expiry.
    if (paths.empty() && names.empty()) return std::nullopt;
    std::optional<std::chrono::system_clock::time_point> expiry;
    // With now at T and a posted expiry of T+600 s, the expiry becomes T+120 s. An earlier expiry
    // is kept, and a non-finite number is passed on unchanged.
    if (auto seconds = info["expiresAt"].asNumber()) {
        // Any process may post this message: an end later than a poster may ask for would keep the
        // agent from ever offering the apps again.
        const double latest = json::secondsSince1970(plusSeconds(now, maximumSeconds));
        expiry = json::dateFromSecondsSince1970(std::isfinite(*seconds) ? std::min(*seconds, latest) : *seconds);
    }
    // An absent or non-numeric expiresAt gets now plus defaultDecodedSeconds, i.e. T+30 s.
    return PelkoAgentSuppressionPayload{
        .canonicalPaths = uniqueSorted(std::move(paths)),
        .normalizedAppNames = uniqueSorted(std::move(names)),
        .expiresAt = expiry ? *expiry : plusSeconds(now, defaultDecodedSeconds),
    };
}

}  // namespace pelko
