/*
 * Tests Workspace's lookup of applications by identifier and its opening of files with a chosen
 * app. The first test works on the shared workspace inside a ScopedWorkspaceApplications. The
 * others use their own Workspace, with launches captured by RecordingApplicationProcesses or files
 * created in a MacRoot.
 */
#include "platform/workspace/Workspace.hpp"

#include "platform/workspace/RunningApplication.hpp"
#include "testing/MacRoot.hpp"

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
    // A URL registered again adds no second entry, and the order of first registration is kept.
    workspace.registerApplication("com.example.Viewer", first);
    EXPECT_EQ(workspace.urlsForApplications("com.example.Viewer"), (std::vector<URL>{first, second}));
    // Lookup matches case exactly and never by prefix.
    EXPECT_TRUE(workspace.urlsForApplications("com.example.viewer").empty());
    EXPECT_TRUE(workspace.urlsForApplications("com.example").empty());

    workspace.removeAllApplications();
    EXPECT_TRUE(workspace.urlsForApplications("com.example.Viewer").empty());
}

TEST(WorkspaceTest, OpeningFilesWithAnAppStartsItWithOpenAndThePaths) {
    RecordingApplicationProcesses processes;
    ScopedApplicationProcesses scope(processes);
    Workspace workspace;
    ASSERT_TRUE(workspace.openURLs({URL::folder("/Apps/A.app"), URL::folder("/Apps/My B.app")}, URL::folder("/X/Agent.app")));
    // There is one launch, with the paths after --open joined by single spaces and not quoted, so
    // "My B.app" keeps its space.
    EXPECT_EQ(processes.calls(), (std::vector<std::string>{"open /X/Agent.app --open /Apps/A.app /Apps/My B.app"}));
}

TEST(WorkspaceTest, OpeningFilesWithAnAppThatHasNoExecutableFails) {
    testing::MacRoot root;
    // The bundle has a Contents folder but no executable, so openURLs reports failure.
    root.createDirectory("/X/Agent.app/Contents");
    Workspace workspace;
    EXPECT_FALSE(workspace.openURLs({URL::folder("/Apps/A.app")}, URL::folder("/X/Agent.app")));
}

}  // namespace
}  // namespace pelko::platform
