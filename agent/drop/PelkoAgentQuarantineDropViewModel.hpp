// PelkoAgentQuarantineDropViewModel: one drop of files on the menu-bar item, from the confirmation
// through the move into quarantine to an optional restore.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/ui/Binding.hpp"
#include "platform/ui/Style.hpp"
#include "platform/ui/View.hpp"
#include "platform/url/URL.hpp"
#include "system/removal/ManualQuarantineMover.hpp"
#include "system/removal/QuarantineStore.hpp"

namespace pelko::platform {
class EventLoop;
}

namespace pelko::agent {

/// What the work runs on; production uses the defaults.
struct QuarantineDropServices {
    /// None: a mover guarded by the shared protected-items store, made for each move.
    std::optional<ManualQuarantineMover> mover{};
    /// None: a store over the shared protected-items store, made for each use.
    std::optional<QuarantineStore> store{};
    ui::BackgroundRunner background = ui::detachedRunner();
    /// Where results are applied; none for the process's main loop.
    platform::EventLoop* mainQueue = nullptr;
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

/// State lives on the main queue; the move and the restore run on the background runner and hand
/// their plain results back to the main queue, holding the view model until then (closing the
/// popover does not stop them). Busy states go out under `busySource()` with a 15 s lifetime.
class PelkoAgentQuarantineDropViewModel : public ui::ObservableObject,
                                          public std::enable_shared_from_this<PelkoAgentQuarantineDropViewModel> {
public:
    struct Confirm {
        bool operator==(const Confirm&) const = default;
    };
    /// Moving into the quarantine, or restoring out of it.
    struct Moving {
        bool operator==(const Moving&) const = default;
    };
    struct Moved {
        bool operator==(const Moved&) const = default;
    };
    struct Restored {
        bool operator==(const Restored&) const = default;
    };
    struct Failed {
        std::string message{};
        bool operator==(const Failed&) const = default;
    };
    using Phase = std::variant<Confirm, Moving, Moved, Restored, Failed>;

    struct PreviewItem {
        std::string id{};        ///< the standardized path
        std::string name{};      ///< its last component
        std::string location{};  ///< abbreviatedParentPath()
        ui::Image icon{};        ///< the generic folder icon for an existing folder, else the document icon

        bool operator==(const PreviewItem&) const = default;
    };

    using Services = QuarantineDropServices;

    static constexpr std::size_t maxPreviewItems = 5;
    static constexpr double busyStateTTL = 15.0;

    /// `urls` as the host hands them in (links resolved, standardized, de-duplicated). Posts nothing.
    static std::shared_ptr<PelkoAgentQuarantineDropViewModel> make(std::vector<URL> urls, Services services = {});
    /// Posts an inactive busy state, whether or not an active one was ever posted.
    ~PelkoAgentQuarantineDropViewModel() override;

    const std::vector<URL>& urls() const { return urls_; }
    const std::vector<PreviewItem>& previewItems() const { return previewItems_; }
    std::int64_t hiddenPreviewItemCount() const { return hiddenPreviewItemCount_; }
    const Phase& phase() const { return phase_; }
    std::int64_t movedBytes() const { return movedBytes_; }
    const std::optional<std::string>& partialFailureMessage() const { return partialFailureMessage_; }
    const std::optional<QuarantineSession>& session() const { return session_; }
    const std::string& busySource() const { return busySource_; }

    /// Starts the move when the phase is Confirm; otherwise does nothing.
    void moveToQuarantine();
    /// Starts restoring the session when the phase is Moved and the session could be read back;
    /// otherwise does nothing, so a second press never starts a second restore.
    void restore();
    /// Whether restore() would start now (the moved screen offers "Restore" only then).
    bool canRestore() const;

    /// "%ld item" for one URL, else "%ld items", with the number of all URLs.
    std::string itemCountText() const;
    /// "%@ moved" with the moved bytes in the file count style.
    std::string movedText() const;
    /// After a move whose session's manifest could not be read back: that the items are in the
    /// quarantine but cannot be restored from here, naming the session folder. None otherwise.
    std::optional<std::string> restoreUnavailableText() const;

    /// The parent folder of `url` for display: "~" for the home folder, "~/…" below it (a "/"
    /// boundary: "/Users/annex" is not below "/Users/ann"), anything else as it is. Links are not
    /// resolved.
    static std::string abbreviatedParentPath(const URL& url);

private:
    struct Key {};

public:
    PelkoAgentQuarantineDropViewModel(Key, std::vector<URL> urls, Services services);

private:
    void postBusy(bool active) const;
    void postToMain(std::function<void()> work) const;
    void finishMove(const QuarantineMoveResult& result, std::optional<QuarantineSession> session);
    void finishRestore(const QuarantineRestoreResult& result);

    std::vector<URL> urls_;
    std::vector<PreviewItem> previewItems_;
    std::int64_t hiddenPreviewItemCount_ = 0;
    ui::Published<Phase> phase_{*this, Confirm{}};
    ui::Published<std::int64_t> movedBytes_{*this, 0};
    ui::Published<std::optional<std::string>> partialFailureMessage_{*this, std::nullopt};
    std::optional<QuarantineSession> session_;
    /// The folder of a session that moved items but whose manifest could not be read back.
    std::optional<URL> unreadableSessionURL_;
    std::string busySource_;
    Services services_;
};

/// The phase's case name ("confirm", "moving", "moved", "restored", "failed").
const char* toString(const PelkoAgentQuarantineDropViewModel::Phase& phase);

}  // namespace pelko::agent
