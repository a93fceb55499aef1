#include "platform/workspace/Workspace.hpp"

#include <gtest/gtest.h>

namespace pelko::platform {
namespace {

TEST(WorkspaceTest, LooksUpRegisteredApplicationsByExactIdentifier) {
    ScopedWorkspaceApplications scope;
    auto& workspace = Workspace::shared();
    EXPECT_TRUE(workspace.urlsForApplications("com.example.Viewer").empty());

    const URL first("/Applications/Viewer.app", true);
    const URL second("/Elsewhere/Viewer.app", true);
    workspace.registerApplication("com.example.Viewer", first);
    workspace.registerApplication("com.example.Viewer", second);
    workspace.registerApplication("com.example.Viewer", first);
    EXPECT_EQ(workspace.urlsForApplications("com.example.Viewer"), (std::vector<URL>{first, second}));
    EXPECT_TRUE(workspace.urlsForApplications("com.example.viewer").empty());
    EXPECT_TRUE(workspace.urlsForApplications("com.example").empty());

    workspace.removeAllApplications();
    EXPECT_TRUE(workspace.urlsForApplications("com.example.Viewer").empty());
}

}  // namespace
}  // namespace pelko::platform
