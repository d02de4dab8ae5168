// Reading eFuses from the virtual chip of --virt: summary (text and JSON),
// dump and get_field of every supported chip with known words, the field set
// as the updater uses it, the virtual file, and the command line's edges.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "efuse/emulate_controller.h"
#include "efuse/romwick.h"
#include "efuse/virtual_file.h"
#include "fixture.h"

namespace {

using efuse::test::bitsOf;
using efuse::test::numberOf;
using efuse::test::runRomwick;

// The layout is written out here instead of being taken from the tool's definitions, so a wrong
// block size there does not slip into the expected values as well.
struct ChipLayout {
    const char* option;
    const char* chipName;
    std::vector<unsigned> blockWords;  // words of each block, block 0 first
    // Bits that must stay clear in the test words: read-protect bits (which
    // would hide blocks) and the ESP32's coding scheme.
    unsigned rdDisWord, rdDisBit, rdDisWidth;
    bool esp32;
};

// The ESP32 has four blocks, with its read-protect bits in word 0, bits 16-19; the others have
// eleven, with theirs in word 1, bits 0-6. The ESP32 must stay first, because later tests take it
// as kChips[0] and the ESP32-S2 as kChips[1].
const ChipLayout kChips[] = {
    {"esp32", "ESP32", {7, 8, 8, 8}, 0, 16, 4, true},
    {"esp32s2", "ESP32-S2", {6, 6, 8, 8, 8, 8, 8, 8, 8, 8, 8}, 1, 0, 7, false},
    {"esp32s3beta2", "ESP32-S3(beta2)", {6, 6, 8, 8, 8, 8, 8, 8, 8, 8, 8}, 1, 0, 7, false},
    {"esp32s3beta3", "ESP32-S3(beta3)", {6, 6, 8, 8, 8, 8, 8, 8, 8, 8, 8}, 1, 0, 7, false},
    {"esp32c3", "ESP32-C3", {6, 6, 8, 8, 8, 8, 8, 8, 8, 8, 8}, 1, 0, 7, false},
};

std::vector<std::vector<uint32_t>> knownWords(const ChipLayout& chip, uint32_t seed) {
    std::vector<std::vector<uint32_t>> blocks;
    for (size_t b = 0; b < chip.blockWords.size(); ++b) {
        // Multiplying by 31 keeps the seeds of different calls apart: with at most eleven blocks,
        // seed 7 uses 217 to 227 and seed 11 uses 341 to 351.
        blocks.push_back(efuse::test::patternWords(seed * 31 + uint32_t(b), chip.blockWords[b]));
    }
    // For the ESP32 this is 0xF << 16 = 0xF0000, for the newer chips 0x7F. Clearing these bits
    // keeps all blocks readable, so the expected values can come straight from the words.
    const uint32_t rdMask = ((1u << chip.rdDisWidth) - 1) << chip.rdDisBit;
    blocks[0][chip.rdDisWord] &= ~rdMask;
    if (chip.esp32) blocks[0][6] &= ~3u;  // coding scheme: none
    return blocks;
}

std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    // Two digits per byte in the order given, with leading zeros kept so that the text length
    // stays twice the byte count.
    for (uint8_t b : bytes) text += fmt::format("{:02x}", b);
    return text;
}

class VirtualChip : public ::testing::Test {
protected:
    std::string file(const ChipLayout& chip, const std::vector<std::vector<uint32_t>>& words) {
        const auto bytes = efuse::encodeVirtualFile(*efuse::defsForOption(chip.option), words);
        // The file is named after the chip, so a second call for the same chip in one test
        // replaces the first file.
        const auto path = (dir_ / (std::string(chip.option) + ".efuse")).string();
        efuse::test::writeBytes(path, bytes);
        return path;
    }
    tests::TempFolder dir_{"efuse-test"};
};

