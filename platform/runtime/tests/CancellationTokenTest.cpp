/*
 * Tests for CancellationToken and for the token installed per thread. An empty token ignores
 * cancel and callbacks. Copies share one flag, and callbacks run once and can be removed, even
 * from inside themselves. ScopedCurrentCancellation installs a token for the current thread only
 * and restores the previous one on exit. The last test shows how rethrowIfCancelled lets only
 * CancellationError leave a catch-all handler.
 */
#include "platform/runtime/CancellationToken.hpp"
#include "platform/runtime/RethrowIfCancelled.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace pelko::platform {
namespace {

TEST(CancellationTokenTest, EmptyTokenIsNeverCancelled) {
    CancellationToken none;
    none.cancel();
    EXPECT_FALSE(none.isCancelled());
    EXPECT_FALSE(none.isValid());
    // A token with no shared state returns id 0 and drops the callback, and the callback would
    // fail the test if it ever ran.
    EXPECT_EQ(none.addCallback([] { FAIL() << "must never run"; }), 0u);
}

TEST(CancellationTokenTest, CopiesShareTheFlagAndCallbacksRunOnce) {
    auto token = CancellationToken::make();
    auto copy = token;
    int calls = 0;
    copy.addCallback([&] { ++calls; });
    token.cancel();
    // The second cancel does not run callbacks again, so calls stays at 1.
    token.cancel();
    EXPECT_TRUE(copy.isCancelled());
    EXPECT_EQ(calls, 1);

    // Registered after the fact: runs at once.
    int late = 0;
    // The callback runs synchronously inside addCallback, and id 0 comes back because there is
    // nothing left to remove.
    EXPECT_EQ(token.addCallback([&] { ++late; }), 0u);
    EXPECT_EQ(late, 1);
}

TEST(CancellationTokenTest, RemovedCallbackNeverRuns) {
    auto token = CancellationToken::make();
    bool ran = false;
    auto id = token.addCallback([&] { ran = true; });
    token.removeCallback(id);
    token.cancel();
    EXPECT_FALSE(ran);
}

TEST(CancellationTokenTest, CallbackMayRemoveItselfWhileRunning) {
    auto token = CancellationToken::make();
    std::uint64_t id = 0;
    bool ran = false;
    id = token.addCallback([&] {
        ran = true;
        // This runs while cancel() is running this very callback. The test passes only if that
        // removal returns instead of hanging.
        token.removeCallback(id);
    });
    token.cancel();
    EXPECT_TRUE(ran);
}

TEST(CancellationTokenTest, OutsideAnyTaskNothingIsCancelled) {
    // A fresh thread has no scoped token, so it sees no cancellation and no valid token.
    std::thread([] {
        EXPECT_FALSE(isCurrentTaskCancelled());
        EXPECT_NO_THROW(checkCancellation());
        EXPECT_FALSE(currentCancellationToken().isValid());
    }).join();
}

void deepSynchronousWork(bool& sawCancel) {
    sawCancel = isCurrentTaskCancelled();
    EXPECT_THROW(checkCancellation(), CancellationError);
}

TEST(CancellationTokenTest, ScopedTokenIsSeenInNestedCallsAndRestored) {
    auto outer = CancellationToken::make();
    ScopedCurrentCancellation outerScope(outer);
    {
        auto inner = CancellationToken::make();
        inner.cancel();
        // The inner scope is destroyed first when the block ends, putting outer back as the
        // current token.
        ScopedCurrentCancellation innerScope(inner);
        bool saw = false;
        deepSynchronousWork(saw);
        EXPECT_TRUE(saw);
    }
    EXPECT_EQ(currentCancellationToken(), outer);
    EXPECT_FALSE(isCurrentTaskCancelled());
}

TEST(CancellationTokenTest, CurrentTokenIsPerThread) {
    auto token = CancellationToken::make();
    token.cancel();
    ScopedCurrentCancellation scope(token);
    bool otherThreadSaw = true;
    // The scope installed on this thread is invisible to a thread started inside it.
    std::thread([&] { otherThreadSaw = isCurrentTaskCancelled(); }).join();
    EXPECT_TRUE(isCurrentTaskCancelled());
    EXPECT_FALSE(otherThreadSaw);
}

TEST(CancellationTokenTest, CatchAllsLetOnlyTheCancellationThrough) {
    // What a catch-all that starts with rethrowIfCancelled does with each kind of failure.
    auto handled = [](auto fail) {
        try {
            try {
                fail();
            } catch (...) {
                // Rethrows the exception being handled only when it is a CancellationError. Any
                // other exception makes it return, and the handler swallows the failure.
                rethrowIfCancelled();
                return "swallowed";
            }
        } catch (const CancellationError&) {
            return "cancelled";
        }
        return "no failure";
    };
    EXPECT_STREQ(handled([] { throw CancellationError(); }), "cancelled");
    EXPECT_STREQ(handled([] { throw std::runtime_error("disk"); }), "swallowed");
    EXPECT_STREQ(handled([] { throw 7; }), "swallowed");
    EXPECT_STREQ(handled([] {}), "no failure");
    // Outside any handler there is nothing to rethrow.
    EXPECT_NO_THROW(rethrowIfCancelled());
}

}  // namespace
}  // namespace pelko::platform
