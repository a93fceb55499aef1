// testing::HeldPipeReaders: holds every pipe reader of the process back, as a busy machine does,
// and lets a test order itself after a drainer's requests.
#pragma once

#include "platform/process/PipeDrainer.hpp"

namespace pelko::testing {

/// Observes every PipeDrainer of the process while it lives (one at a time). With `holdReaders`,
/// a reader starts only once its drainer has been told to finish or stop, however long that takes.
class HeldPipeReaders {
public:
    struct Options {
        bool holdReaders = true;
    };
    explicit HeldPipeReaders(Options options);
    HeldPipeReaders() : HeldPipeReaders(Options{}) {}
    /// Lets any reader still held go, and observes nothing more.
    ~HeldPipeReaders();
    HeldPipeReaders(const HeldPipeReaders&) = delete;
    HeldPipeReaders& operator=(const HeldPipeReaders&) = delete;

    /// Waits (with the tests' patience) until `event` has happened; false when it still has not.
    bool waitFor(platform::PipeDrainerEvent event) const;
    /// How often `event` has happened.
    int count(platform::PipeDrainerEvent event) const;
};

}  // namespace pelko::testing
