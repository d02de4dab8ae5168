// A stub ELF file as built for a chip (32-bit, little-endian), read for
// what the image record and its checks need: the entry, the sections with
// their load addresses and bytes, and the symbol table. Every table and
// string is checked against the file's length before it is used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors.h"

namespace stub {

// A file that is not a readable 32-bit little-endian ELF file.
class StubElfError : public support::ToolError {
public:
    using ToolError::ToolError;
    std::string_view kind() const override { return "Stub ELF error"; }
};

struct ElfSection {
    std::string name;
    uint32_t type = 0;   // SHT_*
    uint32_t flags = 0;  // SHF_*
    uint32_t address = 0;
    uint32_t size = 0;
    std::vector<uint8_t> bytes;  // empty for SHT_NOBITS
};

struct ElfSymbol {
    std::string name;
    uint32_t value = 0;
    uint16_t section = 0;  // SHN_UNDEF 0, SHN_ABS 0xFFF1, else a section index
    uint8_t binding = 0;   // STB_*
};

struct StubElf {
    static constexpr uint32_t SHT_PROGBITS = 1;
    static constexpr uint32_t SHT_SYMTAB = 2;
    static constexpr uint32_t SHT_NOBITS = 8;
    static constexpr uint32_t SHF_ALLOC = 2;
    static constexpr uint16_t SHN_UNDEF = 0;
    static constexpr uint16_t SHN_ABS = 0xFFF1;

    uint16_t machine = 0;
    uint32_t entry = 0;
    std::vector<ElfSection> sections;
    std::vector<ElfSymbol> symbols;

    // The section of that name, or nullptr.
    const ElfSection* section(std::string_view name) const;
};

// Parses the file's bytes; StubElfError "<name>: <reason>" when they are not
// a readable ELF file.
StubElf parseStubElf(const std::string& name, const std::vector<uint8_t>& bytes);
// Reads and parses the file at `path`.
StubElf readStubElf(const std::string& path);

}  // namespace stub
