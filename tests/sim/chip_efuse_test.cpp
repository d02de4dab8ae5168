// The simulated chip's eFuses and clock divider as a host reads them with
// READ_REG: the ESP32's MAC check byte, its second eFuse window, the UART
// clock divider a reset into the loader leaves, and the eFuse words file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sim/chip/efuse_file.h"
#include "sim/cli/romsim_options.h"
#include "support/output_sink.h"
#include "tests/sim/chip_harness.h"
#include "tests/sim/reference_crc8.h"

namespace sim::test {
namespace {

// Asks for a single register and takes the value from bytes 4-7 of the answer. A missing answer is
// recorded as a failure by the EXPECT, and the marker value is returned so that an empty vector is
// not indexed; ASSERT cannot be used in a function that returns a value.
uint32_t readReg(Harness& h, uint32_t address) {
    const auto answers = h.exchange(request(0x0A, words({address})));
    EXPECT_EQ(answers.size(), 1u);
    return answers.empty() ? 0xDEADBEEF : get32(answers[0], 4);
}

// Pins the reference CRC to a known constant first, because the MAC test below judges the
// simulated chip by it.
TEST(SimChipEfuse, ReferenceCrcAgreesWithThePublishedCheckValue) {
    const std::string check = "123456789";
    EXPECT_EQ(referenceCrc8(Bytes(check.begin(), check.end())), 0xA1);  // CRC-8 with this polynomial and start
}

TEST(SimChipEfuse, Esp32BlockZeroCarriesTheCrcOfItsMac) {
    const std::array<std::array<uint8_t, 6>, 4> macs{{
        {0x24, 0x0A, 0xC4, 0x01, 0x02, 0x03},  // the default
        {0x24, 0x6F, 0x28, 0xAB, 0xCD, 0xEF},
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
    }};
    for (const auto& mac : macs) {
        // The MAC has to be in the scenario before the harness builds its chip, so each address
        // gets a fresh pair.
        Scenario s;
        s.efuse.mac = mac;
        Harness h(s);
        h.enterDownload();
        // For the default MAC, word 1 reads 0xC4010203 and the low half of word 2 reads 0x240A,
        // which puts the bytes back in the order 24 0A C4 01 02 03.
        const uint32_t word1 = readReg(h, 0x3FF5A004), word2 = readReg(h, 0x3FF5A008);
        // MAC bytes as a host assembles them: word 2 bits 15-8, 7-0, then word 1 from the top.
        const Bytes read{uint8_t(word2 >> 8), uint8_t(word2), uint8_t(word1 >> 24), uint8_t(word1 >> 16),
                         uint8_t(word1 >> 8), uint8_t(word1)};
        EXPECT_EQ(read, Bytes(mac.begin(), mac.end()));
        // The check byte sits just above the two MAC bytes, in bits 16-23 of word 2.
        EXPECT_EQ((word2 >> 16) & 0xFF, referenceCrc8(read)) << "MAC " << int(mac[5]);
    }
}

TEST(SimChipEfuse, Esp32EfusesReadTheSameThroughBothWindows) {
    // Several fields and one raw word are set away from zero, so that the comparison of the
    // windows has real values to compare.
    Scenario s;
    s.efuse.packageVersion = 5;
    s.efuse.chipRevision = 3;
    s.efuse.vrefCalibration = 0x11;
    s.efuse.codingScheme = 1;
    s.efuse.flashKeyProgrammed = true;
    s.efuseWords = {{3, 7, 0xCAFEF00D}};
    Harness h(s);
    h.enterDownload();
    // Block 0 words 0-6, blocks 1-3 words 0-7 (0x00-0x97), and registers beyond them.
    for (uint32_t offset = 0; offset < 0x200; offset += 4)
        EXPECT_EQ(readReg(h, 0x6001A000 + offset), readReg(h, 0x3FF5A000 + offset)) << "offset " << offset;
    // Block 3 starts at offset 0x78 and word 7 lies 28 bytes further, at 0x94. Equal reads alone
    // would also pass if both windows were wrong in the same way, so this line and the next tie
    // the second window to known values.
    EXPECT_EQ(readReg(h, 0x6001A000 + 0x78 + 7 * 4), 0xCAFEF00Du) << "block 3 word 7";
    EXPECT_EQ(readReg(h, 0x6001A00C), h.chip->efuseWord(0, 3));

    // eFuse read registers take no writes through either window.
    const uint32_t before = readReg(h, 0x6001A004);
    // The inverted value differs from the old one in every bit and the mask selects the whole
    // word, so a write that took effect would show. Both requests carry the same value, so the
    // second cannot undo the first.
    h.exchange(request(0x09, words({0x6001A004, ~before, 0xFFFFFFFF, 0})));
    h.exchange(request(0x09, words({0x3FF5A004, ~before, 0xFFFFFFFF, 0})));
    EXPECT_EQ(readReg(h, 0x6001A004), before);
    EXPECT_EQ(readReg(h, 0x3FF5A004), before);
}

// ---- UART clock divider ----------------------------------------------------

struct DividerCase {
    ChipKind chip;
    uint32_t xtalMHz;
    uint32_t baud;
    uint32_t expected;  // as real chips read it after a reset into the loader
};

TEST(SimChipClockDivider, RealChipValuesAt115200AfterAReset) {
    const DividerCase cases[] = {
        {ChipKind::Esp32, 40, 115200, 0x0080015C},
        {ChipKind::Esp8266, 26, 115200, 0x000001C4},
    };
    for (const auto& c : cases) {
        Scenario s = forChip(c.chip);
        s.xtalMHz = c.xtalMHz;
        Harness h(s);
        // The rate is given before the reset, since the value under test is the divider that the
        // reset into the loader leaves behind.
        h.chip->baudChanged(c.baud);
        h.enterDownload();
        EXPECT_EQ(readReg(h, h.chip->facts().uartClkdivReg), c.expected) << chipFacts(c.chip).name;
    }
}

// Whatever the chip, crystal and rate: only the divider's own fields are set
// (integer part, and the fraction where the chip has one), and the host's
// crystal estimate from it lands within 1 MHz of the crystal.
TEST(SimChipClockDivider, OnlyTheChipsFieldsAreSetAndTheCrystalEstimateHolds) {
    struct Chip {
        ChipKind kind;
        // The ESP32 mask leaves bits 20-23 free for the fraction; the ESP8266 has none, so its
        // mask starts at bit 20.
        uint32_t reserved;  // bits that must read as 0
        double xtalDivider; // UART clock per crystal as the host assumes it
    };
    const Chip chips[] = {
        {ChipKind::Esp8266, 0xFFF00000, 2},
        {ChipKind::Esp32, 0xFF000000, 1},
    };
    for (const auto& chip : chips) {
        for (uint32_t xtal : {26u, 40u}) {
            for (uint32_t baud : {9600u, 57600u, 74880u, 115200u, 230400u}) {
                Scenario s = forChip(chip.kind);
                s.xtalMHz = xtal;
                Harness h(s);
                h.chip->baudChanged(baud);
                h.enterDownload();
                const uint32_t divider = readReg(h, h.chip->facts().uartClkdivReg);
                EXPECT_EQ(divider & chip.reserved, 0u) << xtal << " MHz, " << baud << " baud";
                // The mask drops the fraction and keeps the integer part. ESP32 at 115200 with
                // 0x0080015C: 0x15C is 348, and 115200 * 348 / 1e6 gives 40.09 MHz. ESP8266 with
                // 0x1C4: 452 gives 52.07, halved to 26.03 MHz.
                const double estimate = double(baud) * (divider & 0xFFFFF) / 1e6 / chip.xtalDivider;
                // One divider step moves the ESP32 estimate by baud / 1e6 MHz, about 0.23 at
                // 230400, so the tolerance leaves room for rounding the divider either way.
                EXPECT_NEAR(estimate, xtal, 1.0) << chipFacts(chip.kind).name << " " << baud << " baud";
            }
        }
    }
}

TEST(SimChipClockDivider, NarrowDividerChipsKeepBitsTwelveToNineteenClear) {
    for (ChipKind kind : {ChipKind::Esp32S3Beta2, ChipKind::Esp32S3Beta3, ChipKind::Esp32C3, ChipKind::Esp32C6Beta}) {
        Harness h(forChip(kind));
        h.enterDownload();
        // The mask also covers bits 24-31. What may be set is the integer part in bits 0-11 and
        // bits 20-23.
        EXPECT_EQ(readReg(h, h.chip->facts().uartClkdivReg) & 0xFF0FF000u, 0u) << chipFacts(kind).name;
    }
}

// ---- the eFuse words file --------------------------------------------------

class EfuseFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Test name and process id together keep tests that run at the same time in separate
        // processes out of each other's directory.
        dir_ = std::filesystem::temp_directory_path() /
               ("simefuse_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
                std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string write(const std::string& name, const std::string& text) {
        const auto path = dir_ / name;
        // The temporary stream is destroyed at the end of this statement, so the file is flushed
        // and closed before its path is handed out. Binary mode keeps line ends and NUL bytes as
        // given.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // Returns the message instead of throwing, so callers can compare whole texts; a file that is
    // accepted yields a text that matches no expected message. Exceptions of other types pass
    // through and fail the test.
    std::string errorOf(const std::string& path, ChipKind chip = ChipKind::Esp32) {
        try {
            readEfuseFile(path, chipFacts(chip));
        } catch (const ScenarioError& error) {
            return error.what();
        }
        return "(no error)";
    }
    std::filesystem::path dir_;
};

TEST_F(EfuseFile, GoodFilePresetsTheWordsOverTheOptions) {
    // One file covers the accepted forms: comment lines, trailing comments, blank lines, tabs,
    // leading spaces, a CRLF ending, and hexadecimal as well as decimal values.
    const std::string path = write("pico.txt",
                                   "# ESP32-PICO-V3-02 with a custom block 3\n"
                                   "\n"
                                   "0 3 0x00000C00   # package 6\n"
                                   "3\t0\t0x12345678\r\n"
                                   "  1 6 4294967295\n");
    support::CapturingSink sink;
    // The file comes first on the command line, yet its words must still win over the options that
    // follow it.
    const auto options = parseRomsimOptions({"--efuse-file", path, "--single-core", "--mac", "24:0a:c4:aa:bb:cc"}, sink);
    Harness h(options.scenario);
    h.enterDownload();
    EXPECT_EQ(readReg(h, 0x3FF5A00C), 0x00000C00u) << "the file's word 3 replaces what --single-core made";
    EXPECT_EQ(readReg(h, 0x3FF5A078), 0x12345678u) << "block 3 word 0";
    EXPECT_EQ(readReg(h, 0x6001A038 + 6 * 4), 0xFFFFFFFFu) << "block 1 word 6, through the second window";
    EXPECT_EQ(readReg(h, 0x3FF5A004), 0xC4AABBCCu) << "words the file leaves alone keep the options' values";
}

TEST_F(EfuseFile, FileForEveryChipLayout) {
    struct Case {
        ChipKind chip;
        std::string text;
        // Where the host finds the word: the start of its block plus four bytes per word, as in
        // 0x15C + 7 * 4 for block 10 word 7 of the ESP32-S2.
        uint32_t address;
        uint32_t value;
    };
    const Case cases[] = {
        {ChipKind::Esp8266, "0 3 0x00ABCDEF\n", 0x3FF0005C, 0x00ABCDEF},
        {ChipKind::Esp32S2, "10 7 0x11\n", 0x3F41A000 + 0x15C + 7 * 4, 0x11},
        {ChipKind::Esp32C3, "1 3 0x00200000\n", 0x60008850, 0x00200000},
    };
    for (const auto& c : cases) {
        Scenario s = forChip(c.chip);
        // Parsing needs the facts of the same chip, because the valid blocks and words differ from
        // chip to chip.
        s.efuseWords = readEfuseFile(write("words.txt", c.text), chipFacts(c.chip));
        Harness h(s);
        h.enterDownload();
        EXPECT_EQ(readReg(h, c.address), c.value) << chipFacts(c.chip).name;
    }
}

TEST_F(EfuseFile, BadFilesAreRefusedWithTheirLine) {
    struct Case {
        const char* text;
        ChipKind chip;
        std::string message;  // after "eFuse file PATH"
    };
    const Case cases[] = {
        {"0 3\n", ChipKind::Esp32, ", line 1: expected three numbers, BLOCK WORD VALUE, found 2 fields"},
        {"# fine\n0 3 0x10 extra\n", ChipKind::Esp32, ", line 2: expected three numbers, BLOCK WORD VALUE, found 4 fields"},
        {"0 three 0x10\n", ChipKind::Esp32, ", line 1: 'three' is not a number"},
        {"4 0 0\n", ChipKind::Esp32, ", line 1: the ESP32 has no eFuse block 4 (its blocks are 0-3)"},
        {"0 7 0\n", ChipKind::Esp32, ", line 1: eFuse block 0 of the ESP32 has no word 7 (its words are 0-6)"},
        {"1 -1 0\n", ChipKind::Esp32, ", line 1: eFuse block 1 of the ESP32 has no word -1 (its words are 0-7)"},
        {"0 4 0\n", ChipKind::Esp8266, ", line 1: eFuse block 0 of the ESP8266 has no word 4 (its words are 0-3)"},
        {"11 0 0\n", ChipKind::Esp32C3, ", line 1: the ESP32-C3 has no eFuse block 11 (its blocks are 0-10)"},
        {"0 1 0x100000000\n", ChipKind::Esp32,
         ", line 1: value 0x100000000 does not fit in 32 bits (0 to 0xFFFFFFFF)"},
        {"0 1 -5\n", ChipKind::Esp32, ", line 1: value -5 does not fit in 32 bits (0 to 0xFFFFFFFF)"},
        {"0 1 1\n\n0 1 2\n", ChipKind::Esp32, ", line 3: block 0 word 1 was already given on line 1"},
    };
    for (const auto& c : cases) {
        const std::string path = write("bad.txt", c.text);
        EXPECT_EQ(errorOf(path, c.chip), "eFuse file " + path + c.message) << c.text;
    }
    // The explicit length of 8 keeps the NUL and the two bytes after it; without it the string
    // would end at "0 1 1", which is a valid line.
    const std::string binary = write("binary.txt", std::string("0 1 1\0\1\2", 8));
    EXPECT_EQ(errorOf(binary), "eFuse file " + binary + ": holds binary data; expected lines of BLOCK WORD VALUE");
}

TEST_F(EfuseFile, MissingUnreadableAndEndlessFilesAreRefused) {
    const std::string missing = (dir_ / "missing.txt").string();
    EXPECT_EQ(errorOf(missing), "eFuse file " + missing + ": cannot open it: No such file or directory");
    // A directory can be opened for reading but not read, hence a different message from the
    // missing file's.
    EXPECT_EQ(errorOf(dir_.string()), "eFuse file " + dir_.string() + ": cannot read it: Is a directory");
    // This input has no end, so the limit must apply while reading. It also consists of NUL bytes,
    // so the size error has to come before the one for binary data.
    EXPECT_EQ(errorOf("/dev/zero"), "eFuse file /dev/zero: larger than 64 KiB; not an eFuse words file");
    // One byte over the limit, and otherwise just a long comment line, so only the size can be the
    // reason for refusal.
    const std::string big = write("big.txt", std::string(kMaxEfuseFileBytes + 1, '#'));
    EXPECT_EQ(errorOf(big), "eFuse file " + big + ": larger than 64 KiB; not an eFuse words file");
    // An empty file is not an error; it simply presets no words.
    EXPECT_TRUE(readEfuseFile(write("empty.txt", ""), chipFacts(ChipKind::Esp32)).empty());

    // Through romsim's command line the same error reaches the caller.
    support::CapturingSink sink;
    EXPECT_THROW(parseRomsimOptions({"--efuse-file", missing}, sink), ScenarioError);
}

}  // namespace
}  // namespace sim::test