TEST_F(VirtualChip, SummaryJsonOfEveryChipShowsTheValuesOfItsWords) {
    for (const ChipLayout& chip : kChips) {
        SCOPED_TRACE(chip.option);
        const auto words = knownWords(chip, 7);
        const auto path = file(chip, words);
        auto run =
            runRomwick({"--chip", chip.option, "--virt", "--path-efuse-file", path, "summary", "--format", "json"});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        // rfind with position 0 tests for a prefix: with --virt nothing may be printed before the
        // version line.
        ASSERT_EQ(run.out.rfind("romwick v3.1\n", 0), 0u);
        const auto json = nlohmann::json::parse(run.out.substr(run.out.find('\n') + 1));
        // Guards the loop below, which would pass without checking anything if the listing were
        // empty.
        ASSERT_GT(json.size(), 40u);
        // Positions are taken from the tool's own listing and the values recomputed from the
        // words. This proves that value and position agree, but not that the position is right;
        // the fixed positions further down cover that for a few fields.
        for (const auto& [name, field] : json.items()) {
            SCOPED_TRACE(name);
            const auto& block = words.at(field["block"].get<size_t>());
            const unsigned word = field["word"], bit = field["bit"], width = field["width"];
            const std::string type = field["type"];
            // Holds because knownWords cleared the read-protect bits.
            EXPECT_TRUE(field["readable"].get<bool>());
            // Has to be tested before the type: a number shown in a unit has millivolts or text as
            // its value, which would not equal its bits.
            if (field.contains("raw")) {
                // Shown in a unit: the raw bits beside the value (the units have tests of their own).
                EXPECT_EQ(field["raw"].get<uint64_t>(), numberOf(block, word, bit, width));
            } else if (type == "flag") {
                EXPECT_EQ(field["value"].get<bool>(), numberOf(block, word, bit, 1) == 1);
            } else if (type == "number") {
                EXPECT_EQ(field["value"].get<uint64_t>(), numberOf(block, word, bit, width));
            } else if (type == "mac") {
                auto b = bitsOf(block, word, bit, 48);
                // The bytes come lowest first, while a MAC is written highest first, hence the
                // reversed order.
                EXPECT_EQ(field["value"].get<std::string>(),
                          fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", b[5], b[4], b[3], b[2], b[1], b[0]));
            } else {
                // Unlike the MAC, byte strings are shown lowest byte first, in the order in which
                // bitsOf gives them.
                EXPECT_EQ(field["value"].get<std::string>(), hex(bitsOf(block, word, bit, width)));
            }
        }
        // A few fields by the positions the chips document, not by the tool's listing.
        if (chip.esp32) {
            EXPECT_EQ(json["CHIP_VER_REV2"]["value"].get<bool>(), ((words[0][5] >> 20) & 1) == 1);
            EXPECT_EQ(json["CHIP_PACKAGE"]["value"].get<uint64_t>(), (words[0][3] >> 9) & 7);
            EXPECT_EQ(json["BLOCK2"]["value"].get<std::string>(), hex(bitsOf(words[2], 0, 0, 256)));
        } else {
            // The top four bits of word 2, so the shift needs no mask.
            EXPECT_EQ(json["KEY_PURPOSE_1"]["value"].get<uint64_t>(), words[0][2] >> 28);
            // The first key block is block 4, the first one that a read-protect bit can hide.
            EXPECT_EQ(json["BLOCK_KEY0"]["value"].get<std::string>(), hex(bitsOf(words[4], 0, 0, 256)));
            const uint32_t mac0 = words[1][0], mac1 = words[1][1];
            EXPECT_EQ(json["MAC"]["value"].get<std::string>(),
                      fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", (mac1 >> 8) & 0xFF, mac1 & 0xFF,
                                  mac0 >> 24, (mac0 >> 16) & 0xFF, (mac0 >> 8) & 0xFF, mac0 & 0xFF));
        }
    }
}

TEST_F(VirtualChip, SummaryTextAndDumpShowTheWords) {
    for (const ChipLayout& chip : kChips) {
        SCOPED_TRACE(chip.option);
        const auto words = knownWords(chip, 11);
        const auto path = file(chip, words);
        auto text = runRomwick({"-c", chip.option, "--virt", "--path-efuse-file", path, "summary"});
        ASSERT_EQ(text.status, 0) << text.out;
        EXPECT_NE(text.out.find(fmt::format("eFuses of the {}", chip.chipName)), std::string::npos);
        EXPECT_NE(text.out.find("Security fuses:"), std::string::npos);

        auto dumped = runRomwick({"-c", chip.option, "--virt", "--path-efuse-file", path, "dump"});
        ASSERT_EQ(dumped.status, 0) << dumped.out;
        for (size_t b = 0; b < words.size(); ++b) {
            std::string line;
            // The line starts with a space and is searched for with its newline, so the words must
            // appear in order, in eight digits, and end the line.
            for (uint32_t w : words[b]) line += fmt::format(" {:08x}", w);
            EXPECT_NE(dumped.out.find(fmt::format("BLOCK{} ", b)), std::string::npos) << b;
            EXPECT_NE(dumped.out.find(line + "\n"), std::string::npos) << "block " << b;
        }
    }
}

