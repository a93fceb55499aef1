/*
 * These tests drive the quarantine drop view model through the fixture's real mover and store. A
 * drop is built from paths, and moveToQuarantine or restore only queues background work.
 * finishWork then runs that work and drains the test loop, which applies the result to the model.
 * The tests check the preview (at most five items, their icons and abbreviated parent folders) and
 * the phases from Confirm through moving to Moved, Failed or Restored. They also check the busy
 * posts tagged with the model's busySource and the quarantine-changed posts that the fixture
 * counts.
 */
#include "agent/drop/PelkoAgentQuarantineDropViewModel.hpp"

#include <gtest/gtest.h>

#include "agent/drop/tests/QuarantineDropFixture.hpp"
#include "agent/inspection/GenericIcons.hpp"
#include "models/ByteCount.hpp"
#include "platform/base/UUID.hpp"

namespace pelko::agent {
namespace {

using ViewModel = PelkoAgentQuarantineDropViewModel;
using PelkoAgentQuarantineDropViewModelTest = QuarantineDropFixture;

// Each case drops the first N of seven desktop files and checks the preview, the hidden count and
// the count text in the Confirm phase.
TEST_F(PelkoAgentQuarantineDropViewModelTest, PreviewShowsAtMostFiveItemsAndCountsThemAll) {
    struct Case {
        int files;
        std::size_t previewed;
        std::int64_t hidden;
        const char* count;
    };
    // With 7 files the preview stops at 5, hiddenPreviewItemCount is 7 - 5 = 2, and the text still
    // counts all 7 ("7 items"). One file takes the singular "item".
    const Case cases[] = {{1, 1, 0, "1 item"}, {2, 2, 0, "2 items"}, {5, 5, 0, "5 items"}, {7, 5, 2, "7 items"}};
    const auto paths = desktopFiles(7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        // All seven files are created once and each case takes a prefix, so the preview order must
        // follow the dropped order.
        const auto model = drop({paths.begin(), paths.begin() + c.files});
        ASSERT_EQ(model->previewItems().size(), c.previewed);
        EXPECT_EQ(model->hiddenPreviewItemCount(), c.hidden);
        EXPECT_EQ(model->itemCountText(), c.count);
        EXPECT_EQ(model->phase(), ViewModel::Phase{ViewModel::Confirm{}});
        for (std::size_t i = 0; i < c.previewed; ++i) {
            EXPECT_EQ(model->previewItems()[i].id, paths[i]);
            EXPECT_EQ(model->previewItems()[i].name, "file" + std::to_string(i + 1) + ".txt");
            EXPECT_EQ(model->previewItems()[i].location, "~/Desktop");
        }
    }
    // Checked after all four drops: building a model queues no work and creates no session folder.
    EXPECT_TRUE(work.pending() == 0 && sessionFolders().empty()) << "making a drop moves nothing";
}

// The third URL claims to be a folder but nothing exists at that path, so it gets the document
// icon. The icon follows what is on disk, not the URL's folder flag.
TEST_F(PelkoAgentQuarantineDropViewModelTest, PreviewIconsAreGenericAndMissingItemsAreDocuments) {
    root.createDirectory(home + "/Folder");
    root.createFile(home + "/note.txt");
    const auto model = ViewModel::make({URL::folder(home + "/Folder"), URL::file(home + "/note.txt"),
                                        URL::folder(home + "/Gone"), URL::file(home + "/./Folder/../note.txt")},
                                       services());
    const auto& items = model->previewItems();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].icon, genericFolderIcon());
    EXPECT_EQ(items[1].icon, genericDocumentIcon());
    EXPECT_EQ(items[2].icon, genericDocumentIcon());
    // "./Folder/../note.txt" standardizes to home + "/note.txt", which becomes the preview id.
    EXPECT_EQ(items[3].id, home + "/note.txt") << "previewed by its standardized path";
    EXPECT_EQ(model->urls()[3].path(), home + "/./Folder/../note.txt") << "the dropped URLs stay as handed in";
}

// The home prefix becomes "~" only when a "/" or the end of the path follows it. So
// "/Users/testerx" stays whole, and home itself has the parent "/Users".
TEST_F(PelkoAgentQuarantineDropViewModelTest, ParentFoldersAbbreviateTheHomeFolderOnlyAtAFolderBoundary) {
    struct Case {
        std::string path;
        const char* location;
    };
    const Case cases[] = {
        {home + "/x", "~"},
        {home + "/Desktop/a", "~/Desktop"},
        {home + "/Desktop/sub/./../a", "~/Desktop"},
        {"/Volumes/Data/x", "/Volumes/Data"},
        {home, "/Users"},
        {home + "x/a", "/Users/testerx"},
        {"/x", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ViewModel::abbreviatedParentPath(URL::file(c.path)), c.location) << c.path;
    }
}

