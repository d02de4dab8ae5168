// The simulated ROM loader's flash path: erase-then-write, compressed
// writes, MD5, slow reads, the file behind the flash, and raw SPI flash
// commands through each chip's controller registers.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "sim/chip/chip_registers.h"
#include "tests/sim/chip_harness.h"

namespace sim::test {
namespace {

// Gives lower-case hex, the form in which the ROM's 0x13 answer carries its digest, so the two can
// be compared as strings.
std::string md5Hex(const Bytes& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    // Two digits plus the terminating NUL that snprintf writes.
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    // i * 31 alone would repeat every 256 bytes. Adding i >> 8 shifts each page by one, so a
    // misplaced page shows: with seed 7, b[0] is 7 and b[256] is 8.
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(seed + i * 31 + (i >> 8));
    return b;
}

// One answer without payload whose first status byte (right after the 8-byte
// header) says success.
bool ok(const std::vector<Bytes>& answers) {
    // The size test comes before the indexing, so a short answer counts as a failure instead of
    // being read past its end.
    return answers.size() == 1 && answers[0].size() > 8 && answers[0][0] == 0x01 && answers[0][8] == 0;
}

// The host side of a raw SPI flash command, register by register, as the
// link does it (chips with length registers).
uint32_t spiCommand(Harness& h, const SpiLayout& spi, uint8_t opcode, const Bytes& data, uint32_t readBits) {
    auto write = [&](uint32_t address, uint32_t value) {
        // The words are address, value, mask and delay; the all-ones mask replaces the whole
        // register.
        EXPECT_TRUE(ok(h.exchange(request(0x09, words({address, value, 0xFFFFFFFF, 0})))));
    };
    auto read = [&](uint32_t address) {
        auto answers = h.exchange(request(0x0A, words({address})));
        EXPECT_EQ(answers.size(), 1u);
        // EXPECT_EQ does not stop the helper, so a missing answer yields 0 rather than indexing an
        // empty vector.
        return answers.empty() ? 0u : get32(answers[0], 4);
    };
    // Both registers are overwritten below and put back at the end, so one command leaves no
    // settings behind for the next.
    const uint32_t oldUser = read(spi.base + spi.usr), oldUser2 = read(spi.base + spi.usr2);
    // Bit 31 turns on the command phase, which every call needs. Bits 28 and 27 add the read and
    // write phases only when there are bits to read or data to send.
    uint32_t flags = 1u << 31;
    if (readBits > 0) flags |= 1u << 28;
    if (!data.empty()) flags |= 1u << 27;
    // A zero mosiDlen in the layout marks a chip without length registers. Lengths are given in
    // bits minus one: two data bytes become 15, a 24-bit read becomes 23.
    if (spi.mosiDlen != 0) {
        if (!data.empty()) write(spi.base + spi.mosiDlen, uint32_t(data.size() * 8 - 1));
        if (readBits > 0) write(spi.base + spi.misoDlen, readBits - 1);
    } else {
        const uint32_t miso = readBits > 0 ? readBits - 1 : 0;
        const uint32_t mosi = data.empty() ? 0 : uint32_t(data.size() * 8 - 1);
        // Here both lengths share one register, the read length from bit 8 and the write length
        // from bit 17. Reading 24 bits without data gives 23 << 8, or 0x1700. An unused phase has
        // length 0 and stays off through its flag.
        write(spi.base + spi.usr1, miso << 8 | mosi << 17);
    }
    write(spi.base + spi.usr, flags);
    // The top bits hold the opcode length, again minus one, so 7 means 8 bits. Opcode 0x9F gives
    // 0x7000009F.
    write(spi.base + spi.usr2, 7u << 28 | opcode);
    if (data.empty()) {
        // Clears the data register so that leftovers of an earlier command cannot pass for this
        // one's result.
        write(spi.base + spi.w0, 0);
    } else {
        Bytes padded = data;
        // get32 reads four bytes at a time, so the data is filled up to whole words. The length
        // set above still counts the real bytes, which keeps the padding out of the transfer.
        padded.resize((padded.size() + 3) / 4 * 4, 0);
        for (size_t i = 0; i < padded.size(); i += 4) write(spi.base + spi.w0 + uint32_t(i), get32(padded, i));
    }
    // Setting bit 18 starts the command, so lengths, flags, opcode and data must all be in place
    // by now.
    write(spi.base, 1u << 18);
    EXPECT_EQ(read(spi.base) & (1u << 18), 0u) << "the start bit reads back clear";
    // Just the first data word is returned, which limits a read to 32 bits. The first byte from
    // the flash is in the lowest bits, and callers mask off what they did not ask for.
    const uint32_t result = read(spi.base + spi.w0);
    write(spi.base + spi.usr, oldUser);
    write(spi.base + spi.usr2, oldUser2);
    return result;
}

class SpiOnEveryChip : public ::testing::TestWithParam<ChipKind> {};

TEST_P(SpiOnEveryChip, IdentificationAndStatusRegistersWorkThroughTheControllerRegisters) {
    Scenario s = forChip(GetParam());
    s.flash.size = 2 * 1024 * 1024;
    Harness h(s);
    h.enterDownload();
    // The register layout comes from the chip under test, so one test body serves every register
    // map in the suite.
    const SpiLayout& spi = h.chip->facts().spi;
    // The id bytes arrive as EF, 40, 15 and therefore read as 0x1540EF. The capacity code 0x15 is
    // 21, and 2 to the power of 21 is 2 MB.
    EXPECT_EQ(spiCommand(h, spi, 0x9F, {}, 24) & 0xFFFFFF, 0x1540EFu) << "Winbond id, capacity code of 2 MB";

    // write_status(0x0203, 2, volatile): 0x50; 0x01 03 02; 0x50; 0x01 03; 0x50; 0x31 02; 0x04
    spiCommand(h, spi, 0x50, {}, 0);
    // The mask removes the two lowest bits, which are the busy flag and the write-enable latch and
    // not settings. 0x03 becomes 0, which is why status 1 reads back as 0x00 below.
    spiCommand(h, spi, 0x01, {0x03 & 0xFC, 0x02}, 0);
    spiCommand(h, spi, 0x50, {}, 0);
    spiCommand(h, spi, 0x31, {0x02}, 0);
    spiCommand(h, spi, 0x04, {}, 0);
    EXPECT_EQ(spiCommand(h, spi, 0x05, {}, 8) & 0xFF, 0x00u);
    EXPECT_EQ(spiCommand(h, spi, 0x35, {}, 8) & 0xFF, 0x02u);
    EXPECT_EQ(spiCommand(h, spi, 0x15, {}, 8) & 0xFF, 0x00u);

    // The 0x04 above withdrew write permission, and neither 0x50 nor 0x06 has been sent since, so
    // status 2 has to keep its 0x02.
    spiCommand(h, spi, 0x31, {0x40}, 0);
    EXPECT_EQ(spiCommand(h, spi, 0x35, {}, 8) & 0xFF, 0x02u) << "no write enable, no write";
    spiCommand(h, spi, 0x06, {}, 0);
    EXPECT_EQ(spiCommand(h, spi, 0x05, {}, 8) & 0xFF, 0x02u) << "write-enable latch shows in status 1";
    spiCommand(h, spi, 0x11, {0x60}, 0);
    EXPECT_EQ(spiCommand(h, spi, 0x15, {}, 8) & 0xFF, 0x60u);
    EXPECT_EQ(spiCommand(h, spi, 0x05, {}, 8) & 0xFF, 0x00u) << "a status write clears the latch";
}

// The chip's option name becomes part of the test name. Such names must be unique within the suite
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(SimChip, SpiOnEveryChip,
                         ::testing::Values(ChipKind::Esp8266, ChipKind::Esp32, ChipKind::Esp32S2,
                                           ChipKind::Esp32S3Beta2, ChipKind::Esp32S3Beta3, ChipKind::Esp32C3,
                                           ChipKind::Esp32C6Beta),
                         [](const auto& p) { return std::string(chipFacts(p.param).optionName); });

class FlashFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Test name and process id together keep tests that run in parallel off each other's
        // files.
        path_ = std::filesystem::temp_directory_path() /
                ("simchip_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                 std::to_string(::getpid()) + ".bin");
        // A leftover file would be taken over as flash contents, as the second chip in the test
        // below shows, so each test starts without one.
        std::filesystem::remove(path_);
    }
    void TearDown() override { std::filesystem::remove(path_); }
    // Reads the backing file through a stream of its own, so the checks see what has reached the
    // file and not merely what the chip reports.
    Bytes fileBytes(uint32_t offset, uint32_t length) {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(offset);
        Bytes b(length);
        in.read(reinterpret_cast<char*>(b.data()), length);
        return b;
    }
    std::filesystem::path path_;
};

TEST_F(FlashFile, FlashBeginErasesThenDataBlocksProgramAndMd5Matches) {
    Scenario s;
    s.flash.size = 1 << 20;
    s.flash.backingFile = path_.string();
    Harness h(s);
    h.enterDownload();
    EXPECT_EQ(std::filesystem::file_size(path_), 1u << 20) << "created at the flash size, erased";

    // Old contents across the region and beyond it.
    ASSERT_TRUE(ok(h.exchange(request(0x02, words({0x4000, 4, 0x1000, 0x10000})))));
    // Four blocks of 0x1000 zeros fill 0x10000 to 0x13FFF. Against them, erased bytes stand out as
    // 0xFF.
    for (uint32_t seq = 0; seq < 4; ++seq) ASSERT_TRUE(ok(h.exchange(dataRequest(0x03, seq, Bytes(0x1000, 0x00)))));

    // Write 0x900 bytes at 0x10000: erase covers one sector, the rest keeps its zeros.
    const Bytes image = pattern(0x900, 7);
    ASSERT_TRUE(ok(h.exchange(request(0x02, words({0x900, 3, 0x400, 0x10000})))));
    for (uint32_t seq = 0; seq < 3; ++seq) {
        // std::min stops the last slice at the end of the image: block 2 starts at 0x800 and has
        // 0x100 bytes left. Padding with 0xFF changes nothing in erased flash.
        Bytes block(image.begin() + seq * 0x400, image.begin() + std::min<size_t>(image.size(), (seq + 1) * 0x400));
        block.resize(0x400, 0xFF);  // the host pads the last block
        ASSERT_TRUE(ok(h.exchange(dataRequest(0x03, seq, block))));
    }
    EXPECT_EQ(fileBytes(0x10000, 0x900), image);
    EXPECT_EQ(fileBytes(0x10900, 0x700), Bytes(0x700, 0xFF)) << "rest of the erased sector";
    EXPECT_EQ(fileBytes(0x11000, 0x10), Bytes(0x10, 0x00)) << "next sector untouched";
    EXPECT_EQ(fileBytes(0x13000, 0x10), Bytes(0x10, 0x00));

    const auto md5 = h.exchange(request(0x13, words({0x10000, 0x900, 0, 0})));
    ASSERT_EQ(md5.size(), 1u);
    // An 8-byte header, 32 hex digits and 4 status bytes.
    ASSERT_EQ(md5[0].size(), 8u + 32 + 4);
    EXPECT_EQ(std::string(md5[0].begin() + 8, md5[0].begin() + 40), md5Hex(image));

    // Programming without erasing can only clear bits, as NOR flash does.
    ASSERT_TRUE(ok(h.exchange(request(0x02, words({0, 1, 0x400, 0x13000})))));
    // The erase size in the request above is 0, so the zeros at 0x13000 are still there.
    // Programming 0xF0 over 0x00 cannot set a bit, and the byte stays 0x00.
    ASSERT_TRUE(ok(h.exchange(dataRequest(0x03, 0, Bytes(0x400, 0xF0)))));
    EXPECT_EQ(h.chip->readFlash(0x13000, 1), Bytes{0x00});

    // A second chip on the same file starts from what the first left.
    h.chip.reset();
    Scenario again = s;
    Harness h2(again);
    EXPECT_EQ(h2.chip->readFlash(0x10000, 0x900), image);
}

TEST_F(FlashFile, CompressedWriteInflatesIntoFlash) {
    Scenario s = forChip(ChipKind::Esp32C3);
    s.flash.backingFile = path_.string();
    Harness h(s);
    h.enterDownload();
    const Bytes image = pattern(5000, 3);
    // compressBound gives the worst case for the buffer. compress2 then stores the real length in
    // the same variable, and the buffer is cut to it.
    uLongf compressedSize = compressBound(uLong(image.size()));
    Bytes compressed(compressedSize);
    ASSERT_EQ(compress2(compressed.data(), &compressedSize, image.data(), uLong(image.size()), 9), Z_OK);
    compressed.resize(compressedSize);

    // Rounds up, so a partly filled last block is counted too.
    const uint32_t blocks = uint32_t((compressed.size() + 0x3FF) / 0x400);
    // ROM form: size rounded up to whole blocks, fifth word 0 on the ESP32-C3.
    ASSERT_TRUE(ok(h.exchange(request(0x10, words({5120, blocks, 0x400, 0x20000, 0})))));
    for (uint32_t seq = 0; seq < blocks; ++seq) {
        // Unlike the plain write, the last block goes out at its real length, without padding.
        Bytes block(compressed.begin() + seq * 0x400,
                    compressed.begin() + std::min<size_t>(compressed.size(), (seq + 1) * 0x400));
        ASSERT_TRUE(ok(h.exchange(dataRequest(0x11, seq, block)))) << seq;
    }
    EXPECT_EQ(fileBytes(0x20000, 5000), image);
    const auto md5 = h.exchange(request(0x13, words({0x20000, 5000, 0, 0})));
    ASSERT_EQ(md5.size(), 1u);
    EXPECT_EQ(std::string(md5[0].begin() + 8, md5[0].begin() + 40), md5Hex(image));
}

TEST(SimChipFlash, BrokenCompressedDataGetsTheDeflateError) {
    Harness h;
    h.enterDownload();
    ASSERT_TRUE(ok(h.exchange(request(0x10, words({0x400, 1, 0x400, 0})))));
    // A zlib stream has 8 in the low four bits of its first byte. 0x5A has 0xA there, so inflating
    // fails at the header.
    const auto answers = h.exchange(dataRequest(0x11, 0, Bytes(64, 0x5A)));
    ASSERT_EQ(answers.size(), 1u);
    // The two status bytes follow the 8-byte header: the first flags failure, the second holds the
    // error code.
    EXPECT_EQ(answers[0][8], 0x01);
    EXPECT_EQ(answers[0][9], 0x0B);
}

TEST(SimChipFlash, SlowReadReturnsTheRequestedBytes) {
    Harness h;
    h.enterDownload();
    ASSERT_TRUE(ok(h.exchange(request(0x02, words({0x1000, 1, 0x400, 0x8000})))));
    const Bytes data = pattern(0x400, 9);
    ASSERT_TRUE(ok(h.exchange(dataRequest(0x03, 0, data))));
    // Starting 0x10 into the block makes a wrong start address visible, because the pattern
    // differs there.
    auto answers = h.exchange(request(0x0E, words({0x8010, 36})));
    ASSERT_EQ(answers.size(), 1u);
    // Strips the 8-byte header and the 4 trailing status bytes, leaving the flash data.
    EXPECT_EQ(Bytes(answers[0].begin() + 8, answers[0].end() - 4), Bytes(data.begin() + 0x10, data.begin() + 0x10 + 36));
    answers = h.exchange(request(0x0E, words({0x8000, 65})));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0][9], 0x0A) << "more than 64 bytes at once is refused";
}

