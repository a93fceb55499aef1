// QuarantineDropFixture: a temp home where quarantine drops run for real, with their work run by hand.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/drop/PelkoAgentQuarantineDropViewModel.hpp"
#include "models/PelkoIPC.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/notify/DistributedNotificationCenter.hpp"
#include "platform/notify/NotificationCenter.hpp"
#include "platform/runtime/EventLoop.hpp"
#include "platform/runtime/TestClock.hpp"
#include "platform/ui/ManualRunner.hpp"
#include "system/removal/ProtectedItemsStore.hpp"
#include "testing/MacRoot.hpp"

namespace pelko::agent {

inline const std::string home = "/Users/tester";
inline const std::string support = home + "/Library/Application Support/Pelko";
inline const std::string removeAppFolder = support + "/Quarantine/removeApp";

/// The real mover and store over a protected-items store of its own, background work run by hand,
/// results applied on a test loop, and the busy and quarantine-changed posts recorded.
struct QuarantineDropFixture : ::testing::Test {
    using ViewModel = PelkoAgentQuarantineDropViewModel;

    testing::MacRoot root;
    std::shared_ptr<platform::TestClock> clock = std::make_shared<platform::TestClock>();
    platform::EventLoop loop{clock};
    ui::ManualRunner work;
    platform::NotificationCenter local;
    platform::DistributedNotificationCenter distributed{"/tmp/pelko-test/notifications"};
    ProtectedItemsStore protectedItems{*platform::UserDefaults::suite("io.munvo.pelko.shared"), local, distributed};
    std::vector<PelkoIPC::BusyState> busyPosts;
    int quarantineChanges = 0;
    /// Run inside each quarantine-changed post (the mover posts after its final manifest).
    std::vector<std::function<void()>> onQuarantineChange;
    std::vector<platform::ObserverToken> tokens;

    QuarantineDropFixture() {
        auto& center = platform::NotificationCenter::defaultCenter();
        tokens.push_back(center.addObserver(std::string(PelkoIPC::busyStateNotification), nullptr, [this](const auto& n) {
            if (auto state = PelkoIPC::readBusyState(n, std::chrono::system_clock::now())) busyPosts.push_back(*state);
        }));
        tokens.push_back(center.addObserver(std::string(PelkoIPC::quarantineDidChangeNotification), nullptr,
                                            [this](const auto&) {
                                                ++quarantineChanges;
                                                for (const auto& f : onQuarantineChange) f();
                                            }));
    }
    ~QuarantineDropFixture() override {
        for (auto token : tokens) platform::NotificationCenter::defaultCenter().removeObserver(token);
    }

    ViewModel::Services services(std::optional<ManualQuarantineMover> mover = std::nullopt) {
        ViewModel::Services s;
        s.mover = mover ? *mover : ManualQuarantineMover(ProtectedItemsMutationGuard(protectedItems));
        s.store = QuarantineStore(protectedItems);
        s.background = work.runner();
        s.mainQueue = &loop;
        return s;
    }
    std::shared_ptr<ViewModel> drop(const std::vector<std::string>& paths) {
        std::vector<URL> urls;
        for (const auto& p : paths) urls.emplace_back(p, fs::isDirectory(p));
        return ViewModel::make(urls, services());
    }
    /// Runs the waiting background work, then everything due on the test loop.
    void finishWork() {
        work.runAll();
        while (loop.runPending() > 0) {
        }
    }
    /// The active flags of the busy posts of `source`, in order.
    std::vector<bool> busyFlags(const std::string& source) const {
        std::vector<bool> flags;
        for (const auto& post : busyPosts) {
            if (post.source == source) flags.push_back(post.active);
        }
        return flags;
    }
    std::vector<std::string> sessionFolders() const {
        auto names = fs::listDirectory(removeAppFolder);
        return names ? *names : std::vector<std::string>{};
    }
    /// ~/Desktop/file1.txt … fileN.txt, odd ones 0640, even ones 0600.
    std::vector<std::string> desktopFiles(int n) const {
        std::vector<std::string> paths;
        for (int i = 1; i <= n; ++i) {
            const std::string p = home + "/Desktop/file" + std::to_string(i) + ".txt";
            root.createFile(p, "content " + std::to_string(i), i % 2 ? 0640 : 0600);
            paths.push_back(p);
        }
        return paths;
    }
};

}  // namespace pelko::agent
