// The core built to use a chip's own inflater (STUB_CORE_EXTERNAL_INFLATE),
// here zlib standing in for the ROM's: compressed writes, read-back, and the
// faults the adapter reports, through the same host driver.
#include <gtest/gtest.h>

#include <algorithm>

#include "host_stub.h"
#include "zlib_streams.h"

namespace stubtest {
namespace {

// zlib holds heap state that a chip's ROM decoder would not; give it back.
struct PortedStub : HostStub {
    using HostStub::HostStub;
    ~PortedStub() {
        if (core()->inflate.ready)
            inflateEnd(&core()->inflate.z);
    }
};

std::vector<Response> sendCompressed(HostStub& stub, uint32_t offset, uint32_t size, const Bytes& stream) {
    std::vector<Response> answers;
    uint32_t blocks = uint32_t((stream.size() + 0x3FFF) / 0x4000);
    answers.push_back(stub.request(ESP_FLASH_DEFL_BEGIN, {size, blocks, 0x4000, offset}));
    for (uint32_t seq = 0; seq < blocks; seq++) {
        Bytes block(stream.begin() + seq * 0x4000,
                    stream.begin() + std::min<size_t>(stream.size(), (seq + 1) * 0x4000));
        answers.push_back(stub.block(ESP_FLASH_DEFL_DATA, block, seq));
    }
    answers.push_back(stub.request(ESP_FLASH_DEFL_END, {1}));
    return answers;
}

TEST(ExternalInflater, CompressedWriteLandsInFlash) {
    for (bool overlap : {false, true}) {
        PortedStub stub({.overlap = overlap});
        Bytes data = sampleData(300000, 21);
        for (const auto& r : sendCompressed(stub, 0x40000, uint32_t(data.size()), zlibCompress(data, 9)))
            ASSERT_EQ(r.status, 0);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), stub.flash().begin() + 0x40000));
    }
}

TEST(ExternalInflater, FaultsReachTheEnd) {
    Bytes data = sampleData(50000, 22);
    Bytes stream = zlibCompress(data, 9);
    Bytes corrupt = stream;
    corrupt[corrupt.size() / 2] ^= 0xFF;
    Bytes trailing = stream;
    trailing.push_back(0);
    struct Case {
        Bytes stream;
        uint32_t size;
        uint8_t error;
    } cases[] = {{corrupt, uint32_t(data.size()), STUB_ERROR_INFLATE},
                 {trailing, uint32_t(data.size()), STUB_ERROR_TOO_MUCH_DATA},
                 {stream, uint32_t(data.size() - 1), STUB_ERROR_TOO_MUCH_DATA},
                 {stream, uint32_t(data.size() + 1), STUB_ERROR_NOT_ENOUGH_DATA}};
    for (const auto& c : cases) {
        PortedStub stub;
        auto answers = sendCompressed(stub, 0, c.size, c.stream);
        EXPECT_EQ(answers.back().error, c.error);
    }
}

}  // namespace
}  // namespace stubtest
