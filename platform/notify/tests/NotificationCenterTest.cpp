/*
 * Tests NotificationCenter delivery: which observers a post reaches, on which thread, and in what
 * order. It also covers removing observers, including from inside their own handler and while a
 * handler runs on another thread. Finally, it checks that an exception thrown by one observer does
 * not stop delivery to the others.
 */
#include "platform/notify/NotificationCenter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/runtime/SerialQueue.hpp"
#include "testing/Patience.hpp"

namespace pelko::platform {
namespace {

using namespace std::chrono_literals;

TEST(NotificationCenterTest, DeliversSynchronouslyOnThePostingThreadByName) {
    NotificationCenter center;
    std::vector<std::string> seen;
    std::thread::id deliveredOn;
    center.addObserver("a", nullptr, [&](const Notification& n) {
        seen.push_back("a:" + n.userInfo["k"].asString().value_or("-"));
        deliveredOn = std::this_thread::get_id();
    });
    // An empty name observes every notification, so this handler sees both "a" and "b".
    center.addObserver("", nullptr, [&](const Notification& n) { seen.push_back("any:" + n.name); });

    center.post("a", plist::Value(plist::Value::Dictionary{{"k", "v"}}));
    center.post("b");
    // The order shows that post calls each matching observer in the order it was added and
    // finishes before returning.
    EXPECT_EQ(seen, (std::vector<std::string>{"a:v", "any:a", "any:b"}));
    EXPECT_EQ(deliveredOn, std::this_thread::get_id());
}

TEST(NotificationCenterTest, QueueObserversRunOnTheirQueue) {
    NotificationCenter center;
    SerialQueue queue("test.observer");
    std::promise<bool> onQueue;
    center.addObserver("x", &queue, [&](const Notification&) { onQueue.set_value(queue.isCurrent()); });
    center.post("x");
    auto f = onQueue.get_future();
    // The wait is bounded by testing::patience, so a lost delivery fails the test instead of
    // hanging it.
    ASSERT_EQ(f.wait_for(testing::patience), std::future_status::ready);
    EXPECT_TRUE(f.get());
}

TEST(NotificationCenterTest, RemovedObserverIsNotCalledAndMayRemoveItself) {
    NotificationCenter center;
    int calls = 0;
    auto token = center.addObserver("x", nullptr, [&](const Notification&) { ++calls; });
    center.removeObserver(token);
    center.removeObserver(token);  // twice is harmless
    center.post("x");
    EXPECT_EQ(calls, 0);

    // The token is declared before addObserver so the handler can capture it by reference and read
    // it after assignment.
    ObserverToken self;
    self = center.addObserver("y", nullptr, [&](const Notification&) {
        ++calls;
        center.removeObserver(self);
    });
    center.post("y");
    center.post("y");
    // Only the first post counts, because the handler removes itself while it is being delivered.
    EXPECT_EQ(calls, 1);
}

TEST(NotificationCenterTest, RemovalWaitsForAHandlerRunningOnAnotherThread) {
    NotificationCenter center;
    std::atomic<bool> inside{false}, finished{false};
    auto token = center.addObserver("slow", nullptr, [&](const Notification&) {
        inside = true;
        inside.notify_all();
        // A window in which a removal that did not wait would return.
        std::this_thread::sleep_for(50ms);
        finished = true;
    });
    std::thread poster([&] { center.post("slow"); });
    // This blocks until the handler has started on the poster thread, so the removal overlaps a
    // running handler.
    inside.wait(false);
    center.removeObserver(token);
    // finished must already be true here, because removeObserver has to block until the running
    // handler returns.
    EXPECT_TRUE(finished.load()) << "removeObserver returned while the handler still ran";
    poster.join();
}

TEST(NotificationCenterTest, ThrowingObserverDoesNotStopOthers) {
    NotificationCenter center;
    bool second = false;
    center.addObserver("x", nullptr, [](const Notification&) { throw std::runtime_error("observer failed"); });
    center.addObserver("x", nullptr, [&](const Notification&) { second = true; });
    center.post("x");
    // post contains the first observer's exception and still reaches the second observer.
    EXPECT_TRUE(second);
}

}  // namespace
}  // namespace pelko::platform
