// Block-0 fields as real chips' summaries show them: ADC_VREF in millivolts
// (shown and burned), XPD_SDIO_TIEH as a voltage, XPD_SDIO_REG with its old
// name XPD_SDIO, a factory MAC whose stored CRC is wrong, and the
// write-protect bits that tell ADC_VREF and CLK8M_FREQ apart. Against the
// virtual chip of --virt through romwick's command line.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "efuse/efuse_defs.h"
#include "efuse/virtual_file.h"
#include "fixture.h"
#include "tests/sim/reference_crc8.h"

namespace {

using efuse::test::runRomwick;

// ESP32 block 0 as this test knows it: word 0 WR_DIS (bits 0-15) and RD_DIS
// (16-19), words 1-2 the MAC and MAC_CRC (word 2 bits 16-23), word 4
// CLK8M_FREQ (bits 0-7), ADC_VREF (8-12), XPD_SDIO (14), XPD_SDIO_TIEH (15).
constexpr unsigned kVrefShift = 8;

// Four blocks of 7, 8, 8 and 8 words with no bit burned: nothing is protected and the coding
// scheme is none.
std::vector<std::vector<uint32_t>> blankEsp32() {
    return {std::vector<uint32_t>(7, 0), std::vector<uint32_t>(8, 0), std::vector<uint32_t>(8, 0),
            std::vector<uint32_t>(8, 0)};
}

// The MAC's CRC as the chip keeps it: over the six bytes, first shown byte first.
uint8_t crcOf(const std::array<uint8_t, 6>& mac) {
    return sim::test::referenceCrc8(mac);
}

void putMac(std::vector<std::vector<uint32_t>>& words, const std::array<uint8_t, 6>& mac, uint8_t crc) {
    // For 24:0a:c4:5e:11:9b, word 1 becomes 0xC45E119B and the low half of word 2 becomes 0x240A,
    // with the CRC above it in bits 16-23. Both words are replaced whole, so other bits set in
    // them earlier are lost.
    words[0][1] = uint32_t(mac[2]) << 24 | uint32_t(mac[3]) << 16 | uint32_t(mac[4]) << 8 | mac[5];
    words[0][2] = uint32_t(crc) << 16 | uint32_t(mac[0]) << 8 | mac[1];
}

class Esp32Units : public ::testing::Test {
protected:
    std::string path() const { return (dir_ / "esp32.efuse").string(); }
    // Replaces the whole virtual chip, which lets one test go through several starting states,
    // including ones that burning could not reach from the last.
    void write(const std::vector<std::vector<uint32_t>>& words) {
        efuse::test::writeBytes(path(), efuse::encodeVirtualFile(*efuse::defsForOption("esp32"), words));
    }
    // Decodes the file anew on each call, so expectations see what a burn really stored and not
    // what romwick printed.
    std::vector<std::vector<uint32_t>> words() const {
        return efuse::decodeVirtualFile(efuse::test::readBytes(path()), *efuse::defsForOption("esp32"), path());
    }
    efuse::test::RunResult romwick(std::vector<std::string> args, bool confirm = true) {
        // The global options have to stand before the command, so the caller's arguments are
        // appended last.
        std::vector<std::string> argv = {"--chip", "esp32", "--virt", "--path-efuse-file", path()};
        // With confirm set to false the flag is left out, and a burn then stops at the
        // confirmation prompt.
        if (confirm) argv.push_back("--do-not-confirm");
        argv.insert(argv.end(), args.begin(), args.end());
        return runRomwick(argv);
    }
    nlohmann::json json() {
        auto run = romwick({"summary", "--format", "json"});
        // EXPECT is used because the ASSERT macros return from a void function, and this one
        // returns a value. After a failed run the parse below may therefore throw as well.
        EXPECT_EQ(run.status, 0) << run.out;
        // Skips the version line, which is the first line of output with --virt.
        return nlohmann::json::parse(run.out.substr(run.out.find('\n') + 1));
    }
    std::string getField(const std::string& name) {
        auto run = romwick({"get_field", name});
        EXPECT_EQ(run.status, 0) << run.out;
        const std::string value = run.out.substr(run.out.find('\n') + 1);
        // Keeps the second line of the output without its newline: "romwick v3.1\n1079 mV\n" gives
        // "1079 mV".
        return value.substr(0, value.find('\n'));
    }
    // Belongs to the fixture, so each test has a folder of its own, while the runs within a test
    // share one chip file.
    tests::TempFolder dir_{"efuse-test"};
};

TEST_F(Esp32Units, AdcVrefIsShownInMillivoltsWithItsRawBitsBeside) {
    struct Case {
        uint32_t code;
        int millivolts;
    };
    // Sign in bit 4 (set: below 1100 mV), magnitude in 7 mV steps; a set sign with zero magnitude is still 1100 mV.
    const Case cases[] = {{0x00, 1100}, {0x10, 1100}, {0x03, 1121}, {0x13, 1079},
                          {0x0F, 1205}, {0x1F, 995},  {0x01, 1107}, {0x11, 1093}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto start = blankEsp32();
        // Code 0x13 gives the word 0x1333. The nonzero neighbour in bits 0-7 would spoil the
        // voltage if the field were read from the wrong bit, and it is itself checked below.
        start[0][4] = c.code << kVrefShift | 0x33;  // CLK8M_FREQ beside it
        write(start);
        const auto all = json();
        // For example, 0x1F is the sign bit with magnitude 15: 1100 - 15 * 7 = 995 mV, the lowest
        // value; 0x0F gives 1100 + 105 = 1205 mV, the highest.
        EXPECT_EQ(all["ADC_VREF"]["value"].get<int>(), c.millivolts);
        EXPECT_EQ(all["ADC_VREF"]["unit"].get<std::string>(), "mV");
        EXPECT_EQ(all["ADC_VREF"]["raw"].get<uint32_t>(), c.code);
        EXPECT_EQ(all["CLK8M_FREQ"]["value"].get<uint32_t>(), 0x33u);
        // get_field prints the voltage with its unit but without the raw code, unlike the summary
        // line below.
        EXPECT_EQ(getField("ADC_VREF"), fmt::format("{} mV", c.millivolts));
        auto summary = romwick({"summary"});
        EXPECT_NE(summary.out.find(fmt::format("= {} mV (raw 0x{:02x}) R/W", c.millivolts, c.code)),
                  std::string::npos)
            << summary.out;
    }
}

TEST_F(Esp32Units, AdcVrefIsBurnedInMillivoltsAndUnreachableValuesNameTheNearest) {
    struct Case {
        uint32_t before;
        const char* asked;
        int status;
        uint32_t after;        // the code burned (when status is 0)
        const char* message;   // in the output
    };
    // Reachable voltages are 1100 mV plus or minus a multiple of 7. 1120 is 20 above, between 14
    // and 21, so 1114 and 1121 are named; 1000 is 100 below, between 98 and 105, so 1002 and 995.
    // Outside 995 to 1205 there is one nearest value. Both codes for 1100 mV, 0x00 and 0x10, count
    // as already holding it and stay as they are.
    const Case cases[] = {
        {0x00, "1121", 0, 0x03, "ADC_VREF (BLOCK0): 1100 mV -> 1121 mV"},
        {0x00, "1093mV", 0, 0x11, "1100 mV -> 1093 mV"},
        {0x00, "995", 0, 0x1F, "1100 mV -> 995 mV"},
        {0x00, "1205", 0, 0x0F, "1100 mV -> 1205 mV"},
        {0x10, "1100", 0, 0x10, "ADC_VREF already holds 1100 mV"},
        {0x00, "1100", 0, 0x00, "ADC_VREF already holds 1100 mV"},
        {0x00, "1120", 2, 0, "ADC_VREF cannot be 1120 mV: it takes values from 995 to 1205 mV, in steps of 7 mV "
                             "from 1100 mV; the nearest are 1114 mV and 1121 mV"},
        {0x00, "1000", 2, 0, "the nearest are 995 mV and 1002 mV"},
        {0x00, "1300", 2, 0, "ADC_VREF cannot be 1300 mV: it takes values from 995 to 1205 mV, in steps of 7 mV "
                             "from 1100 mV; the nearest is 1205 mV"},
        {0x00, "-5", 2, 0, "the nearest is 995 mV"},
        {0x00, "3", 2, 0, "the nearest is 995 mV"},  // a raw code is not a voltage
        {0x00, "1.1V", 2, 0, "ADC_VREF takes a voltage in millivolts (for example 1121), not '1.1V'"},
        {0x00, "99999999999999999999", 2, 0, "ADC_VREF takes a voltage in millivolts"},
        {0x03, "1093", 2, 0, "would need bits cleared"},  // 0x03 -> 0x11 clears bit 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        // Each case starts from a fresh chip, because burned bits cannot be cleared and would
        // carry over into the next one.
        auto start = blankEsp32();
        start[0][4] = c.before << kVrefShift;
        write(start);
        // Taken as raw bytes, so that a refused burn must leave the file identical, not merely
        // equal in this field.
        const auto before = efuse::test::readBytes(path());
        auto run = romwick({"burn_efuse", "ADC_VREF", c.asked});
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        if (c.status == 0) {
            EXPECT_EQ((words()[0][4] >> kVrefShift) & 0x1F, c.after);
        } else {
            EXPECT_EQ(efuse::test::readBytes(path()), before);
        }
    }
}

TEST_F(Esp32Units, SdioRegulatorFieldsByTheirNamesAndVoltages) {
    write(blankEsp32());
    // TIEH is a single bit: 0 stands for 1.8V and 1 for 3.3V.
    EXPECT_EQ(getField("XPD_SDIO_TIEH"), "1.8V");
    EXPECT_EQ(getField("XPD_SDIO_REG"), "False");
    EXPECT_EQ(getField("XPD_SDIO"), "False");  // the old name is an alias

    auto burned = romwick({"burn_efuse", "XPD_SDIO", "1", "XPD_SDIO_TIEH", "3.3V"});
    ASSERT_EQ(burned.status, 0) << burned.out;
    // Burned under the old name, but reported under the present one.
    EXPECT_NE(burned.out.find("XPD_SDIO_REG (BLOCK0): False -> True"), std::string::npos) << burned.out;
    EXPECT_NE(burned.out.find("XPD_SDIO_TIEH (BLOCK0): 1.8V -> 3.3V"), std::string::npos) << burned.out;
    // Both fields went into word 4 and nothing else did: bits 14 and 15 together make 0xC000.
    EXPECT_EQ(words()[0][4], 1u << 14 | 1u << 15);
    EXPECT_EQ(getField("XPD_SDIO_TIEH"), "3.3V");
    EXPECT_EQ(getField("XPD_SDIO"), "True");
    const auto all = json();
    EXPECT_EQ(all["XPD_SDIO_TIEH"]["value"].get<std::string>(), "3.3V");
    EXPECT_EQ(all["XPD_SDIO_TIEH"]["raw"].get<int>(), 1);
    EXPECT_TRUE(all.contains("XPD_SDIO_REG"));
    // The alias works for lookup and burning but is not listed as a second field, so a reader of
    // the JSON meets the bit once.
    EXPECT_FALSE(all.contains("XPD_SDIO"));

    // One field under two names is named twice; a voltage the regulator does not give is refused.
    for (auto args : {std::vector<std::string>{"burn_efuse", "XPD_SDIO", "1", "XPD_SDIO_REG", "1"},
                      std::vector<std::string>{"burn_efuse", "XPD_SDIO_TIEH", "2.5V"}}) {
        auto run = romwick(args);
        EXPECT_EQ(run.status, 2) << run.out;
    }
    // Exit status 2 alone does not tell the reasons apart, so the messages are checked as well.
    // The duplicate is found although the two names differ, and it is reported under the present
    // name.
    EXPECT_NE(romwick({"burn_efuse", "XPD_SDIO", "1", "XPD_SDIO_REG", "1"}).out.find("XPD_SDIO_REG is named twice"),
              std::string::npos);
    EXPECT_NE(romwick({"burn_efuse", "XPD_SDIO_TIEH", "2.5V"}).out.find("XPD_SDIO_TIEH takes 1.8V or 3.3V"),
              std::string::npos);
}

TEST_F(Esp32Units, CodingSchemeIsShownByName) {
    auto start = blankEsp32();
    // Word 6 holds the scheme in its lowest bits; the value 1 is shown as 3/4.
    start[0][6] = 1;
    write(start);
    EXPECT_EQ(getField("CODING_SCHEME"), "3/4");
    EXPECT_EQ(json()["CODING_SCHEME"]["raw"].get<int>(), 1);
    // The raw value has one hex digit here, where the five-bit ADC_VREF is padded to two.
    EXPECT_NE(romwick({"summary"}).out.find("= 3/4 (raw 0x1) R/W"), std::string::npos);
}

TEST_F(Esp32Units, TheRatedCpuFrequencyIsShownBesideItsFlag) {
    // Word 3 bit 13: a rated frequency is burned; bit 12: it is the low one (160 MHz), else 240 MHz.
    struct Case {
        uint32_t word3;
        const char* summary;  // after "= " on the CHIP_CPU_FREQ_RATED line
        int mhz;              // 0: none
    };
    // Bit 12 means something only when bit 13 is set. The second case has bit 12 alone and must
    // look exactly like a chip with no rating burned.
    const Case cases[] = {{0, "False R/W", 0},
                          {1u << 12, "False R/W", 0},
                          {1u << 13, "True (rated for 240 MHz) R/W", 240},
                          {1u << 13 | 1u << 12, "True (rated for 160 MHz) R/W", 160}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word3);
        auto start = blankEsp32();
        start[0][3] = c.word3;
        write(start);
        const std::string out = romwick({"summary"}).out;
        // The newline in front and the space behind make this match the field's own line, not the
        // name inside other text.
        const size_t line = out.find("\nCHIP_CPU_FREQ_RATED ");
        ASSERT_NE(line, std::string::npos);
        // The newline is part of the comparison, so extra text after R/W, such as a rating on an
        // unrated chip, would fail.
        const std::string expected = std::string(c.summary) + "\n";
        EXPECT_EQ(out.substr(out.find("= ", line) + 2, expected.size()), expected);
        const auto entry = json()["CHIP_CPU_FREQ_RATED"];
        if (c.mhz == 0) {
            // The key is present with a null value. The entry is const, and nlohmann's const
            // operator[] requires the key to exist.
            EXPECT_TRUE(entry["rated_mhz"].is_null());
        } else {
            EXPECT_EQ(entry["rated_mhz"].get<int>(), c.mhz);
        }
        // get_field gives the bare flag from bit 13, without the frequency.
        EXPECT_EQ(getField("CHIP_CPU_FREQ_RATED"), (c.word3 >> 13) & 1 ? "True" : "False");
    }
}

