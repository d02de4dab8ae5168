// Burning: values that fit and do not, bits already set, protection, the
// confirmation, the ESP32's 3/4 coding scheme, the register sequences the
// chips' eFuse controllers are driven with, and a controller that never
// finishes. Against the virtual chip (through romwick's command line and as
// a library) and a small register model of the ESP32's controller.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "efuse/burn.h"
#include "efuse/emulate_controller.h"
#include "efuse/romwick.h"
#include "efuse/virtual_file.h"
#include "serial/port.h"
#include "fixture.h"
#include "tests/common/three_quarter_code.h"

namespace {

using efuse::test::runRomwick;

constexpr uint32_t kEsp32Base = 0x3FF5A000;
constexpr uint32_t kEsp32Conf = kEsp32Base + 0xFC;
constexpr uint32_t kEsp32Cmd = kEsp32Base + 0x104;
// The block 2 and 3 write registers follow at steps of 0x20, so block 3 starts at 0x98 + 2 * 0x20
// = 0xD8 past the base. The same offset 0x98 is where the read words end: 38 words of 4 bytes.
constexpr uint32_t kEsp32Blk1Wdata = kEsp32Base + 0x98;

// Forwards to another connection and records every register write.
class Recording final : public efuse::Connection {
public:
    explicit Recording(efuse::Connection& inner) : inner_(inner) {}
    std::string CHIP_NAME() const override { return inner_.CHIP_NAME(); }
    uint32_t read_reg(uint32_t address) override { return inner_.read_reg(address); }
    void write_reg(uint32_t address, uint32_t value) override {
        // Noted before it is forwarded, so a write that makes the inner connection throw is still
        // in the list.
        writes.emplace_back(address, value);
        inner_.write_reg(address, value);
    }
    void wait(double seconds) override { inner_.wait(seconds); }
    support::OutputSink& sink() const override { return inner_.sink(); }

    std::vector<std::pair<uint32_t, uint32_t>> writes;

private:
    efuse::Connection& inner_;
};

// The ESP32's eFuse controller as this test understands it, written apart
// from the product's virtual chip: read words at base + 4n, write-data
// registers BLK0_WDATA0-6 (+0x1C), BLKn_WDATA0-7 (+0x98, +0xB8, +0xD8);
// programming (CONF 0x5A5A, CMD bit 1) ORs them in; CMD stays busy for
// `busyPolls` reads.
class Esp32Model final : public efuse::Connection {
public:
    explicit Esp32Model(int busyPolls = 2, bool neverFinishes = false)
        : busyPolls_(busyPolls), neverFinishes_(neverFinishes) {}
    std::string CHIP_NAME() const override { return "ESP32"; }
    uint32_t read_reg(uint32_t address) override {
        ++reads;
        if (address == kEsp32Cmd) {
            // Reads back the last value written to CMD for ever. Before the first command that is
            // 0, the map's default, so the eFuses can still be read normally; after a program
            // command it stays 2.
            if (neverFinishes_) return regs_[kEsp32Cmd];
            // Each read while busy uses up one poll and returns the command; the read after the
            // last one returns 0, which means done. With busyPolls 2 a poller sees the command,
            // the command again, then 0.
            if (pending_ > 0) {
                --pending_;
                return regs_[kEsp32Cmd];
            }
            return 0;
        }
        if (address >= kEsp32Base && address < kEsp32Base + 0x98) return words_[(address - kEsp32Base) / 4];
        return regs_[address];
    }
    void write_reg(uint32_t address, uint32_t value) override {
        regs_[address] = value;
        // CONF must already hold 0x5A5A when CMD gets 2, or no bit is programmed. One command
        // programs all four blocks from whatever their write registers hold, so values left over
        // there would be burned by the next command too. The OR keeps set bits set, as in real
        // eFuses.
        if (address == kEsp32Cmd && value == 2 && regs_[kEsp32Conf] == 0x5A5A) {
            pending_ = busyPolls_;
            for (unsigned w = 0; w < 7; ++w) words_[w] |= regs_[kEsp32Base + 0x1C + 4 * w];
            for (unsigned b = 0; b < 3; ++b) {
                for (unsigned w = 0; w < 8; ++w) words_[14 + 8 * b + w] |= regs_[kEsp32Blk1Wdata + 0x20 * b + 4 * w];
            }
        } else if (address == kEsp32Cmd) {
            pending_ = busyPolls_;
        }
    }
    void wait(double) override { ++waits; }
    support::OutputSink& sink() const override { return sink_; }

