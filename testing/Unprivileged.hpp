// testing::runUnprivileged and runWithOpenFileLimit: run a test body in a child process without
// root's privileges or with few descriptors.
#pragma once

#include <functional>
#include <sys/resource.h>
#include <sys/types.h>

namespace pelko::testing {

/// The uid and gid the body runs as when the test runs as root ("nobody").
inline constexpr uid_t unprivilegedUid = 65534;
inline constexpr gid_t unprivilegedGid = 65534;

/// Forks; the child drops to an unprivileged user (when running as root), runs the body and
/// reports its assertion failures, an escaping exception or a crash back to this process as test
/// failures. Files the body reads must be reachable by that user (MacRootOptions::traversable).
void runUnprivileged(const std::function<void()>& body);

/// Forks; the child lowers its open-file limit (soft and hard) to `limit`, runs the body and
/// reports back as runUnprivileged does. Root's privileges are kept.
void runWithOpenFileLimit(rlim_t limit, const std::function<void()>& body);

}  // namespace pelko::testing
