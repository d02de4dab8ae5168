// A 32-bit little-endian ELF program file, read for its loadable contents.
//
// Only what an image needs is read: the entry point, the program-data
// sections with a load address (as ELFSection, named from the section-name
// string table) and the loadable program headers (named "PHDR"). Every
// table is checked against the file's length before it is used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "flasher/image/bytes.h"
#include "flasher/image/digest.h"
#include "flasher/image/image_segment.h"
#include "support/output_sink.h"

namespace flasher {

class ELFSection : public ImageSegment {
public:
    ELFSection(std::string section_name, uint32_t address, Bytes contents)
        : ImageSegment(address, std::move(contents)), name(std::move(section_name)) {}

    std::string name;
    // The name, a blank and the segment's description.
    std::string to_string() const override;
};

// Where an ELF file's bytes are read from (the file, or memory).
class ElfContent;

class ELFFile {
public:
    static constexpr uint32_t SEC_TYPE_PROGBITS = 1;
    static constexpr uint32_t SEC_TYPE_STRTAB = 3;
    static constexpr size_t LEN_SEC_HEADER = 40;
    static constexpr uint32_t SEG_TYPE_LOAD = 1;
    static constexpr size_t LEN_SEG_HEADER = 32;
    static constexpr size_t LEN_FILE_HEADER = 52;
    static constexpr uint16_t EM_XTENSA = 94;
    static constexpr uint16_t EM_RISCV = 243;

    // Reads the file at `name` at once.
    ELFFile(const std::string& name, support::OutputSink& sink);
    // Reads ELF content already in memory; `name` is used in messages.
    ELFFile(const std::string& name, ByteView content, support::OutputSink& sink);

    std::string name;
    uint32_t entrypoint = 0;
    std::vector<ELFSection> sections;
    std::vector<ELFSection> segments;

    // The first section of that name; GeneralError without one.
    const ELFSection& get_section(std::string_view section_name) const;
    // The SHA-256 of the whole file, read anew from `name`.
    Sha256Digest sha256() const;

private:
    void readElfFile(const ElfContent& content, support::OutputSink& sink);
    void readSections(const ElfContent& content, uint32_t section_header_offs, uint16_t section_header_count,
                       uint16_t shstrndx, support::OutputSink& sink);
    void readSegments(const ElfContent& content, uint32_t segment_header_offs, uint16_t segment_header_count);
};

}  // namespace flasher
