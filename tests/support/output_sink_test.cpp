// The capturing sink keeps both streams in the order they were written.
#include "support/output_sink.h"

#include <gtest/gtest.h>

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
    for (size_t pos = 0; pos < text.size(); pos += 11) ASSERT_EQ(text.substr(pos, 11), "0123456789\n");
}

}  // namespace
