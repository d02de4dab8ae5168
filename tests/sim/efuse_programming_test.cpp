// The simulated chips' eFuse controllers driven register by register, as a
// host drives them over WRITE_REG and READ_REG: programming through the write
// registers, the reload, write and read protection, the ESP32's 3/4 coding,
// the newer chips' numbered blocks, what a reset puts back, the chips whose
// eFuses take no writes, and the eFuse words file romsim saves.
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <filesystem>

#include "sim/chip/efuse_file.h"
#include "sim/chip/efuse_file_writer.h"
#include "sim/cli/romsim_options.h"
#include "support/errors.h"
#include "support/output_sink.h"
#include "tests/common/three_quarter_code.h"
#include "tests/sim/chip_harness.h"

namespace sim::test {
namespace {

// Offsets of the ESP32's eFuse registers, as its register file gives them.
constexpr uint32_t kEsp32 = 0x3FF5A000;
constexpr uint32_t kEsp32Conf = 0xFC;
constexpr uint32_t kEsp32Cmd = 0x104;
constexpr uint32_t kEsp32DecStatus = 0x11C;
constexpr uint32_t kEsp32ReadBlock[] = {0x00, 0x38, 0x58, 0x78};
constexpr uint32_t kEsp32WriteBlock[] = {0x1C, 0x98, 0xB8, 0xD8};
// ESP32-S2, ESP32-S3, ESP32-C3.
constexpr uint32_t kNewerConf = 0x1CC;
constexpr uint32_t kNewerCmd = 0x1D4;
constexpr uint32_t kNewerPgmData = 0x00;
constexpr uint32_t kNewerReadBlock[] = {0x2C, 0x44, 0x5C, 0x7C, 0x9C, 0xBC, 0xDC, 0xFC, 0x11C, 0x13C, 0x15C};

constexpr uint32_t kProgramOp = 0x5A5A;
constexpr uint32_t kReadOp = 0x5AA5;

using tests::threeQuarterCode;

// A chip in its ROM loader, its eFuse window reached with READ_REG and WRITE_REG.
class EfuseHost {
public:
    EfuseHost(Scenario scenario, uint32_t base) : h(std::move(scenario)), base_(base) { h.enterDownload(); }

    uint32_t read(uint32_t offset) {
        const auto answers = h.exchange(request(0x0A, words({base_ + offset})));
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? 0xDEADBEEF : get32(answers[0], 4);
    }
    void write(uint32_t offset, uint32_t value) {
        const auto answers = h.exchange(request(0x09, words({base_ + offset, value, 0xFFFFFFFF, 0})));
        EXPECT_EQ(answers.size(), 1u);
    }
    // Runs an EFUSE_CMD command under an op code; returns what EFUSE_CMD read
    // at each poll until it read 0 (at most 50 polls).
    std::vector<uint32_t> command(uint32_t conf, uint32_t cmd, uint32_t op, uint32_t bits) {
        write(conf, op);
        write(cmd, bits);
        std::vector<uint32_t> polls;
        for (int i = 0; i < 50; ++i) {
            polls.push_back(read(cmd));
            if (polls.back() == 0) break;
        }
        return polls;
    }
    std::vector<uint32_t> readBlock(uint32_t offset, size_t words) {
        std::vector<uint32_t> out;
        for (size_t w = 0; w < words; ++w) out.push_back(read(offset + 4 * uint32_t(w)));
        return out;
    }
    std::vector<uint32_t> fuses(size_t block) {
        std::vector<uint32_t> out;
        for (size_t w = 0; w < h.chip->facts().efuse.blocks[block].words; ++w)
            out.push_back(h.chip->efuseWord(block, w));
        return out;
    }

