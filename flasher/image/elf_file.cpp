// Reading the headers, sections and program headers of an ELF file.
#include "flasher/image/elf_file.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "flasher/image/errors.h"
#include "flasher/image/file_io.h"

namespace flasher {

// The bytes at [offset, offset + length) that the file holds: fewer, or
// none, where it ends first. Lengths from the file's tables never size an
// allocation beyond what the file holds.
class ElfContent {
public:
    virtual ~ElfContent() = default;
    virtual uint64_t size() const = 0;
    Bytes bytesAt(uint64_t offset, uint64_t length) const {
        if (offset >= size()) return {};
        uint64_t available = size() - offset;
        return read(offset, static_cast<size_t>(std::min(length, available)));
    }

protected:
    virtual Bytes read(uint64_t offset, size_t length) const = 0;
};

namespace {

class MemoryContent final : public ElfContent {
public:
    explicit MemoryContent(ByteView content) : content_(content) {}
    uint64_t size() const override { return content_.size(); }

private:
    Bytes read(uint64_t offset, size_t length) const override {
        ByteView piece = content_.subspan(static_cast<size_t>(offset), length);
        return Bytes(piece.begin(), piece.end());
    }
    ByteView content_;
};

// Reads each table and section straight from the file, so that a large
// program is copied once, into its segments.
class FileContent final : public ElfContent {
public:
    explicit FileContent(const std::string& path) : in_(path, std::ios::binary), path_(path) {
        if (!in_) throw FatalError(fmt::format("Cannot open file {}: {}", path, std::strerror(errno)));
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) {
            throw FatalError(fmt::format("Cannot read file {}: not a regular file", path));
        }
        in_.seekg(0, std::ios::end);
        size_ = static_cast<uint64_t>(std::max<std::streamoff>(in_.tellg(), 0));
    }
    uint64_t size() const override { return size_; }

private:
    Bytes read(uint64_t offset, size_t length) const override {
        Bytes piece(length);
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(length));
        if (static_cast<size_t>(in_.gcount()) != length) throw FatalError(fmt::format("Cannot read file {}", path_));
        return piece;
    }
    mutable std::ifstream in_;
    std::string path_;
    uint64_t size_ = 0;
};

// The zero-terminated name at `offset` of the string table.
std::string lookupString(ByteView strtab, uint32_t offset) {
    ByteView rest = offset < strtab.size() ? strtab.subspan(offset) : ByteView{};
    auto zero = std::find(rest.begin(), rest.end(), uint8_t{0});
    if (zero == rest.end()) {
        throw FatalError(fmt::format(
            "ELF file has a section name at string table offset 0x{:x} that does not end with a zero byte inside "
            "the table ({} bytes)",
            offset, strtab.size()));
    }
    return std::string(rest.begin(), zero);
}

}  // namespace

std::string ELFSection::to_string() const { return name + " " + ImageSegment::to_string(); }

ELFFile::ELFFile(const std::string& file_name, support::OutputSink& sink) : name(file_name) {
    readElfFile(FileContent(file_name), sink);
}

ELFFile::ELFFile(const std::string& file_name, ByteView content, support::OutputSink& sink) : name(file_name) {
    readElfFile(MemoryContent(content), sink);
}

void ELFFile::readElfFile(const ElfContent& content, support::OutputSink& sink) {
    if (content.size() < LEN_FILE_HEADER) {
        throw FatalError(fmt::format("Failed to read a valid ELF header from {}: {}", name,
                                     fmt::format("the file holds {} bytes, an ELF header needs {}", content.size(),
                                                 LEN_FILE_HEADER)));
    }
    Bytes header = content.bytesAt(0, LEN_FILE_HEADER);
    if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') {
        throw FatalError(fmt::format("{} has invalid ELF magic header", name));
    }
    uint16_t machine = le16(header, 18);
    if (machine != EM_XTENSA && machine != EM_RISCV) {
        throw FatalError(
            fmt::format("{} does not appear to be an Xtensa or an RISCV ELF file. e_machine={:04x}", name, machine));
    }
    entrypoint = le32(header, 24);
    uint32_t phoff = le32(header, 28);
    uint32_t shoff = le32(header, 32);
    uint16_t shentsize = le16(header, 46);
    uint16_t phnum = le16(header, 44);
    uint16_t shnum = le16(header, 48);
    uint16_t shstrndx = le16(header, 50);
    if (shentsize != LEN_SEC_HEADER) {
        throw FatalError(fmt::format("{} has unexpected section header entry size 0x{:x} (not 0x{:x})", name, shentsize,
                                     LEN_SEC_HEADER));
    }
    if (shnum == 0) throw FatalError(fmt::format("{} has 0 section headers", name));
    readSections(content, shoff, shnum, shstrndx, sink);
    readSegments(content, phoff, phnum);
}

