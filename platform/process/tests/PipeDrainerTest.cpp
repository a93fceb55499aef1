#include "platform/process/PipeDrainer.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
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
    EXPECT_EQ(stopping.wait_for(100ms), std::future_status::timeout);
    release.set_value();
    EXPECT_TRUE(stopping.get());

    // What was still in the pipe is not delivered after stop().
    EXPECT_TRUE(drainer.waitFor(10s));
    EXPECT_EQ(chunks.load(), 1);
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
    EXPECT_TRUE(drainer.waitFor(10s));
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
    EXPECT_TRUE(drainer.waitFor(10s));
    writer.join();
    EXPECT_EQ(received, big);
}

}  // namespace
}  // namespace pelko::platform
