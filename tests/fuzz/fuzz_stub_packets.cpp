// Fuzz target: arbitrary traffic into the flasher stub core through its host
// driver. The first byte picks overlap and how many bytes each receive call
// hands over; the rest is a list of records:
//   0 op len:2 data   a request, with the block length word and checksum
//                     made right so that the fuzzer gets past them
//   1 op len:2 chk data   a request exactly as given
//   2 len:2 bytes     raw bytes on the line (framing faults, noise)
//   3 word:4          a read acknowledgement frame
// The driver aborts if the core ever reaches outside the flash it knows of;
// the sanitizers catch everything else.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <span>

#include "../stub/host_stub.h"

namespace {

uint32_t take(std::span<const uint8_t>& in, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n && !in.empty(); i++) {
        v |= uint32_t(in[0]) << (8 * i);
        in = in.subspan(1);
    }
    return v;
}

std::span<const uint8_t> takeBytes(std::span<const uint8_t>& in, size_t n) {
    n = std::min(n, in.size());
    auto out = in.first(n);
    in = in.subspan(n);
    return out;
}

bool carriesBlock(uint8_t op) {
    return op == ESP_FLASH_DATA || op == ESP_FLASH_DEFL_DATA || op == ESP_FLASH_ENCRYPT_DATA || op == ESP_MEM_DATA;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> in(data, size);
    uint32_t flags = take(in, 1);
    static constexpr uint32_t kChunks[] = {1, 3, 64, 4096};
    stubtest::HostStub stub({.flashSize = 64 * 1024, .overlap = (flags & 1) != 0, .recvChunk = kChunks[(flags >> 1) & 3]});
    stub.start();
    while (!in.empty()) {
        uint32_t kind = take(in, 1) & 3;
        if (kind == 0 || kind == 1) {
            uint8_t op = uint8_t(take(in, 1));
            uint32_t len = take(in, 2);
            uint32_t chk = kind == 1 ? take(in, 4) : 0;
            auto body = takeBytes(in, len);
            stubtest::Bytes payload(body.begin(), body.end());
            if (kind == 0 && carriesBlock(op) && payload.size() >= 16) {
                uint32_t n = uint32_t(payload.size() - 16);
                for (int i = 0; i < 4; i++)
                    payload[size_t(i)] = uint8_t(n >> (8 * i));
                chk = stubtest::dataChecksum(std::span(payload).subspan(16));
            }
            stub.pushRequest(op, payload, chk);
        } else if (kind == 2) {
            stub.pushRaw(takeBytes(in, take(in, 2)));
        } else {
            stub.pushFrame(stubtest::words({take(in, 4)}));
        }
        stub.pump();
        (void)stub.takeFrames();
    }
    return 0;
}