TEST_F(VirtualChip, ChipVerRev2IsReadFromBlock0Word5Bit20) {
    for (bool set : {false, true}) {
        std::vector<std::vector<uint32_t>> words = {std::vector<uint32_t>(7, 0), std::vector<uint32_t>(8, 0),
                                                    std::vector<uint32_t>(8, 0), std::vector<uint32_t>(8, 0)};
        // The clear case sets the other 31 bits of the word (0xFFEFFFFF), so reading a
        // neighbouring bit would give the wrong answer in both passes.
        words[0][5] = set ? (1u << 20) : ~(1u << 20);
        words[0][0] = 0;
        words[0][6] = 0;
        const auto path = file(kChips[0], words);
        // Built on a worker thread that ends before the field is read, as the updater does.
        std::shared_ptr<const efuse::EfuseFieldSet> handed;
        std::thread worker([&] {
            support::NullSink sink;
            support::ToolContext context(sink);
            // The port does not exist, but the true argument selects the virtual chip, so it is
            // not opened.
            auto esp =
                efuse::get_esp(context, "/dev/nonexistent", 115200, "default_reset", "auto", false, true, false, path);
            handed = efuse::get_efuses(*esp).first;
        });
        // Joining first makes the worker's write to the shared pointer visible here and avoids a
        // data race.
        worker.join();
        const efuse::EfuseField* field = handed->find("CHIP_VER_REV2");
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->get().asBool(), set);
        EXPECT_TRUE(field->get().isFlag());

        auto run = runRomwick({"--virt", "--path-efuse-file", path, "get_field", "CHIP_VER_REV2"});
        // Compares the complete output, so a script can rely on the value standing alone on the
        // second line.
        EXPECT_EQ(run.out, std::string("romwick v3.1\n") + (set ? "True\n" : "False\n"));
    }
}

TEST_F(VirtualChip, AMissingFieldIsReportedAsMissing) {
    support::NullSink sink;
    support::ToolContext context(sink);
    auto esp32 = efuse::get_esp(context, "", 115200, "default_reset", "esp32", false, true);
    EXPECT_EQ(efuse::get_efuses(*esp32).first->find("NO_SUCH_FIELD"), nullptr);
    auto c3 = efuse::get_esp(context, "", 115200, "default_reset", "esp32c3", false, true);
    // The field exists on the ESP32 but not on the ESP32-C3. The caller gets a null pointer to
    // test, not an exception.
    EXPECT_EQ(efuse::get_efuses(*c3).first->find("CHIP_VER_REV2"), nullptr);

    auto run = runRomwick({"--virt", "get_field", "NO_SUCH_FIELD"});
    // On the command line the same absence is a fatal error that names the chip and the field.
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.out.find("A fatal error occurred: The ESP32 has no eFuse field named 'NO_SUCH_FIELD'"),
              std::string::npos);
}

