/*
 * Turns inspection artifacts into one row descriptor per file path, and measures sizes in
 * parallel. mergeArtifacts folds every URL of every artifact into a map keyed by its standardized
 * path. When several artifacts name the same path, the highest risk and the shared data class win,
 * and the first explanation is kept. A size is filled in only for paths that exist. resolveSizes
 * removes duplicate paths, measures the existing ones on a task pool, and gathers the results
 * under a mutex.
 */
#include "agent/inspection/PelkoAgentViewModel.hpp"

#include "platform/fs/FileSystem.hpp"
#include "platform/runtime/TaskPool.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace pelko::agent {

std::vector<PelkoAgentDescriptor> PelkoAgentViewModel::mergeArtifacts(
    const std::vector<Artifact>& artifacts, const std::function<std::optional<std::int64_t>(const URL&)>& cheapSize) {
    // The map keeps one descriptor per path, and the output comes out sorted by path.
    std::map<std::string, PelkoAgentDescriptor> byPath;
    for (const auto& artifact : artifacts) {
        for (const auto& rawURL : artifact.urls) {
            const URL url = rawURL.standardizedFileURL();
            // try_emplace creates an entry only for a new path, so a path named by a second
            // artifact merges into the first artifact's descriptor.
            auto [it, isNew] = byPath.try_emplace(url.path());
            auto& d = it->second;
            if (isNew) {
                // Kind, scope and URL come from the first artifact that names the path; later
                // artifacts never change them.
                d = PelkoAgentDescriptor{.url = url,
                                         .allocatedBytes = std::nullopt,
                                         .risk = artifact.riskLevel,
                                         .dataClass = artifact.dataClass,
                                         .kind = artifact.kind,
                                         .scope = artifact.scope,
                                         .explanation = artifact.explanation};
            } else {
                // The larger RiskLevel wins whatever order the artifacts arrive in.
                if (artifact.riskLevel > d.risk) d.risk = artifact.riskLevel;
                // Shared is sticky: once any artifact marks the path shared, it stays shared.
                if (artifact.dataClass == ArtifactDataClass::shared) d.dataClass = ArtifactDataClass::shared;
                if (!d.explanation && artifact.explanation) d.explanation = artifact.explanation;
            }
            // Sizing stops once a size is found, and a missing path keeps nullopt. For example, an
            // artifact with two URLs and size 100 does not give 100 to either path; each is sized
            // with cheapSize.
            if (!d.allocatedBytes && fs::exists(url.path())) {
                // A size of several items says nothing about one of them.
                if (artifact.urls.size() == 1 && artifact.size)
                    d.allocatedBytes = artifact.size->allocatedBytes;
                else
                    d.allocatedBytes = cheapSize(url);
            }
        }
    }
    std::vector<PelkoAgentDescriptor> out;
    out.reserve(byPath.size());
    for (auto& [path, d] : byPath) out.push_back(std::move(d));
    return out;
}

std::map<std::string, std::int64_t> PelkoAgentViewModel::resolveSizes(
    const std::vector<URL>& urls, int maxConcurrent,
    const std::function<std::optional<std::int64_t>(const URL&)>& measure) {
    std::vector<std::string> paths;
    // Standardizing before removing duplicates makes "/a/./b" and "/a/b" one entry, so each file
    // is measured once.
    for (const auto& url : urls) paths.push_back(url.standardizedFileURL().path());
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    std::map<std::string, std::int64_t> sizes;
    std::mutex mutex;
    // A maxConcurrent of zero or less is clamped to one worker; run receives one index per unique
    // path.
    platform::TaskPool(static_cast<std::size_t>(std::max(maxConcurrent, 1))).run(paths.size(), [&](std::size_t i) {
        const std::string& path = paths[i];
        // Missing paths and failed measurements are left out of the map rather than stored as
        // zero.
        if (!fs::exists(path)) return;
        auto size = measure(URL::fileURLWithPath(path));
        if (!size) return;
        // Workers write concurrently, so inserts into the shared map are serialized.
        std::lock_guard lock(mutex);
        sizes[path] = *size;
    });
    return sizes;
}

}  // namespace pelko::agent