// This walks the full round trip: move seven files into one manual removeApp session, then restore
// them with their contents and modes.
TEST_F(PelkoAgentQuarantineDropViewModelTest, SevenDesktopFilesMoveIntoOneManualSessionAndComeBack) {
    const auto paths = desktopFiles(7);
    auto model = drop(paths);
    // The source is fixed when the model is made: the "PelkoAgent.quarantine." prefix followed by
    // a UUID. The busy posts are matched by this string.
    const std::string source = model->busySource();
    EXPECT_TRUE(source.starts_with("PelkoAgent.quarantine."));
    EXPECT_TRUE(platform::UUID::parse(source.substr(std::string("PelkoAgent.quarantine.").size())));

    model->moveToQuarantine();
    EXPECT_EQ(toString(model->phase()), std::string("moving"));
    // A single active post marks the start of the move. The inactive one follows only after
    // finishWork applies the result.
    EXPECT_EQ(busyFlags(source), (std::vector<bool>{true}));
    finishWork();
    ASSERT_EQ(model->phase(), ViewModel::Phase{ViewModel::Moved{}});
    EXPECT_FALSE(model->partialFailureMessage().has_value());
    EXPECT_EQ(busyFlags(source), (std::vector<bool>{true, false}));
    EXPECT_EQ(quarantineChanges, 1) << "the mover's own post";

    const auto sessions = sessionFolders();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_TRUE(platform::UUID::parse(sessions[0]));
    ASSERT_TRUE(model->session().has_value());
    // The session folder is named by a UUID, sits directly in removeAppFolder, and holds
    // manifest.json.
    EXPECT_EQ(model->session()->url.path(), removeAppFolder + "/" + sessions[0]);
    EXPECT_TRUE(fs::exists(removeAppFolder + "/" + sessions[0] + "/manifest.json"));
    EXPECT_EQ(model->session()->manifest.appName, "Manual Selection");
    EXPECT_EQ(model->session()->manifest.source, QuarantineSource::manual);
    EXPECT_EQ(model->session()->manifest.mode, AppCleanupMode::removeApp);
    EXPECT_EQ(model->session()->manifest.entries.size(), 7u);
    for (const auto& p : paths) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_GT(model->movedBytes(), 0);
    // movedText is the file-style byte count followed by " moved".
    EXPECT_EQ(model->movedText(), ByteCount{model->movedBytes()}.formatted(platform::ByteCountFormatter::CountStyle::file) + " moved");
    EXPECT_EQ(model->previewItems().size(), 5u) << "the preview keeps showing what was dropped";
    EXPECT_TRUE(model->canRestore());
    EXPECT_FALSE(model->restoreUnavailableText().has_value());

    model->restore();
    EXPECT_EQ(toString(model->phase()), std::string("moving"));
    finishWork();
    EXPECT_EQ(model->phase(), ViewModel::Phase{ViewModel::Restored{}});
    for (int i = 1; i <= 7; ++i) {
        const std::string p = paths[static_cast<std::size_t>(i - 1)];
        ASSERT_TRUE(fs::exists(p)) << p;
        EXPECT_EQ(root.readFile(p), "content " + std::to_string(i));
        // Restore brings back each file's mode as desktopFiles set it: odd-numbered files 0640,
        // even ones 0600.
        EXPECT_EQ(fs::lstat(p)->permissions(), i % 2 ? 0640u : 0600u) << p;
    }
    EXPECT_TRUE(sessionFolders().empty()) << "the session folder goes once everything is back";
    EXPECT_EQ(quarantineChanges, 2) << "the restore's post";
    EXPECT_FALSE(model->canRestore());

    model.reset();
    // There are two active/inactive pairs, one for the move and one for the restore. Destroying
    // the model adds one more inactive post, even though the model was already inactive.
    EXPECT_EQ(busyFlags(source), (std::vector<bool>{true, false, true, false, false}));
}

