// asyncCall: the result or the failure kept whole, the target's output on
// the calling thread in order, and the waiting thread kept alive.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <mutex>
#include <thread>

#include "app/async_call.h"
#include "serial/port.h"
#include "tests/app/app_fixture.h"

namespace app {
namespace {

using ::testing::HasSubstr;

// Records every write with the thread it was made on.
class ThreadRecordingSink final : public support::OutputSink {
public:
    // The bar after each write shows where one write ends and the next begins. The lock lets
    // writes and reads come from different threads, so a write made on the wrong thread is
    // recorded and not a data race.
    void write(support::Stream stream, std::string_view text) override {
        std::lock_guard lock(mutex_);
        text_ += (stream == support::Stream::Out ? "out:" : "err:") + std::string(text) + "|";
        threads_.push_back(std::this_thread::get_id());
    }
    bool isatty() const override { return false; }
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
    std::vector<std::thread::id> threads_;
};

// Each write throws, which lets a test see what asyncCall does when the target is fine but its
// output cannot be delivered.
class FailingSink final : public support::OutputSink {
public:
    void write(support::Stream, std::string_view) override { throw support::OutputError("Cannot write to the log"); }
    bool isatty() const override { return false; }
};

// Gets the exception back by rethrowing it and returns a copy when it is an Error or derived from
// it. Another kind ends in the logic_error below, which fails the test. failure must not be null,
// as rethrow_exception demands.
template <typename Error>
Error caught(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error;
    } catch (...) {
    }
    throw std::logic_error("the failure is of another kind");
}

TEST(AsyncCall, GivesTheTargetsResultAndItsOutputInOrderOnTheCallingThread) {
    ThreadRecordingSink out;
    ThreadRecordingSink err;
    int waits = 0;
    auto [result, failure] = asyncCall(
        [](const support::ToolContext& context) {
            // The target writes to a sink that stands between it and out and err, and that sink
            // does not pose as a terminal.
            EXPECT_FALSE(context.sink.isatty());
            context.sink.out("Connecting");
            context.sink.out("....\n");
            context.sink.err("WARNING: slow\n");
            context.sink.progress({"Writing at 0x00001000... (100 %)", 1, 1, true});
            return 2;
        },
        out, err, [&] { ++waits; });
    EXPECT_FALSE(failure);
    EXPECT_EQ(result, 2);
    // Just the start is compared, since "Connecting" may arrive as a write of its own or joined
    // with the dots that follow.
    EXPECT_EQ(out.text().find("out:Connecting"), 0U);
    std::string joined;
    // Taking out the bars makes the checks below independent of how the text was cut:
    // "out:Connecting|out:....\n|" and "out:Connecting....\n|" both contain the dots and their
    // line end.
    for (char c : out.text()) {
        if (c != '|') joined += c;
    }
    EXPECT_THAT(joined, HasSubstr("....\n"));
    // The progress text was given without a line end; as the last report of its kind (1 of 1) it
    // comes out as a finished line.
    EXPECT_THAT(joined, HasSubstr("Writing at 0x00001000... (100 %)\n"));
    // A single write can be compared exactly: it reaches the err sink, is marked as error output
    // and arrives in one piece.
    EXPECT_EQ(err.text(), "err:WARNING: slow\n|");
    // The target may run on another thread, but the sinks belong to the caller, and a window's
    // widgets may be touched from its own thread alone.
    for (auto id : out.threads()) EXPECT_EQ(id, std::this_thread::get_id());
    for (auto id : err.threads()) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(AsyncCall, KeepsEveryKindOfFailureWhole) {
    support::CapturingSink sink;
    {
        auto [result, failure] = asyncCall(
            [](const support::ToolContext&) -> int { throw serial::SerialError("could not open port /dev/ttyUSB0"); },
            sink, sink);
        EXPECT_FALSE(result);
        // A null pointer must stop the test here, because caught would rethrow it.
        ASSERT_TRUE(failure);
        EXPECT_STREQ(caught<serial::SerialError>(failure).what(), "could not open port /dev/ttyUSB0");
        // kind() still answers for SerialError, so the exception was kept with its own type and
        // not cut down to a base class or its message.
        EXPECT_EQ(caught<serial::SerialError>(failure).kind(), "Serial port error");
    }
    {
        // A target that asks to exit does not end the process: the request comes back as a failure
        // with its status, 2.
        auto [result, failure] = asyncCall([](const support::ToolContext&) { throw support::ExitRequest(2); }, sink, sink);
        EXPECT_FALSE(result);
        EXPECT_EQ(caught<support::ExitRequest>(failure).status(), 2);
    }
    {
        // An int has no std::exception base, so this shows that the failure is held by a catch
        // that takes any type.
        auto [result, failure] = asyncCall([](const support::ToolContext&) { throw 7; }, sink, sink);
        EXPECT_FALSE(result);
        EXPECT_EQ(caught<int>(failure), 7);
    }
    {
        // A target that returns nothing still needs a sign of success: result tests true and
        // failure is null.
        auto [result, failure] = asyncCall([](const support::ToolContext&) {}, sink, sink);
        EXPECT_TRUE(result);
        EXPECT_FALSE(failure);
    }
}

TEST(AsyncCall, HandsTheTargetTheCallersEnvironmentAndCancelToken) {
    support::NullSink sink;
    support::ToolServices options;
    options.env.set("ROMLINK_BAUD", "115200");
    support::CancelSource cancel;
    options.cancel = cancel.token();
    // Cancelled before the call begins, so the target's first check() throws and no timing is
    // involved.
    cancel.cancel();
    auto [result, failure] = asyncCall(
        [](const support::ToolContext& context) {
            context.cancel.check();
            return context.env.get("ROMLINK_BAUD");
        },
        sink, sink, {}, options);
    EXPECT_FALSE(result);
    // caught throws logic_error for another kind of failure, so this passes for Cancelled alone.
    EXPECT_NO_THROW(caught<support::Cancelled>(failure));
}

TEST(AsyncCall, AWriterThatFailsFailsAnOtherwiseCleanCall) {
    FailingSink failing;
    // The target returns normally; the failure comes from delivering its text. The result is
    // withheld, so that lost output is not taken for success.
    auto [result, failure] = asyncCall([](const support::ToolContext& context) { context.sink.out("text\n"); }, failing,
                                       failing);
    EXPECT_FALSE(result);
    EXPECT_STREQ(caught<support::OutputError>(failure).what(), "Cannot write to the log");
}

TEST(AsyncCall, AWaitTaskThatFailsIsRaisedOnceTheTargetHasEnded) {
    support::NullSink sink;
    // Set by the target as its last act and read after the call. The target refers to this local,
    // so a call that raised the error early would leave it writing to a dead variable.
    std::atomic<bool> targetEnded{false};
    EXPECT_THROW(asyncCall(
                     [&](const support::ToolContext&) {
                         // The pause keeps the target busy while the wait task throws.
                         std::this_thread::sleep_for(std::chrono::milliseconds(20));
                         targetEnded = true;
                     },
                     sink, sink, [] { throw std::runtime_error("the window is gone"); }),
                 std::runtime_error);
    EXPECT_TRUE(targetEnded);
}

class AsyncCallWindowTest : public testing_support::AppTest {};

TEST_F(AsyncCallWindowTest, TheWindowKeepsPumpingWhileATargetRunsAndFails) {
    makeApp(passingStages());
    int pumps = 0;
    // Shared by two threads: the wait task sets it and the target polls it, hence atomic.
    std::atomic<bool> release{false};
    auto [result, failure] = asyncCall(
        [&](const support::ToolContext& context) -> int {
            // The target now waits for release, which is set once this text shows in the window's
            // log. The call can therefore end only if the output is delivered while the target
            // still runs.
            context.sink.out("working\n");
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            throw support::ToolError("the chip stopped answering");
        },
        app->verboseWriter(), app->verboseWriter(), [&] {
            app->pump();
            // The window thread is free: it sees the worker's text and lets it go on.
            if (++pumps > 5 && app->verboseLogText().find("working\n") != std::string::npos) release = true;
        });
    EXPECT_FALSE(result);
    EXPECT_STREQ(caught<support::ToolError>(failure).what(), "the chip stopped answering");
    // release is set on the sixth pass at the earliest, since ++pumps > 5 is first true at 6.
    EXPECT_GT(pumps, 5);
    // After the failure the window still takes and shows new text.
    app->LogOutputBox("still alive");
    EXPECT_EQ(app->outputdata(), "still alive");
}

}  // namespace
}  // namespace app
