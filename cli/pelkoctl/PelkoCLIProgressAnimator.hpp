// PelkoCLIProgressAnimator: pelkoctl's one-line progress animation on standard error.
#pragma once

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

namespace pelko {

/// Idle until the first update, then redraws its line every 160 ms on its own thread until stop,
/// which erases the line when anything was or was about to be drawn. Frames are written under the
/// lock after checking that the animation still runs, so no frame can follow the erase.
class PelkoCLIProgressAnimator {
public:
    static constexpr std::array<std::string_view, 7> frames{"[=.....]", "[==....]", "[.==...]", "[..==..]",
                                                            "[...==.]", "[....==]", "[.....=]"};
    /// Carriage return and erase-line: what stop writes.
    static constexpr std::string_view eraseSequence = "\r\x1b[2K";

    /// `terminalWidth` is the columns available for the line; `fd` is where lines go.
    explicit PelkoCLIProgressAnimator(long terminalWidth, int fd = STDERR_FILENO);
    ~PelkoCLIProgressAnimator();
    PelkoCLIProgressAnimator(const PelkoCLIProgressAnimator&) = delete;
    PelkoCLIProgressAnimator& operator=(const PelkoCLIProgressAnimator&) = delete;

    /// Replaces the text shown; the first call starts the animation. Callable from any thread.
    void update(const std::string& text);
    /// Ends the animation for good and erases the line if needed. Called once, by the entry.
    void stop();

    /// The text on one line, made safe for the terminal, cut to `terminalWidth` - 17 user-perceived
    /// characters (at least 1), ending in "..." when cut (all dots when the room is 3 or less).
    static std::string fittedText(std::string_view text, long terminalWidth);
    /// The bytes of one frame: CR, erase, the coloured "Pelko", the frame and the fitted text.
    static std::string frameLine(std::size_t tick, std::string_view text, long terminalWidth);

private:
    void redrawLoop();
    void write(std::string_view bytes) const;

    const long terminalWidth_;
    const int fd_;
    std::mutex lock_;  ///< guards everything below
    std::condition_variable wake_;
    std::thread task_;
    bool running_ = false;
    bool stopped_ = false;
    std::optional<std::string> message_;
};

}  // namespace pelko
