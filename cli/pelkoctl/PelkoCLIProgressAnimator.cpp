/*
 * Draws the progress line: update stores the newest text and, on its first call, starts a thread
 * that writes a frame and waits one interval, over and over; stop clears running_, wakes and joins
 * that thread, then erases the line if anything was drawn. Shared fields change only under lock_,
 * and the thread holds it while writing, so a frame cannot slip in once stop has taken the lock.
 */
#include "cli/pelkoctl/PelkoCLIProgressAnimator.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "cli/kit/PelkoCLIStyle.hpp"
#include "platform/text/Graphemes.hpp"

namespace pelko {

namespace {

constexpr auto frameInterval = std::chrono::milliseconds(160);
/// The 32 bytes before the frame: CR, erase, colour, the word, reset, a space.
constexpr std::string_view prefix = "\r\x1b[2K\x1b[38;2;57;255;20mPelko\x1b[0m ";
/// Prefix, frame and the two spaces take 17 columns of the line.
constexpr long fixedColumns = 17;

}  // namespace

PelkoCLIProgressAnimator::PelkoCLIProgressAnimator(long terminalWidth, int fd) : terminalWidth_(terminalWidth), fd_(fd) {}

PelkoCLIProgressAnimator::~PelkoCLIProgressAnimator() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        running_ = false;
        stopped_ = true;
    }
    wake_.notify_all();
    if (task_.joinable()) task_.join();
}

std::string PelkoCLIProgressAnimator::fittedText(std::string_view text, long terminalWidth) {
    std::string line(text);
    std::replace(line.begin(), line.end(), '\n', ' ');
    // Progress texts may carry names from outside; they must not drive the terminal.
    line = PelkoCLIStyle::displayText(line);
    // At width 32 the room is 15; a room of 0 or less still allows one column.
    const long room = terminalWidth - fixedColumns;
    const auto limit = static_cast<std::size_t>(std::max(room, 1L));
    if (text::graphemeCount(line) <= limit) return line;
    if (room <= 3) return std::string(limit, '.');
    return text::graphemePrefix(line, limit - 3) + "...";
}

std::string PelkoCLIProgressAnimator::frameLine(std::size_t tick, std::string_view text, long terminalWidth) {
    std::string line(prefix);
    line += frames[tick % frames.size()];
    line += ' ';
    line += fittedText(text, terminalWidth);
    return line;
}

void PelkoCLIProgressAnimator::update(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopped_) return;
    message_ = text;
    if (!running_) {
        running_ = true;
        // The thread starts under the lock, so a stop that follows always finds task_ to join.
        task_ = std::thread([this] { redrawLoop(); });
    }
}

void PelkoCLIProgressAnimator::redrawLoop() {
    std::size_t tick = 0;
    std::unique_lock<std::mutex> guard(lock_);
    while (running_) {
        write(frameLine(tick, message_.value_or("Working"), terminalWidth_));
        ++tick;
        // The wait releases the lock, which is when update can swap the text and stop can clear
        // running_; the predicate ends the wait early.
        wake_.wait_for(guard, frameInterval, [this] { return !running_; });
    }
}

void PelkoCLIProgressAnimator::stop() {
    bool drawn = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        drawn = message_.has_value() || running_;
        running_ = false;
        stopped_ = true;
        message_.reset();
    }
    wake_.notify_all();
    if (task_.joinable()) task_.join();
    // Written only after the join, so no frame can follow the erase.
    if (drawn) write(eraseSequence);
}

void PelkoCLIProgressAnimator::write(std::string_view bytes) const {
    // A failed write (a closed terminal) is ignored: progress is decoration.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace pelko
