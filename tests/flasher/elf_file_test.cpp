// Reading ELF files: which sections and program headers become segments,
// and the error for every kind of broken file.
#include <gtest/gtest.h>

#include <functional>

#include "elf_builder.h"
#include "fixture.h"
#include "flasher/image/elf_file.h"
#include "flasher/image/errors.h"

namespace flasher {
namespace {

using testing::build_elf;
using testing::ElfBytes;
using testing::ElfSpec;

// Feeds ELFFile with files made by build_elf, first intact and then with single fields
// overwritten, and checks the resulting sections, segments, warnings and error texts. Most tests
// start from the one sample below, so many expected numbers follow from its layout: five sections,
// which together with the null section and the name table make seven 40-byte headers. Adding or
// renaming a section changes those numbers. Most files are parsed from memory; the last test goes
// through the disk.
ElfSpec sample_spec() {
    ElfSpec spec;
    spec.entry = 0x40080004;
    // build_elf writes a program header for type 1 sections with a non-zero address, so .empty
    // gets one too, with size 0. ELFFile is expected to keep only .iram0.text and .flash.rodata,
    // both as sections and as segments.
    spec.sections = {
        {".iram0.text", 1, 0x40080000, ElfBytes(0x16, 0x11)},  // 0x16 bytes: filled to 0x18
        {".dram0.bss", 8, 0x3FFB0100, ElfBytes(0x40, 0)},      // no file data
        {".debug_info", 1, 0, ElfBytes(0x20, 0x33)},           // not loaded
        {".flash.rodata", 1, 0x3F400020, ElfBytes(0x40, 0x44)},
        {".empty", 1, 0x3FFB0000, {}},
    };
    return spec;
}

TEST(ElfFileTest, SectionsAndProgramHeadersWithLoadAddressesBecomeSegments) {
    support::CapturingSink sink;
    ELFFile elf("sample.elf", build_elf(sample_spec()), sink);
    EXPECT_EQ(elf.entrypoint, 0x40080004u);
    ASSERT_EQ(elf.sections.size(), 2u);
    // The length shows the padding to a multiple of 4: 0x16 bytes become 0x18.
    EXPECT_EQ(elf.sections[0].to_string(), ".iram0.text len 0x00018 load 0x40080000");
    EXPECT_EQ(elf.sections[1].name, ".flash.rodata");
    EXPECT_EQ(elf.get_section(".flash.rodata").data, Bytes(0x40, 0x44));
    // An unknown name must raise GeneralError. The FatalError handler stands first so that this
    // type is reported as a failure and cannot reach the second handler.
    try {
        elf.get_section(".nothing");
        FAIL();
    } catch (const FatalError&) {
        FAIL() << "must be a general error";
    } catch (const GeneralError& e) {
        EXPECT_STREQ(e.what(), "No section .nothing in ELF file");
    }
    // Three program headers are in the file; the one of .empty holds no bytes and is dropped.
    ASSERT_EQ(elf.segments.size(), 2u);
    EXPECT_EQ(elf.segments[0].to_string(), "PHDR len 0x00018 load 0x40080000");
    EXPECT_EQ(elf.segments[1].addr, 0x3F400020u);
    EXPECT_EQ(sink.all(), "");
}

TEST(ElfFileTest, SectionDataCutByTheEndOfTheFileIsKeptShort) {
    ElfSpec spec;
    spec.sections = {{".data", 1, 0x3FFB0000, ElfBytes(8, 0x55)}};
    ElfBytes bytes = build_elf(spec);
    // The section claims far more than the file holds.
    size_t shoff = testing::get32(bytes, testing::E_SHOFF);
    // Skips the 40-byte null header, then goes to the size field at offset 20 of the first real
    // one. The program header keeps its true size of 8.
    testing::put32(bytes, shoff + 40 + 20, 0x7FFFFFF0);
    support::NullSink sink;
    ELFFile elf("cut.elf", bytes, sink);
    ASSERT_EQ(elf.sections.size(), 1u);
    // The data begins behind the file and program headers, so even when read to the end of the
    // file it is shorter than the file.
    EXPECT_LT(elf.sections[0].data.size(), bytes.size());
}

TEST(ElfFileTest, WrongStringTableTypeIsAWarning) {
    ElfBytes bytes = build_elf(sample_spec());
    size_t shoff = testing::get32(bytes, testing::E_SHOFF);
    // Reading the low byte is enough, as the index is 6 here.
    size_t strtab_index = bytes[testing::E_SHSTRNDX];
    // Changes the name table's type, at offset 4 of its header, from 3 to 2. The names themselves
    // stay intact, so both sections must still be found.
    testing::put32(bytes, shoff + 40 * strtab_index + 4, 2);
    support::CapturingSink sink;
    ELFFile elf("sample.elf", bytes, sink);
    EXPECT_EQ(sink.out(), "WARNING: ELF file has incorrect STRTAB section type 0x02\n");
    EXPECT_EQ(elf.sections.size(), 2u);
}

TEST(ElfFileTest, TableOfBrokenFiles) {
    struct Case {
        std::string name;
        std::function<void(ElfBytes&)> damage;
        std::string error;
    };
    auto shoff = [](const ElfBytes& b) { return static_cast<size_t>(testing::get32(b, testing::E_SHOFF)); };
    // Seven headers of 40 bytes are 280, or 0x118, and the table ends the file; cutting it 100
    // bytes in leaves 0x64. A count of 0xFFFF would need 65535 * 40 = 0x27ffd8 bytes. Index 7 is
    // one past the last header. The name table has 67 bytes: a leading zero and six names with
    // their terminators.
    const std::vector<Case> cases = {
        {"short header", [](ElfBytes& b) { b.resize(51); },
         "Failed to read a valid ELF header from x.elf: the file holds 51 bytes, an ELF header needs 52"},
        {"magic", [](ElfBytes& b) { b[1] = 'e'; }, "x.elf has invalid ELF magic header"},
        {"machine 40", [](ElfBytes& b) { testing::put16(b, testing::E_MACHINE, 40); },
         "x.elf does not appear to be an Xtensa or an RISCV ELF file. e_machine=0028"},
        {"section entry size", [](ElfBytes& b) { testing::put16(b, testing::E_SHENTSIZE, 64); },
         "x.elf has unexpected section header entry size 0x40 (not 0x28)"},
        {"no sections", [](ElfBytes& b) { testing::put16(b, testing::E_SHNUM, 0); }, "x.elf has 0 section headers"},
        {"section table outside", [](ElfBytes& b) { testing::put32(b, testing::E_SHOFF, 0xFFFFFFF0); },
         "No section header found at offset fffffff0 in ELF file."},
        {"section table cut", [&](ElfBytes& b) { b.resize(shoff(b) + 100); },
         "Only read 0x64 bytes from section header (expected 0x118.) Truncated ELF file?"},
        {"section count overflows the file", [](ElfBytes& b) { testing::put16(b, testing::E_SHNUM, 0xFFFF); },
         "Only read 0x118 bytes from section header (expected 0x27ffd8.) Truncated ELF file?"},
        {"string table index", [](ElfBytes& b) { testing::put16(b, testing::E_SHSTRNDX, 7); },
         "ELF file has no STRTAB section at shstrndx 7"},
        {"name past the table", [&](ElfBytes& b) { testing::put32(b, shoff(b) + 40, 0x10000); },
         "ELF file has a section name at string table offset 0x10000 that does not end with a zero byte inside the "
         "table (67 bytes)"},
        {"unterminated name", [&](ElfBytes& b) {
             // Header 6 is the name table: the null section and five sections come before it. With
             // 3 bytes left, the first name, at offset 1, is cut after two characters and has no
             // zero byte.
             size_t table = shoff(b) + 40 * 6;
             testing::put32(b, table + 20, 3);  // cut the table inside the first name
         },
         "ELF file has a section name at string table offset 0x1 that does not end with a zero byte inside the table "
         "(3 bytes)"},
        {"no program headers", [](ElfBytes& b) { testing::put16(b, testing::E_PHNUM, 0); },
         "No segment header found at offset 0034 in ELF file."},
        {"program headers cut", [](ElfBytes& b) { testing::put16(b, testing::E_PHNUM, 0x8000); },
         "Only read 0x"},
    };
    for (const Case& c : cases) {
        // Every case damages a fresh copy, so no damage carries over to the next one.
        ElfBytes bytes = build_elf(sample_spec());
        c.damage(bytes);
        support::NullSink sink;
        try {
            ELFFile elf("x.elf", bytes, sink);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const FatalError& e) {
            // Compares only as many characters as the case gives, so the last case can leave out
            // the byte counts. A message shorter than expected still fails.
            EXPECT_EQ(std::string(e.what()).substr(0, c.error.size()), c.error) << c.name;
        }
    }
}

TEST(ElfFileTest, Sha256IsOfTheWholeFile) {
    tests::TempFolder dir{"tovik-img"};
    ElfBytes bytes = build_elf(sample_spec());
    testing::write_bytes(dir.file("a.elf"), bytes);
    support::NullSink sink;
    // Uses the constructor that reads from a path. The hash must cover the file's bytes as stored,
    // including headers and sections that are not loaded.
    ELFFile elf(dir.file("a.elf"), sink);
    auto expected = testing::sha256_of(bytes.data(), bytes.size());
    Sha256Digest digest = elf.sha256();
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), expected.begin()));
    EXPECT_THROW(ELFFile(dir.file("missing.elf"), sink), FatalError);
    // The folder itself exists but cannot be read as a file, and must give the same error type as
    // a missing one.
    EXPECT_THROW(ELFFile(dir.file("."), sink), FatalError);
}

}  // namespace
}  // namespace flasher
