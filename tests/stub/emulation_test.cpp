// The flasher stub's core as compiled for the chips' instruction sets
// (rv32imc, and lx106 call0 code), running in QEMU behind a socket:// port,
// driven by the link's own loader object: detection of the running stub,
// plain and compressed writes with and without overlap, the streamed read,
// MD5 verification, erasing, the baud change, register access and a RAM
// download. The emulation driver (tests/stub/qemu) backs it with NOR-like
// RAM flash.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "emulation/qemu_machine.h"
#include "emulation/stub_client.h"
#include "loader/errors.h"
#include "loader/protocol.h"

namespace stubtest {
namespace {

std::string elfOf(EmulatedCpu cpu) {
    return cpu == EmulatedCpu::riscv ? TOVIK_STUB_EMU_RISCV_ELF : TOVIK_STUB_EMU_XTENSA_ELF;
}

class EmulatedStub : public ::testing::TestWithParam<EmulatedCpu> {
protected:
    void SetUp() override {
        machine_ = std::make_unique<QemuMachine>(GetParam(), elfOf(GetParam()));
        client_ = std::make_unique<StubClient>(sink_, machine_->url());
    }
    void TearDown() override {
        if (HasFailure())
            std::fprintf(stderr, "QEMU said: %s\nthe link said: %s\n", machine_->errors().c_str(),
                         sink_.all().c_str());
    }

    void setOverlap(bool on) { client_->loader().write_reg(EMU_CONTROL, on ? EMU_CONTROL_OVERLAP : 0); }