    // The read words in address order: block 0 in 0-6, block 1 in 14-21, block 2 in 22-29 and
    // block 3 in 30-37. Entries 7-13 belong to no block here and stay 0. Word w of block b (1-3)
    // is at 14 + 8 * (b - 1) + w, so word 0 of block 3 is entry 30.
    std::array<uint32_t, 38> words_{};
    int reads = 0;
    int waits = 0;

private:
    int busyPolls_;
    bool neverFinishes_;
    int pending_ = 0;
    std::map<uint32_t, uint32_t> regs_;
    // Mutable because sink() is const but hands out a reference that can be written to.
    mutable support::CapturingSink sink_;
};

using tests::threeQuarterCode;

// googletest builds a new fixture for each test, so every test has its own folder and starts
// without an eFuse file. The file first appears when something is burned, which lets tests take
// its absence as proof that nothing was.
class Burning : public ::testing::Test {
protected:
    std::string path() const { return (dir_ / "chip.efuse").string(); }
    // The words of the virtual file (block 0 first).
    std::vector<std::vector<uint32_t>> words(const char* option = "esp32") const {
        return efuse::decodeVirtualFile(efuse::test::readBytes(path()), *efuse::defsForOption(option), path());
    }
    efuse::test::RunResult burn(std::vector<std::string> args, const char* option = "esp32") {
        // The confirmation is switched off here; the test of the prompt builds its own command
        // line for that reason.
        std::vector<std::string> argv = {"--chip", option, "--virt", "--path-efuse-file", path(), "--do-not-confirm"};
        argv.insert(argv.end(), args.begin(), args.end());
        return runRomwick(argv);
    }
    std::string keyFile(std::vector<uint8_t> bytes) {
        // The counter gives every call a new name, so a table of cases can create several key
        // files up front without one overwriting another.
        const auto file = (dir_ / fmt::format("key{}.bin", keys_++)).string();
        efuse::test::writeBytes(file, bytes);
        return file;
    }
    // Steps of 37 wrap modulo 256, and as 37 is odd no byte repeats within a key. Seed 3 gives 3,
    // 40, 77 and so on; the eighth byte is 3 + 259 = 262, stored as 6. A swapped or shifted byte
    // therefore shows up in a comparison.
    static std::vector<uint8_t> keyBytes(size_t n, uint8_t seed) {
        std::vector<uint8_t> key;
        for (size_t i = 0; i < n; ++i) key.push_back(uint8_t(seed + 37 * i));
        return key;
    }