    Harness h;

private:
    uint32_t base_;
};

class Esp32Host : public EfuseHost {
public:
    explicit Esp32Host(Scenario scenario = {}) : EfuseHost(std::move(scenario), kEsp32) {}
    void setWriteData(size_t block, size_t word, uint32_t value) {
        write(kEsp32WriteBlock[block] + 4 * uint32_t(word), value);
    }
    std::vector<uint32_t> program() { return command(kEsp32Conf, kEsp32Cmd, kProgramOp, 2); }
    std::vector<uint32_t> reload() { return command(kEsp32Conf, kEsp32Cmd, kReadOp, 1); }
    uint32_t readWord(size_t block, size_t word) { return read(kEsp32ReadBlock[block] + 4 * uint32_t(word)); }
    std::vector<uint32_t> readBlock(size_t block) {
        return EfuseHost::readBlock(kEsp32ReadBlock[block], block == 0 ? 7 : 8);
    }
};

Scenario withWords(std::vector<EfuseWord> words, ChipKind chip = ChipKind::Esp32) {
    Scenario s;
    s.chip = chip;
    s.efuseWords = std::move(words);
    return s;
}

// ---- the ESP32 --------------------------------------------------------------

TEST(SimEfuseProgramming, Esp32BurnsTheWriteRegistersAndShowsThemAfterTheReload) {
    Esp32Host chip;
    const uint32_t word6 = chip.readWord(0, 6);
    chip.setWriteData(0, 6, 1u << 6);  // JTAG_DISABLE
    chip.setWriteData(3, 2, 0x12345678);
    EXPECT_EQ(chip.read(kEsp32WriteBlock[3] + 8), 0x12345678u) << "write registers read back";

    EXPECT_EQ(chip.program(), (std::vector<uint32_t>{2, 0})) << "busy for one poll, then done";
    EXPECT_EQ(chip.h.chip->efuseWord(0, 6), word6 | 1u << 6) << "burned at once";
    EXPECT_EQ(chip.readWord(0, 6), word6) << "the read registers wait for the reload";
    EXPECT_EQ(chip.reload(), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(chip.readWord(0, 6), word6 | 1u << 6);
    EXPECT_EQ(chip.readWord(3, 2), 0x12345678u);
    EXPECT_EQ(chip.h.chip->readWord(0x6001A000 + 0x78 + 8), 0x12345678u) << "through the second window";

    // Bits only ever add up; the write registers stay as written until changed.
    chip.setWriteData(3, 2, 0x80000001);
    chip.program();
    chip.reload();
    EXPECT_EQ(chip.readWord(3, 2), 0x92345679u);
    EXPECT_EQ(chip.readWord(0, 6), word6 | 1u << 6);
}

TEST(SimEfuseProgramming, Esp32CommandsRunOnlyUnderTheirOpCode) {
    struct Case {
        uint32_t op;
        uint32_t cmd;
    };
    const Case nothing[] = {{kReadOp, 2}, {0, 2}, {0x5A5B, 2}, {kProgramOp, 0}};
    for (const Case& c : nothing) {
        Esp32Host chip;
        chip.setWriteData(2, 0, 0xA5);
        EXPECT_EQ(chip.command(kEsp32Conf, kEsp32Cmd, c.op, c.cmd).back(), 0u);
        EXPECT_EQ(chip.h.chip->efuseWord(2, 0), 0u) << "op 0x" << std::hex << c.op << " cmd " << c.cmd;
    }
    // Programmed but reloaded under the programming op code: the read registers stay as they were.
    Esp32Host chip;
    chip.setWriteData(2, 0, 0xA5);
    chip.program();
    chip.command(kEsp32Conf, kEsp32Cmd, kProgramOp, 1);
    EXPECT_EQ(chip.readWord(2, 0), 0u);
    chip.reload();
    EXPECT_EQ(chip.readWord(2, 0), 0xA5u);
}

TEST(SimEfuseProgramming, Esp32LeavesWriteProtectedBitsAlone) {
    // WR_DIS bit 3 guards MAC, revision and package bits; bit 9 the whole of block 3.
    Esp32Host chip(withWords({{0, 0, (1u << 3) | (1u << 9)}}));
    struct Case {
        size_t block, word;
        uint32_t value;
        uint32_t lands;  // the bits that get burned
    };
    const Case cases[] = {
        {0, 5, 1u << 20, 0},  // CHIP_VER_REV2
        // DISABLE_APP_CPU (WR_DIS bit 3); BLK3_PART_RESERVE (bit 10)
        {0, 3, (1u << 0) | (1u << 14), 1u << 14},
        // JTAG_DISABLE (bit 14); DISABLE_SDIO_HOST (no guard)
        {0, 6, (1u << 6) | (1u << 3), (1u << 6) | (1u << 3)},
        {3, 0, 0xFFFFFFFF, 0},
        {3, 7, 0x1, 0},
        {2, 0, 0x1234, 0x1234},
    };
    std::vector<std::vector<uint32_t>> before;
    for (size_t b = 0; b < 4; ++b) before.push_back(chip.fuses(b));
    for (const Case& c : cases) chip.setWriteData(c.block, c.word, c.value);
    chip.program();
    chip.reload();
    for (const Case& c : cases)
        EXPECT_EQ(chip.readWord(c.block, c.word), before[c.block][c.word] | c.lands)
            << "block " << c.block << " word " << c.word;
}

TEST(SimEfuseProgramming, Esp32GuardsAdcVrefAndClk8mFreqByDifferentBits) {
    // A real chip showed ADC_VREF (word 4 bits 8-12) write-protected while CLK8M_FREQ (bits 0-7) stayed
    // writable: WR_DIS bit 0 guards ADC_VREF (with RD_DIS), bit 4 CLK8M_FREQ.
    struct Case {
        uint32_t wrDis;
        uint32_t lands;
    };
    const Case cases[] = {{1u << 0, 0x000000FF}, {1u << 4, 0x00001F00}, {0, 0x00001FFF}};
    for (const Case& c : cases) {
        Esp32Host chip(withWords({{0, 0, c.wrDis}}));
        chip.setWriteData(0, 4, 0x00001FFF);
        chip.program();
        chip.reload();
        EXPECT_EQ(chip.readWord(0, 4), c.lands) << "WR_DIS 0x" << std::hex << c.wrDis;
    }
}

TEST(SimEfuseProgramming, Esp32ReadProtectedBitsReadAsZero) {
    std::vector<EfuseWord> preset = {
        {0, 0, (1u << 16) | (1u << 18) | (1u << 19)},  // RD_DIS bits 0, 2 and 3
        {0, 3, 1u << 14},                              // BLK3_PART_RESERVE
        {0, 5, 0xA0000000 | 1u << 20},                 // FLASH_CRYPT_CONFIG and CHIP_VER_REV2
        {0, 6, 0x401 | 1u << 7},                       // KEY_STATUS, CODING_SCHEME and DISABLE_DL_ENCRYPT
    };
    for (uint32_t b = 1; b < 4; ++b)
        for (uint32_t w = 0; w < 8; ++w) preset.push_back({b, w, 0x01010101u * (b * 16 + w)});
    Esp32Host chip(withWords(preset));
    EXPECT_EQ(chip.readBlock(1), std::vector<uint32_t>(8, 0)) << "RD_DIS bit 0";
    EXPECT_EQ(chip.readBlock(2), chip.fuses(2)) << "no read protection";
    EXPECT_EQ(chip.readBlock(3), std::vector<uint32_t>(8, 0)) << "RD_DIS bit 2";
    EXPECT_EQ(chip.readWord(0, 3), 0u) << "RD_DIS bit 3";
    EXPECT_EQ(chip.readWord(0, 5), 1u << 20);
    EXPECT_EQ(chip.readWord(0, 6), 1u << 7);
    EXPECT_EQ(chip.h.chip->readWord(0x6001A000 + 0x38), 0u) << "second window";
    EXPECT_EQ(chip.fuses(1)[0], 0x10101010u) << "the eFuses keep their bits";

    // RD_DIS bit 1 burned now hides block 2 from the next reload on.
    chip.setWriteData(0, 0, 1u << 17);
    chip.program();
    EXPECT_EQ(chip.readWord(2, 0), 0x20202020u);
    chip.reload();
    EXPECT_EQ(chip.readBlock(2), std::vector<uint32_t>(8, 0));
}

TEST(SimEfuseProgramming, Esp32ThreeQuarterBlocksTakeValidCodesOnly) {
    Scenario s;
    s.efuse.codingScheme = 1;
    Esp32Host chip(s);
    const std::array<uint32_t, 6> key = {0x03020100, 0x07060504, 0xDEADBEEF, 0x0B0A0908, 0xFF00FF00, 0x12345678};
    const auto code = threeQuarterCode(key);
    for (size_t w = 0; w < 8; ++w) chip.setWriteData(1, w, code[w]);
    chip.program();
    chip.reload();
    std::vector<uint32_t> decoded(key.begin(), key.end());
    decoded.resize(8, 0);
    EXPECT_EQ(chip.readBlock(1), decoded) << "the 24 data bytes in words 0-5";
    EXPECT_EQ(chip.read(kEsp32DecStatus), 0u);

    // The same code again changes nothing.
    chip.program();
    chip.reload();
    EXPECT_EQ(chip.readBlock(1)[2], 0xDEADBEEFu);

    // A wrong check byte in block 2 group 1, with block-0 bits in the same command: nothing is burned.
    for (size_t w = 0; w < 8; ++w) chip.setWriteData(1, w, 0);
    auto broken = threeQuarterCode({1, 2, 3, 4, 5, 6});
    broken[3] ^= 0x01000000;  // byte 15: the second check byte of group 1
    for (size_t w = 0; w < 8; ++w) chip.setWriteData(2, w, broken[w]);
    chip.setWriteData(0, 6, 1u << 6);
    const auto word6 = chip.fuses(0)[6];
    chip.program();
    chip.reload();
    EXPECT_EQ(chip.fuses(2), std::vector<uint32_t>(8, 0));
    EXPECT_EQ(chip.fuses(0)[6], word6);
    EXPECT_EQ(chip.read(kEsp32DecStatus), 1u << (4 * 1 + 1)) << "block 2, group 1";

    // Another key over block 1's: the two codes together do not check.
    for (size_t w = 0; w < 8; ++w) chip.setWriteData(2, w, 0);
    chip.setWriteData(0, 6, 0);
    const auto other = threeQuarterCode({0x10, 0x20, 0x30, 0x40, 0x50, 0x60});
    for (size_t w = 0; w < 8; ++w) chip.setWriteData(1, w, other[w]);
    chip.program();
    EXPECT_NE(chip.read(kEsp32DecStatus), 0u);
    EXPECT_EQ(chip.fuses(1)[0], key[0]);
}

TEST(SimEfuseProgramming, AResetPutsTheRegistersBackAndReloads) {
    Esp32Host chip;
    EXPECT_EQ(chip.read(kEsp32Conf), 0x00010000u) << "CONF after power-on";
    chip.setWriteData(2, 1, 0x55);
    chip.program();
    EXPECT_EQ(chip.readWord(2, 1), 0u);
    chip.h.enterDownload();
    EXPECT_EQ(chip.readWord(2, 1), 0x55u) << "a reset reloads the read registers";
    EXPECT_EQ(chip.read(kEsp32WriteBlock[2] + 4), 0u);
    EXPECT_EQ(chip.read(kEsp32Conf), 0x00010000u);
}

// ---- the newer chips --------------------------------------------------------

struct NewerChip {
    ChipKind kind;
    uint32_t base;
};
const NewerChip kNewerChips[] = {
    {ChipKind::Esp32S2, 0x3F41A000},
    {ChipKind::Esp32S3Beta2, 0x6001A000},
    {ChipKind::Esp32S3Beta3, 0x6001A000},
    {ChipKind::Esp32C3, 0x60008800},
};

TEST(SimEfuseProgramming, NewerChipsBurnTheBlockNumberedInTheCommand) {
    for (const NewerChip& c : kNewerChips) {
        SCOPED_TRACE(chipFacts(c.kind).name);
        // Block 1 blank (no MAC, package or revision) to see exactly what lands in it.
        EfuseHost chip(withWords({{1, 0, 0}, {1, 1, 0}, {1, 3, 0}}, c.kind), c.base);
        auto program = [&](std::vector<uint32_t> data, uint32_t block) {
            for (uint32_t w = 0; w < 8; ++w) chip.write(kNewerPgmData + 4 * w, w < data.size() ? data[w] : 0);
            EXPECT_EQ(chip.command(kNewerConf, kNewerCmd, kProgramOp, 2 | block << 2).back(), 0u);
            EXPECT_EQ(chip.command(kNewerConf, kNewerCmd, kReadOp, 1).back(), 0u);
        };
        const std::vector<uint32_t> key = {0x11111111, 0x22222222, 0x33333333, 0x44444444,
                                           0x55555555, 0x66666666, 0x77777777, 0x88888888};
        program(key, 4);  // BLOCK_KEY0
        EXPECT_EQ(chip.readBlock(kNewerReadBlock[4], 8), key);
        program(key, 1);  // six words: PGM_DATA6-7 are not used
        EXPECT_EQ(chip.readBlock(kNewerReadBlock[1], 6), std::vector<uint32_t>(key.begin(), key.begin() + 6));

        // Block 0: WR_DIS bit 24 (BLOCK_KEY1) and bit 8 (KEY_PURPOSE_0), RD_DIS bit 0 (BLOCK_KEY0).
        program({(1u << 24) | (1u << 8), 1u << 0, 0x00200000}, 0);
        const std::vector<uint32_t> block0 = {(1u << 24) | (1u << 8), 1, 0x00200000};
        EXPECT_EQ(chip.readBlock(kNewerReadBlock[0], 3), block0);
        EXPECT_EQ(chip.readBlock(kNewerReadBlock[4], 8), std::vector<uint32_t>(8, 0)) << "read-protected";
        EXPECT_EQ(chip.fuses(4), key);

        program(key, 5);
        EXPECT_EQ(chip.fuses(5), std::vector<uint32_t>(8, 0)) << "write-protected";
        program({0, 0, 0xFF000000}, 0);
        EXPECT_EQ(chip.fuses(0)[2], 0xF0200000u) << "KEY_PURPOSE_0 kept, KEY_PURPOSE_1 burned";

        // Block numbers beyond BLOCK10 burn nothing.
        std::vector<std::vector<uint32_t>> before;
        for (size_t b = 0; b < 11; ++b) before.push_back(chip.fuses(b));
        for (uint32_t block : {11u, 15u}) program(key, block);
        for (size_t b = 0; b < 11; ++b) EXPECT_EQ(chip.fuses(b), before[b]) << "block " << b;
    }
}

TEST(SimEfuseProgramming, ChipsWithoutAModelledControllerTakeNoWrites) {
    struct Case {
        ChipKind kind;
        uint32_t base;
        uint32_t windowWords;
        uint32_t conf, cmd;
    };
    const Case cases[] = {
        {ChipKind::Esp8266, 0x3FF00050, 4, 0x0, 0x4},
        {ChipKind::Esp32C6Beta, 0x60008800, 128, kNewerConf, kNewerCmd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(chipFacts(c.kind).name);
        EfuseHost chip(withWords({}, c.kind), c.base);
        const auto before = chip.readBlock(0, c.windowWords);
        chip.write(0x0, 0xFFFFFFFF);
        chip.command(c.conf, c.cmd, kProgramOp, 2);
        chip.command(c.conf, c.cmd, kReadOp, 1);
        EXPECT_EQ(chip.readBlock(0, c.windowWords), before);
    }
}

// ---- the eFuse words file romsim saves ------------------------------------

TEST(SimEfuseFileWriter, EveryChipsWordsReadBackExactly) {
    for (const ChipFacts& facts : allChipFacts()) {
        std::vector<std::vector<uint32_t>> words;
        uint32_t x = 0x9E3779B9;
        for (const EfuseBlock& block : facts.efuse.blocks) {
            words.emplace_back();
            for (uint32_t w = 0; w < block.words; ++w) {
                x = x * 1664525u + 1013904223u;
                words.back().push_back(w == 0 ? 0 : x);  // zeros are written too
            }
        }
        const auto parsed = parseEfuseWords(formatEfuseWords(facts, words), facts, "saved");
        std::vector<std::vector<uint32_t>> back;
        for (const EfuseBlock& block : facts.efuse.blocks) back.emplace_back(block.words, 0xFFFFFFFF);
        for (const EfuseWord& word : parsed) back.at(word.block).at(word.word) = word.value;
        EXPECT_EQ(back, words) << facts.name;
    }
}

TEST(SimEfuseFileWriter, WritebackNeedsTheEfuseFileWhichMayBeMissing) {
    support::CapturingSink sink;
    EXPECT_THROW(parseRomsimOptions({"--efuse-file-writeback"}, sink), support::ExitRequest);
    EXPECT_NE(sink.err().find("romsim: error: argument --efuse-file-writeback: needs --efuse-file FILE"),
              std::string::npos)
        << sink.err();

    const std::string missing =
        (std::filesystem::temp_directory_path() / ("simefuse_missing_" + std::to_string(::getpid()))).string();
    const auto options = parseRomsimOptions({"--efuse-file", missing, "--efuse-file-writeback"}, sink);
    EXPECT_EQ(options.efuseWriteback, missing);
    EXPECT_TRUE(options.scenario.efuseWords.empty());
    EXPECT_THROW(parseRomsimOptions({"--efuse-file", missing}, sink), ScenarioError) << "read only: must exist";
}

}  // namespace
}  // namespace sim::test