TEST_F(PelkoAgentQuarantineDropViewModelTest, ActionsOutsideTheirPhaseDoNothing) {
    const auto paths = desktopFiles(2);
    auto model = drop(paths);
    const std::string source = model->busySource();

    // Before any move there is no session, so restore queues nothing.
    model->restore();
    EXPECT_EQ(work.pending(), 0u) << "no session before a move";
    model->moveToQuarantine();
    model->moveToQuarantine();
    EXPECT_EQ(work.pending(), 1u) << "a second press while moving starts nothing";
    finishWork();
    ASSERT_EQ(model->phase(), ViewModel::Phase{ViewModel::Moved{}});
    model->moveToQuarantine();
    EXPECT_EQ(work.pending(), 0u) << "no second move after the first";

    model->restore();
    model->restore();
    EXPECT_EQ(work.pending(), 1u) << "a double press restores once";
    finishWork();
    EXPECT_EQ(model->phase(), ViewModel::Phase{ViewModel::Restored{}}) << "and reports no false failure";
    model->restore();
    model->moveToQuarantine();
    EXPECT_EQ(work.pending(), 0u) << "restored is final";
    // Only two pairs appear here because the model is still alive, so its closing inactive post
    // has not been sent.
    EXPECT_EQ(busyFlags(source), (std::vector<bool>{true, false, true, false}));
}

// Each case ends in Failed with no session, no moved bytes and no restore. After that, no action
// queues more work.
TEST_F(PelkoAgentQuarantineDropViewModelTest, MovesThatMoveNothingFail) {
    const std::string fallback = "Some items couldn’t be moved to Quarantine.";
    const std::string ownFiles = ": it is or holds Pelko’s own files, which stay where they are.";
    for (const char* name : {"a", "b", "c", "d"}) root.createFile(support + "/" + name);
    // This guard reports its store unavailable for every batch, so the mover refuses even an
    // existing ordinary file.
    const auto blockingGuard = ProtectedItemsMutationGuard(
        [](const std::vector<URL>&) { return ProtectedMutationValidation{.decisions = {}, .storeUnavailable = true}; });
    root.createFile(home + "/kept.txt");
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::optional<ManualQuarantineMover> mover;
        std::string message;
    };
    // The second case shows four refused items but only three message lines, each naming its path
    // and joined by newlines.
    const Case cases[] = {
        {"every item gone before the move", {home + "/gone1", home + "/gone2"}, std::nullopt, fallback},
        {"four failures show the first three",
         {support + "/a", support + "/b", support + "/c", support + "/d"},
         std::nullopt,
         "Couldn’t quarantine " + support + "/a" + ownFiles + "\nCouldn’t quarantine " + support + "/b" + ownFiles +
             "\nCouldn’t quarantine " + support + "/c" + ownFiles},
        {"the protected-items guard refuses",
         {home + "/kept.txt"},
         ManualQuarantineMover(blockingGuard),
         ProtectedItemsMutationGuard::failureMessage({.decisions = {}, .storeUnavailable = true})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<URL> urls;
        // Every URL is built with the folder flag off, including the paths that do not exist.
        for (const auto& p : c.paths) urls.emplace_back(p, false);
        auto model = ViewModel::make(urls, services(c.mover));
        model->moveToQuarantine();
        finishWork();
        EXPECT_EQ(model->phase(), ViewModel::Phase{ViewModel::Failed{c.message}});
        EXPECT_FALSE(model->partialFailureMessage().has_value());
        EXPECT_FALSE(model->session().has_value());
        EXPECT_EQ(model->movedBytes(), 0);
        EXPECT_FALSE(model->canRestore());
        model->restore();
        model->moveToQuarantine();
        EXPECT_EQ(work.pending(), 0u) << "nothing starts after a failure";
        // Each case makes a new model with its own source. That model is still alive here, so its
        // list holds only the move's pair.
        EXPECT_EQ(busyFlags(model->busySource()), (std::vector<bool>{true, false}));
    }
    EXPECT_TRUE(fs::exists(home + "/kept.txt"));
    EXPECT_TRUE(sessionFolders().empty());
    // None of the failed moves posted a quarantine change.
    EXPECT_EQ(quarantineChanges, 0);
}

TEST_F(PelkoAgentQuarantineDropViewModelTest, APartialMoveIsMovedWithItsFailureNote) {
    root.createFile(home + "/one.txt", "1");
    root.createFile(home + "/two.txt", "2");
    root.createFile(support + "/own.json");
    // The middle item lies under the app's support folder and stays put. The two home files move,
    // so the phase is Moved and a partialFailureMessage names the refused path.
    auto model = drop({home + "/one.txt", support + "/own.json", home + "/two.txt"});
    model->moveToQuarantine();
    finishWork();
    EXPECT_EQ(model->phase(), ViewModel::Phase{ViewModel::Moved{}});
    EXPECT_EQ(model->partialFailureMessage(),
              "Couldn’t quarantine " + support + "/own.json: it is or holds Pelko’s own files, which stay where they are.");
    EXPECT_GT(model->movedBytes(), 0);
    EXPECT_TRUE(model->canRestore());
    EXPECT_TRUE(fs::exists(support + "/own.json"));
}