    tests::TempFolder dir_{"efuse-test"};
    int keys_ = 0;
};

TEST_F(Burning, AValueThatFitsIsBurnedAndReadBack) {
    auto run = burn({"burn_efuse", "CHIP_VER_REV2", "1", "MAC_VERSION", "0x5", "CUSTOM_MAC", "aa:bb:cc:dd:ee:ff"});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("    CHIP_VER_REV2 (BLOCK0): False -> True\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("    MAC_VERSION (BLOCK3): 0 -> 5\n"), std::string::npos);
    EXPECT_NE(run.out.find("Burned and verified.\n"), std::string::npos);
    const auto w = words();
    EXPECT_EQ(w[0][5], 1u << 20);
    // MAC_VERSION takes bits 184-191 of BLOCK3: word 184 / 32 = 5, from bit 24 up.
    EXPECT_EQ(w[3][5], 5u << 24);
    // The address is stored with its last byte lowest: ff in bits 8-15 of word 0, up to aa in bits
    // 16-23 of word 1. Bits 0-7 of word 0 lie outside the field and must stay 0.
    EXPECT_EQ(w[3][0], 0xDDEEFFu << 8);  // the custom MAC's low three bytes, bits 8-31 of word 0
    EXPECT_EQ(w[3][1], 0xAABBCCu);
    EXPECT_EQ(runRomwick({"--virt", "--path-efuse-file", path(), "get_field", "CUSTOM_MAC"}).out,
              "romwick v3.1\naa:bb:cc:dd:ee:ff\n");
}

TEST_F(Burning, BadValuesAreRefusedAndBurnNothing) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Several cases sit right on a limit: 256 is the first value too big for 8 bits, and bit 256
    // the first past a 256-bit block. A field named twice is refused even when both values are the
    // same.
    const Case cases[] = {
        {{"burn_efuse", "MAC_VERSION", "256"}, "The value 256 does not fit in the 8 bits of MAC_VERSION"},
        {{"burn_efuse", "CHIP_VER_REV2", "2"}, "CHIP_VER_REV2 is a flag: its value is 0, 1, true or false, not '2'"},
        {{"burn_efuse", "MAC_VERSION", "five"}, "'five' is not a number (a value for MAC_VERSION)"},
        {{"burn_efuse", "CUSTOM_MAC", "aa:bb:cc"}, "CUSTOM_MAC is a MAC address written as aa:bb:cc:dd:ee:ff"},
        {{"burn_efuse", "BLOCK2", "0011"}, "BLOCK2 takes 32 bytes here, but 2 bytes were given"},
        {{"burn_efuse", "BLOCK2", "zz"}, "BLOCK2 takes hexadecimal bytes, not 'zz'"},
        {{"burn_efuse", "NO_SUCH", "1"}, "The ESP32 has no eFuse field named 'NO_SUCH'"},
        {{"burn_efuse", "MAC_VERSION", "1", "CHIP_VER_REV2"}, "the last name has no value"},
        {{"burn_efuse", "MAC_VERSION", "1", "MAC_VERSION", "1"}, "MAC_VERSION is named twice"},
        {{"burn_bit", "BLOCK9", "1"}, "The ESP32 has no eFuse block 'BLOCK9'"},
        {{"burn_bit", "BLOCK3", "256"}, "BLOCK3 has bits 0-255; there is no bit 256"},
        {{"write_protect_efuse", "DISABLE_SDIO_HOST"}, "DISABLE_SDIO_HOST has no write-protect bit"},
        {{"read_protect_efuse", "MAC"}, "MAC has no read-protect bit"},
        {{"burn_key", "BLOCK1", "/no/such/key"}, "Cannot read the key file '/no/such/key'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto run = burn(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        // All cases share one folder, which works only because none of them may create the file. A
        // case that burned something would make the later ones fail here as well.
        EXPECT_FALSE(std::filesystem::exists(path())) << "something was burned";
    }
}

TEST_F(Burning, SetBitsCannotBeClearedAndAskingForThemAgainBurnsNothing) {
    ASSERT_EQ(burn({"burn_efuse", "MAC_VERSION", "5"}).status, 0);
    const auto before = efuse::test::readBytes(path());

    // 5 is binary 101 and 2 is binary 010, so going from 5 to 2 would have to clear bits 0 and 2
    // of the field.
    auto clearing = burn({"burn_efuse", "MAC_VERSION", "2"});
    EXPECT_EQ(clearing.status, 2);
    EXPECT_NE(clearing.out.find("MAC_VERSION would need bits cleared that are already set, and an eFuse bit cannot be "
                                "cleared"),
              std::string::npos)
        << clearing.out;
    // The field starts at bit 184, so the two set bits of 5 are 184 + 0 and 184 + 2. Asking for
    // bits that are already set counts as success, unlike a request to clear one.
    auto again = burn({"burn_bit", "BLOCK3", "184", "186"});  // the bits of 5 in MAC_VERSION
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("Bit 184 of BLOCK3 is already set\nBit 186 of BLOCK3 is already set\nNothing to burn.\n"),
              std::string::npos)
        << again.out;
    auto same = burn({"burn_efuse", "MAC_VERSION", "5"});
    EXPECT_NE(same.out.find("MAC_VERSION already holds 5\nNothing to burn.\n"), std::string::npos) << same.out;
    EXPECT_EQ(efuse::test::readBytes(path()), before);

    // More bits on top are fine.
    ASSERT_EQ(burn({"burn_efuse", "MAC_VERSION", "7"}).status, 0);
    EXPECT_EQ(words()[3][5], 7u << 24);
}

TEST_F(Burning, WriteProtectedFieldsAreRefused) {
    auto protect = burn({"write_protect_efuse", "CHIP_VER_REV2"});
    ASSERT_EQ(protect.status, 0) << protect.out;
    EXPECT_NE(protect.out.find("Write-protect CHIP_VER_REV2 (WR_DIS bit 3; this also write-protects MAC, MAC_CRC"),
              std::string::npos)
        << protect.out;
    EXPECT_EQ(words()[0][0], 1u << 3);
    const auto before = efuse::test::readBytes(path());
    // Bit 52 of BLOCK0 is bit 20 of word 1, while CHIP_VER_REV2 is bit 20 of word 5, which is bit
    // 180. It is refused as well because one WR_DIS bit guards a whole group of fields, as the
    // message above lists.
    for (auto args : {std::vector<std::string>{"burn_efuse", "CHIP_VER_REV2", "1"},
                      std::vector<std::string>{"burn_bit", "BLOCK0", "52"}}) {
        auto run = burn(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.out.find("write-protected"), std::string::npos) << run.out;
    }
    EXPECT_EQ(efuse::test::readBytes(path()), before);
    auto json = runRomwick({"--virt", "--path-efuse-file", path(), "summary"});
    EXPECT_NE(json.out.find("Chip version bit 1 (revision 2 or later) = False R/-"), std::string::npos) << json.out;

    // The chip itself leaves protected bits alone, whatever is written to its registers.
    support::NullSink sink;
    // Opened on the same file, so it starts with WR_DIS bit 3 set. Driving the registers by hand
    // goes round romwick's own check and shows that the virtual controller enforces the protection
    // itself.
    efuse::EmulateEfuseController chip(*efuse::defsForOption("esp32"), path(), false, sink);
    chip.write_reg(kEsp32Base + 0x1C + 4 * 5, 1u << 20);
    chip.write_reg(kEsp32Conf, 0x5A5A);
    chip.write_reg(kEsp32Cmd, 2);
    EXPECT_EQ(chip.read_reg(kEsp32Base + 4 * 5), 0u);
}

TEST_F(Burning, AnUnconfirmedBurnBurnsNothing) {
    const std::vector<std::string> argv = {"--virt", "--path-efuse-file", path(), "burn_efuse", "MAC_VERSION", "1"};
    // In turn: a refusal, the right word in small letters, empty input and no input value at all.
    // Each has to end without a burn, since a burn cannot be undone.
    for (std::optional<std::string> input : {std::optional<std::string>("no\n"), std::optional<std::string>("burn\n"),
                                             std::optional<std::string>(""), std::optional<std::string>()}) {
        auto run = runRomwick(argv, input);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.out.find("Type 'BURN' (all capitals) and press Enter to continue.\n"), std::string::npos);
        EXPECT_NE(run.out.find("nothing was burned"), std::string::npos) << run.out;
        EXPECT_FALSE(std::filesystem::exists(path()));
    }
    // The carriage return checks that a line ending in CR LF still counts as the exact word.
    auto confirmed = runRomwick(argv, "BURN\r\n");
    EXPECT_EQ(confirmed.status, 0) << confirmed.out;
    EXPECT_EQ(words()[3][5], 1u << 24);
}

