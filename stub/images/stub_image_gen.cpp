// stub_image_gen: turns the stub ELF files built for the chips into the C++
// source of the stub image records (stub_image.h) that the program embeds.
//
//   stub_image_gen OUT.cpp CLASS=FILE.elf [CLASS=FILE.elf ...]
//
// Each ELF file gives its code (from _stub_text_start to the end of .text:
// .text_low, the code placed before the entry, and .text, any gap zero),
// its .data (these are the only sections it may load) and its entry; the
// bytes are compressed in the zlib format. Two chip classes may share one
// file, and then share its arrays. The output is written all at once, or
// not at all.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "stub/images/stub_elf.h"
#include "support/atomic_file.h"

namespace {

class UsageError : public support::ToolError {
public:
    using ToolError::ToolError;
};

std::vector<uint8_t> compress(const std::vector<uint8_t>& bytes) {
    uLongf size = compressBound(uLong(bytes.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, bytes.data(), uLong(bytes.size()), Z_BEST_COMPRESSION) != Z_OK)
        throw support::ToolError("zlib could not compress a stub section");
    out.resize(size);
    return out;
}

// The image of one ELF file: its two loadable sections, checked.
struct Image {
    uint32_t text_start = 0, entry = 0, data_start = 0;
    std::vector<uint8_t> text, data;
};

Image imageOf(const std::string& path) {
    stub::StubElf elf = stub::readStubElf(path);
    Image image;
    const stub::ElfSection* text = elf.section(".text");
    const stub::ElfSection* low = elf.section(".text_low");
    const stub::ElfSection* data = elf.section(".data");
    if (!text || text->type != stub::StubElf::SHT_PROGBITS || text->size == 0)
        throw stub::StubElfError(path + ": no .text section");
    for (const auto& s : elf.sections) {
        bool loaded = (s.flags & stub::StubElf::SHF_ALLOC) && s.type != stub::StubElf::SHT_NOBITS && s.size;
        if (loaded && s.name != ".text" && s.name != ".text_low" && s.name != ".data")
            throw stub::StubElfError(path + ": section " + s.name + " would be loaded but is not in the image");
    }
    if (elf.entry < text->address || elf.entry - text->address >= text->size)
        throw stub::StubElfError(path + ": the entry lies outside .text");
    // The text begins where the linker script says (_stub_text_start), which
    // may be below the first code when nothing fills the room before the entry.
    const stub::ElfSymbol* start = nullptr;
    for (const auto& symbol : elf.symbols)
        if (symbol.name == "_stub_text_start")
            start = &symbol;
    if (!start || start->value > text->address)
        throw stub::StubElfError(path + ": no _stub_text_start at or below .text");
    image.text_start = start->value;
    image.text.assign(text->address - image.text_start, 0);
    if (low && low->type == stub::StubElf::SHT_PROGBITS && low->size) {
        if (low->address < image.text_start || low->address - image.text_start > image.text.size() ||
            image.text.size() - (low->address - image.text_start) < low->size)
            throw stub::StubElfError(path + ": .text_low does not lie between the text start and .text");
        std::copy(low->bytes.begin(), low->bytes.end(), image.text.begin() + (low->address - image.text_start));
    }
    image.text.insert(image.text.end(), text->bytes.begin(), text->bytes.end());
    image.entry = elf.entry;
    if (data && data->type == stub::StubElf::SHT_PROGBITS) {
        image.data_start = data->address;
        image.data = data->bytes;
    }
    return image;
}

void writeArray(std::ostringstream& out, const std::string& name, const std::vector<uint8_t>& bytes) {
    out << "constexpr uint8_t " << name << "[] = {";
    for (size_t i = 0; i < bytes.size(); i++) {
        if (i % 16 == 0)
            out << "\n   ";
        char hex[8];
        std::snprintf(hex, sizeof hex, " 0x%02X,", bytes[i]);
        out << hex;
    }
    out << "\n};\n";
}

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08Xu", value);
    return text;
}

int run(int argc, char** argv) {
    if (argc < 3)
        throw UsageError("usage: stub_image_gen OUT.cpp CLASS=FILE.elf [CLASS=FILE.elf ...]");
    std::map<std::string, size_t> fileIndex;  // ELF path -> array number
    std::vector<Image> images;
    std::vector<std::pair<std::string, size_t>> records;
    for (int i = 2; i < argc; i++) {
        std::string arg = argv[i];
        size_t eq = arg.find('=');
        if (eq == std::string::npos || eq == 0 || eq + 1 == arg.size())
            throw UsageError("not CLASS=FILE.elf: " + arg);
        std::string path = arg.substr(eq + 1);
        auto [it, added] = fileIndex.emplace(path, images.size());
        if (added)
            images.push_back(imageOf(path));
        records.emplace_back(arg.substr(0, eq), it->second);
    }
    std::ostringstream out;
    out << "// Generated by stub_image_gen from the stub ELF files built for each chip.\n"
           "// Do not edit: change the stub's sources under stub/chips and stub/core.\n"
           "#include \"stub/images/stub_image.h\"\n\n"
           "namespace stub {\n\nnamespace {\n\n";
    for (size_t i = 0; i < images.size(); i++) {
        writeArray(out, "kText" + std::to_string(i), compress(images[i].text));
        writeArray(out, "kData" + std::to_string(i), compress(images[i].data));
    }
    out << "\nconstexpr StubImageRecord kRecords[] = {\n";
    for (const auto& [chip, index] : records) {
        const Image& image = images[index];
        std::string n = std::to_string(index);
        out << "    {\"" << chip << "\", " << hex32(image.text_start) << ", " << hex32(image.entry) << ", "
            << hex32(image.data_start) << ", kText" << n << ", kData" << n << ", " << image.text.size() << ", "
            << image.data.size() << "},\n";
    }
    out << "};\n\n}  // namespace\n\n"
           "std::span<const StubImageRecord> stubImageRecords() {\n    return kRecords;\n}\n\n"
           "}  // namespace stub\n";
    support::writeFileAtomically(argv[1], out.str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "stub_image_gen: %s\n", error.what());
        return 1;
    }
}
