// The flasher stub images built for the chips, checked against what the
// chip notes (shared/chipdata) say: load addresses and entry of the stub
// table, every region inside the room the chip has, no undefined symbol,
// every ROM routine the image calls present at the same address in that
// chip's ROM table, and the embedded image records equal to the ELF files'
// contents (read here with the image tools' own ELF reader).
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "flasher/image/elf_file.h"
#include "stub/images/stub_elf.h"
#include "stub/images/stub_image.h"
#include "support/output_sink.h"

namespace stubtest {
namespace {

using Bytes = std::vector<uint8_t>;

struct Range {
    uint32_t start, end;
};

// The stub table and the room of each chip, as the chip notes give them.
struct ChipImage {
    const char* name;      // the build's ELF: stub_<name>.elf
    const char* romTable;  // chipdata/rom/<romTable>, or "" when no ROM routine may be called
    uint32_t textStart, entry, dataStart;
    uint32_t textRoom, dataRoom;
    Range buffers;  // where zeroed state and stack may go
    Range rom;      // the ROM's code
    std::set<std::string> romRoutines;
};

const std::set<std::string> kWindowedRom = {"MD5Init", "MD5Update", "MD5Final", "tinfl_decompress",
                                            "esp_rom_spiflash_attach"};

const ChipImage kChips[] = {
    {"esp8266", "esp8266", 0x4010D000, 0x4010D004, 0x3FFFACA8, 12288, 4952, {0x3FFE8000, 0x3FFFACA8},
     {0x40000000, 0x40010000}, {"MD5Init", "MD5Update", "MD5Final", "software_reset"}},
    {"esp32", "esp32", 0x400BE000, 0x400BE5AC, 0x3FFDEBA8, 6304, 5208, {0x3FFC0000, 0x3FFDE000},
     {0x40000000, 0x40070000}, kWindowedRom},
    {"esp32s2", "esp32s2", 0x40028000, 0x40028754, 0x3FFE2BF4, 175092, 32524, {0x3FFB8000, 0x3FFE2BF4},
     {0x40000000, 0x40020000}, kWindowedRom},
    {"esp32s3beta", "esp32s3", 0x40378000, 0x4037874C, 0x3FCB2BA8, 175016, 152152, {0x3FCB2BA8, 0x3FCD7E00},
     {0x40000000, 0x40060000}, kWindowedRom},
    {"esp32c3", "esp32c3", 0x40380000, 0x40380670, 0x3FC96BA8, 93096, 213592, {0x3FC96BA8, 0x3FCCAE00},
     {0x40000000, 0x40060000}, kWindowedRom},
    {"esp32c6beta", "", 0x40380000, 0x403805D0, 0x3FC96BA8, 93096, 213592, {0x3FC96BA8, 0x3FCCAE00},
     {0x40000000, 0x40060000}, {}},
};

// The link's chip classes and the image each uses.
const std::map<std::string, std::string> kClassImages = {
    {"ESP8266ROM", "esp8266"},       {"ESP32ROM", "esp32"},           {"ESP32S2ROM", "esp32s2"},
    {"ESP32S3BETA2ROM", "esp32s3beta"}, {"ESP32S3BETA3ROM", "esp32s3beta"}, {"ESP32C3ROM", "esp32c3"},
    {"ESP32C6BETAROM", "esp32c6beta"},
};

std::string elfPath(const std::string& name) {
    return std::string(TOVIK_STUB_ELF_DIR) + "/stub_" + name + ".elf";
}

uint32_t symbol(const stub::StubElf& elf, const std::string& name) {
    for (const auto& s : elf.symbols)
        if (s.name == name)
            return s.value;
    ADD_FAILURE() << "no symbol " << name;
    return 0;
}

// NAME = 0x...; and PROVIDE ( NAME = VALUE ); of a ROM table, aliases resolved.
std::map<std::string, uint32_t> romTable(const std::filesystem::path& folder) {
    static const std::regex assignment(
        R"((?:PROVIDE\s*\(\s*)?([A-Za-z_][A-Za-z0-9_]*)\s*=\s*([A-Za-z0-9_]+)\s*\)?\s*;)");
    std::map<std::string, std::string> raw;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            std::smatch m;
            if (std::regex_search(line, m, assignment))
                raw.emplace(m[1], m[2]);
        }
    }
    std::map<std::string, uint32_t> table;
    for (const auto& [name, value] : raw) {
        std::string v = value;
        for (int hops = 0; hops < 8 && raw.count(v); hops++)
            v = raw.at(v);
        if (v.rfind("0x", 0) == 0)
            table[name] = uint32_t(std::stoul(v, nullptr, 16));
    }
    return table;
}

Bytes inflate(std::span<const uint8_t> z, size_t size) {
    Bytes out(size + 1);
    uLongf length = uLongf(out.size());
    EXPECT_EQ(uncompress(out.data(), &length, z.data(), uLong(z.size())), Z_OK);
    out.resize(length);
    return out;
}

void PrintTo(const ChipImage& chip, std::ostream* os) {
    *os << chip.name;
}

class ChipImageTest : public ::testing::TestWithParam<ChipImage> {};

