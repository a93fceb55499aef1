/*
 * These functions build the agent's three fallback icons from the shared workspace's icon for a
 * content type. Each accessor keeps its icon in a function-local static, so it is made on the
 * first call and the same reference is returned afterwards.
 */
#include "agent/inspection/GenericIcons.hpp"

#include "platform/base/Everlasting.hpp"
#include "platform/ui/WorkspaceServices.hpp"

namespace pelko::agent {

ui::Image makeWorkspaceIcon(const std::string& contentType) {
    return ui::WorkspaceServices::shared()->iconForContentType(contentType);
}

const ui::Image& genericApplicationIcon() {
    static const platform::Everlasting icon(makeWorkspaceIcon("com.apple.application"));
    return *icon;
}

const ui::Image& genericFolderIcon() {
    static const platform::Everlasting icon(makeWorkspaceIcon("public.folder"));
    return *icon;
}

const ui::Image& genericDocumentIcon() {
    static const platform::Everlasting icon(makeWorkspaceIcon("public.data"));
    return *icon;
}

}  // namespace pelko::agent
