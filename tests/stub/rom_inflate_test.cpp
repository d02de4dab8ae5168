// The core built as the chips with a ROM inflater build it: the adapter of
// stub/chips/rom_inflate.c over tinfl_decompress, here over a stand-in that
// keeps the ROM routine's contract (rom_port/fake_tinfl.c). Compressed
// writes of every shape land in flash, and every kind of bad stream reaches
// the host as its error.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_tinfl.h"
#include "host_stub.h"
#include "zlib_streams.h"

namespace stubtest {
namespace {

struct RomPortStub : HostStub {
    using HostStub::HostStub;
    ~RomPortStub() { fake_tinfl_release(core()->inflate.decoder); }
};

std::vector<Response> sendCompressed(HostStub& stub, uint32_t offset, uint32_t size, const Bytes& stream,
                                     uint32_t blockSize = 0x4000) {
    std::vector<Response> answers;
    uint32_t blocks = uint32_t((stream.size() + blockSize - 1) / blockSize);
    answers.push_back(stub.request(ESP_FLASH_DEFL_BEGIN, {size, blocks, blockSize, offset}));
    for (uint32_t seq = 0; seq < blocks; seq++) {
        Bytes block(stream.begin() + seq * blockSize,
                    stream.begin() + std::min<size_t>(stream.size(), (seq + 1) * blockSize));
        answers.push_back(stub.block(ESP_FLASH_DEFL_DATA, block, seq));
    }
    answers.push_back(stub.request(ESP_FLASH_DEFL_END, {1}));
    return answers;
}

TEST(RomInflater, CompressedWritesLandInFlash) {
    // Sizes around the dictionary's wrap, stored and highly compressible
    // streams, tiny blocks that split the stream anywhere.
    struct Case {
        size_t size;
        int level;
        uint32_t blockSize;
    } cases[] = {{1, 9, 0x4000},      {32768, 9, 0x4000}, {32769, 0, 0x4000},
                 {300000, 9, 0x4000}, {100000, 1, 7},     {200000, 0, 0x1000}};
    for (bool overlap : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.size << " bytes, level " << c.level << ", blocks of " << c.blockSize
                                            << (overlap ? ", overlap" : ""));
            RomPortStub stub({.overlap = overlap});
            Bytes data = sampleData(c.size, uint32_t(c.size));
            for (const auto& r : sendCompressed(stub, 0x20000, uint32_t(data.size()), zlibCompress(data, c.level),
                                                c.blockSize))
                ASSERT_EQ(r.error, STUB_OK);
            EXPECT_TRUE(std::equal(data.begin(), data.end(), stub.flash().begin() + 0x20000));
        }
}

TEST(RomInflater, BadStreamsReachTheEnd) {
    Bytes data = sampleData(80000, 23);
    Bytes stream = zlibCompress(data, 9);
    Bytes badHeader = stream, corrupt = stream, badCheck = stream, trailing = stream;
    badHeader[0] ^= 0xFF;
    corrupt[corrupt.size() / 2] ^= 0xFF;
    badCheck.back() ^= 1;  // the Adler-32 check value
    trailing.push_back(0);
    struct Case {
        Bytes stream;
        uint32_t size;
        uint8_t error;
    } cases[] = {{badHeader, uint32_t(data.size()), STUB_ERROR_INFLATE},
                 {badCheck, uint32_t(data.size()), STUB_ERROR_INFLATE},
                 {trailing, uint32_t(data.size()), STUB_ERROR_TOO_MUCH_DATA},
                 {stream, uint32_t(data.size() - 1), STUB_ERROR_TOO_MUCH_DATA},
                 {stream, uint32_t(data.size() + 1), STUB_ERROR_NOT_ENOUGH_DATA},
                 {Bytes(stream.begin(), stream.end() - 4), uint32_t(data.size()), STUB_ERROR_NOT_ENOUGH_DATA}};
    for (const auto& c : cases) {
        RomPortStub stub;
        auto answers = sendCompressed(stub, 0, c.size, c.stream);
        EXPECT_EQ(answers.back().error, c.error);
    }
    // Damage inside the stream is found as bad data, or as more output than
    // announced when the damaged code happens to decode.
    RomPortStub stub;
    uint8_t error = sendCompressed(stub, 0, uint32_t(data.size()), corrupt).back().error;
    EXPECT_TRUE(error == STUB_ERROR_INFLATE || error == STUB_ERROR_TOO_MUCH_DATA) << int(error);
}

}  // namespace
}  // namespace stubtest
