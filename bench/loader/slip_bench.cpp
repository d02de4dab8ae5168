// Throughput of the link's SLIP framing: encoding a packet, and decoding
// frames through the stateful reader over an in-memory port. Both have to
// run far faster than any serial line (hundreds of MB/s).
#include <benchmark/benchmark.h>

#include <random>

#include "loader/esp_loader.h"
#include "loader/slip.h"
#include "support/output_sink.h"

namespace {

using loader::Bytes;

// A payload like flash data: mostly ordinary bytes, with the two special
// bytes at their natural rate of 2 in 256.
Bytes payload(size_t size, bool allSpecial = false) {
    std::mt19937 random(42);
    Bytes data(size);
    for (auto& byte : data) byte = allSpecial ? (random() & 1 ? 0xC0 : 0xDB) : static_cast<uint8_t>(random());
    return data;
}

// Serves the same stream of frames over and over, all of it "waiting".
class LoopPort final : public serial::Port {
public:
    explicit LoopPort(Bytes stream) : stream_(std::move(stream)) {}
    const std::string& name() const override { return name_; }
    void setBaudrate(uint32_t) override {}
    uint32_t baudrate() const override { return 115200; }
    void setReadTimeout(std::optional<double>) override {}
    std::optional<double> readTimeout() const override { return std::nullopt; }
    void setWriteTimeout(std::optional<double>) override {}
    size_t inWaiting() override { return stream_.size() - pos_; }
    Bytes read(size_t n) override {
        if (pos_ == stream_.size()) pos_ = 0;
        size_t take = std::min(n, stream_.size() - pos_);
        Bytes out(stream_.begin() + static_cast<std::ptrdiff_t>(pos_),
                  stream_.begin() + static_cast<std::ptrdiff_t>(pos_ + take));
        pos_ += take;
        return out;
    }
    Bytes readFor(size_t n, double) override { return read(n); }
    void write(std::span<const uint8_t>) override {}
    void resetInputBuffer() override {}
    void resetOutputBuffer() override {}
    void setDTR(bool) override {}
    void setRTS(bool) override {}
    bool dtr() const override { return false; }
    void close() override {}
    bool isOpen() const override { return true; }

private:
    std::string name_ = "loop";
    Bytes stream_;
    size_t pos_ = 0;
};

class NoTrace final : public loader::TraceTarget {
public:
    bool tracing() const override { return false; }
    void traceLine(const std::string&) override {}
};

void BM_SlipEncode(benchmark::State& state) {
    Bytes data = payload(static_cast<size_t>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) benchmark::DoNotOptimize(loader::slipEncode(data));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SlipEncode)->ArgsProduct({{64, 0x4000 + 16, 1 << 20}, {0, 1}})->ArgNames({"bytes", "special"});

void BM_SlipDecode(benchmark::State& state) {
    // Several frames per chunk, as a streamed flash read delivers them.
    Bytes one = loader::slipEncode(payload(static_cast<size_t>(state.range(0)), state.range(1) != 0));
    Bytes stream;
    for (int i = 0; i < 16; ++i) stream.insert(stream.end(), one.begin(), one.end());
    LoopPort port(stream);
    NoTrace trace;
    auto clock = support::systemClock();
    loader::SlipReader reader(port, trace, *clock);
    for (auto _ : state) benchmark::DoNotOptimize(reader.read(std::nullopt));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// The largest size is the longest packet the reader accepts.
BENCHMARK(BM_SlipDecode)->ArgsProduct({{64, 0x1000, 0x4000 + 16, loader::MAX_PACKET_LENGTH}, {0, 1}})->ArgNames({"bytes", "special"});

// Answers every request at once with one prepared READ_REG response, like a
// chip on a line without any transfer time.
class AnsweringPort final : public serial::Port {
public:
    AnsweringPort() {
        Bytes response = {0x01, 0x0A, 0x04, 0x00, 0x83, 0x1D, 0xF0, 0x00, 0, 0, 0, 0};
        answer_ = loader::slipEncode(response);
    }
    const std::string& name() const override { return name_; }
    void setBaudrate(uint32_t) override {}
    uint32_t baudrate() const override { return 115200; }
    void setReadTimeout(std::optional<double> t) override { timeout_ = t; }
    std::optional<double> readTimeout() const override { return timeout_; }
    void setWriteTimeout(std::optional<double>) override {}
    size_t inWaiting() override { return pending_ ? answer_.size() : 0; }
    Bytes read(size_t) override {
        if (!pending_) return {};
        pending_ = false;
        return answer_;
    }
    Bytes readFor(size_t n, double) override { return read(n); }
    void write(std::span<const uint8_t>) override { pending_ = true; }
    void resetInputBuffer() override { pending_ = false; }
    void resetOutputBuffer() override {}
    void setDTR(bool) override {}
    void setRTS(bool) override {}
    bool dtr() const override { return false; }
    void close() override {}
    bool isOpen() const override { return true; }

private:
    std::string name_ = "answering";
    Bytes answer_;
    bool pending_ = false;
    std::optional<double> timeout_;
};

// The whole host side of one register read: packet, framing, time-out
// handling, decoding and matching. Far below a millisecond means the link
// never limits the line.
void BM_ReadRegRoundTrip(benchmark::State& state) {
    support::NullSink sink;
    loader::ESPLoader link(loader::LinkContext(sink), std::make_shared<AnsweringPort>());
    for (auto _ : state) benchmark::DoNotOptimize(link.read_reg(0x40001000));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ReadRegRoundTrip);

}  // namespace