TEST_F(Burning, KeyBlocksUnderTheThreeQuartersCodingScheme) {
    // The scheme is burned by a run of its own first, so that the chip and the eFuses opened below
    // already find it in the file.
    ASSERT_EQ(burn({"burn_efuse", "CODING_SCHEME", "1"}).status, 0);
    const auto key = keyBytes(24, 3);

    support::NullSink sink;
    efuse::EmulateEfuseController chip(*efuse::defsForOption("esp32"), path(), false, sink);
    Recording recording(chip);
    auto [efuses, operations] = efuse::get_efuses(recording, false, false, true);
    EXPECT_EQ(efuses->codingScheme(), efuse::CodingScheme::ThreeQuarters);
    EXPECT_EQ(efuses->find("BLOCK1")->usableWidth(), 192u);
    support::cli::Args args;
    args.set("block", std::string("flash_encryption"));
    args.set("keyfile", keyFile(key));
    // Without protection bits there is nothing to burn in block 0, so the first eight writes are
    // exactly block 1's coded words.
    args.set("no_protect_key", true);
    support::ToolContext context(sink);
    operations.find("burn_key")->run(recording, *efuses, args, context);

    // The write registers of block 1 got the coded key, then were cleared.
    const auto code = threeQuarterCode(key);
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    for (unsigned w = 0; w < 8; ++w) expected.emplace_back(kEsp32Blk1Wdata + 4 * w, code[w]);
    ASSERT_GE(recording.writes.size(), 8u);
    EXPECT_EQ(std::vector(recording.writes.begin(), recording.writes.begin() + 8), expected);
    // The chip reads the 24 data bytes back in words 0-5.
    const auto w = words();
    // 32 coded bytes went in, but the block reads back as the 24 data bytes alone, packed
    // little-endian into words 0-5. The check bytes do not show, so word 6 is 0.
    for (unsigned i = 0; i < 6; ++i) {
        EXPECT_EQ(w[1][i], uint32_t(key[4 * i]) | uint32_t(key[4 * i + 1]) << 8 | uint32_t(key[4 * i + 2]) << 16 |
                               uint32_t(key[4 * i + 3]) << 24);
    }
    EXPECT_EQ(w[1][6], 0u);

    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The key's first six bytes are 3, 40, 77, 114, 151 and 188. Bit 2 is set in three of them
    // (77, 151, 188), so it is also set in their XOR. Setting bit 2 of BLOCK1 would make that four
    // and need the XOR's bit cleared, which shows why a coded block cannot be added to. The last
    // case goes from scheme 1 to 3, which only adds a bit, so it can be refused only because of
    // the data.
    const Case refused[] = {
        {{"burn_key", "BLOCK2", keyFile(keyBytes(32, 1))},
         "holds 32 bytes; BLOCK2 takes a key of 24 bytes under the 3/4"},
        {{"burn_key", "BLOCK1", keyFile(keyBytes(24, 9))}, "BLOCK1 already holds a key"},
        {{"burn_bit", "BLOCK1", "200"},
         "Bit 200 of BLOCK1 lies outside the 192 bits BLOCK1 holds under the 3/4 coding"},
        {{"burn_bit", "BLOCK1", "2"}, "BLOCK1 uses the 3/4 coding scheme and already holds data"},
        {{"burn_efuse", "CODING_SCHEME", "3"}, "The coding scheme cannot change once BLOCK1-3 hold data (BLOCK1 does)"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.message);
        const auto before = efuse::test::readBytes(path());
        auto run = burn(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        EXPECT_EQ(efuse::test::readBytes(path()), before);
    }
    // A blank block takes its whole code at once.
    ASSERT_EQ(burn({"burn_bit", "BLOCK2", "0", "191"}).status, 0);
    EXPECT_EQ(words()[2][0], 1u);
    EXPECT_EQ(words()[2][5], 1u << 31);
}

TEST_F(Burning, KeysAreProtectedAfterTheyAreVerified) {
    const auto key = keyBytes(32, 5);
    auto run = burn({"burn_key", "BLOCK2", keyFile(key)});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("    Write-protect BLOCK2 (WR_DIS bit 8)\n    Read-protect BLOCK2 (RD_DIS bit 1)\n"),
              std::string::npos)
        << run.out;
    const auto w = words();
    // Both protection fields share word 0 of block 0: WR_DIS from bit 0 and RD_DIS from bit 16.
    // The read-protect bit has to come last, because a key that can no longer be read cannot be
    // compared with what was meant to be burned.
    EXPECT_EQ(w[0][0], (1u << 8) | (1u << (16 + 1)));
    EXPECT_EQ(w[2][7], uint32_t(key[28]) | uint32_t(key[29]) << 8 | uint32_t(key[30]) << 16 | uint32_t(key[31]) << 24);
    auto summary = runRomwick({"--virt", "--path-efuse-file", path(), "get_field", "BLOCK2"});
    EXPECT_EQ(summary.out, "romwick v3.1\n?? (read-protected)\n");
    // All ones would never need a bit cleared, so the refusal can come only from the protection.
    auto again = burn({"burn_efuse", "BLOCK2", std::string(64, 'f')});
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.out.find("BLOCK2 is read-protected"), std::string::npos) << again.out;
}