// The first entry's quarantined copy is deleted behind the model's back, so the restore cannot
// find it.
TEST_F(PelkoAgentQuarantineDropViewModelTest, AFailedRestoreEndsInFailedAndStillPostsTheChange) {
    const auto paths = desktopFiles(2);
    auto model = drop(paths);
    model->moveToQuarantine();
    finishWork();
    ASSERT_TRUE(model->session().has_value());
    const auto& entry = model->session()->manifest.entries.at(0);
    ASSERT_TRUE(fs::removeAll(entry.quarantinePath).ok());

    model->restore();
    finishWork();
    // The failure text names the entry's original path, not its quarantine path.
    EXPECT_EQ(model->phase(), ViewModel::Phase{ViewModel::Failed{"Missing in Quarantine: " + entry.originalPath}});
    // Two posts arrive: one from the move and one from the restore, even though the restore
    // failed.
    EXPECT_EQ(quarantineChanges, 2);
    EXPECT_TRUE(model->session().has_value()) << "the session is kept after a restore";
    EXPECT_EQ(busyFlags(model->busySource()), (std::vector<bool>{true, false, true, false}));
}

// The manifest is spoiled inside the mover's own post, after it has been written, so the move
// itself succeeds but the session cannot be read back.
TEST_F(PelkoAgentQuarantineDropViewModelTest, AnUnreadableManifestAfterTheMoveNamesTheSessionFolderAndOffersNoRestore) {
    const auto paths = desktopFiles(2);
    // The mover posts its change after the final manifest is written: spoil it right then.
    onQuarantineChange.push_back([&] {
        for (const auto& name : sessionFolders()) {
            ASSERT_TRUE(fs::writeFile(removeAppFolder + "/" + name + "/manifest.json", "not json").ok());
        }
    });
    auto model = drop(paths);
    model->moveToQuarantine();
    finishWork();
    const auto sessions = sessionFolders();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(model->phase(), ViewModel::Phase{ViewModel::Moved{}});
    // With the manifest unreadable, the model holds no session. restoreUnavailableText names the
    // session folder with the home prefix shortened to "~".
    EXPECT_FALSE(model->session().has_value());
    EXPECT_FALSE(model->canRestore());
    const auto note = model->restoreUnavailableText();
    ASSERT_TRUE(note.has_value());
    EXPECT_NE(note->find("can’t be restored from here"), std::string::npos) << *note;
    EXPECT_NE(note->find("~/Library/Application Support/Pelko/Quarantine/removeApp/" + sessions[0]), std::string::npos)
        << *note;
    // Without a session, restore queues nothing.
    model->restore();
    EXPECT_EQ(work.pending(), 0u);
}

// Queued work keeps its own strong reference to the model until the result is applied on the loop.
TEST_F(PelkoAgentQuarantineDropViewModelTest, TheWorkHoldsTheModelUntilItsResultIsApplied) {
    const auto paths = desktopFiles(1);
    auto model = drop(paths);
    const std::string source = model->busySource();
    std::weak_ptr<ViewModel> weak = model;
    model->moveToQuarantine();
    // The caller lets go of the model while the move is still queued.
    model.reset();  // the popover closed
    EXPECT_FALSE(weak.expired());
    finishWork();
    EXPECT_TRUE(weak.expired()) << "released once the result was applied";
    EXPECT_FALSE(fs::exists(paths[0]));
    // The move posts active, then inactive once its result is applied. The last reference then
    // goes and the model posts inactive once more as it is destroyed.
    EXPECT_EQ(busyFlags(source), (std::vector<bool>{true, false, false}));
}

// A model that never moves stays silent while alive. Destroying it sends a single inactive post.
TEST_F(PelkoAgentQuarantineDropViewModelTest, ADropThatIsNeverMovedPostsOnlyTheInactiveStateWhenItGoes) {
    auto model = drop(desktopFiles(1));
    const std::string source = model->busySource();
    EXPECT_TRUE(busyFlags(source).empty());
    model.reset();
    EXPECT_EQ(busyFlags(source), (std::vector<bool>{false}));
}

}  // namespace
}  // namespace pelko::agent
