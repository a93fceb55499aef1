/*
 * Tests the animator's static fitting and frame building byte for byte, then runs live animators
 * that write into a pipe, reading exactly the first frame and then everything up to the erase.
 * Pipe closes its ends itself; rest closes the write end first, so its reads end at end of file
 * instead of waiting.
 */
#include "cli/pelkoctl/PelkoCLIProgressAnimator.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace pelko {
namespace {

using A = PelkoCLIProgressAnimator;

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Width 32 leaves 15 columns, so the 16-character text keeps 12 plus dots; width 20 leaves 3, all
// dots; width 18 leaves 1; width 10 leaves less than 1 and still shows one character.
TEST(PelkoCLIProgressAnimatorTest, TextIsFittedToTheWidthLessSeventeen) {
    const std::string sixteen = "Inspecting app: ";
    const struct Case {
        std::string text;
        long width;
        std::string expected;
    } cases[] = {
        {sixteen, 32, "Inspecting a..."},
        {"Inspecting app:", 32, "Inspecting app:"},  // exactly 15: whole
        {std::string(83, 'x'), 100, std::string(83, 'x')},
        {std::string(84, 'x'), 100, std::string(80, 'x') + "..."},
        {std::string(224, 'x'), 240, std::string(220, 'x') + "..."},
        {"abcd", 20, "..."},
        {"abcd", 18, "."},
        {"ab", 18, "."},
        {"a", 10, "a"},
        {"one\ntwo", 32, "one two"},
        // Counted in user-perceived characters: "e" + a combining accent is one.
        {repeated("e\xcc\x81", 16), 32, repeated("e\xcc\x81", 12) + "..."},
        {"bad\x1b[2Jname\r\xc2\x9b", 100, "bad?[2Jname??"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(A::fittedText(c.text, c.width), c.expected);
    }
}

TEST(PelkoCLIProgressAnimatorTest, FrameLinesByteForByte) {
    const std::string prefix = "\r\x1b[2K\x1b[38;2;57;255;20mPelko\x1b[0m ";
    EXPECT_EQ(prefix.size(), 32u);
    EXPECT_EQ(A::frameLine(0, "Working", 100), prefix + "[=.....] Working");
    EXPECT_EQ(A::frameLine(6, "Working", 100), prefix + "[.....=] Working");
    // Tick 8 wraps round to the second of the seven frames.
    EXPECT_EQ(A::frameLine(8, "Working", 100), prefix + "[==....] Working");
}

struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
    std::string readExactly(std::size_t n) const {
        std::string out(n, '\0');
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::read(read, out.data() + got, n - got);
            // End of file or an error stops the loop, and the shorter result then fails the
            // comparison.
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        out.resize(got);
        return out;
    }
    std::string rest() {
        ::close(write);
        write = -1;
        std::string out;
        char buffer[4096];
        ssize_t r;
        while ((r = ::read(read, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(r));
        return out;
    }
};

// With no update nothing was drawn, so neither stop nor the destructor writes, not even the erase.
TEST(PelkoCLIProgressAnimatorTest, StopWithoutUpdatesWritesNothing) {
    Pipe pipe;
    {
        A animator(80, pipe.write);
        animator.stop();
    }
    EXPECT_EQ(pipe.rest(), "");
}

TEST(PelkoCLIProgressAnimatorTest, FirstFrameAtOnceAndNothingAfterTheErase) {
    Pipe pipe;
    A animator(80, pipe.write);
    animator.update("Inspecting app: uninstallers");
    const std::string first = A::frameLine(0, "Inspecting app: uninstallers", 80);
    // Blocks until the thread's first frame, tick 0, has arrived.
    EXPECT_EQ(pipe.readExactly(first.size()), first);

    animator.update("Inspecting app: finalize");
    animator.stop();
    animator.update("too late");  // never restarts
    const std::string rest = pipe.rest();
    ASSERT_TRUE(rest.ends_with(A::eraseSequence)) << rest;
    // Whatever frames came in between are whole frames of one of the two texts.
    std::string frames = rest.substr(0, rest.size() - A::eraseSequence.size());
    // Frames drawn around the second update may carry either text, so each is matched against both
    // at its tick; ticks start at 1 because tick 0 was read above.
    for (std::size_t tick = 1; !frames.empty(); ++tick) {
        const std::string uninstallers = A::frameLine(tick, "Inspecting app: uninstallers", 80);
        const std::string finalize = A::frameLine(tick, "Inspecting app: finalize", 80);
        if (frames.starts_with(uninstallers)) {
            frames.erase(0, uninstallers.size());
        } else {
            ASSERT_TRUE(frames.starts_with(finalize)) << frames;
            frames.erase(0, finalize.size());
        }
    }
}

}  // namespace
}  // namespace pelko