TEST_F(Burning, TheEsp32IsProgrammedThroughItsWriteRegistersConfAndCmd) {
    Esp32Model model;
    auto [efuses, operations] = efuse::get_efuses(model, false, false, true);
    // 7 words of block 0 and 8 each of blocks 1-3: 7 + 3 * 8 = 31.
    EXPECT_EQ(model.reads, 31) << "each eFuse word once";
    support::cli::Args args;
    args.set("name_value_pairs",
             std::vector<std::any>{std::string("CHIP_VER_REV2"), std::string("1"), std::string("BLOCK3"),
                                   std::string(64, '0').replace(0, 2, "81")});
    support::CapturingSink sink;
    support::ToolContext context(sink);
    Recording recording(model);
    operations.find("burn_efuse")->run(recording, *efuses, args, context);

    // Two blocks share one program command: the write registers of both are filled first, then
    // CONF is unlocked and CMD gets 2. Afterwards the registers are zeroed so that no later
    // command can burn the values again, and CONF 0x5AA5 with CMD 1 reads the eFuses back in.
    // Blocks 1 and 2 are not in the plan and get no writes.
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    for (unsigned w = 0; w < 7; ++w) expected.emplace_back(kEsp32Base + 0x1C + 4 * w, w == 5 ? 1u << 20 : 0);
    for (unsigned w = 0; w < 8; ++w) expected.emplace_back(kEsp32Base + 0xD8 + 4 * w, w == 0 ? 0x81u : 0);
    expected.emplace_back(kEsp32Conf, 0x5A5A);
    expected.emplace_back(kEsp32Cmd, 2);
    for (unsigned w = 0; w < 7; ++w) expected.emplace_back(kEsp32Base + 0x1C + 4 * w, 0);
    for (unsigned w = 0; w < 8; ++w) expected.emplace_back(kEsp32Base + 0xD8 + 4 * w, 0);
    expected.emplace_back(kEsp32Conf, 0x5AA5);
    expected.emplace_back(kEsp32Cmd, 1);
    EXPECT_EQ(recording.writes, expected);
    EXPECT_EQ(model.words_[5], 1u << 20);
    EXPECT_EQ(model.words_[30], 0x81u);
    EXPECT_EQ(model.waits, 4) << "two busy polls after each command";
}

