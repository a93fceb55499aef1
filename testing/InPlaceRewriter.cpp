/*
 * Runs a child process that plays a second program rewriting one file in place. The constructor
 * makes two pipes and the Child record before it forks. The child watches the file's folder with
 * inotify and rewrites the file once, then writes a start byte. After that it rewrites the file
 * after every rename that lands on it, until the stop pipe reaches end of file. stop() closes that
 * pipe, reads back the raw Outcome, reaps the child and reports nothing unless the child exited
 * with 0.
 */
#include "testing/InPlaceRewriter.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace pelko::testing {

namespace {

// An empty `text` never counts as held: an empty `unexpected` makes no content wrong, and an empty
// `expected` excuses none.
bool holds(std::string_view content, const std::string& text) {
    return !text.empty() && ::memmem(content.data(), content.size(), text.data(), text.size()) != nullptr;
}

bool isWrongFor(const InPlaceRewriter::Options& options, std::string_view content) {
    return holds(content, options.unexpected) && !holds(content, options.expected);
}

/// What the child works with, all made before the fork: the child only makes system calls and
/// works on this memory, so that a lock another thread of the test held at the fork cannot stop it.
struct Child {
    const InPlaceRewriter::Options& options;
    std::string folder;
    std::string name;
    // One MiB is read at most, so content past it is never judged.
    std::vector<char> buffer = std::vector<char>(1 << 20);
    int stopRead;
    int resultWrite;
    InPlaceRewriter::Outcome outcome{};

    /// Reads the file and judges it, then rewrites it in place.
    void rewrite() {
        const int reading = ::open(options.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (reading >= 0) {
            std::size_t size = 0;
            // Stops at end of file, on a read error, or once the buffer is full.
            for (ssize_t n; size < buffer.size() && (n = ::read(reading, buffer.data() + size, buffer.size() - size)) > 0;) {
                size += static_cast<std::size_t>(n);
            }
            ::close(reading);
            if (isWrongFor(options, std::string_view(buffer.data(), size))) ++outcome.foundWrong;
        }
        // O_TRUNC empties the file at open, and it stays empty until the write below.
        const int writing = ::open(options.hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (writing < 0) ::_exit(2);
        // Making its bytes takes a writer a while, and meanwhile the file is empty.
        unsigned checksum = 0;
        // This is busy work of 1024 passes over the bytes, which widens the time the file stays
        // empty. Storing the result in buffer[0] gives the work an effect.
        for (int pass = 0; pass < 1024; ++pass) {
            for (char c : options.bytes) checksum = checksum * 31 + static_cast<unsigned char>(c);
        }
        buffer[0] = static_cast<char>(checksum);
        const bool whole = ::write(writing, options.bytes.data(), options.bytes.size()) ==
                           static_cast<ssize_t>(options.bytes.size());
        ::close(writing);
        if (!whole) ::_exit(3);
        ++outcome.rewrites;
    }

    /// Whether the events waiting on `watch` include a file renamed into the file's place.
    bool replaced(int watch) {
        alignas(inotify_event) char events[4096];
        bool found = false;
        // The descriptor is non-blocking, so this drains every queued event and ends once read
        // fails because nothing is left.
        for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
            for (char* at = events; at < events + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                // Only renames onto the watched name count. The child's own rewrites open the file
                // in place and raise no IN_MOVED_TO.
                if (event->len > 0 && name == event->name) found = true;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return found;
    }

    [[noreturn]] void run() {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        // The watch exists before the first rewrite, so a rename right after startup is still
        // seen.
        if (watch < 0 || ::inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO) < 0) ::_exit(6);
        rewrite();
        if (::write(resultWrite, "s", 1) != 1) ::_exit(4);
        for (;;) {
            pollfd waits[2] = {{stopRead, POLLIN, 0}, {watch, POLLIN, 0}};
            // A failed poll, such as one interrupted by a signal, is retried.
            if (::poll(waits, 2, -1) < 0) continue;
            // The stop pipe is checked first, so stopping wins over a pending rename. A rewrite
            // already under way finishes before this.
            if (waits[0].revents != 0) break;
            if (replaced(watch)) rewrite();
        }
        // The Outcome goes out as raw bytes; after fork both sides share its layout.
        const bool told = ::write(resultWrite, &outcome, sizeof outcome) == static_cast<ssize_t>(sizeof outcome);
        ::_exit(told ? 0 : 5);
    }
};

}  // namespace

InPlaceRewriter::InPlaceRewriter(const Options& options) : options_(options) {
    int stopPipe[2];
    int resultPipe[2];
    if (::pipe2(stopPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (::pipe2(resultPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const auto slash = options.hostPath.rfind('/');
    // Built before the fork, so the child allocates nothing afterwards.
    Child child{.options = options,
                .folder = options.hostPath.substr(0, slash),
                .name = options.hostPath.substr(slash + 1),
                .stopRead = stopPipe[0],
                .resultWrite = resultPipe[1]};
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    // The child closes its copy of the stop pipe's write end; without that, the parent's close
    // would never bring end of file.
    if (pid_ == 0) {
        ::close(stopPipe[1]);
        ::close(resultPipe[0]);
        child.run();
    }
    ::close(stopPipe[0]);
    ::close(resultPipe[1]);
    // The parent keeps only these ends, so a child that dies makes the read below return 0 instead
    // of blocking.
    stopWrite_ = stopPipe[1];
    resultRead_ = resultPipe[0];
    char started = 0;
    // Blocks until the first rewrite is done. A short read means the child exited before that, and
    // it is then reaped.
    if (::read(resultRead_, &started, 1) != 1) {
        (void)stop();
        throw std::runtime_error("the rewriting child did not start: " + options.hostPath);
    }
}

InPlaceRewriter::~InPlaceRewriter() { (void)stop(); }

bool InPlaceRewriter::isWrong(std::string_view content) const { return isWrongFor(options_, content); }

std::optional<InPlaceRewriter::Outcome> InPlaceRewriter::stop() {
    // pid_ is -1 once stopped, so a second stop() or the destructor returns nothing.
    if (pid_ <= 0) return std::nullopt;
    ::close(stopWrite_);
    Outcome outcome;
    std::size_t got = 0;
    // Reads until the whole Outcome has arrived or the child closes its end.
    for (ssize_t n; got < sizeof outcome &&
                    (n = ::read(resultRead_, reinterpret_cast<char*>(&outcome) + got, sizeof outcome - got)) > 0;) {
        got += static_cast<std::size_t>(n);
    }
    ::close(resultRead_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // Any missing bytes or a non-zero or abnormal exit gives no Outcome.
    if (got != sizeof outcome || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return outcome;
}

}  // namespace pelko::testing
