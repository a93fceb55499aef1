/*
 * Helpers shared by the artifact scanners. A finding starts as a template with no paths, and
 * withURLs later attaches the paths and re-derives the id. Paths are formed with childURL so a
 * name cannot leave its folder, and folders are read one level deep through listFolder.
 */
#include "core/inspection/detail/ArtifactScannerSupport.hpp"

#include "platform/fs/DirectoryEnumerator.hpp"
#include "platform/fs/Path.hpp"
#include "platform/fs/Root.hpp"
#include "platform/text/Localized.hpp"

namespace pelko::scanner {

Artifact makeTemplate(ArtifactKind kind, ArtifactDataClass dataClass, ArtifactScope scope, RiskLevel risk,
                      double confidence, std::string title, std::optional<std::string_view> explanation) {
    std::optional<std::string> text;
    // The explanation is localized here; an absent one stays absent.
    if (explanation) text = text::localized(*explanation);
    return Artifact(kind, dataClass, scope, {}, std::nullopt, risk, std::nullopt, confidence, std::nullopt,
                    std::move(title), std::move(text));
}

Artifact withURLs(Artifact artifact, std::vector<URL> urls) {
    artifact.urls = std::move(urls);
    // The id is derived from kind, scope and paths. Without this step, a template's id built from
    // empty paths would remain.
    artifact.id = Artifact::makeID(artifact.kind, artifact.scope, artifact.urls);
    return artifact;
}

URL homeURL() { return URL::folder(fs::homeDirectory()); }

// Rejects names that are not one plain component. After standardizing, it also rejects a child
// that equals its parent or lies outside it. An empty folder means base itself.
std::optional<URL> childURL(const URL& base, std::string_view folder, std::string_view name) {
    if (!fs::isPlainComponent(name)) return std::nullopt;
    const URL parent = folder.empty() ? base : base.appendingPathComponent(folder, true);
    URL child = parent.appendingPathComponent(name, true);
    const std::string parentPath = fs::standardizePath(parent.path());
    const std::string childPath = fs::standardizePath(child.path());
    if (childPath == parentPath || !fs::isSameOrDescendant(childPath, parentPath)) return std::nullopt;
    return child;
}

// Reads one level deep, up to limit entries. Any enumeration error stops the walk, and the whole
// result becomes empty rather than partial.
std::vector<URL> listFolder(const URL& folder, std::size_t limit) {
    bool failed = false;
    fs::DirectoryEnumerator enumerator(folder.path(), {.recursive = false,
                                                       .skipsHiddenFiles = true,
                                                       .errorHandler = [&failed](const std::string&, const auto&) {
                                                           failed = true;
                                                           return false;
                                                       }});
    std::vector<URL> out;
    while (out.size() < limit) {
        const auto* entry = enumerator.next();
        if (!entry) break;
        out.emplace_back(entry->path, entry->isDirectory());
    }
    if (failed) return {};
    return out;
}

}  // namespace pelko::scanner
