/*
 * Answers receipt questions by running pkgutil once per question and splitting its standard output
 * into lines. receiptsMatching lists every package identifier, keeps those that contain the app's
 * bundle-identifier key or name key, and runs pkgutil again for each kept package to count and
 * sample its files. packageIDs reads the "pkgid:" lines of one file's info. Every run uses the
 * scanner's limits, and a run that fails gives no lines, so a failure never ends a call early.
 */
#include "system/scanners/ReceiptScanner.hpp"

#include "platform/process/ToolRunner.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/Folding.hpp"
#include "platform/text/Normalization.hpp"
#include "platform/text/UTF8.hpp"

#include <signal.h>

#include <optional>

namespace pelko {

namespace {

constexpr const char* pkgutilPath = "/usr/sbin/pkgutil";

/// pkgutil's standard output as text, empty for a non-zero exit or output that is not UTF-8; none
/// when the tool could not be started, did not end within the time limit or the task was cancelled.
std::optional<std::string> runPkgutil(const std::vector<std::string>& arguments, const ReceiptScanner::Limits& limits) {
    platform::LaunchOptions launch;
    launch.executable = pkgutilPath;
    launch.arguments = arguments;
    launch.standardInput = platform::StandardInput::inherit;
    const platform::ToolRunResult run =
        platform::ToolRunner::run(std::move(launch),
                                  {.timeout = limits.runTimeout,
                                   .requests = {{SIGINT, limits.interruptGrace}, {SIGTERM, limits.terminationGrace}},
                                   .drainGrace = limits.drainLimit},
                                  platform::ToolOutput::piped());
    // Both this none and the empty string below become no lines in lines(), so the callers here
    // treat a failed run like an empty answer.
    if (run.launchError || run.didTimeOut || run.wasCancelled) return std::nullopt;
    if (!run.exitedWithSuccess() || !text::isValidUTF8(run.standardOutput)) return std::string();
    return run.standardOutput;
}

/// The output's lines, split at line feeds, empty ones dropped, each kept as written.
std::vector<std::string> lines(const std::optional<std::string>& output) {
    if (!output) return {};
    return text::splitDroppingEmpty(*output, "\n");
}

// Without a bundle identifier the key is empty, and matchesKeys then skips it and tests the name
// key alone.
std::string appKey(const AppEntity& app) { return app.bundleID ? text::lowercased(*app.bundleID) : std::string(); }

std::string nameKey(const AppEntity& app) {
    // For example "Foo Name" folds to "foo name", loses its space and gives "fooname".
    std::string folded = text::folding(app.name, {.caseInsensitive = true, .diacriticInsensitive = true});
    std::erase(folded, ' ');
    return text::lowercased(folded);
}

/// Substring search in which canonically equivalent texts match; an empty needle never matches.
bool containsCanonically(std::string_view haystack, std::string_view needle) {
    // Every text contains the empty string, so without this an empty name key would match every
    // package.
    if (needle.empty()) return false;
    // Both sides are brought to NFC so that an accent written composed or decomposed compares
    // equal.
    return text::nfc(haystack).find(text::nfc(needle)) != std::string::npos;
}

bool matchesKeys(std::string_view packageID, const std::string& appKey, const std::string& nameKey) {
    // The keys are lower-cased already, so lowering the identifier makes the search
    // case-insensitive: "com.Example.Foo.pkg" contains the key "com.example.foo".
    const std::string lowered = text::lowercased(packageID);
    if (!appKey.empty() && containsCanonically(lowered, appKey)) return true;
    return containsCanonically(lowered, nameKey);
}

}  // namespace

bool ReceiptScanner::matches(const AppEntity& app, std::string_view packageID) const {
    return matchesKeys(packageID, appKey(app), nameKey(app));
}

std::vector<ReceiptInfo> ReceiptScanner::receiptsMatching(const AppEntity& app) const {
    // The keys are computed once, not again for each package line.
    const std::string applicationKey = appKey(app);
    const std::string applicationNameKey = nameKey(app);

    std::vector<ReceiptInfo> receipts;
    for (auto& packageID : lines(runPkgutil({"--pkgs"}, limits_))) {
        if (!matchesKeys(packageID, applicationKey, applicationNameKey)) continue;
        auto files = lines(runPkgutil({"--files", packageID}, limits_));
        ReceiptInfo receipt;
        // The count covers every listed file before the sample is cut: a package listing 40 files
        // gets 40 here and a sample of the first 25. A failed files run gives 0.
        receipt.fileCount = static_cast<std::int64_t>(files.size());
        if (files.size() > filesSampleLimit) files.resize(filesSampleLimit);
        receipt.filesSample = std::move(files);
        // Moved only after its last use as an argument of the files run.
        receipt.packageID = std::move(packageID);
        receipts.push_back(std::move(receipt));
    }
    return receipts;
}

std::vector<std::string> ReceiptScanner::packageIDs(std::string_view forFileAtPath) const {
    std::vector<std::string> identifiers;
    for (const auto& line : lines(runPkgutil({"--file-info", std::string(forFileAtPath)}, limits_))) {
        const std::string trimmedLine = text::trimmed(line);
        // The prefix test is case-insensitive. Since the prefix holds a colon, find always
        // succeeds: "pkgid: com.example.foo" gives "com.example.foo".
        if (!text::hasPrefix(text::lowercased(trimmedLine), "pkgid:")) continue;
        std::string identifier = text::trimmed(std::string_view(trimmedLine).substr(trimmedLine.find(':') + 1));
        // A "pkgid:" line with nothing after it is dropped.
        if (!identifier.empty()) identifiers.push_back(std::move(identifier));
    }
    return identifiers;
}

}  // namespace pelko