TEST_F(Esp32Units, AMacWithAWrongStoredCrcIsShownNormallyAndFlagged) {
    const std::array<uint8_t, 6> mac = {0x24, 0x0a, 0xc4, 0x5e, 0x11, 0x9b};
    const uint8_t good = crcOf(mac);
    // Any XOR with a nonzero constant changes the value, so the second pass has a CRC that is sure
    // to differ.
    for (const uint8_t stored : {good, uint8_t(good ^ 0x5A)}) {
        SCOPED_TRACE(stored);
        auto start = blankEsp32();
        putMac(start, mac, stored);
        write(start);
        auto summary = romwick({"summary"});
        ASSERT_EQ(summary.status, 0) << summary.out;
        const auto all = json();
        // Checked in both passes: a bad CRC must not change or hide the address itself.
        EXPECT_EQ(all["MAC"]["value"].get<std::string>(), "24:0a:c4:5e:11:9b");
        EXPECT_EQ(all["MAC"]["crc"]["stored"].get<int>(), stored);
        EXPECT_EQ(all["MAC"]["crc"]["computed"].get<int>(), good);
        EXPECT_EQ(all["MAC"]["crc"]["matches"].get<bool>(), stored == good);
        if (stored == good) {
            EXPECT_NE(summary.out.find(fmt::format("24:0a:c4:5e:11:9b (CRC 0x{:02x} matches) R/W", good)),
                      std::string::npos)
                << summary.out;
            // With a matching CRC the explanatory note must be absent, so that it keeps its
            // meaning as a warning.
            EXPECT_EQ(summary.out.find("Note: the stored CRC"), std::string::npos);
        } else {
            EXPECT_NE(summary.out.find(fmt::format(
                          "24:0a:c4:5e:11:9b (stored CRC 0x{:02x}, computed CRC 0x{:02x}: they differ) R/W", stored,
                          good)),
                      std::string::npos)
                << summary.out;
            EXPECT_NE(summary.out.find("Note: the stored CRC of the factory MAC"), std::string::npos);
        }
        // get_field prints the address alone, leaving the CRC remark to the summary.
        EXPECT_EQ(getField("MAC"), "24:0a:c4:5e:11:9b");
    }
}

