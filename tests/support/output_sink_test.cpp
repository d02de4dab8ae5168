// The sinks keep both streams in the order they were written, hand text
// across threads in order, and render progress for a terminal or a log.
#include "support/output_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

TEST(CapturingSink, KeepsStreamsApartAndInOrder) {
    support::CapturingSink sink;
    sink.out("Connecting");
    sink.out("...");
    sink.errLine("WARNING: slow");
    sink.outLine(" done");
    EXPECT_EQ(sink.out(), "Connecting... done\n");
    EXPECT_EQ(sink.err(), "WARNING: slow\n");
    EXPECT_EQ(sink.all(), "Connecting...WARNING: slow\n done\n");
    // Four writes give three chunks: "Connecting" and "..." follow each other on the same stream
    // and are joined, while the error line between them and " done\n" forces a new chunk.
    ASSERT_EQ(sink.chunks().size(), 3u);
    EXPECT_FALSE(sink.isatty());
    EXPECT_TRUE(support::CapturingSink(true).isatty());
}

TEST(CapturingSink, TakesWholeWritesFromSeveralThreads) {
    support::CapturingSink sink;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&sink] {
            for (int i = 0; i < 500; ++i) sink.outLine("0123456789");
        });
    }
    for (auto& writer : writers) writer.join();
    const std::string text = sink.out();
    ASSERT_EQ(text.size(), 4u * 500u * 11u);
    // Each line is ten digits and a newline, so 11 characters. As all lines are equal, cutting the
    // text at every 11th position exposes a write that another thread split, whatever order the
    // threads ran in.
    for (size_t pos = 0; pos < text.size(); pos += 11) ASSERT_EQ(text.substr(pos, 11), "0123456789\n");
}

TEST(QueueSink, DeliversToAnotherThreadInOrder) {
    // A worker writes numbered pieces to both streams while the consumer
    // takes whatever has arrived, as the updater's window thread does.
    support::QueueSink sink;
    constexpr int kPieces = 20000;
    std::atomic<bool> workerDone{false};
    std::thread worker([&sink, &workerDone] {
        for (int i = 0; i < kPieces; ++i) {
            const std::string text = std::to_string(i) + "\n";
            // Pieces 0, 3, 6 and so on go to the error stream and the rest to the output stream,
            // so the order across streams is tested as well as the order within each.
            if (i % 3 == 0) {
                sink.err(text);
            } else {
                sink.out(text);
            }
        }
        workerDone = true;
    });
    std::string out;
    std::string err;
    std::string all;
    size_t chunks = 0;
    while (true) {
        // The flag must be read before the queue is emptied. Read afterwards, it could already be
        // true for pieces written since the take, and the loop would end without them.
        const bool finished = workerDone.load();
        // The wait is bounded so that the loop gets back to the flag even when no more text
        // arrives. Its result is not needed, since an empty take simply adds nothing.
        sink.waitForData(0.05);
        for (auto& chunk : sink.take()) {
            ++chunks;
            ASSERT_FALSE(chunk.text.empty());
            (chunk.stream == support::Stream::Out ? out : err) += chunk.text;
            all += chunk.text;
        }
        if (finished) break;  // everything written before the flag was taken above
    }
    worker.join();
    EXPECT_TRUE(sink.take().empty());
    std::string expectedOut;
    std::string expectedErr;
    std::string expectedAll;
    for (int i = 0; i < kPieces; ++i) {
        const std::string text = std::to_string(i) + "\n";
        (i % 3 == 0 ? expectedErr : expectedOut) += text;
        expectedAll += text;
    }
    EXPECT_EQ(out, expectedOut);
    EXPECT_EQ(err, expectedErr);
    EXPECT_EQ(all, expectedAll);
    // How many pieces share a chunk depends on timing, so only a lower bound is checked. Pieces 0
    // and 1 go to different streams, which already makes two chunks.
    EXPECT_GT(chunks, 1u);
    EXPECT_FALSE(sink.isatty());
}

TEST(QueueSink, WaitsUntilSomethingIsWritten) {
    support::QueueSink sink;
    EXPECT_FALSE(sink.waitForData(0.01));
    std::thread writer([&sink] { sink.outLine("ready"); });
    // The minute is only an upper limit: the wait ends once the line is there, and also succeeds
    // if the writer was faster than this call.
    EXPECT_TRUE(sink.waitForData(60.0));
    writer.join();
    const auto chunks = sink.take();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].text, "ready\n");
}

TEST(Progress, OverwritesOneLineOnATerminalAndLogsEachStepElsewhere) {
    const support::Progress steps[] = {
        {"Writing at 0x00010000... (50 %)", 1, 2, false},
        {"Writing at 0x00014000... (100 %)", 2, 2, true},
    };
    support::CapturingSink terminal(true);
    support::CapturingSink log(false);
    support::QueueSink queue;
    for (const auto& step : steps) {
        terminal.progress(step);
        log.progress(step);
        queue.progress(step);
    }
    // On a terminal each step starts with a carriage return and so overwrites the one before; only
    // the last step, whose final field is true, ends the line.
    EXPECT_EQ(terminal.out(), "\rWriting at 0x00010000... (50 %)\rWriting at 0x00014000... (100 %)\n");
    EXPECT_EQ(log.out(), "Writing at 0x00010000... (50 %)\nWriting at 0x00014000... (100 %)\n");
    const auto chunks = queue.take();
    // The queue is no terminal, so it gets the log form, and two steps in a row on one stream
    // arrive as a single chunk.
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].text, log.out());
}

}  // namespace
