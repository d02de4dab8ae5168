// Raw SPI flash commands through the controller registers, flash id and
// status, security info, baud change and the hard reset.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "chip_rig.h"

namespace loader::testing {
namespace {

using ::testing::ElementsAre;

// Checks the loader's flash, security, baud and reset calls by what arrives at a simulated chip.
// Each scenario builds its own ChipRig, sets the answers the chip will give, makes the call
// through rig.loader and then reads back what the chip, port, clock and sink recorded. SpiStep,
// steps and the equality operator reduce the recorded SPI commands to opcode and data, so a whole
// command sequence can be compared in one expectation.
struct SpiStep {
    uint8_t command;
    Bytes data;
};

std::vector<SpiStep> steps(const FakeChip& chip) {
    std::vector<SpiStep> out;
    for (const auto& c : chip.spiCommands) out.push_back({c.command, c.data});
    return out;
}

// The equality of std::vector needs this operator for its elements. It has to stay in the
// namespace of SpiStep, where argument-dependent lookup finds it.
bool operator==(const SpiStep& a, const SpiStep& b) { return a.command == b.command && a.data == b.data; }

TEST(LoaderSpiFlash, FlashIdThroughTheEsp32Registers) {
    ChipRig rig("esp32");
    constexpr uint32_t base = 0x3FF42000;
    // Two distinct non-zero values, so that the last two writes in the list below can only match
    // if the old contents were saved and put back.
    rig.chip.regs[base + 0x1C] = 0x11111111;  // user register, restored afterwards
    rig.chip.regs[base + 0x24] = 0x22222222;
    rig.chip.flashId = 0x174020;
    EXPECT_EQ(rig.loader->flash_id(), 0x174020u);

    std::vector<std::pair<uint32_t, uint32_t>> writes;
    for (const auto& w : rig.chip.regWrites) writes.emplace_back(w.addr, w.value);
    // The order matters as much as the values: lengths, phases and command must be in place before
    // the start write to base, and the restore must follow it. The id has 24 bits, hence 23. In
    // 0x7000009F the top digit 7 is the 8-bit command length less one, and the low byte is the
    // command.
    EXPECT_EQ(writes, (std::vector<std::pair<uint32_t, uint32_t>>{
                          {base + 0x2C, 23},                       // MISO length - 1
                          {base + 0x1C, 0x90000000},               // command + read phase
                          {base + 0x24, 0x7000009F},               // 8-bit command 0x9F
                          {base + 0x80, 0},                        // W0 cleared
                          {base, 0x40000},                         // start
                          {base + 0x1C, 0x11111111},               // restore
                          {base + 0x24, 0x22222222},
                      }));
    EXPECT_TRUE(rig.chip.spiCommands[0].readPhase);
}

TEST(LoaderSpiFlash, Esp8266PutsBothLengthsIntoUserRegister1) {
    ChipRig rig("esp8266");
    const uint8_t data[] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    rig.loader->run_spiflash_command(0x02, data, 8);
    constexpr uint32_t base = 0x60000200;
    // Without this flag the loop would pass even if the register was never written.
    bool sawUsr1 = false;
    for (const auto& w : rig.chip.regWrites) {
        if (w.addr == base + 0x20) {
            sawUsr1 = true;
            // Both lengths are stored less one: 8 bits to read give 7 from bit 8 up, and five data
            // bytes are 40 bits, giving 39 from bit 17 up.
            EXPECT_EQ(w.value, (7u << 8) | (39u << 17));
        }
    }
    EXPECT_TRUE(sawUsr1);
    ASSERT_EQ(rig.chip.spiCommands.size(), 1u);
    EXPECT_EQ(rig.chip.spiCommands[0].data, Bytes(std::begin(data), std::end(data)));
    // Data is packed into words with the first byte lowest, so AA BB CC DD becomes 0xDDCCBBAA. The
    // fifth byte starts a second word that is filled up with zeros.
    EXPECT_EQ(rig.chip.regs[base + 0x40], 0xDDCCBBAAu);
    EXPECT_EQ(rig.chip.regs[base + 0x44], 0x000000EEu);
}

TEST(LoaderSpiFlash, LimitsAreCheckedBeforeAnyRegisterAccess) {
    ChipRig rig("esp32");
    // One byte over the limit of 64; the read length of 33 below is likewise one bit over its
    // limit of 32.
    Bytes tooMuch(65, 0);
    EXPECT_THAT([&] { rig.loader->run_spiflash_command(0x02, tooMuch); },
                ::testing::ThrowsMessage<FatalError>(
                    "Writing more than 64 bytes of data with one SPI command is unsupported"));
    EXPECT_THAT([&] { rig.loader->run_spiflash_command(0x03, {}, 33); },
                ::testing::ThrowsMessage<FatalError>(
                    "Reading more than 32 bits back from a SPI flash operation is unsupported"));
    EXPECT_TRUE(rig.chip.ops.empty());
}

TEST(LoaderSpiFlash, BusyControllerFailsAfterTenPolls) {
    ChipRig rig("esp32");
    // With nine busy answers the command still completes within the allowed polls; one more, set
    // below, exhausts them.
    rig.chip.spiBusyPolls = 9;
    EXPECT_NO_THROW(rig.loader->flash_id());
    // Drops the writes of the successful call, so that back() below can only refer to the failing
    // one.
    rig.chip.regWrites.clear();
    rig.chip.spiBusyPolls = 10;
    EXPECT_THAT([&] { rig.loader->flash_id(); },
                ::testing::ThrowsMessage<FatalError>("SPI command did not complete in time"));
    EXPECT_EQ(rig.chip.regWrites.back().addr, 0x3FF42000u) << "user registers are not restored";
}

TEST(LoaderSpiFlash, ReadStatusCommandsInOrder) {
    struct Case {
        unsigned bytes;
        std::vector<uint8_t> commands;
        // The first status byte lands in the lowest position: 01, 02, 03 read in that order give
        // 0x030201. A count of zero sends no command and yields 0.
        uint32_t value;
    } cases[] = {{3, {0x05, 0x35, 0x15}, 0x030201}, {2, {0x05, 0x35}, 0x0201}, {1, {0x05}, 0x01}, {0, {}, 0}};
    for (const auto& c : cases) {
        ChipRig rig("esp32c3");
        rig.chip.flashStatus = {0x01, 0x02, 0x03};
        EXPECT_EQ(rig.loader->read_status(c.bytes), c.value);
        std::vector<uint8_t> sent;
        for (const auto& s : rig.chip.spiCommands) sent.push_back(s.command);
        EXPECT_EQ(sent, c.commands);
    }
}

TEST(LoaderSpiFlash, WriteStatusSequences) {
    {
        ChipRig rig("esp32");
        rig.loader->write_status(0x0203, 2, false);
        // The value goes out low byte first, so 0x0203 is sent as 03, 02. Two bytes are written
        // once with a single 0x01 command and then again one register at a time, each write
        // preceded by its own 0x50 enable.
        EXPECT_EQ(steps(rig.chip), (std::vector<SpiStep>{{0x50, {}},
                                                         {0x01, {0x03, 0x02}},
                                                         {0x50, {}},
                                                         {0x01, {0x03}},
                                                         {0x50, {}},
                                                         {0x31, {0x02}},
                                                         {0x04, {}}}));
    }
    {
        ChipRig rig("esp32");
        rig.loader->write_status(0x0A0B0C, 3, true);
        // Three bytes have no combined write: 0C, 0B and 0A each go out with their own opcode.
        // Passing true selects 0x06 as the enable command in place of 0x50.
        EXPECT_EQ(steps(rig.chip), (std::vector<SpiStep>{{0x06, {}},
                                                         {0x01, {0x0C}},
                                                         {0x06, {}},
                                                         {0x31, {0x0B}},
                                                         {0x06, {}},
                                                         {0x11, {0x0A}},
                                                         {0x04, {}}}));
    }
}

TEST(LoaderSecurityInfo, FieldsInRecordOrder) {
    ChipRig rig("esp32s2");
    // Twelve bytes: four of flags, lowest first, so 05 00 00 80 reads as 0x80000005, then one
    // count byte and seven key purposes.
    rig.chip.securityInfo = {0x05, 0x00, 0x00, 0x80, 0x03, 1, 2, 3, 4, 5, 6, 7};
    SecurityInfo info = rig.loader->get_security_info();
    EXPECT_EQ(info.flags, 0x80000005u);
    EXPECT_EQ(info.flash_crypt_cnt, 3);
    EXPECT_THAT(info.key_purposes, ElementsAre(1, 2, 3, 4, 5, 6, 7));

    // Two bytes cannot fill the record, so the call must throw and not return partly filled
    // fields.
    rig.chip.securityInfo = {0x05, 0x00};
    EXPECT_THROW(rig.loader->get_security_info(), FatalError);
    rig.chip.refuseOp = ESP_GET_SECURITY_INFO;
    EXPECT_THAT([&] { rig.loader->get_security_info(); },
                ::testing::ThrowsMessage<FatalError>("Failed to get security info (result was 01050000)"));
}

TEST(LoaderChangeBaud, RomSendsZeroStubSendsThePresentRate) {
    {
        ChipRig rig("esp32");
        rig.loader->change_baud(921600);
        EXPECT_EQ(rig.chip.baudChanges, (std::vector<std::pair<uint32_t, uint32_t>>{{921600, 0}}));
        EXPECT_EQ(rig.link.port->baudrate(), 921600u);
        EXPECT_EQ(rig.link.sink.out(), "Changing baud rate to 921600\nChanged.\n");
        EXPECT_EQ(rig.link.clock->sleeps, std::vector<double>{0.05});
    }
    {
        ChipRig rig("esp32");
        auto stub = rig.loader->make_stub_loader();
        // make_stub_loader only creates the object and sends nothing, so the fake chip has to be
        // switched to the stub's two status bytes by hand.
        rig.chip.statusLength = 2;
        stub->change_baud(921600);
        EXPECT_EQ(rig.chip.baudChanges, (std::vector<std::pair<uint32_t, uint32_t>>{{921600, 115200}}));
    }
    {
        // The answer's status is not examined.
        ChipRig rig("esp32");
        rig.chip.refuseOp = ESP_CHANGE_BAUDRATE;
        EXPECT_NO_THROW(rig.loader->change_baud(460800));
        EXPECT_EQ(rig.link.port->baudrate(), 460800u);
    }
}

TEST(LoaderHardReset, PulsesRtsForATenthOfASecond) {
    ChipRig rig("esp32");
    rig.loader->hard_reset();
    EXPECT_EQ(rig.link.sink.out(), "Hard resetting via RTS pin...\n");
    // Entries 0 and 2 are the assertion and the release of RTS; the single recorded sleep is the
    // time between them. The reset uses the control lines alone, so the chip sees no command.
    ASSERT_EQ(rig.link.port->lineEvents.size(), 4u);
    EXPECT_EQ(rig.link.port->lineEvents[0].line, 'R');
    EXPECT_TRUE(rig.link.port->lineEvents[0].active);
    EXPECT_EQ(rig.link.port->lineEvents[2].line, 'R');
    EXPECT_FALSE(rig.link.port->lineEvents[2].active);
    EXPECT_EQ(rig.link.clock->sleeps, std::vector<double>{0.1});
    EXPECT_TRUE(rig.chip.ops.empty());
}

}  // namespace
}  // namespace loader::testing
