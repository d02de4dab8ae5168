// Reading a stub ELF file: header, section headers, section names, section
// bytes and the symbol table, each bounded by the file's length.
#include "stub/images/stub_elf.h"

#include <fstream>
#include <iterator>

namespace stub {

namespace {

// Parses the bytes of a 32-bit little-endian ELF file into a StubElf. readStubElf loads a file and
// hands its bytes to parseStubElf, which reads them through a Reader whose accessors check the
// range first and throw a StubElfError naming the file. Parsing goes in a fixed order:
// identification, header fields, raw section headers, named sections, then symbols. The raw
// headers are read completely first because section and symbol names live in string tables that
// are themselves sections.
constexpr size_t kFileHeaderSize = 52;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSymbolSize = 16;

class Reader {
public:
    Reader(const std::string& name, const std::vector<uint8_t>& bytes) : name_(name), bytes_(bytes) {}

    [[noreturn]] void fail(const std::string& reason) const { throw StubElfError(name_ + ": " + reason); }

    void need(uint64_t offset, uint64_t size, const char* what) const {
        // The size is compared with what remains after the offset, because offset + size could
        // wrap. In a 100-byte file, offset 96 with size 8 fails, since 8 > 4.
        if (offset > bytes_.size() || size > bytes_.size() - offset)
            fail(std::string(what) + " lies beyond the end of the file");
    }
    uint32_t u32(uint64_t offset) const {
        need(offset, 4, "a field");
        // Each byte is widened before its shift, so a top byte of 0x80 or more does not reach the
        // sign bit of an int.
        return uint32_t(bytes_[offset]) | uint32_t(bytes_[offset + 1]) << 8 | uint32_t(bytes_[offset + 2]) << 16 |
               uint32_t(bytes_[offset + 3]) << 24;
    }
    uint16_t u16(uint64_t offset) const {
        need(offset, 2, "a field");
        return uint16_t(bytes_[offset] | bytes_[offset + 1] << 8);
    }
    uint8_t u8(uint64_t offset) const {
        need(offset, 1, "a field");
        return bytes_[offset];
    }
    // The NUL-terminated string at `offset` inside the string table [start, start + size).
    std::string string(uint32_t start, uint32_t size, uint32_t offset) const {
        // The offset is tested against the table first, so a name cannot be read from bytes that
        // merely follow it in the file.
        if (offset >= size)
            fail("a name lies outside its string table");
        need(start, size, "a string table");
        std::string text;
        for (uint64_t i = uint64_t(start) + offset; i < uint64_t(start) + size; i++) {
            if (bytes_[i] == 0)
                return text;
            text.push_back(char(bytes_[i]));
        }
        fail("a name is not terminated");
    }
    std::vector<uint8_t> slice(uint32_t offset, uint32_t size, const char* what) const {
        need(offset, size, what);
        return {bytes_.begin() + offset, bytes_.begin() + offset + size};
    }
    size_t size() const { return bytes_.size(); }

private:
    // Both members are references, so a Reader must not outlive the name and bytes it was given.
    const std::string& name_;
    const std::vector<uint8_t>& bytes_;
};

struct RawSection {
    uint32_t name, type, flags, address, offset, size, link, entsize;
};

}  // namespace

const ElfSection* StubElf::section(std::string_view name) const {
    // The first match wins. The pointer refers into `sections`, so it is valid only while that
    // vector is alive and unchanged.
    for (const auto& s : sections)
        if (s.name == name)
            return &s;
    return nullptr;
}

StubElf parseStubElf(const std::string& name, const std::vector<uint8_t>& bytes) {
    Reader r(name, bytes);
    if (bytes.size() < kFileHeaderSize || bytes[0] != 0x7F || bytes[1] != 'E' || bytes[2] != 'L' || bytes[3] != 'F')
        r.fail("not an ELF file");
    if (bytes[4] != 1 || bytes[5] != 1)
        r.fail("not a 32-bit little-endian ELF file");
    StubElf elf;
    elf.machine = r.u16(18);
    elf.entry = r.u32(24);
    uint32_t shoff = r.u32(32);
    uint16_t shentsize = r.u16(46), shnum = r.u16(48), shstrndx = r.u16(50);
    // The loop below strides by the fixed header size, so another entry size is refused. The index
    // test makes raw[shstrndx] valid.
    if (shnum == 0 || shentsize != kSectionHeaderSize || shstrndx >= shnum)
        r.fail("no usable section header table");
    r.need(shoff, uint64_t(shnum) * kSectionHeaderSize, "the section header table");
    std::vector<RawSection> raw(shnum);
    for (uint16_t i = 0; i < shnum; i++) {
        uint64_t at = shoff + uint64_t(i) * kSectionHeaderSize;
        raw[i] = {r.u32(at), r.u32(at + 4), r.u32(at + 8), r.u32(at + 12), r.u32(at + 16), r.u32(at + 20),
                  r.u32(at + 24), r.u32(at + 36)};
    }
    const RawSection& names = raw[shstrndx];
    for (const auto& s : raw) {
        ElfSection section;
        section.name = r.string(names.offset, names.size, s.name);
        section.type = s.type;
        section.flags = s.flags;
        section.address = s.address;
        section.size = s.size;
        // A NOBITS section has a size but no bytes in the file, so its range must not be checked
        // or copied. Type 0 marks an unused header.
        if (s.type != StubElf::SHT_NOBITS && s.type != 0)
            section.bytes = r.slice(s.offset, s.size, "a section");
        // Unused headers are kept too, so positions in `sections` equal the section indexes that
        // symbols carry.
        elf.sections.push_back(std::move(section));
    }
    for (const auto& s : raw) {
        if (s.type != StubElf::SHT_SYMTAB)
            continue;
        if (s.entsize != kSymbolSize || s.link >= shnum)
            r.fail("a symbol table of an unknown layout");
        r.need(s.offset, s.size, "the symbol table");
        const RawSection& strings = raw[s.link];
        // A partial entry at the end is ignored: a table of 40 bytes gives two symbols of 16, and
        // the last 8 bytes are not read.
        for (uint32_t at = s.offset; at + kSymbolSize <= uint64_t(s.offset) + s.size; at += kSymbolSize) {
            ElfSymbol symbol;
            symbol.name = r.string(strings.offset, strings.size, r.u32(at));
            symbol.value = r.u32(at + 4);
            // The binding is the high four bits of the info byte: 0x12 gives 1.
            symbol.binding = uint8_t(r.u8(at + 12) >> 4);
            symbol.section = r.u16(at + 14);
            elf.symbols.push_back(std::move(symbol));
        }
    }
    return elf;
}

StubElf readStubElf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw StubElfError(path + ": cannot be opened");
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw StubElfError(path + ": cannot be read");
    return parseStubElf(path, bytes);
}

}  // namespace stub
