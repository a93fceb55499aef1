#include "cli/kit/PelkoCLIInspectionQuery.hpp"

#include <algorithm>

#include "cli/kit/PelkoCLIBundleInfo.hpp"
#include "cli/kit/PelkoCLIUserError.hpp"
#include "platform/base/Error.hpp"
#include "core/inspection/ArtifactByteTotal.hpp"
#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/runtime/CancellationToken.hpp"
#include "platform/text/Comparison.hpp"

namespace pelko {

namespace {

std::int64_t allocatedOrZero(const PelkoCLIArtifactPayload& artifact) { return artifact.allocatedBytes.value_or(0); }

/// Entries walked between looks at the caller's cancellation.
constexpr std::int64_t cancellationInterval = 2048;

/// The first part of the bundle at `bundlePath` this user cannot read, as the walk that sizes the
/// bundle would meet it (a folder it cannot open or list, an entry it cannot look at), and a
/// Contents that is a link leading to no folder this user may list: the walk counts the link and
/// never follows it. `part` is relative to the bundle. What is gone by the time it is looked at
/// (an app writing temporary files into its bundle, an update in place) is passed over, as the
/// size walk passes it over: the bundle is changing, not closed to this user.
std::optional<PelkoCLIBundleReadFailure> firstUnreadablePart(const std::string& bundlePath) {
    const std::string base = fs::standardizePath(bundlePath);
    const auto failure = [&](const std::string& path, const platform::Error& error) {
        std::string part = path.size() > base.size() ? path.substr(base.size() + 1) : std::string();
        return PelkoCLIBundleReadFailure{.part = std::move(part), .reason = error.localizedDescription()};
    };
    // Only below the bundle: a bundle gone as a whole is not there to inspect.
    const auto vanishedWithin = [&](const std::string& path, const platform::Error& error) {
        return path.size() > base.size() && error.domain == platform::Error::posixDomain &&
               fs::isVanishedError(static_cast<int>(error.code));
    };
    const std::string contents = fs::appendingPathComponent(base, "Contents");
    if (const auto status = fs::lstat(contents); status && status->isSymbolicLink()) {
        if (const auto listed = fs::listDirectory(contents); !listed) return failure(contents, listed.error());
    }
    std::optional<PelkoCLIBundleReadFailure> unread;
    fs::DirectoryEnumerator walk(base, {.recursive = true,
                                        .skipsHiddenFiles = false,
                                        .skipsPackageDescendants = false,
                                        .errorHandler = [&](const std::string& path, const platform::Error& error) {
                                            if (vanishedWithin(path, error)) return true;
                                            unread = failure(path, error);
                                            return false;
                                        }});
    std::int64_t entries = 0;
    while (const auto* entry = walk.next()) {
        if (++entries % cancellationInterval == 0) platform::checkCancellation();
        const auto status = walk.status();
        if (!status && !vanishedWithin(entry->path, status.error())) return failure(entry->path, status.error());
    }
    return unread;
}

}  // namespace

PelkoCLIInspectionPayload PelkoCLIInspectionQuery::inspect(const AppInspectionService& service, const URL& bundleURL,
                                                           const PelkoCLIInspectionProgress& progress) {
    const std::string& path = bundleURL.path();
    // The extension test is exact: "Foo.APP" is not taken for an app.
    if (!fs::isDirectory(path) || bundleURL.pathExtension() != "app") {
        throw PelkoCLIUserError("Expected an existing .app bundle: " + path, PelkoCLIExitCode::usage);
    }
    // A bundle this user cannot read whole is still inspected, under the name its path gives when
    // its Info.plist cannot be read either. The walk that sizes it passes over what it cannot
    // enter, so its own row has no size rather than that of a part, and the screen says why.
    auto unread = firstUnreadablePart(path);
    const auto fromInfoPlist = readInfoPlistBundleInfo(bundleURL);
    const PelkoCLIAppInfo info = fromInfoPlist ? *fromInfoPlist : bundleInfoNamedFromPath(bundleURL);
    const AppEntity app{.name = info.name, .bundleID = info.bundleIdentifier, .bundleURL = bundleURL,
                        .version = info.version};
    AppInspection inspection = service.inspect(app, options, progress);
    if (!unread) return payload(info, inspection);
    const std::string bundlePath = bundleURL.standardizedFileURL().path();
    for (auto& artifact : inspection.artifacts) {
        const bool isBundle = std::any_of(artifact.urls.begin(), artifact.urls.end(), [&](const URL& url) {
            return url.standardizedFileURL().path() == bundlePath;
        });
        if (isBundle) artifact.size.reset();
    }
    PelkoCLIInspectionPayload out = payload(info, inspection);
    unread->namedFromPath = !fromInfoPlist;
    out.bundleReadFailure = std::move(unread);
    return out;
}

PelkoCLIArtifactPayload PelkoCLIInspectionQuery::artifactPayload(const Artifact& artifact) {
    PelkoCLIArtifactPayload out;
    out.title = artifact.title;
    out.kind = toString(artifact.kind);
    out.scope = toString(artifact.scope);
    out.dataClass = toString(artifact.dataClass);
    out.risk = toString(artifact.riskLevel);
    out.confidence = artifact.confidence;
    if (artifact.size) {
        out.allocatedBytes = artifact.size->allocatedBytes;
        out.logicalBytes = artifact.size->logicalBytes;
    }
    for (const auto& url : artifact.urls) out.paths.push_back(url.path());
    std::stable_sort(out.paths.begin(), out.paths.end(), text::CodePointLess());
    return out;
}

PelkoCLIInspectionPayload PelkoCLIInspectionQuery::payload(const PelkoCLIAppInfo& app, const AppInspection& inspection) {
    PelkoCLIInspectionPayload out;
    out.app = app;
    out.generatedAt = inspection.generatedAt;
    out.artifactCount = static_cast<std::int64_t>(inspection.artifacts.size());
    out.uninstallerCount = static_cast<std::int64_t>(inspection.uninstallers.size());
    for (const auto& artifact : inspection.artifacts) out.artifacts.push_back(artifactPayload(artifact));
    // Findings may name one folder twice, or a folder and its contents: each file counts once.
    out.totalAllocatedBytes = allocatedBytesCountingOnce(inspection.artifacts, FileSizeCalculator());
    std::stable_sort(out.artifacts.begin(), out.artifacts.end(),
                     [](const PelkoCLIArtifactPayload& a, const PelkoCLIArtifactPayload& b) {
                         if (allocatedOrZero(a) != allocatedOrZero(b)) return allocatedOrZero(a) > allocatedOrZero(b);
                         return text::compare(a.title, b.title) == text::ComparisonResult::orderedAscending;
                     });
    return out;
}

}  // namespace pelko
