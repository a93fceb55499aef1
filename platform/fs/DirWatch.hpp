// fs::DirWatch: notice when a folder's entries change (inotify here), and a fake that tests trigger.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::fs {

/// One watched folder. Destroying it stops the watch: once the destructor has returned the handler
/// is not running and is never called again.
class DirWatch {
public:
    virtual ~DirWatch() = default;
};

/// Makes watches. A watch reports that an entry of the folder was added, removed or renamed, or
/// that the folder itself was deleted or moved; it says nothing about what changed, so the owner
/// lists the folder again.
class DirWatcher {
public:
    /// Runs on a thread of the watcher's own; it should only hand the work on.
    using Handler = std::function<void()>;

    virtual ~DirWatcher() = default;

    /// Watches the folder at a Mac path (links followed inside the root); none when it cannot be
    /// watched (missing, not a folder, no access, out of watches).
    virtual std::unique_ptr<DirWatch> watch(std::string_view macFolder, Handler onChange) = 0;

    /// The kernel's watches (inotify), one reading thread per watch.
    static std::shared_ptr<DirWatcher> inotify();
};

/// The fake: watches exist while their handles live, and a test fires them by path.
class FakeDirWatcher final : public DirWatcher {
public:
    std::unique_ptr<DirWatch> watch(std::string_view macFolder, Handler onChange) override;

    /// Calls the handler of every live watch of the path, on this thread; false when none lives.
    bool trigger(std::string_view macFolder);
    /// Watches of the path that now refuse to open (none, as for a folder that cannot be opened).
    void setRefused(std::string_view macFolder, bool refused);

    /// The live watches' paths, sorted, a path once per watch.
    std::vector<std::string> watchedFolders() const;
    /// How many watches of the path were ever opened.
    int openCount(std::string_view macFolder) const;

private:
    class Watch;
    struct State {
        mutable std::mutex mutex;
        std::uint64_t nextID = 1;
        std::map<std::uint64_t, std::pair<std::string, std::shared_ptr<Handler>>> live;
        std::map<std::string, int, std::less<>> opened;
        std::map<std::string, bool, std::less<>> refused;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace pelko::fs
