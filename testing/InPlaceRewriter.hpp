// testing::InPlaceRewriter: another program that rewrites a file in place, in a child process, each
// time the file is replaced, as a copy or a serializing writer does: it opens the file emptying it,
// makes its bytes, then writes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace pelko::testing {

class InPlaceRewriter {
public:
    struct Options {
        std::string hostPath;  ///< the file rewritten
        std::string bytes;     ///< what each rewrite leaves in it
        /// Before each rewrite the child reads the file: found holding `unexpected` without `expected`
        /// (texts its bytes hold as they are, as a binary property list holds ASCII keys), it counts
        /// as wrong.
        std::string unexpected;
        std::string expected;
    };
    /// What the child saw before it stopped.
    struct Outcome {
        long rewrites = 0;
        long foundWrong = 0;
    };

    /// Starts the child; returns once it has rewritten the file once. From then on it rewrites the
    /// file each time a rename puts a file in its place, until stopped.
    explicit InPlaceRewriter(const Options& options);
    /// Stops the child if stop() was not called.
    ~InPlaceRewriter();
    InPlaceRewriter(const InPlaceRewriter&) = delete;
    InPlaceRewriter& operator=(const InPlaceRewriter&) = delete;

    /// Stops the child after the rewrite under way and waits for it; none when it failed (it could
    /// not watch or write the file) or was stopped before.
    std::optional<Outcome> stop();

    /// Whether `content` is what the child counts as wrong: it holds `unexpected` without `expected`.
    bool isWrong(std::string_view content) const;

private:
    Options options_;
    pid_t pid_ = -1;
    int stopWrite_ = -1;   ///< closed to stop the child
    int resultRead_ = -1;  ///< a byte once it has started, then its Outcome
};

}  // namespace pelko::testing