    support::CapturingSink sink_;
    std::unique_ptr<QemuMachine> machine_;
    std::unique_ptr<StubClient> client_;
};

TEST_P(EmulatedStub, IsDetectedAsTheRunningStubOfItsChip) {
    auto& loader = client_->loader();
    EXPECT_TRUE(loader.IS_STUB());
    EXPECT_EQ(loader.CHIP_NAME(), GetParam() == EmulatedCpu::riscv ? "ESP32-C3" : "ESP32");
    EXPECT_EQ(loader.read_reg(EMU_CONTROL), EMU_CONTROL_OVERLAP);
}

TEST_P(EmulatedStub, WritesReadsAndVerifiesPlainAndCompressedData) {
    client_->setFlashSize(EMU_FLASH_SIZE);
    for (bool overlap : {true, false}) {
        SCOPED_TRACE(overlap ? "overlap" : "no overlap");
        setOverlap(overlap);
        // Sizes that end inside a block, sector and word; the last write
        // ends exactly at the end of the flash.
        struct Case {
            uint32_t offset;
            size_t size;
            bool compress;
        } cases[] = {{0x11000, 100 * 1024 + 17, false},
                     {0x40000, 300 * 1024 + 3, true},
                     {EMU_FLASH_SIZE - 0x8000, 0x8000, true},
                     {0x2000, 5, false}};
        for (const auto& c : cases) {
            Bytes data = firmwareLike(c.size, c.offset ^ uint32_t(overlap));
            client_->writeFlash(c.offset, data, c.compress);
            EXPECT_EQ(client_->md5(c.offset, uint32_t(c.size)), md5Of(data)) << std::hex << c.offset;
            EXPECT_EQ(client_->readFlash(c.offset, uint32_t(c.size)), data) << std::hex << c.offset;
        }
        // Verification tells a region that differs.
        EXPECT_NE(client_->md5(0x11000, 100 * 1024), md5Of(firmwareLike(100 * 1024, 0x11000 ^ 7)));
    }
}

TEST_P(EmulatedStub, ErasesRegionsAndTheWholeFlash) {
    client_->setFlashSize(EMU_FLASH_SIZE);
    Bytes data = firmwareLike(0x30000, 5);
    client_->writeFlash(0x20000, data, true);
    client_->eraseRegion(0x21000, 0x11000);  // a sector, then a whole block... past the data
    Bytes back = client_->readFlash(0x20000, 0x30000);
    Bytes expect = data;
    std::fill(expect.begin() + 0x1000, expect.begin() + 0x12000, 0xFF);
    EXPECT_EQ(back, expect);
    client_->eraseFlash();
    EXPECT_EQ(client_->md5(0, EMU_FLASH_SIZE), md5Of(Bytes(EMU_FLASH_SIZE, 0xFF)));
}

// Sends a compressed stream as write_flash does, with the size it announces.
void sendCompressed(loader::ESPLoader& loader, uint32_t offset, uint32_t size, const Bytes& stream) {
    uint32_t blocks = uint32_t((stream.size() + 0x3FFF) / 0x4000);
    loader.check_command("begin", loader::ESP_FLASH_DEFL_BEGIN, loader::packWords({size, blocks, 0x4000, offset}));
    for (uint32_t seq = 0; seq < blocks; seq++) {
        Bytes piece(stream.begin() + seq * 0x4000,
                    stream.begin() + std::min<size_t>(stream.size(), (seq + 1) * 0x4000));
        Bytes payload = loader::packWords({uint32_t(piece.size()), seq, 0, 0});
        payload.insert(payload.end(), piece.begin(), piece.end());
        loader.check_command("write", loader::ESP_FLASH_DEFL_DATA, payload, loader::checksum(piece));
    }
    loader.check_command("end", loader::ESP_FLASH_DEFL_END, loader::packWords({1}));
}

TEST_P(EmulatedStub, RefusesBrokenRequestsAndCarriesOn) {
    client_->setFlashSize(EMU_FLASH_SIZE);
    auto& loader = client_->loader();
    Bytes data = firmwareLike(200 * 1024, 9);
    Bytes stream = zlibCompress(data);
    // An undecodable stream, and one that holds more than announced: the
    // failure reaches the host at a later block or at the end.
    Bytes corrupt = stream;
    corrupt[corrupt.size() / 3] ^= 0x55;
    EXPECT_THROW(sendCompressed(loader, 0x10000, uint32_t(data.size()), corrupt), loader::FatalError);
    EXPECT_THROW(sendCompressed(loader, 0x10000, uint32_t(data.size() - 1), stream), loader::FatalError);
    // Blocks larger than the stub takes; a region outside the flash; an
    // erase off the sector grid.
    EXPECT_THROW(client_->writeFlash(0x10000, Bytes(16, 1), false, 0x8000), loader::FatalError);
    EXPECT_THROW(client_->md5(EMU_FLASH_SIZE - 16, 32), loader::FatalError);
    EXPECT_THROW(client_->eraseRegion(0x1800, 0x1000), loader::FatalError);
    // A block with a wrong checksum.
    loader.check_command("begin", loader::ESP_FLASH_BEGIN, loader::packWords({16, 1, 16, 0}));
    Bytes block = loader::packWords({16, 0, 0, 0});
    block.resize(32, 0xAB);
    EXPECT_THROW(loader.check_command("write", loader::ESP_FLASH_DATA, block, 0x12), loader::FatalError);
    // A good write still works afterwards.
    sendCompressed(loader, 0x10000, uint32_t(data.size()), stream);
    EXPECT_EQ(client_->md5(0x10000, uint32_t(data.size())), md5Of(data));
}

TEST_P(EmulatedStub, ChangesTheBaudRateWithThePresentRate) {
    client_->loader().change_baud(921600);
    EXPECT_EQ(client_->loader().read_reg(EMU_BAUD), 921600u);
    EXPECT_EQ(client_->loader().read_reg(EMU_BAUD + 4), loader::ESP_ROM_BAUD);
    // The link goes on at the new rate.
    EXPECT_EQ(client_->loader().read_reg(EMU_CONTROL), EMU_CONTROL_OVERLAP);
}

TEST_P(EmulatedStub, DownloadsIntoRamAndStartsTheCode) {
    Bytes code = firmwareLike(0x2000 + 6, 11);
    client_->loadRam(EMU_RAM_BASE + 0x100, code, 0);
    uint32_t word = client_->loader().read_reg(EMU_RAM_BASE + 0x100 + 0x1800);
    EXPECT_EQ(word, loader::readWord(code, 0x1800));
    EXPECT_THROW(client_->loadRam(0x1000, Bytes(4, 0), 0), loader::FatalError);
    client_->loadRam(EMU_RAM_BASE, Bytes(8, 0), EMU_RAM_BASE);
    EXPECT_EQ(machine_->waitExit(10), EMU_EXIT_JUMP);
}

INSTANTIATE_TEST_SUITE_P(Qemu, EmulatedStub, ::testing::Values(EmulatedCpu::riscv, EmulatedCpu::xtensa),
                         [](const auto& test) { return test.param == EmulatedCpu::riscv ? "RiscV" : "Xtensa"; });

}  // namespace
}  // namespace stubtest
