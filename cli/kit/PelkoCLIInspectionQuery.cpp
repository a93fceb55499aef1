#include "cli/kit/PelkoCLIInspectionQuery.hpp"

#include <algorithm>
#include <cerrno>

#include "cli/kit/PelkoCLIBundleInfo.hpp"
#include "cli/kit/PelkoCLIUserError.hpp"
#include "platform/base/Error.hpp"
#include "core/inspection/ArtifactByteTotal.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Path.hpp"
#include "platform/text/Comparison.hpp"

namespace pelko {

namespace {

std::int64_t allocatedOrZero(const PelkoCLIArtifactPayload& artifact) { return artifact.allocatedBytes.value_or(0); }

}  // namespace

PelkoCLIInspectionPayload PelkoCLIInspectionQuery::inspect(const AppInspectionService& service, const URL& bundleURL,
                                                           const PelkoCLIInspectionProgress& progress) {
    const std::string& path = bundleURL.path();
    // The extension test is exact: "Foo.APP" is not taken for an app.
    if (!fs::isDirectory(path) || bundleURL.pathExtension() != "app") {
        throw PelkoCLIUserError("Expected an existing .app bundle: " + path, PelkoCLIExitCode::usage);
    }
    // A bundle this user may not list or enter is still inspected, under the name its path gives
    // when its information cannot be read either. What it holds cannot be measured, so its own row
    // has no size rather than that of an empty folder, and the screen says why.
    auto listed = fs::listDirectory(path);
    auto entered = fs::lstat(fs::appendingPathComponent(path, "Contents"));
    const int refused = !listed ? listed.errorCode() : (!entered && entered.errorCode() != ENOENT ? entered.errorCode() : 0);
    PelkoCLIAppInfo info = readBundleInfo(bundleURL);
    const AppEntity app{.name = info.name, .bundleID = info.bundleIdentifier, .bundleURL = bundleURL,
                        .version = info.version};
    AppInspection inspection = service.inspect(app, options, progress);
    if (refused == 0) return payload(info, inspection);
    const std::string bundlePath = bundleURL.standardizedFileURL().path();
    for (auto& artifact : inspection.artifacts) {
        const bool isBundle = std::any_of(artifact.urls.begin(), artifact.urls.end(), [&](const URL& url) {
            return url.standardizedFileURL().path() == bundlePath;
        });
        if (isBundle) artifact.size.reset();
    }
    PelkoCLIInspectionPayload out = payload(info, inspection);
    out.bundleReadFailure = platform::Error::posix(refused).localizedDescription();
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