// The ESP8266 ROM erases more than it is asked; hosts ask for less.
TEST(SimChipFlash, Esp8266RomEraseCountsTheHeadSectorsTwice) {
    struct Case {
        uint32_t offset, eraseSize, expectedErased;
    };
    // The head sectors are those up to the next 64 KB boundary, or fewer if less is asked. 0x8000
    // at 0 is 8 sectors, all head, so 16 are erased. At 0xF000 one sector is left before the
    // boundary, giving 1 + 1. 0xF0000 at 0 is 240 sectors plus 16, or 256.
    const Case cases[] = {
        {0x0, 0x8000, 0x10000},   // the host's answer for 0x10000 at 0
        {0xF000, 0x1000, 0x2000}, // the host's answer for 0x2000 at 0xF000
        {0x0, 0x1000, 0x2000},    // one sector asked, two erased
        {0x0, 0xF0000, 0x100000},
    };
    for (const auto& c : cases) {
        Scenario s = forChip(ChipKind::Esp8266);
        s.flash.size = 2 << 20;
        Harness h(s);
        h.enterDownload();
        // Fill [0, 2 MB) with zeros through one big write so erasing shows.
        ASSERT_EQ(h.exchange(request(0x02, words({0, 0x200, 0x1000, 0}))).size(), 1u);
        // 0x200 blocks of 0x1000 bytes make up the 2 MB. The request above erases nothing, and
        // needs not to, since zeros can be programmed over any contents.
        for (uint32_t seq = 0; seq < 0x200; ++seq) ASSERT_EQ(h.exchange(dataRequest(0x03, seq, Bytes(0x1000, 0))).size(), 1u);
        // Announces no data blocks: the erase belongs to the begin request itself and can be
        // measured straight afterwards.
        ASSERT_EQ(h.exchange(request(0x02, words({c.eraseSize, 0, 0x400, c.offset}))).size(), 1u);
        const Bytes flash = h.chip->readFlash(0, 2 << 20);
        // The erased length is the run of 0xFF from the offset up to the first zero left by the
        // fill.
        uint32_t erasedEnd = c.offset;
        while (erasedEnd < flash.size() && flash[erasedEnd] == 0xFF) ++erasedEnd;
        EXPECT_EQ(erasedEnd - c.offset, c.expectedErased) << std::hex << c.offset << " " << c.eraseSize;
        // The byte before the offset must still be zero, which shows that the erase did not reach
        // backwards. At offset 0 there is no such byte.
        EXPECT_TRUE(c.offset == 0 || flash[c.offset - 1] == 0x00);
    }
}