TEST_F(Esp32Units, BurningTheFactoryMacBurnsItsCrcWithItOrSaysWhyNot) {
    const std::array<uint8_t, 6> mac = {0x24, 0x0a, 0xc4, 0x01, 0x02, 0x03};
    const uint8_t crc = crcOf(mac);

    // The MAC alone: its CRC-8 goes with it.
    write(blankEsp32());
    // MAC_CRC is not named, so romwick has to compute it and add it to the burn.
    auto alone = romwick({"burn_efuse", "MAC", "24:0a:c4:01:02:03"});
    ASSERT_EQ(alone.status, 0) << alone.out;
    EXPECT_NE(alone.out.find(fmt::format("MAC_CRC is burned with the MAC: 0x{:02x}", crc)), std::string::npos)
        << alone.out;
    // The CRC is read back from bits 16-23 of word 2, independently of what romwick reports about
    // it.
    EXPECT_EQ((words()[0][2] >> 16) & 0xFF, crc);
    EXPECT_TRUE(json()["MAC"]["crc"]["matches"].get<bool>());

    // A CRC given that does not match is burned as asked, with a warning before the confirmation.
    write(blankEsp32());
    const uint8_t wrong = uint8_t(crc | 0x40) == crc ? uint8_t(crc | 0x01) : uint8_t(crc | 0x40);
    // The CRC is passed as a decimal number, and the false leaves out --do-not-confirm, so this
    // run comes to the prompt and ends there with status 2.
    auto mismatched = romwick({"burn_efuse", "MAC", "24:0a:c4:01:02:03", "MAC_CRC", std::to_string(wrong)}, false);
    EXPECT_EQ(mismatched.status, 2);  // not confirmed
    const size_t warning = mismatched.out.find(
        fmt::format("Warning: MAC_CRC 0x{:02x} is not the CRC-8 of the MAC (0x{:02x})", wrong, crc));
    EXPECT_NE(warning, std::string::npos) << mismatched.out;
    // The smaller offset means the warning is printed first, while the user can still stop the
    // burn.
    EXPECT_LT(warning, mismatched.out.find("Type 'BURN'"));

    // A stored CRC whose set bits the new one lacks: neither is burned.
    auto start = blankEsp32();
    // The stored value has exactly the bits the right CRC lacks: a CRC of 0x0F would meet a stored
    // 0xF0. Burning can only turn 0 into 1, so the right CRC is out of reach.
    start[0][2] = uint32_t(uint8_t(~crc)) << 16;
    write(start);
    const auto before = efuse::test::readBytes(path());
    auto refused = romwick({"burn_efuse", "MAC", "24:0a:c4:01:02:03"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.out.find("the MAC and its CRC stay a matching pair"), std::string::npos) << refused.out;
    // The MAC's own bits were blank and could have been burned. An unchanged file shows that the
    // refusal covers the pair, not just the CRC.
    EXPECT_EQ(efuse::test::readBytes(path()), before);
}

TEST_F(Esp32Units, AdcVrefAndClk8mFreqAreWriteProtectedByDifferentBits) {
    // What a real chip showed: ADC_VREF write-protected while CLK8M_FREQ stayed writable.
    const efuse::ChipDefs& chip = *efuse::defsForOption("esp32");
    const int vrefBit = chip.field("ADC_VREF").writeProtectBit;
    // Stops the test here if the field has no protect bit, because the value is used as a shift
    // count below and a negative shift is undefined.
    ASSERT_GE(vrefBit, 0);
    EXPECT_NE(vrefBit, chip.field("CLK8M_FREQ").writeProtectBit);

    write(blankEsp32());
    auto protect = romwick({"write_protect_efuse", "ADC_VREF"});
    ASSERT_EQ(protect.status, 0) << protect.out;
    // The output would have to mention CLK8M_FREQ if protecting ADC_VREF also locked it.
    EXPECT_EQ(protect.out.find("CLK8M_FREQ"), std::string::npos) << protect.out;
    // Compares the whole word, so one write-protect bit was burned and no read-protect bit with
    // it.
    EXPECT_EQ(words()[0][0], 1u << vrefBit);
    const auto all = json();
    EXPECT_FALSE(all["ADC_VREF"]["writeable"].get<bool>());
    EXPECT_TRUE(all["CLK8M_FREQ"]["writeable"].get<bool>());
    EXPECT_EQ(all["ADC_VREF"]["write_protect_bit"].get<int>(), vrefBit);
    // The bit number is marked as a guess in the JSON, so a user can tell it from a documented
    // one.
    EXPECT_TRUE(all["ADC_VREF"]["write_protect_bit_guessed"].get<bool>());
    EXPECT_NE(romwick({"burn_efuse", "ADC_VREF", "1121"}).out.find("ADC_VREF is write-protected"), std::string::npos);
    auto clk = romwick({"burn_efuse", "CLK8M_FREQ", "51"});
    EXPECT_EQ(clk.status, 0) << clk.out;
    // 51 fills bits 0-7 and the rest of the word is still zero, which also confirms that the
    // refused ADC_VREF burn above stored nothing.
    EXPECT_EQ(words()[0][4], 51u);
}

TEST(NewerChipUnits, FieldsWhoseRegisterFileGivesAUnitAreShownInIt) {
    // Positions and units as the register files (chipdata/svd) give them; block 0 word n is RD_REPEAT_DATA(n-1).
    struct Case {
        const char* option;
        const char* field;
        unsigned word, bit;
        uint32_t raw;
        const char* text;  // get_field
        int64_t mv;        // the JSON value in millivolts, or -1 for a text value
    };
    // The same field can sit elsewhere or scale differently from chip to chip: USB_DREFH is at bit
    // 20 on the ESP32-S2 and at bit 21 on the ESP32-C3, and FLASH_TPUW 15 means 7.5 ms on the one
    // and 30 ms on the other. USB_DREFH raw 2 is 1760 + 2 * 80 = 1920 mV. The C3 values 14 and 15
    // sit on either side of the point where its scale changes.
    const Case cases[] = {
        {"esp32s2", "USB_DREFH", 1, 20, 2, "1920 mV", 1920},  // 1.76 V to 2 V in 80 mV steps
        {"esp32s2", "USB_DREFL", 1, 22, 3, "1040 mV", 1040},  // 0.8 V to 1.04 V in 80 mV steps
        {"esp32c3", "USB_DREFH", 1, 21, 0, "1760 mV", 1760},
        {"esp32s3beta3", "USB_DREFL", 1, 23, 1, "880 mV", 880},
        {"esp32s2", "WDT_DELAY_SEL", 2, 16, 2, "160000 slow clock cycles", -1},
        {"esp32c3", "WDT_DELAY_SEL", 2, 16, 3, "320000 slow clock cycles", -1},
        {"esp32s2", "FLASH_TPUW", 3, 28, 15, "7.5 ms", -1},  // in half milliseconds
        {"esp32s2", "FLASH_TPUW", 3, 28, 4, "2 ms", -1},
        {"esp32c3", "FLASH_TPUW", 3, 28, 14, "14 ms", -1},  // below 15: milliseconds
        {"esp32c3", "FLASH_TPUW", 3, 28, 15, "30 ms", -1},  // from 15: twice the value
        {"esp32s2", "VDD_SPI_TIEH", 2, 5, 0, "1.8V LDO", -1},
        {"esp32s2", "VDD_SPI_TIEH", 2, 5, 1, "VDD_RTC_IO", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.field + " " + std::to_string(c.raw));
        tests::TempFolder dir{"efuse-test"};
        const efuse::ChipDefs& chip = *efuse::defsForOption(c.option);
        std::vector<std::vector<uint32_t>> start;
        // The block sizes come from the chip's definition, so a blank chip of any kind can be
        // built; only the field under test is then set.
        for (const efuse::BlockDef& block : chip.blocks) start.emplace_back(block.words, 0u);
        start[0][c.word] = c.raw << c.bit;
        const auto path = (dir / "chip.efuse").string();
        efuse::test::writeBytes(path, efuse::encodeVirtualFile(chip, start));
        auto get = runRomwick({"--chip", c.option, "--virt", "--path-efuse-file", path, "get_field", c.field});
        ASSERT_EQ(get.status, 0) << get.out;
        // Compares everything after the version line, so the unit text must match exactly and be
        // the only output.
        EXPECT_EQ(get.out.substr(get.out.find('\n') + 1), std::string(c.text) + "\n");
        auto run = runRomwick({"--chip", c.option, "--virt", "--path-efuse-file", path, "summary", "--format", "json"});
        const auto entry = nlohmann::json::parse(run.out.substr(run.out.find('\n') + 1))[c.field];
        EXPECT_EQ(entry["raw"].get<uint32_t>(), c.raw);
        // Voltages are JSON numbers with a separate unit, while the other fields carry their unit
        // or name inside a string.
        if (c.mv >= 0) {
            EXPECT_EQ(entry["value"].get<int64_t>(), c.mv);
            EXPECT_EQ(entry["unit"].get<std::string>(), "mV");
        } else {
            EXPECT_EQ(entry["value"].get<std::string>(), c.text);
        }
    }
}

TEST(EfuseProtectBits, DocumentedBitsAreNotGuessesAndTheSummaryHelpNamesTheGuesses) {
    const efuse::ChipDefs& esp32 = *efuse::defsForOption("esp32");
    // The two the link's ESP32 chip model reads: RD_DIS bit 0 hides BLOCK1, bit 3 FLASH_CRYPT_CONFIG.
    EXPECT_EQ(esp32.block(1)->readProtectBit, 0);
    EXPECT_FALSE(esp32.block(1)->readProtectGuessed);
    EXPECT_EQ(esp32.field("FLASH_CRYPT_CONFIG").readProtectBit, 3);
    EXPECT_FALSE(esp32.field("FLASH_CRYPT_CONFIG").readProtectGuessed);
    EXPECT_TRUE(esp32.field("ADC_VREF").writeProtectGuessed);
    // The newer chips' register files say RD_DIS covers blocks 4-10 only.
    const efuse::ChipDefs& c3 = *efuse::defsForOption("esp32c3");
    // Covers fields outside blocks 4-10 too: that they have no read-protect bit is documented, so
    // it does not count as a guess.
    for (const efuse::FieldDef& field : c3.fields) EXPECT_FALSE(field.readProtectGuessed) << field.name;
    // Bit n of RD_DIS covers block n + 4, so the seven bits 0-6 end at block 10.
    EXPECT_EQ(c3.block(4)->readProtectBit, 0);
    EXPECT_EQ(c3.block(10)->readProtectBit, 6);

    auto help = runRomwick({"--chip", "esp32", "--virt", "summary", "-h"});
    EXPECT_EQ(help.status, 0);
    for (const char* text : {"No document at hand states any write-protect bit: every one is a guess.",
                             "Documented read-protect bits: BLOCK1 (RD_DIS bit 0), FLASH_CRYPT_CONFIG (RD_DIS bit 3); "
                             "every other read-protect bit is a guess."}) {
        std::string flat;
        // The help is wrapped to a line width, so a sentence may be split anywhere between words.
        // Turning newlines into spaces lets it be found whole.
        for (char c : help.out) flat += c == '\n' ? ' ' : c;
        EXPECT_NE(flat.find(text), std::string::npos) << help.out;
    }
}

}  // namespace
