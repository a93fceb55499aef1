// rethrowIfCancelled: the first statement of a handler that catches everything, so that a cancelled
// task stops instead of being taken for a failure.
#pragma once

namespace pelko::platform {

/// Inside a handler: rethrows the exception being handled when it is a CancellationError, and
/// does nothing for any other (or outside a handler). Every catch-all in system/, core/, agent/
/// and cli/ starts with it, unless an earlier handler of the same try catches the cancellation by
/// name on purpose (scripts/check-cancellation holds them to it).
void rethrowIfCancelled();

}  // namespace pelko::platform