TEST(SimChipFlash, FlashEndRunsTheApplicationOrReboots) {
    Harness h;
    h.enterDownload();
    ASSERT_TRUE(ok(h.exchange(request(0x02, words({0, 0, 0x400, 0})))));
    ASSERT_TRUE(ok(h.exchange(request(0x04, words({0})))));  // reboot: back into the ROM
    EXPECT_EQ(h.chip->mode(), ChipMode::Download);
    // The loader takes this request right after the reboot, without a new SYNC or begin.
    ASSERT_TRUE(ok(h.exchange(request(0x04, words({1})))));  // run the application
    EXPECT_EQ(h.chip->mode(), ChipMode::Firmware);
    // A running application does not speak the loader's protocol, so SYNC brings no frame.
    EXPECT_TRUE(h.exchange(request(0x08, syncData())).empty());
}

TEST(SimChipRegisters, Esp32EfuseWordsFollowTheScenario) {
    Scenario s;
    s.efuse.mac = {0x24, 0x0A, 0xC4, 0xAA, 0xBB, 0xCC};
    s.efuse.packageVersion = 9;  // bit 3 lives in word 3 bit 2
    s.efuse.chipRevision = 1;
    s.efuse.chipVerRev2 = true;
    s.efuse.singleCore = true;
    s.efuse.codingScheme = 1;
    s.efuse.flashCryptConfig = 0xF;
    s.efuse.encryptedDownloadDisabled = true;
    Harness h(s);
    const uint32_t base = 0x3FF5A000;
    // The last four MAC bytes form this word, most significant first; the first two sit in the low
    // half of the next word.
    EXPECT_EQ(h.chip->readWord(base + 4), 0xC4AABBCCu);
    EXPECT_EQ(h.chip->readWord(base + 8) & 0xFFFF, 0x240Au);
    // Bit 0 is the single core. Package 9 is binary 1001: its upper bit goes to bit 2 and its low
    // three bits, value 1, start at bit 9. Bit 15 is chip revision 1.
    EXPECT_EQ(h.chip->readWord(base + 12), 1u | 1u << 2 | 1u << 9 | 1u << 15);
    EXPECT_EQ(h.chip->readWord(base + 20), 1u << 20 | 0xFu << 28) << "board revision bit: block 0 word 5 bit 20";
    // The coding scheme occupies the lowest bits, and 0x80 is the disabled encrypted download.
    EXPECT_EQ(h.chip->readWord(base + 24), 1u | 0x80u);
    EXPECT_EQ(h.chip->readWord(kEsp32SysconDateReg) >> 31, 0u);

    h.enterDownload();
    // The write still gets its answer; the check after it shows that the word kept its value.
    EXPECT_EQ(h.exchange(request(0x09, words({base + 20, 0, 0xFFFFFFFF, 0}))).size(), 1u);
    EXPECT_EQ(h.chip->readWord(base + 20), 1u << 20 | 0xFu << 28) << "eFuse words are read-only";
}

