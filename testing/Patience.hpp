// testing::patience: how long a test waits for anything before it takes it as hung.
#pragma once

#include <chrono>

namespace pelko::testing {

/// The one limit of a test's waits for other processes and threads (a child's end, a socket, an
/// answer): a guard against a hang, never a speed check, so it leaves room for a machine many
/// times oversubscribed (the sanitized suite with twice as many jobs as cores beside other builds
/// has made a minute's wait run out). A passing test never reaches it. Speed is shown by the
/// benchmarks; a time the product itself imposes is judged by asking again, as a person would.
inline constexpr std::chrono::minutes patience{5};

}  // namespace pelko::testing
