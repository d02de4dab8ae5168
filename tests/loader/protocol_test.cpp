// The command protocol: packet layouts, checksum, response matching, status
// checks, register access, time-outs and the error types.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <type_traits>

#include "link_fixture.h"
#include "loader/chips.h"
#include "loader/detect.h"

namespace loader::testing {
namespace {

// Builds an answer as the chip would send it: an 8-byte header (direction, op, 16-bit data length,
// 32-bit value, low bytes first) and then the data, in which a test puts any status bytes itself.
// For example, response(0x0A, 0x00F01D83, {0, 0}) gives 01 0A 02 00 83 1D F0 00 00 00.
Bytes response(uint8_t op, uint32_t value, const Bytes& data, uint8_t direction = 0x01) {
    Bytes p = {direction, op, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)};
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(value >> (8 * i)));
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

// Catches FatalError and its subclasses and nothing else, so an UnsupportedCommandError or a
// SerialError leaves the helper and fails the test. When nothing is thrown, the placeholder text
// makes the comparison fail with a readable message.
template <class F>
std::string fatalText(F&& f) {
    try {
        f();
    } catch (const FatalError& e) {
        return e.what();
    }
    return "(no FatalError)";
}

TEST(LoaderPackets, ReadRegRequestLayout) {
    LinkFixture link;
    auto loader = link.make();
    // The answer is queued before the request goes out, which works because the port holds it
    // until the loader reads.
    link.port->arriveFrame(response(0x0A, 0x00F01D83, {0, 0}));
    EXPECT_EQ(loader->read_reg(0x40001000), 0x00F01D83u);
    // Length 4 and checksum 0 fill the header; the address 0x40001000 follows with its low byte
    // first, as 00 10 00 40.
    EXPECT_EQ(link.sentPackets(),
              std::vector<Bytes>{hexBytes({0x00, 0x0A, 0x04, 0x00, 0, 0, 0, 0, 0x00, 0x10, 0x00, 0x40})});
}

TEST(LoaderPackets, RequestCarriesChecksumAndLength) {
    // 300 is 0x012C, so both length bytes are in use and a swapped order would show: the header
    // must hold 2C 01. The packet is 8 + 300 = 308 bytes.
    Bytes data(300, 0x11);
    Bytes packet = buildRequest(ESP_MEM_DATA, data, 0xEF);
    ASSERT_EQ(packet.size(), 308u);
    EXPECT_EQ(Bytes(packet.begin(), packet.begin() + 8), hexBytes({0x00, 0x07, 0x2C, 0x01, 0xEF, 0, 0, 0}));
}

TEST(LoaderChecksum, XorFromTheMagicValue) {
    struct Case {
        // The XOR starts from 0xEF, which is therefore the sum of no data. {1, 2, 4} folds to 0x07
        // and 0xEF ^ 0x07 = 0xE8, while two equal bytes cancel out.
        Bytes data;
        uint8_t sum;
    } cases[] = {{{}, 0xEF}, {{0xEF}, 0x00}, {{0x01, 0x02, 0x04}, 0xE8}, {{0xFF, 0xFF}, 0xEF}};
    for (const auto& c : cases) EXPECT_EQ(checksum(c.data), c.sum);
}

TEST(LoaderTimeouts, PerMegabyteWithAFloor) {
    // 30 s per megabyte for 4096 bytes would be about 0.12 s, so the floor of 3 s applies.
    EXPECT_DOUBLE_EQ(timeout_per_mb(30, 4096), 3.0);
    EXPECT_DOUBLE_EQ(timeout_per_mb(8, 4000000), 32.0);
    // A megabyte counts as 1,000,000 bytes here: 8 * 4.194304 = 33.554432. Counting in units of
    // 1,048,576 would give 32.
    EXPECT_DOUBLE_EQ(timeout_per_mb(8, 4194304), 33.554432);
    EXPECT_DOUBLE_EQ(timeout_per_mb(30, 1000000), 30.0);
    EXPECT_DOUBLE_EQ(MAX_TIMEOUT, 240.0);
}

TEST(LoaderCommand, SkipsEchoesShortPacketsAndForeignAnswers) {
    LinkFixture link;
    auto loader = link.make();
    link.port->arriveFrame(response(0x0A, 1, {0, 0}, 0x00));     // an echo of a request
    // One byte short of the 8-byte header, so there is no complete value field to read and the
    // packet has to be skipped.
    link.port->arriveFrame(hexBytes({0x01, 0x0A, 0, 0, 0, 0, 0}));  // 7 bytes
    link.port->arriveFrame(response(0x09, 2, {0x01}));             // foreign, one data byte
    // Foreign answers are passed over even when their data looks like an error. The pair 01 05 is
    // the exception, tested further down.
    link.port->arriveFrame(response(0x09, 3, {0x01, 0x06}));       // foreign, other error
    link.port->arriveFrame(response(0x0A, 0x1234, {0xAA, 0, 0}));
    auto answer = loader->command(ESP_READ_REG, packWords({0}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value, 0x1234u);
    // command() hands back the data with the two status bytes still on it; taking them off is the
    // job of check_command().
    EXPECT_EQ(answer->data, hexBytes({0xAA, 0, 0}));
}

TEST(LoaderCommand, WithoutOpReturnsTheFirstAnswerAndSendsNothing) {
    LinkFixture link;
    auto loader = link.make();
    link.port->arriveFrame(response(0x08, 7, {0, 0}));
    // With no op there is nothing to match against, so the answer to 0x08 is accepted as it comes.
    auto answer = loader->command();
    EXPECT_EQ(answer->value, 7u);
    EXPECT_TRUE(link.port->writes.empty());
}

TEST(LoaderCommand, NoWaitSendsAndReturnsNothing) {
    LinkFixture link;
    auto loader = link.make();
    // The empty optional is what converts to false here. The request still goes out, as a bare
    // header with length and checksum zero.
    EXPECT_FALSE(loader->command(ESP_RUN_USER_CODE, {}, 0, false));
    EXPECT_EQ(link.sentPackets(), std::vector<Bytes>{hexBytes({0x00, 0xD3, 0, 0, 0, 0, 0, 0})});
}

TEST(LoaderCommand, InvalidCommandAnswerRaisesUnsupportedCommandAndFlushes) {
    LinkFixture link;
    auto loader = link.make();
    // The op 0x00 does not match the 0xD2 that was sent; the data 01 05 is what marks this as the
    // chip's refusal of the command.
    link.port->arriveFrame(response(0x00, 0, {0x01, 0x05}));
    link.port->arriveFrame(response(0xD2, 0, {0, 0}));  // would have matched: flushed away
    // Counted relative to this point, so resets made earlier do not matter.
    int resetsBefore = link.port->inputResets;
    try {
        loader->command(ESP_READ_FLASH, packWords({0, 0, 0, 0}));
        FAIL();
    } catch (const UnsupportedCommandError& e) {
        EXPECT_STREQ(e.what(), "Invalid (unsupported) command 0xd2");
        EXPECT_EQ(e.op(), 0xD2);
    }
    EXPECT_EQ(link.port->inputResets, resetsBefore + 1);
    // An answer left in the queue could be taken for the reply to a later command.
    EXPECT_EQ(link.port->queuedBytes(), 0u);

    // The flag selects the wording of the message. The op is printed without padding, so 0x0A
    // reads 0xa.
    loader->secure_download_mode = true;
    EXPECT_STREQ(UnsupportedCommandError(loader->secure_download_mode, 0x0A).what(),
                 "This command (0xa) is not supported in Secure Download Mode");
    // A handler for FatalError must not swallow this error: callers have to catch it by its own
    // type, as the catch above does.
    static_assert(!std::is_base_of_v<FatalError, UnsupportedCommandError>);
}

TEST(LoaderCommand, GivesUpAfterOneHundredForeignAnswers) {
    LinkFixture link;
    auto loader = link.make();
    for (int i = 0; i < 100; ++i) link.port->arriveFrame(response(0x09, 0, {0, 0}));
    // A matching answer placed just past the limit: a loop that read one packet more would find it
    // and throw nothing.
    link.port->arriveFrame(response(0x0A, 0, {0, 0}));
    EXPECT_EQ(fatalText([&] { loader->command(ESP_READ_REG, packWords({0})); }), "Response doesn't match request");
    // The 101st answer is still there: exactly 100 were read.
    EXPECT_EQ(loader->command()->data, hexBytes({0, 0}));
}

TEST(LoaderCommand, CapsTheTimeOutAndPutsThePreviousOneBack) {
    LinkFixture link;
    auto loader = link.make(true);
    link.port->arriveFrame(response(0xD0, 0, {0, 0}));
    // 300 s is above MAX_TIMEOUT, so the port is given 240. The trace line still shows the 300
    // that was asked for.
    loader->command(ESP_ERASE_FLASH, {}, 0, true, 300);
    // The second entry is the restore: the port had no time-out before the command, so nullopt
    // goes back.
    EXPECT_EQ(link.port->readTimeoutsSet, (std::vector<std::optional<double>>{240.0, std::nullopt}));
    EXPECT_THAT(link.sink.out(),
                ::testing::HasSubstr("command op=0xd0 data len=0 wait_response=1 timeout=300.000 data=\n"));

    // Restored after a failure too; left alone when already right.
    link.port->readTimeoutsSet.clear();
    // Nothing is queued, so the read times out and the command throws. The old time-out must be
    // put back on that path as well.
    EXPECT_THROW(loader->command(ESP_SYNC, {}, 0, true, 0.1), FatalError);
    EXPECT_EQ(link.port->readTimeoutsSet, (std::vector<std::optional<double>>{0.1, std::nullopt}));
    // 3.0 equals the time-out a command uses when none is given, so there is nothing to set and
    // nothing to restore. This call is recorded too, hence the clear after it.
    link.port->setReadTimeout(3.0);
    link.port->readTimeoutsSet.clear();
    link.port->arriveFrame(response(0x0A, 0, {0, 0}));
    loader->command(ESP_READ_REG, packWords({0}));
    EXPECT_TRUE(link.port->readTimeoutsSet.empty());
}

TEST(LoaderCommand, SerialErrorsPassThroughUnchanged) {
    LinkFixture link;
    auto loader = link.make();
    // Makes the port's write throw SerialError, so the failure comes before any answer is awaited.
    link.port->vanished = true;
    EXPECT_THROW(
        {
            try {
                // Two checks in one: the inner catch reports a FatalError as a failure, and the
                // outer macro demands that a SerialError arrives.
                loader->read_reg(0);
            } catch (const FatalError&) {
                FAIL() << "a port failure must not become a protocol error";
            }
        },
        serial::SerialError);
}

TEST(LoaderCheckCommand, ReturnsValueOrDataWithoutStatus) {
    LinkFixture link;
    auto rom = link.make<ESP32ROM>();
    // The ESP32 ROM ends its answers with four status bytes. Here they are the whole data, so
    // nothing remains after they are removed and the caller uses the value field.
    link.port->arriveFrame(response(0x09, 0xCAFE, {0, 0, 0, 0}));
    Response r = rom->check_command("write target memory", ESP_WRITE_REG);
    EXPECT_EQ(r.value, 0xCAFEu);
    EXPECT_TRUE(r.data.empty());

    auto stub = rom->make_stub_loader();
    Bytes digest(16, 0x5A);
    // The stub sends two status bytes, not four: of 18 bytes the first 16 are the digest. Removing
    // four would cut off its end.
    Bytes withStatus = digest;
    withStatus.push_back(0);
    withStatus.push_back(0);
    link.port->arriveFrame(response(0x13, 0, withStatus));
    EXPECT_EQ(stub->check_command("calculate md5sum", ESP_SPI_FLASH_MD5).data, digest);
}

TEST(LoaderCheckCommand, StatusFailures) {
    LinkFixture link;
    auto rom = link.make<ESP32ROM>();
    // A status needs at least two bytes to be judged, so a single one gets its own message instead
    // of a result.
    link.port->arriveFrame(response(0x02, 0, {0x01}));
    EXPECT_EQ(fatalText([&] { rom->check_command("enter Flash download mode", ESP_FLASH_BEGIN); }),
              "Failed to enter Flash download mode. Only got 1 byte status response.");
    // A non-zero first byte means failure. The message shows the full status, four bytes for the
    // ROM and two for the stub below.
    link.port->arriveFrame(response(0x02, 0, {0x01, 0x05, 0x00, 0x00}));
    EXPECT_EQ(fatalText([&] { rom->check_command("enter Flash download mode", ESP_FLASH_BEGIN); }),
              "Failed to enter Flash download mode (result was 01050000)");

    auto stub = rom->make_stub_loader();
    // The op matches the request, so 01 05 is reported as an ordinary failed status and not as an
    // unsupported command.
    link.port->arriveFrame(response(0x02, 0, {0x01, 0x05}));
    EXPECT_EQ(fatalText([&] { stub->check_command("enter Flash download mode", ESP_FLASH_BEGIN); }),
              "Failed to enter Flash download mode (result was 0105)");
}

TEST(LoaderRegisters, ReadRefusedCarriesTheAddressAndData) {
    LinkFixture link;
    auto loader = link.make();
    link.port->arriveFrame(response(0x0A, 0, {0x01, 0x07}));
    EXPECT_EQ(fatalText([&] { loader->read_reg(0x3FF5A000); }),
              "Failed to read register address 3ff5a000 (result was 0107)");
}

TEST(LoaderRegisters, WriteRegSendsTheDelayRecordToTheChipsDateRegister) {
    struct Case {
        // The register that receives the trailing delay record differs by chip, so the classes are
        // looked up by option name to prove that each of these uses its own.
        const char* chip;
        uint32_t dateReg;
    } cases[] = {{"esp32", 0x60000078}, {"esp32c3", 0x6000007C}, {"esp32c6beta", 0x500}};
    for (const auto& c : cases) {
        LinkFixture link;
        const ChipClass& chipClass = _chip_to_rom_loader(c.chip);
        FakeChip chip(chipClass.traits(), 0);
        chip.attach(*link.port);
        std::unique_ptr<ESPLoader> l = chipClass.create(link.context(), link.port, link.options());
        // Drops whatever was recorded up to here, so the count below covers write_reg alone.
        chip.regWrites.clear();
        // The last two arguments are the delay that goes with this write (5) and the delay after
        // it (100). The second one needs a record of its own.
        l->write_reg(0x3FF00000, 0x12345678, 0xFFFF0000, 5, 100);
        ASSERT_EQ(chip.regWrites.size(), 2u);
        EXPECT_EQ(chip.regWrites[0].addr, 0x3FF00000u);
        EXPECT_EQ(chip.regWrites[0].mask, 0xFFFF0000u);
        EXPECT_EQ(chip.regWrites[0].delay_us, 5u);
        EXPECT_EQ(chip.regWrites[1].addr, c.dateReg);
        EXPECT_EQ(chip.regWrites[1].value, 0u);
        // With a zero mask the extra record selects no bits of the date register; what it carries
        // is the 100 us delay.
        EXPECT_EQ(chip.regWrites[1].mask, 0u);
        EXPECT_EQ(chip.regWrites[1].delay_us, 100u);
        // An 8-byte header and two records of four 32-bit words each (address, value, mask, delay)
        // travel in a single request.
        EXPECT_EQ(chip.requests.back().size(), 8u + 32u);
    }
}

TEST(LoaderRegisters, UpdateRegChangesOnlyTheMaskedBits) {
    LinkFixture link;
    FakeChip chip(esp32Traits(), 0x00F01D83);
    chip.regs[0x3FF00010] = 0xAABBCCDD;
    chip.attach(*link.port);
    auto loader = link.make<ESP32ROM>();
    // The value is given unshifted and moved up to the lowest set bit of the mask: 0x12 becomes
    // 0x1200. Clearing the masked bits of 0xAABBCCDD leaves 0xAABB00DD, and the two combine to
    // 0xAABB12DD.
    EXPECT_EQ(loader->update_reg(0x3FF00010, 0x0000FF00, 0x12), 0xAABB12DDu);
    EXPECT_EQ(chip.regs[0x3FF00010], 0xAABB12DDu);
    // The merge happens on the host after a read, so the whole word is written back with a full
    // mask.
    EXPECT_EQ(chip.regWrites.back().mask, 0xFFFFFFFFu);
    // An empty mask has no lowest set bit to shift to and is refused.
    EXPECT_THROW(loader->update_reg(0x3FF00010, 0, 1), FatalError);
}

TEST(LoaderSupportChecks, RefuseBeforeSendingAnything) {
    LinkFixture link;
    auto esp8266 = link.make<ESP8266ROM>();
    EXPECT_EQ(fatalText([&] { esp8266->change_baud(921600); }),
              "ESP8266 ROM does not support function change_baud.");
    // Repeated because fatalText() checks the text but would accept any kind of FatalError.
    EXPECT_THROW(esp8266->change_baud(921600), NotImplementedInROMError);
    EXPECT_THROW(esp8266->stub_function_only("erase_flash"), NotImplementedInROMError);
    EXPECT_NO_THROW(esp8266->make_stub_loader()->stub_function_only("erase_flash"));
    // This check lets newer ROMs through as well as stubs, while stub_function_only() refuses even
    // the ESP32 ROM.
    EXPECT_NO_THROW(link.make<ESP32S2ROM>()->stub_and_esp32_function_only("flash_md5sum"));
    EXPECT_THROW(link.make<ESP32ROM>()->stub_function_only("erase_region"), NotImplementedInROMError);
    // A refusal that came after a request had gone out would leave an answer behind to confuse the
    // next command.
    EXPECT_TRUE(link.port->writes.empty());
}

TEST(LoaderErrors, MessagesOfEveryKind) {
    LinkFixture link;
    auto esp32 = link.make<ESP32ROM>();
    // Result bytes are printed as upper-case hex without separators.
    EXPECT_STREQ(FatalError::WithResult("Failed to x", hexBytes({0xAB, 0x01})).what(), "Failed to x (result was AB01)");
    EXPECT_STREQ(NotImplementedInROMError(esp32->CHIP_NAME(), "read_flash_slow").what(),
                 "ESP32 ROM does not support function read_flash_slow.");
    // The one-argument form takes the text as it is; the form above builds the sentence from chip
    // name and function name.
    EXPECT_STREQ(NotImplementedInROMError("VDD_SDIO overrides are not supported for ESP32-S2").what(),
                 "VDD_SDIO overrides are not supported for ESP32-S2");
    EXPECT_STREQ(NotSupportedError(esp32->CHIP_NAME(), "chip_id").what(), "Function chip_id is not supported for ESP32.");
    // These relations decide which handlers see an error: catching FatalError also covers the two
    // "not supported" kinds, and a ToolError handler covers them all.
    static_assert(std::is_base_of_v<support::ToolError, FatalError>);
    static_assert(std::is_base_of_v<FatalError, NotImplementedInROMError>);
    static_assert(std::is_base_of_v<FatalError, NotSupportedError>);
}

}  // namespace
}  // namespace loader::testing
