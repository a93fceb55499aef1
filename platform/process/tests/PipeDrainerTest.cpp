#include "platform/process/PipeDrainer.hpp"
#include "testing/HeldPipeReaders.hpp"
#include "testing/Patience.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace pelko::platform {
namespace {

using namespace std::chrono_literals;

/// A pipe whose read end goes to the drainer; the write end is closed with the fixture.
struct Pipe {
    int readEnd = -1;
    int writeEnd = -1;
    Pipe() {
        int fds[2];
        if (::pipe(fds) == 0) {
            readEnd = fds[0];
            writeEnd = fds[1];
        }
    }
    ~Pipe() { closeWriteEnd(); }
    void write(const std::string& bytes) const { ASSERT_EQ(::write(writeEnd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void closeWriteEnd() {
        if (writeEnd >= 0) ::close(writeEnd);
        writeEnd = -1;
    }
};

TEST(PipeDrainerTest, StopWaitsForAChunkBeingHandled) {
    testing::HeldPipeReaders observed({.holdReaders = false});
    Pipe pipe;
    ASSERT_GE(pipe.readEnd, 0);
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> chunks{0};
    std::atomic<bool> handlerDone{false};
    PipeDrainer drainer({{pipe.readEnd, [&](std::string_view) {
                              if (chunks.fetch_add(1) == 0) entered.set_value();
                              released.wait();
                              handlerDone = true;
                          }}});
    pipe.write("a");
    entered.get_future().wait();
    pipe.write("b");  // waits in the pipe while the handler is busy

    // The caller may destroy what the handler uses as soon as stop() returns.
    auto stopping = std::async(std::launch::async, [&] {
        drainer.stop();
        return handlerDone.load();
    });
    ASSERT_TRUE(observed.waitFor(PipeDrainerEvent::stopRequested));
    EXPECT_EQ(stopping.wait_for(0s), std::future_status::timeout);
    release.set_value();
    EXPECT_TRUE(stopping.get());

    // What was still in the pipe is not delivered after stop().
    EXPECT_TRUE(drainer.waitFor(testing::patience));
    EXPECT_EQ(chunks.load(), 1);
}

// A writer that never closes its end (a tool's descendant) must not keep the readers; what the
// pipes already hold is still handed over, however late the readers begin.
TEST(PipeDrainerTest, ReadersToldToFinishHandOverWhatTheirPipesHoldAndEnd) {
    testing::HeldPipeReaders held;
    Pipe out, err;
    ASSERT_GE(out.readEnd, 0);
    ASSERT_GE(err.readEnd, 0);
    std::string fromOut, fromErr;  // each written by its one reader, read after finish()
    PipeDrainer drainer({{out.readEnd, [&](std::string_view chunk) { fromOut.append(chunk); }},
                         {err.readEnd, [&](std::string_view chunk) { fromErr.append(chunk); }}});
    std::string lines;
    for (int i = 0; i < 200; ++i) lines += "line " + std::to_string(i) + "\n";
    out.write(lines);
    err.write("warning\n");

    drainer.finish();
    EXPECT_EQ(held.count(PipeDrainerEvent::readerStarting), 2);
    EXPECT_EQ(fromOut, lines);
    EXPECT_EQ(fromErr, "warning\n");
    EXPECT_TRUE(drainer.waitFor(0s)) << "the write ends are still open, yet the readers have ended";
}

TEST(PipeDrainerTest, HandlerMayStopItsOwnDrainer) {
    Pipe pipe;
    ASSERT_GE(pipe.readEnd, 0);
    std::atomic<int> chunks{0};
    PipeDrainer* self = nullptr;
    std::promise<void> ready;
    auto isReady = ready.get_future().share();
    PipeDrainer drainer({{pipe.readEnd, [&](std::string_view) {
                              isReady.wait();
                              ++chunks;
                              self->stop();
                          }}});
    self = &drainer;
    ready.set_value();
    pipe.write("a");
    EXPECT_TRUE(drainer.waitFor(testing::patience));
    EXPECT_EQ(chunks.load(), 1);
}

TEST(PipeDrainerTest, EveryChunkReachesTheHandlerBeforeTheEnd) {
    Pipe pipe;
    ASSERT_GE(pipe.readEnd, 0);
    std::string received;  // one reader: handled on one thread, read after waitFor
    PipeDrainer drainer({{pipe.readEnd, [&](std::string_view chunk) { received.append(chunk); }}});
    const std::string big(200000, 'x');
    std::thread writer([&] {
        pipe.write(big);
        pipe.closeWriteEnd();
    });
    EXPECT_TRUE(drainer.waitFor(testing::patience));
    writer.join();
    EXPECT_EQ(received, big);
}

// Whatever a handler holds goes with the drainer: no reader is left behind to release it later,
// perhaps while the program that owned the drainer ends.
TEST(PipeDrainerTest, DestroyingTheDrainerWaitsUntilItsReadersHaveEnded) {
    for (int round = 0; round < 20; ++round) {
        Pipe out, err;
        ASSERT_GE(out.readEnd, 0);
        ASSERT_GE(err.readEnd, 0);
        auto held = std::make_shared<int>(round);
        const std::weak_ptr<int> watch = held;
        std::promise<void> handled;
        {
            PipeDrainer drainer({{out.readEnd, [held, &handled](std::string_view) { handled.set_value(); }},
                                 {err.readEnd, [held](std::string_view) {}}});
            held.reset();
            out.write("a");
            handled.get_future().wait();
        }
        EXPECT_TRUE(watch.expired()) << "round " << round << ": a reader still holds its handler";
    }
}

TEST(PipeDrainerTest, AHandlerMayDestroyItsOwnDrainer) {
    Pipe pipe;
    ASSERT_GE(pipe.readEnd, 0);
    std::promise<void> released;
    struct SignalsWhenReleased {
        std::promise<void>* released;
        ~SignalsWhenReleased() { released->set_value(); }
    };
    std::shared_ptr<SignalsWhenReleased> signal(new SignalsWhenReleased{&released});
    std::promise<std::unique_ptr<PipeDrainer>*> owner;
    auto ownerReady = owner.get_future().share();
    auto drainer = std::make_unique<PipeDrainer>(std::vector<PipeDrainer::Source>{
        {pipe.readEnd, [signal, ownerReady](std::string_view) { ownerReady.get()->reset(); }}});
    signal.reset();
    owner.set_value(&drainer);
    pipe.write("a");
    // The reader ends after its handler destroyed the drainer, and lets the handler go then.
    released.get_future().wait();
    EXPECT_EQ(drainer, nullptr);
}

}  // namespace
}  // namespace pelko::platform
