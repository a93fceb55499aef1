/*
 * Carries cross-process messages: notifications posted in-process and to other processes, and
 * command-line flags read back from arguments. The posting helpers build a plist dictionary and
 * send it through post. postBusyState writes an absolute expiry in seconds since 1970, and
 * readBusyState turns a received notification back into a BusyState, filling any gaps with
 * defaults.
 */
#include "models/PelkoIPC.hpp"

#include "platform/json/DateCoding.hpp"
#include "platform/notify/DistributedNotificationCenter.hpp"
#include "platform/notify/NotificationCenter.hpp"
#include "platform/text/Folding.hpp"

#include <algorithm>
#include <cmath>

namespace pelko {

namespace {

using plist::Value;

Value userInfo(std::initializer_list<std::pair<std::string_view, Value>> entries) {
    Value::Dictionary dictionary;
    for (const auto& [key, value] : entries) dictionary.emplace_back(std::string(key), value);
    return Value(std::move(dictionary));
}

// duration_cast truncates toward zero when the clock's tick is coarser than the fractional
// seconds.
std::chrono::system_clock::time_point plusSeconds(std::chrono::system_clock::time_point t, double seconds) {
    return t + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

void PelkoIPC::post(std::string_view name, const Value& info) {
    // Local observers are told first; the distributed center then reaches other processes.
    platform::NotificationCenter::defaultCenter().post(platform::Notification{std::string(name), info});
    platform::DistributedNotificationCenter::defaultCenter().post(platform::Notification{std::string(name), info});
}

std::optional<std::string> PelkoIPC::extractOpenAppInspectorBundlePath(const std::vector<std::string>& arguments) {
    const auto flag = std::find(arguments.begin(), arguments.end(), openAppInspectorArgument);
    // Only the first flag counts, and the argument after it is taken as is, even if it is another
    // flag. A flag at the end gives nothing. Example: {"app", flag, "/A.app"} gives "/A.app".
    if (flag == arguments.end() || std::next(flag) == arguments.end()) return std::nullopt;
    return *std::next(flag);
}

std::vector<std::string> PelkoIPC::extractOpenQuarantineDropPaths(const std::vector<std::string>& arguments) {
    const auto flag = std::find(arguments.begin(), arguments.end(), openQuarantineDropArgument);
    if (flag == arguments.end()) return {};
    std::vector<std::string> paths;
    // Collects arguments until the end or the next one starting with "--pelko-": {flag, "/a",
    // "/b", "--pelko-x"} gives {"/a", "/b"}.
    for (auto it = std::next(flag); it != arguments.end() && !text::hasPrefix(*it, "--pelko-"); ++it) paths.push_back(*it);
    return paths;
}

void PelkoIPC::postOpenAppInspector(const std::string& bundlePath) {
    post(openAppInspectorNotification, userInfo({{openAppInspectorBundlePathKey, bundlePath}}));
}

void PelkoIPC::postOpenQuarantineDrop(const std::vector<std::string>& paths) {
    Value::Array kept;
    for (const auto& path : paths) {
        if (!path.empty()) kept.emplace_back(path);
    }
    // Nothing is posted when every path was empty, so receivers never get an empty list.
    if (kept.empty()) return;
    post(openQuarantineDropNotification, userInfo({{droppedPathsKey, Value(std::move(kept))}}));
}

void PelkoIPC::postQuarantineDidChange() { post(quarantineDidChangeNotification, Value()); }

void PelkoIPC::postBusyState(bool isBusy, const std::string& source, double ttl,
                             std::chrono::system_clock::time_point now) {
    if (source.empty()) return;
    // NaN compares false, so it falls to the 1-second floor; an infinite lifetime is cut to what
    // a date can hold.
    const double lifetime = std::min(ttl > 1.0 ? ttl : 1.0, 1e9);
    // With now at 1,000 seconds since 1970 and a ttl of 30, the notification carries an expiresAt
    // of 1,030, an absolute time rather than a lifetime.
    const double expiresAt = json::secondsSince1970(now) + lifetime;
    post(busyStateNotification, userInfo({
                                    {busyStateActiveKey, isBusy},
                                    {busyStateSourceKey, source},
                                    {busyStateExpiresAtKey, expiresAt},
                                }));
}

std::optional<PelkoIPC::BusyState> PelkoIPC::readBusyState(const platform::Notification& notification,
                                                           std::chrono::system_clock::time_point now) {
    if (notification.name != busyStateNotification || !notification.userInfo.asDictionary()) return std::nullopt;
    const Value& info = notification.userInfo;
    const std::string* source = info[busyStateSourceKey].stringPointer();
    // A busy state without a source is ignored, matching postBusyState, which never sends one.
    if (source == nullptr || source->empty()) return std::nullopt;

    BusyState state;
    state.source = *source;
    const Value& active = info[busyStateActiveKey];
    if (auto flag = active.asBool()) {
        state.active = *flag;
    } else if (auto number = active.asNumber(); number && std::isfinite(*number)) {
        state.active = *number != 0;
    }
    std::optional<std::chrono::system_clock::time_point> expiry;
    if (auto seconds = info[busyStateExpiresAtKey].asNumber()) expiry = json::dateFromSecondsSince1970(*seconds);
    // A missing or non-numeric expiry falls back to now plus busyStateDefaultTTL seconds.
    state.expiresAt = expiry ? *expiry : plusSeconds(now, busyStateDefaultTTL);
    return state;
}

}  // namespace pelko