void ELFFile::readSections(const ElfContent& content, uint32_t section_header_offs, uint16_t section_header_count,
                            uint16_t shstrndx, support::OutputSink& sink) {
    uint64_t len_bytes = static_cast<uint64_t>(section_header_count) * LEN_SEC_HEADER;
    Bytes headers = content.bytesAt(section_header_offs, len_bytes);
    if (headers.empty()) {
        throw FatalError(fmt::format("No section header found at offset {:04x} in ELF file.", section_header_offs));
    }
    if (headers.size() != len_bytes) {
        throw FatalError(fmt::format(
            "Only read 0x{:x} bytes from section header (expected 0x{:x}.) Truncated ELF file?", headers.size(),
            len_bytes));
    }
    struct SectionHeader {
        uint32_t name_offs, type, addr, offset, size;
    };
    auto headerAt = [&](size_t index) {
        size_t base = index * LEN_SEC_HEADER;
        // Words: name, type, flags, address, file offset, size.
        return SectionHeader{le32(headers, base), le32(headers, base + 4), le32(headers, base + 12),
                             le32(headers, base + 16), le32(headers, base + 20)};
    };
    if (shstrndx >= section_header_count) {
        throw FatalError(fmt::format("ELF file has no STRTAB section at shstrndx {}", shstrndx));
    }
    SectionHeader strtab_header = headerAt(shstrndx);
    if (strtab_header.type != SEC_TYPE_STRTAB) {
        sink.outLine(fmt::format("WARNING: ELF file has incorrect STRTAB section type 0x{:02x}", strtab_header.type));
    }
    Bytes strtab = content.bytesAt(strtab_header.offset, strtab_header.size);

    for (size_t i = 0; i < section_header_count; ++i) {
        SectionHeader section = headerAt(i);
        if (section.type != SEC_TYPE_PROGBITS || section.addr == 0 || section.size == 0) continue;
        std::string section_name = lookupString(strtab, section.name_offs);
        sections.emplace_back(std::move(section_name), section.addr, content.bytesAt(section.offset, section.size));
    }
}

void ELFFile::readSegments(const ElfContent& content, uint32_t segment_header_offs, uint16_t segment_header_count) {
    uint64_t len_bytes = static_cast<uint64_t>(segment_header_count) * LEN_SEG_HEADER;
    Bytes headers = content.bytesAt(segment_header_offs, len_bytes);
    if (headers.empty()) {
        throw FatalError(fmt::format("No segment header found at offset {:04x} in ELF file.", segment_header_offs));
    }
    if (headers.size() != len_bytes) {
        throw FatalError(fmt::format(
            "Only read 0x{:x} bytes from segment header (expected 0x{:x}.) Truncated ELF file?", headers.size(),
            len_bytes));
    }
    for (size_t i = 0; i < segment_header_count; ++i) {
        size_t base = i * LEN_SEG_HEADER;
        // Words: type, file offset, virtual address, physical address, file size, ...
        uint32_t type = le32(headers, base);
        uint32_t offset = le32(headers, base + 4);
        uint32_t paddr = le32(headers, base + 12);
        uint32_t filesz = le32(headers, base + 16);
        if (type != SEG_TYPE_LOAD || paddr == 0 || filesz == 0) continue;
        segments.emplace_back("PHDR", paddr, content.bytesAt(offset, filesz));
    }
}

const ELFSection& ELFFile::get_section(std::string_view section_name) const {
    for (const ELFSection& section : sections) {
        if (section.name == section_name) return section;
    }
    throw GeneralError(fmt::format("No section {} in ELF file", section_name));
}

Sha256Digest ELFFile::sha256() const { return sha256OfFile(name); }

}  // namespace flasher
