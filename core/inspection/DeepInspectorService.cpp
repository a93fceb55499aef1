/*
 * Produces the vendor-profile layer's artifacts for an app by asking the registry for its
 * artifacts under the current user's home. It then appends a localized source note to each
 * artifact's explanation.
 */
#include "core/inspection/DeepInspectorService.hpp"

#include "platform/fs/Root.hpp"
#include "platform/text/Localized.hpp"

namespace pelko {

bool DeepInspectorService::hasVendorProfileMatch(const AppEntity& app) const {
    return !vendorProfiles.matchingProfiles(app).empty();
}

std::vector<Artifact> DeepInspectorService::inspect(const AppEntity& app, const std::vector<Artifact>&,
                                                    const EntitlementsInfo&) const {
    const URL home = URL::folder(fs::homeDirectory());
    std::vector<Artifact> artifacts = vendorProfiles.artifacts(app, home);
    const std::string note = text::localized("Source: Layer C (Vendor Inspector)");
    for (auto& artifact : artifacts) {
        // The find check keeps the note from being appended twice. Artifacts with no explanation
        // get no note.
        if (artifact.explanation && artifact.explanation->find(note) == std::string::npos) {
            *artifact.explanation += "\n\n" + note;
        }
    }
    return artifacts;
}

}  // namespace pelko