TEST_P(ChipImageTest, LiesAtItsAddressesInsideItsRoom) {
    const ChipImage& chip = GetParam();
    stub::StubElf elf = stub::readStubElf(elfPath(chip.name));
    uint32_t textStart = symbol(elf, "_stub_text_start"), textEnd = symbol(elf, "_stub_text_end");
    uint32_t dataStart = symbol(elf, "_stub_data_start"), dataEnd = symbol(elf, "_stub_data_end");
    uint32_t bssStart = symbol(elf, "_stub_bss_start"), stackTop = symbol(elf, "_stub_stack_top");
    EXPECT_EQ(textStart, chip.textStart);
    EXPECT_EQ(elf.entry, chip.entry);
    EXPECT_EQ(symbol(elf, "stub_entry"), chip.entry);
    EXPECT_EQ(dataStart, chip.dataStart);
    EXPECT_LE(textEnd - textStart, chip.textRoom);
    EXPECT_LE(dataEnd - dataStart, chip.dataRoom);
    EXPECT_GE(bssStart, chip.buffers.start);
    EXPECT_LE(stackTop, chip.buffers.end);
    EXPECT_GT(stackTop, bssStart);
    // Loaded sections are exactly the code and the data.
    for (const auto& s : elf.sections) {
        if ((s.flags & stub::StubElf::SHF_ALLOC) && s.type == stub::StubElf::SHT_PROGBITS && s.size) {
            EXPECT_TRUE(s.name == ".text" || s.name == ".text_low" || s.name == ".data") << s.name;
        }
    }
    std::printf("%-12s text %5u of %6u bytes, data %4u of %6u, buffers and stack %6u\n", chip.name,
                textEnd - textStart, chip.textRoom, dataEnd - dataStart, chip.dataRoom, stackTop - bssStart);
}

TEST_P(ChipImageTest, CallsOnlyRomRoutinesOfItsChip) {
    const ChipImage& chip = GetParam();
    stub::StubElf elf = stub::readStubElf(elfPath(chip.name));
    // Absolute symbols in the ROM's code are the routines the linker script
    // binds: the ROM's names, and the stub's own names bound to them.
    std::map<std::string, uint32_t> bound;
    std::set<std::string> rom;
    for (const auto& s : elf.symbols) {
        if (!s.name.empty() && s.section == stub::StubElf::SHN_UNDEF)
            ADD_FAILURE() << "undefined symbol " << s.name;
        if (s.section == stub::StubElf::SHN_ABS && s.value >= chip.rom.start && s.value < chip.rom.end) {
            bound[s.name] = s.value;
            if (!s.name.starts_with("stub_"))
                rom.insert(s.name);
        }
    }
    EXPECT_EQ(rom, chip.romRoutines);
    std::set<uint32_t> romAddresses;
    for (const auto& name : rom)
        romAddresses.insert(bound[name]);
    for (const auto& [name, value] : bound)
        EXPECT_TRUE(romAddresses.count(value)) << name << " is bound to no ROM routine";
    if (rom.empty())
        return;
    std::filesystem::path tables = std::filesystem::path(TOVIK_CHIPDATA_DIR) / "rom" / chip.romTable;
    if (!std::filesystem::is_directory(tables))
        GTEST_SKIP() << "no ROM tables at " << tables;
    auto table = romTable(tables);
    for (const auto& name : rom) {
        ASSERT_TRUE(table.count(name)) << name << " is not in the ROM table of " << chip.romTable;
        EXPECT_EQ(table.at(name), bound[name]) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Chips, ChipImageTest, ::testing::ValuesIn(kChips),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(StubImageRecords, HoldWhatTheElfFilesLoad) {
    ASSERT_EQ(stub::stubImageRecords().size(), kClassImages.size());
    support::CapturingSink sink;
    for (const auto& record : stub::stubImageRecords()) {
        SCOPED_TRACE(std::string(record.chip));
        ASSERT_TRUE(kClassImages.count(std::string(record.chip)));
        ASSERT_EQ(stub::findStubImage(record.chip), &record);
        flasher::ELFFile elf(elfPath(kClassImages.at(std::string(record.chip))), sink);
        EXPECT_EQ(record.entry, elf.entrypoint);
        Bytes text = inflate(record.text_z, record.text_size);
        Bytes data = inflate(record.data_z, record.data_size);
        ASSERT_EQ(text.size(), record.text_size);
        ASSERT_EQ(data.size(), record.data_size);
        // Each loaded section's bytes at its place in the record; the gap
        // before the entry (if any) is zero.
        Bytes expectText(text.size(), 0);
        for (const auto& section : elf.sections) {
            const auto& bytes = section.data;
            if (section.name == ".data") {
                EXPECT_EQ(section.addr, record.data_start);
                EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), data);
                continue;
            }
            ASSERT_TRUE(section.name == ".text" || section.name == ".text_low") << section.name;
            ASSERT_GE(section.addr, record.text_start);
            ASSERT_LE(section.addr - record.text_start + bytes.size(), expectText.size());
            std::copy(bytes.begin(), bytes.end(), expectText.begin() + (section.addr - record.text_start));
        }
        EXPECT_EQ(text, expectText);
    }
    EXPECT_EQ(stub::findStubImage("ESP32H2ROM"), nullptr);
}

}  // namespace
}  // namespace stubtest