TEST(SimChipRegisters, S2FamilyMacPackageAndRevisionWords) {
    Scenario s = forChip(ChipKind::Esp32C3);
    s.efuse.mac = {0x7C, 0xDF, 0xA1, 0x01, 0x02, 0x03};
    s.efuse.packageVersion = 0;
    s.efuse.chipRevision = 3;
    // Non-zero values in the first and last slots show whether both ends of the table land in the
    // right fields.
    s.efuse.keyPurposes = {4, 0, 0, 0, 0, 9};
    Harness h(s);
    EXPECT_EQ(h.chip->readWord(0x60008844), 0xA1010203u);
    EXPECT_EQ(h.chip->readWord(0x60008848) & 0xFFFF, 0x7CDFu);
    EXPECT_EQ((h.chip->readWord(0x60008850) >> 18) & 7, 3u);
    // Purposes are 4-bit fields. The first starts at bit 24 of this word, two fit here, and the
    // other four fill the next word from bit 0, which puts the sixth at bit 12.
    EXPECT_EQ((h.chip->readWord(0x60008834) >> 24) & 0xF, 4u);
    EXPECT_EQ((h.chip->readWord(0x60008838) >> 12) & 0xF, 9u);
}

// The host estimates the crystal as baud x divider / 1e6 / XTAL_CLK_DIVIDER.
TEST(SimChipRegisters, UartClockDividerMatchesCrystalAndCurrentBaud) {
    struct Case {
        ChipKind kind;
        uint32_t xtal;
        uint32_t clkdivReg;
        uint32_t xtalClkDivider;
        bool romChangesBaud;
    };
    const Case cases[] = {
        {ChipKind::Esp32, 40, 0x3FF40014, 1, true},
        {ChipKind::Esp32, 26, 0x3FF40014, 1, true},
        {ChipKind::Esp8266, 26, 0x60000014, 2, false},
    };
    for (const auto& c : cases) {
        Scenario s = forChip(c.kind);
        s.xtalMHz = c.xtal;
        Harness h(s);
        h.enterDownload();
        for (uint32_t baud : {115200u, 230400u}) {
            if (baud != 115200) {
                // Where the ROM cannot change its rate, the loop ends after the check at 115200.
                if (!c.romChangesBaud) break;
                ASSERT_EQ(h.exchange(request(0x0F, words({baud, 0}))).size(), 1u);
                // The harness has no serial port whose rate could change, so the test tells the
                // chip the host's new rate itself, once the request has been answered.
                h.chip->baudChanged(baud);
            }
            auto answers = h.exchange(request(0x0A, words({c.clkdivReg})));
            ASSERT_EQ(answers.size(), 1u) << baud;
            // A divider of 347 at 115200 baud gives 39.97 for a 40 MHz crystal. On the ESP8266,
            // 451 gives 51.96, which its divider of 2 turns into 25.98.
            const double estimate = double(baud) * (get32(answers[0], 4) & 0xFFFFF) / 1e6 / c.xtalClkDivider;
            // A tolerance of 1 MHz absorbs the rounding of the divider and still tells 26 from 40.
            EXPECT_NEAR(estimate, c.xtal, 1.0) << chipFacts(c.kind).name << " at " << baud;
        }
    }
}

}  // namespace
}  // namespace sim::test