TEST_F(VirtualChip, AMissingFileStartsBlankAndIsNotCreatedByReading) {
    const auto path = (dir_ / "absent.efuse").string();
    auto run = runRomwick({"--virt", "--path-efuse-file", path, "get_field", "MAC"});
    // A chip without a file has no bits burned, hence a MAC of zeros and not an error.
    EXPECT_EQ(run.out, "romwick v3.1\n00:00:00:00:00:00\n");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(VirtualChip, DamagedFilesAreRefusedClearly) {
    const auto good = efuse::encodeVirtualFile(*efuse::defsForOption("esp32"), knownWords(kChips[0], 3));
    const auto s2 = efuse::encodeVirtualFile(*efuse::defsForOption("esp32s2"), knownWords(kChips[1], 3));
    auto flipped = good;
    // Flips one bit and keeps the length, so the checksum is what has to notice it.
    flipped[40] ^= 0x10;
    auto longer = good;
    // The extra byte goes in before the last four, which stay at the end of the file unchanged.
    longer.insert(longer.end() - 4, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    const Case cases[] = {
        {"empty", {}, "is damaged: it does not begin like a romwick eFuse file"},
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, "is damaged: it does not begin like a romwick eFuse file"},
        {"cut", std::vector<uint8_t>(good.begin(), good.end() - 9), "is damaged: its checksum does not match"},
        {"flipped", flipped, "is damaged: its checksum does not match its contents"},
        {"longer", longer, "is damaged: its checksum does not match"},
        {"other chip", s2, "holds the eFuses of an ESP32-S2, not of an ESP32"},
        {"huge", std::vector<uint8_t>(efuse::kMaxVirtualFileSize + 1, 0), "is damaged: it is 4097 bytes long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = (dir_ / "damaged.efuse").string();
        efuse::test::writeBytes(path, c.bytes);
        auto run = runRomwick({"--virt", "--path-efuse-file", path, "summary"});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.out.find(fmt::format("A fatal error occurred: The virtual eFuse file '{}' ", path)),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        // Refusing must not repair or blank the file, since its contents may be the only copy the
        // user has.
        EXPECT_EQ(efuse::test::readBytes(path), c.bytes) << "a refused file is left alone";
    }
    // A folder where the file should be.
    auto run = runRomwick({"--virt", "--path-efuse-file", (dir_ / "").string(), "summary"});
    EXPECT_EQ(run.status, 2);
}

TEST_F(VirtualChip, VirtModeWithAutoUsesTheEsp32AndOpensNoPort) {
    auto run = runRomwick({"--virt", "--port", "/dev/no-such-port", "summary"});
    EXPECT_EQ(run.status, 0) << run.out;
    // The trailing space keeps this from matching a longer name such as ESP32-S2.
    EXPECT_NE(run.out.find("eFuses of the ESP32 "), std::string::npos);
}

TEST_F(VirtualChip, UnsupportedChipsAreRefusedBeforeAnyPortOpens) {
    class NoPorts final : public loader::SerialFacility {
    public:
        std::shared_ptr<serial::Port> open(const std::string& name, const serial::PortOptions&) const override {
            // Records the failure, then throws, because open must return a port and there is none
            // to give.
            ADD_FAILURE() << "opened " << name;
            throw serial::SerialError("no ports here");
        }
        std::vector<serial::PortInfo> listPorts() const override { return {}; }
    };
    support::NullSink sink;
    support::ToolContext context(sink);
    try {
        efuse::get_esp(context, "/dev/ttyUSB0", 115200, "default_reset", "esp8266", false, false, false, std::nullopt,
                       loader::LinkServices{.serial = std::make_shared<NoPorts>()});
        // Reached only if get_esp returns. An exception of another type is not caught here and
        // fails the test too.
        ADD_FAILURE() << "no error";
    } catch (const loader::FatalError& error) {
        EXPECT_STREQ(error.what(), "get_esp: Unsupported chip (esp8266)");
    }
    // An unlisted chip from the environment reaches get_esp and ends there.
    auto run = runRomwick({"--port", "/dev/no-such-port", "summary"}, std::nullopt, {{"ROMLINK_CHIP", "esp8266"}});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "\nA fatal error occurred: get_esp: Unsupported chip (esp8266)\n");
    // On the command line it is a usage error.
    auto usage = runRomwick({"--chip", "esp8266", "summary"});
    EXPECT_EQ(usage.status, 2);
    // Usage errors go to the error stream, whereas the fatal errors above are found in the normal
    // output.
    EXPECT_NE(usage.err.find("romwick: error: argument --chip/-c: invalid choice: 'esp8266'"), std::string::npos)
        << usage.err;
}

TEST_F(VirtualChip, HelpAndMissingCommandsContactNoChip) {
    // Without a command: the version line, the help and status 1.
    auto bare = runRomwick({"--port", "/dev/no-such-port"});
    EXPECT_EQ(bare.status, 1);
    // The usage text must follow the version line directly. A tried port would have failed and
    // given another status.
    EXPECT_EQ(bare.out.rfind("romwick v3.1\nusage: romwick [-h]", 0), 0u) << bare.out;
    EXPECT_NE(bare.out.find("Run romwick {command} -h for additional help"), std::string::npos);
    // "-h" after a command answers that command's help.
    auto help = runRomwick({"--port", "/dev/no-such-port", "burn_efuse", "-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: romwick burn_efuse"), std::string::npos) << help.out;
    auto top = runRomwick({"-h"});
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("summary"), std::string::npos);
    // An unknown command is a usage error, also without a chip.
    auto unknown = runRomwick({"--virt", "explode"});
    // Same status as a fatal error; it is the help requests that end with 0.
    EXPECT_EQ(unknown.status, 2);
}

TEST_F(VirtualChip, BadBaudRatesAreRefused) {
    // The second value needs 33 bits; cut to 32 it would become 0xFFFFFFFF and look valid. Both
    // must fail on their range, not later on the missing port.
    for (const char* baud : {"0", "0x1FFFFFFFF"}) {
        auto run = runRomwick({"--baud", baud, "--port", "/dev/no-such-port", "summary"});
        EXPECT_EQ(run.status, 2) << baud;
        EXPECT_NE(run.out.find("out of range"), std::string::npos) << run.out;
    }
}

}  // namespace