TEST_F(Burning, AControllerThatNeverFinishesIsAnError) {
    // The count of 0 busy polls has no effect here: with neverFinishes set, CMD keeps returning
    // the command. The burn has to give up by itself, or this test would hang.
    Esp32Model model(0, true);
    auto [efuses, operations] = efuse::get_efuses(model, false, false, true);
    efuse::BurnPlan plan(*efuses);
    plan.setField(*efuses->find("JTAG_DISABLE"), efuse::FieldValue(true));
    try {
        efuse::burn(model, plan, efuse::BurnOptions{true, false, nullptr});
        ADD_FAILURE() << "no error";
    } catch (const loader::FatalError& error) {
        EXPECT_STREQ(error.what(), "The eFuse controller did not finish its command (EFUSE_CMD still reads 0x2)");
    }
}

TEST_F(Burning, AWordWhoseProgrammingIsDroppedFailsTheReadBack) {
    struct Case {
        const char* chip;
        efuse::DroppedWord dropped;
        const char* target;           // a flag to set, or a block
        std::optional<unsigned> bit;  // the block's bit to set
        const char* message;
    };
    // The expected words follow from the bit numbers: 255 is bit 31 of word 7 (0x80000000), 229 is
    // 7 * 32 + 5, so bit 5 (0x20), and 224 is bit 0 of the same word.
    const Case cases[] = {
        // The last word of each block, the first of one, and the newer chips' block-by-block programming.
        {"esp32", {0, 6}, "JTAG_DISABLE", {}, "word 6 of BLOCK0 reads 0x00000000 instead of 0x00000040"},
        {"esp32", {1, 7}, "BLOCK1", 255, "word 7 of BLOCK1 reads 0x00000000 instead of 0x80000000"},
        {"esp32", {2, 7}, "BLOCK2", 224, "word 7 of BLOCK2 reads 0x00000000 instead of 0x00000001"},
        {"esp32", {3, 7}, "BLOCK3", 229, "word 7 of BLOCK3 reads 0x00000000 instead of 0x00000020"},
        {"esp32", {3, 0}, "BLOCK3", 3, "word 0 of BLOCK3 reads 0x00000000 instead of 0x00000008"},
        {"esp32s2", {0, 4}, "DIS_DOWNLOAD_MODE", {}, "word 4 of BLOCK0 reads 0x00000000 instead of 0x00000001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        support::NullSink sink;
        const efuse::ChipDefs& defs = *efuse::defsForOption(c.chip);
        efuse::EmulateEfuseController chip(defs, std::nullopt, false, sink, c.dropped);
        auto [efuses, operations] = efuse::get_efuses(chip, false, false, true);
        efuse::BurnPlan plan(*efuses);
        if (c.bit) {
            const unsigned bits[] = {*c.bit};
            const auto block = std::find_if(defs.blocks.begin(), defs.blocks.end(),
                                            [&](const efuse::BlockDef& b) { return b.name == c.target; });
            ASSERT_NE(block, defs.blocks.end());
            plan.setBlockBits(*block, bits);
        } else {
            plan.setField(*efuses->find(c.target), efuse::FieldValue(true));
        }
        try {
            efuse::burn(chip, plan, efuse::BurnOptions{true, false, nullptr});
            ADD_FAILURE() << "the burn read back without an error";
        } catch (const loader::FatalError& error) {
            EXPECT_EQ(error.what(), std::string("Burning failed: ") + c.message);
        }
        // Looks at the chip itself to confirm that the word really was dropped, so the error above
        // is about the read-back and not something else.
        EXPECT_EQ(chip.blocks()[c.dropped.block][c.dropped.word], 0u);
    }
}

// Forwards to another connection until the port is "pulled": from the write
// of the given number on, every access fails as a vanished port does.
class PulledCable final : public efuse::Connection {
public:
    PulledCable(efuse::Connection& inner, size_t lostAtWrite) : inner_(inner), lostAtWrite_(lostAtWrite) {}
    std::string CHIP_NAME() const override { return inner_.CHIP_NAME(); }
    uint32_t read_reg(uint32_t address) override {
        // Writes are counted from 1, and the write numbered lostAtWrite already fails without
        // reaching the chip. Reads work until then: with 10, writes 1-9 get through and so do the
        // polls after the ninth; the tenth write and everything read after it fail.
        if (writes_ >= lostAtWrite_) vanish();
        return inner_.read_reg(address);
    }
    void write_reg(uint32_t address, uint32_t value) override {
        if (++writes_ >= lostAtWrite_) vanish();
        inner_.write_reg(address, value);
    }
    void wait(double seconds) override { inner_.wait(seconds); }
    support::OutputSink& sink() const override { return inner_.sink(); }

private:
    [[noreturn]] static void vanish() { throw serial::SerialError("port /dev/ttyUSB0 vanished"); }
    efuse::Connection& inner_;
    size_t lostAtWrite_;
    size_t writes_ = 0;
};

TEST_F(Burning, APortLostAfterTheBurnCommandSaysTheEfusesMayBeBurned) {
    // The burn of one block-0 field writes 7 data words, CONF and CMD (9
    // writes); the port is lost right after CMD, or before anything went out.
    struct Case {
        size_t lostAtWrite;
        bool commandSent;
    };
    // With 10 the loss comes at the first write after CMD, the clearing of a data register. With 3
    // only two data registers are filled and no command is sent, so no eFuse can have changed and
    // the warning would be wrong.
    for (const Case& test : {Case{10, true}, Case{3, false}}) {
        SCOPED_TRACE(test.lostAtWrite);
        Esp32Model model;
        // Read through the model and not the cable; the cable is created only for the burn, so its
        // count starts with the burn's first write.
        auto [efuses, operations] = efuse::get_efuses(model, false, false, true);
        efuse::BurnPlan plan(*efuses);
        plan.setField(*efuses->find("JTAG_DISABLE"), efuse::FieldValue(true));
        PulledCable cable(model, test.lostAtWrite);
        try {
            efuse::burn(cable, plan, efuse::BurnOptions{true, false, nullptr});
            ADD_FAILURE() << "no error";
        } catch (const support::ToolError& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find("port /dev/ttyUSB0 vanished"), std::string::npos) << text;
            const bool warned = text.find("may already have been burned") != std::string::npos;
            EXPECT_EQ(warned, test.commandSent) << text;
            if (test.commandSent) {
                EXPECT_NE(text.find("program BLOCK0"), std::string::npos) << text;
                EXPECT_NE(text.find("\"summary\""), std::string::npos) << text;
            }
        }
    }
}

