// A small writer of 32-bit little-endian ELF files for tests, benchmarks
// and fuzz seeds: named sections with load addresses and one loadable
// program header per program-data section, laid out as
//   file header | program headers | section data | name table | section headers.
// Offsets of the tables are known, so a test can corrupt any field afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flasher::testing {

using ElfBytes = std::vector<uint8_t>;

struct ElfSectionSpec {
    std::string name;
    uint32_t type = 1;  // 1 program data, 8 no file data
    uint32_t addr = 0;
    ElfBytes data;
};

struct ElfSpec {
    uint16_t machine = 94;  // Xtensa
    uint32_t entry = 0;
    std::vector<ElfSectionSpec> sections;
};

// Field offsets in the 52-byte file header.
inline constexpr size_t E_MACHINE = 18, E_ENTRY = 24, E_PHOFF = 28, E_SHOFF = 32, E_PHNUM = 44, E_SHENTSIZE = 46,
                        E_SHNUM = 48, E_SHSTRNDX = 50;

inline void put16(ElfBytes& out, size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}
inline void put32(ElfBytes& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}
inline uint32_t get32(const ElfBytes& in, size_t at) {
    return in[at] | (in[at + 1] << 8) | (in[at + 2] << 16) | (static_cast<uint32_t>(in[at + 3]) << 24);
}

inline ElfBytes build_elf(const ElfSpec& spec) {
    ElfBytes out(52, 0);
    out[0] = 0x7F;
    out[1] = 'E';
    out[2] = 'L';
    out[3] = 'F';
    out[4] = 1;  // 32-bit
    out[5] = 1;  // little-endian
    out[6] = 1;
    put16(out, 16, 2);  // executable
    put16(out, E_MACHINE, spec.machine);
    put32(out, 20, 1);
    put32(out, E_ENTRY, spec.entry);
    put16(out, 40, 52);
    put16(out, 42, 32);
    put16(out, E_SHENTSIZE, 40);

    // Program headers: one per loadable section.
    std::vector<size_t> loadable;
    for (size_t i = 0; i < spec.sections.size(); ++i) {
        if (spec.sections[i].type == 1 && spec.sections[i].addr != 0) loadable.push_back(i);
    }
    size_t phoff = out.size();
    out.resize(out.size() + 32 * loadable.size(), 0);

    std::vector<uint32_t> data_offset(spec.sections.size(), 0);
    for (size_t i = 0; i < spec.sections.size(); ++i) {
        data_offset[i] = static_cast<uint32_t>(out.size());
        if (spec.sections[i].type != 8) out.insert(out.end(), spec.sections[i].data.begin(), spec.sections[i].data.end());
    }
    // Name table: "", names..., ".shstrtab".
    uint32_t strtab_offset = static_cast<uint32_t>(out.size());
    ElfBytes strtab{0};
    std::vector<uint32_t> name_offset;
    for (const ElfSectionSpec& section : spec.sections) {
        name_offset.push_back(static_cast<uint32_t>(strtab.size()));
        strtab.insert(strtab.end(), section.name.begin(), section.name.end());
        strtab.push_back(0);
    }
    uint32_t strtab_name = static_cast<uint32_t>(strtab.size());
    for (char c : std::string(".shstrtab")) strtab.push_back(static_cast<uint8_t>(c));
    strtab.push_back(0);
    out.insert(out.end(), strtab.begin(), strtab.end());
    while (out.size() % 4 != 0) out.push_back(0);

    size_t shoff = out.size();
    size_t shnum = spec.sections.size() + 2;  // null section, sections, name table
    out.resize(out.size() + 40 * shnum, 0);
    for (size_t i = 0; i < spec.sections.size(); ++i) {
        size_t at = shoff + 40 * (i + 1);
        const ElfSectionSpec& section = spec.sections[i];
        put32(out, at, name_offset[i]);
        put32(out, at + 4, section.type);
        put32(out, at + 8, 0x2);  // alloc
        put32(out, at + 12, section.addr);
        put32(out, at + 16, data_offset[i]);
        put32(out, at + 20, static_cast<uint32_t>(section.data.size()));
    }
    size_t strtab_at = shoff + 40 * (shnum - 1);
    put32(out, strtab_at, strtab_name);
    put32(out, strtab_at + 4, 3);
    put32(out, strtab_at + 16, strtab_offset);
    put32(out, strtab_at + 20, static_cast<uint32_t>(strtab.size()));

    for (size_t n = 0; n < loadable.size(); ++n) {
        const ElfSectionSpec& section = spec.sections[loadable[n]];
        size_t at = phoff + 32 * n;
        put32(out, at, 1);
        put32(out, at + 4, data_offset[loadable[n]]);
        put32(out, at + 8, section.addr);
        put32(out, at + 12, section.addr);
        put32(out, at + 16, static_cast<uint32_t>(section.data.size()));
        put32(out, at + 20, static_cast<uint32_t>(section.data.size()));
    }
    put32(out, E_PHOFF, static_cast<uint32_t>(phoff));
    put16(out, E_PHNUM, static_cast<uint16_t>(loadable.size()));
    put32(out, E_SHOFF, static_cast<uint32_t>(shoff));
    put16(out, E_SHNUM, static_cast<uint16_t>(shnum));
    put16(out, E_SHSTRNDX, static_cast<uint16_t>(shnum - 1));
    return out;
}

}  // namespace flasher::testing
