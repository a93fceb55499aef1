/*
 * Drives one drop from confirmation through the move to an optional restore. The constructor
 * precomputes up to five preview items and the hidden count. moveToQuarantine and restore switch
 * to Moving, post an active busy state and start a background job. Each job holds a shared self
 * and posts its plain result back to the main queue, where finishMove or finishRestore set the
 * next phase and post an inactive busy state. session_ and unreadableSessionURL_ decide whether
 * Restore or the restore-unavailable note appears.
 */
#include "agent/drop/PelkoAgentQuarantineDropViewModel.hpp"

#include "agent/inspection/GenericIcons.hpp"
#include "models/ByteCount.hpp"
#include "models/PelkoIPC.hpp"
#include "platform/base/UUID.hpp"
#include "platform/fs/FileSystem.hpp"
#include "platform/fs/Root.hpp"
#include "platform/runtime/EventLoop.hpp"
#include "platform/text/CharacterSet.hpp"
#include "platform/text/DisplayText.hpp"
#include "platform/text/Localized.hpp"

namespace pelko::agent {

namespace {

/// The first three texts, one per line; none when there are none.
std::optional<std::string> firstThreeLines(const std::vector<std::string>& texts) {
    if (texts.empty()) return std::nullopt;
    // One line each: a name that holds a line break shows it as any control character.
    std::vector<std::string> lines;
    // Example: five failures become their first three, made display-safe and joined by "\n"; the
    // other two are dropped.
    for (std::size_t i = 0; i < std::min<std::size_t>(texts.size(), 3); ++i) lines.push_back(text::displaySafe(texts[i]));
    return text::joined(lines, "\n");
}

std::string someItemsCouldNotBeMoved() { return text::L("Some items couldn’t be moved to Quarantine."); }

/// "~" for the home folder, "~/…" below it, anything else unchanged.
std::string abbreviatingHome(const std::string& path) {
    // The home path is standardized so it compares equal to paths that were standardized the same
    // way.
    const std::string home = URL::folder(fs::homeDirectory()).standardized().path();
    if (path == home) return "~";
    // Example: with home "/home/u", "/home/u/Desktop" gives "~/Desktop" and "/home/ux" stays as it
    // is.
    if (path.starts_with(home) && path.size() > home.size() && path[home.size()] == '/') {
        return "~" + path.substr(home.size());
    }
    return path;
}

}  // namespace

const char* toString(const PelkoAgentQuarantineDropViewModel::Phase& phase) {
    // The order must match the alternatives of Phase, because phase.index() selects the name.
    static constexpr const char* names[] = {"confirm", "moving", "moved", "restored", "failed"};
    return names[phase.index()];
}

std::shared_ptr<PelkoAgentQuarantineDropViewModel> PelkoAgentQuarantineDropViewModel::make(std::vector<URL> urls,
                                                                                          Services services) {
    // Key is private, so only make can build the object. That guarantees it is owned by a
    // shared_ptr before the actions call shared_from_this.
    return std::make_shared<PelkoAgentQuarantineDropViewModel>(Key{}, std::move(urls), std::move(services));
}

PelkoAgentQuarantineDropViewModel::PelkoAgentQuarantineDropViewModel(Key, std::vector<URL> urls, Services services)
    : urls_(std::move(urls)),
      busySource_("PelkoAgent.quarantine." + platform::UUID().uuidString()),
      services_(std::move(services)) {
    // Only the previewed URLs are standardized and checked on disk.
    const std::size_t shown = std::min(urls_.size(), maxPreviewItems);
    for (std::size_t i = 0; i < shown; ++i) {
        const URL standardized = urls_[i].standardizedFileURL();
        // A missing item counts as no folder: it is previewed as a document.
        const bool folder = fs::isDirectory(standardized.path());
        previewItems_.push_back(PreviewItem{
            .id = standardized.path(),
            .name = standardized.lastPathComponent(),
            .location = abbreviatedParentPath(standardized),
            .icon = folder ? genericFolderIcon() : genericDocumentIcon(),
        });
    }
    // Example: 7 URLs leave 2 hidden, and 3 leave 0. The comparison keeps the unsigned subtraction
    // from wrapping.
    hiddenPreviewItemCount_ = urls_.size() > maxPreviewItems ? static_cast<std::int64_t>(urls_.size() - maxPreviewItems) : 0;
}

// Posts false even for a drop that was cancelled before any move; the popover test checks this.
PelkoAgentQuarantineDropViewModel::~PelkoAgentQuarantineDropViewModel() { postBusy(false); }

void PelkoAgentQuarantineDropViewModel::postBusy(bool active) const {
    // The timestamp comes from services_.now, so tests can control it.
    PelkoIPC::postBusyState(active, busySource_, busyStateTTL, services_.now());
}

void PelkoAgentQuarantineDropViewModel::postToMain(std::function<void()> work) const {
    (services_.mainQueue ? *services_.mainQueue : platform::EventLoop::main()).post(std::move(work));
}

void PelkoAgentQuarantineDropViewModel::moveToQuarantine() {
    // Only from Confirm, so a second press or the default-action key can't start a second move.
    if (!std::holds_alternative<Confirm>(*phase_)) return;
    phase_ = Moving{};
    // Clears any earlier partial message, since finishMove sets it only in the moved case.
    partialFailureMessage_ = std::nullopt;
    postBusy(true);

    // The job holds the view model until its result is applied on the main queue; it touches no
    // state of it off that queue.
    services_.background([self = shared_from_this(), urls = urls_, mover = services_.mover, store = services_.store] {
        // With no mover injected, a default one is made inside the job for this move.
        auto result = (mover ? *mover : ManualQuarantineMover()).moveToQuarantine(urls, text::L("Manual Selection"), AppCleanupMode::removeApp,
                                             QuarantineSource::manual);
        std::optional<QuarantineSession> session;
        // A session is looked up only when the move created one. An empty result here is what
        // finishMove treats as an unreadable record.
        if (result.sessionURL) session = (store ? *store : QuarantineStore()).session(*result.sessionURL);
        // The copied self keeps the model alive until finishMove runs, even after the popover has
        // gone.
        self->postToMain([self, result = std::move(result), session = std::move(session)]() mutable {
            self->finishMove(result, std::move(session));
        });
    });
}

void PelkoAgentQuarantineDropViewModel::finishMove(const QuarantineMoveResult& result,
                                                   std::optional<QuarantineSession> session) {
    postBusy(false);
    movedBytes_ = result.movedBytes;
    session_ = std::move(session);
    // Any moved item means Moved. Example: 2 dropped, 1 moved and 1 refused gives Moved with a
    // one-line partial message.
    if (!result.moved.empty()) {
        if (!session_ && result.sessionURL) unreadableSessionURL_ = result.sessionURL;
        partialFailureMessage_ = firstThreeLines(result.failures);
        phase_ = Moved{};
    } else {
        // Nothing moved: Failed shows the first three failures, or the general sentence when the
        // mover gave none.
        phase_ = Failed{firstThreeLines(result.failures).value_or(someItemsCouldNotBeMoved())};
    }
}

bool PelkoAgentQuarantineDropViewModel::canRestore() const {
    return session_.has_value() && std::holds_alternative<Moved>(*phase_);
}

void PelkoAgentQuarantineDropViewModel::restore() {
    // Only from the moved screen: the first press leaves it, so a second press cannot start a
    // restore of items that are already back.
    if (!canRestore()) return;
    phase_ = Moving{};
    postBusy(true);

    // The session is copied into the job, so the job reads no member off the main queue.
    services_.background([self = shared_from_this(), session = *session_, store = services_.store] {
        auto result = (store ? *store : QuarantineStore()).restore(session);
        self->postToMain([self, result = std::move(result)] { self->finishRestore(result); });
    });
}

void PelkoAgentQuarantineDropViewModel::finishRestore(const QuarantineRestoreResult& result) {
    postBusy(false);
    // Posted after every restore, whether or not it succeeded.
    PelkoIPC::postQuarantineDidChange();
    // Any failure at all yields Failed, even if other items came back.
    if (auto failures = firstThreeLines(result.failures)) {
        phase_ = Failed{std::move(*failures)};
    } else {
        phase_ = Restored{};
    }
}

std::string PelkoAgentQuarantineDropViewModel::itemCountText() const {
    return text::localized(urls_.size() == 1 ? "%ld item" : "%ld items", {urls_.size()});
}

std::string PelkoAgentQuarantineDropViewModel::movedText() const {
    // The byte count set by finishMove, shown in the file count style.
    return text::localized("%@ moved",
                           {ByteCount{*movedBytes_}.formatted(platform::ByteCountFormatter::CountStyle::file)});
}

std::optional<std::string> PelkoAgentQuarantineDropViewModel::restoreUnavailableText() const {
    // Shown only on the moved screen, and only when a session folder exists whose record couldn't
    // be read.
    if (!unreadableSessionURL_ || !std::holds_alternative<Moved>(*phase_)) return std::nullopt;
    return text::localized("The items are in Quarantine, but they can’t be restored from here because the "
                           "session’s record can’t be read. They are in %@.",
                           {text::displaySafe(abbreviatingHome(unreadableSessionURL_->standardized().path()))});
}

std::string PelkoAgentQuarantineDropViewModel::abbreviatedParentPath(const URL& url) {
    // The URL is standardized after its last component is removed, so "~" abbreviation matches the
    // standardized home path.
    return abbreviatingHome(url.deletingLastPathComponent().standardized().path());
}

}  // namespace pelko::agent