TEST_F(Burning, AnEfuseFileThatIsNoRegularFileIsRefusedWithoutWaiting) {
    const std::string fifo = (dir_ / "fifo.efuse").string();
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // does here. The tool must therefore check what kind of file it has before such an open, or
    // the run would never return.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = (dir_ / "folder.efuse").string();
    std::filesystem::create_directory(folder);
    for (const auto& [file, kind] : {std::pair{fifo, "a FIFO"}, std::pair{folder, "a folder"}}) {
        const auto run = runRomwick({"--virt", "--path-efuse-file", file, "summary"});
        const std::string text = run.out + run.err;
        EXPECT_NE(run.status, 0);
        EXPECT_NE(text.find("'" + file + "'"), std::string::npos) << text;
        EXPECT_NE(text.find(kind), std::string::npos) << text;
    }
    // A key file the same way.
    const auto run = burn({"burn_key", "BLOCK1", fifo});
    EXPECT_NE(run.status, 0);
    EXPECT_NE((run.out + run.err).find("Cannot read the key file '" + fifo + "': it is a FIFO"), std::string::npos)
        << run.out << run.err;
}

TEST_F(Burning, TheNewerChipsBurnBlock0ByNumberAndRefuseTheReedSolomonBlocks) {
    support::NullSink sink;
    const efuse::ChipDefs& s2 = *efuse::defsForOption("esp32s2");
    efuse::EmulateEfuseController chip(s2, path(), false, sink);
    Recording recording(chip);
    auto [efuses, operations] = efuse::get_efuses(recording, false, false, true);
    efuse::BurnPlan plan(*efuses);
    plan.setField(*efuses->find("DIS_USB"), efuse::FieldValue(true));
    plan.setField(*efuses->find("KEY_PURPOSE_1"), efuse::FieldValue(uint64_t{4}));
    efuse::burn(recording, plan, efuse::BurnOptions{true, false, nullptr});
    const uint32_t base = 0x3F41A000;
    std::vector<std::pair<uint32_t, uint32_t>> expected;
    // This chip has one set of data registers at the base for every block, and the block number
    // goes into the command instead. DIS_USB is bit 13 of word 1, and KEY_PURPOSE_1 takes the top
    // four bits of word 2, so 4 becomes 4 << 28. The three registers from 0x20 on are written as 0
    // for block 0.
    for (unsigned w = 0; w < 8; ++w) expected.emplace_back(base + 4 * w, w == 1 ? 1u << 13 : w == 2 ? 4u << 28 : 0);
    for (unsigned w = 0; w < 3; ++w) expected.emplace_back(base + 0x20 + 4 * w, 0);
    expected.emplace_back(base + 0x1CC, 0x5A5A);
    expected.emplace_back(base + 0x1D4, 2);  // PGM_CMD, block number 0 in bits 2-5
    // Only the eight data registers are cleared; the three after them already hold 0.
    for (unsigned w = 0; w < 8; ++w) expected.emplace_back(base + 4 * w, 0);
    expected.emplace_back(base + 0x1CC, 0x5AA5);
    expected.emplace_back(base + 0x1D4, 1);
    EXPECT_EQ(recording.writes, expected);
    EXPECT_EQ(words("esp32s2")[0][1], 1u << 13);
    EXPECT_EQ(words("esp32s2")[0][2], 4u << 28);

    // 64 hexadecimal digits are 32 bytes, the full size of the block, so the length is not what
    // gets this refused.
    auto refused = burn({"burn_efuse", "BLOCK_USR_DATA", std::string(64, '1')}, "esp32s2");
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.out.find("BLOCK_USR_DATA lies in BLOCK3: programming blocks 1-10 of the ESP32-S2 needs their "
                               "Reed-Solomon check code"),
              std::string::npos)
        << refused.out;
    // The command is rejected while the arguments are parsed, so the key file "x" does not have to
    // exist, and the message goes to standard error, unlike the refusals above.
    EXPECT_NE(runRomwick({"--chip", "esp32c3", "--virt", "burn_key", "BLOCK1", "x"}).err.find("invalid choice"),
              std::string::npos)
        << "burn_key is the ESP32's only";
}

}  // namespace
