// Timing of the file-only flasher operations on files of the sizes users
// meet: elf2image on a 4 MB ELF, image_info on a 2 MB image, and merge_bin
// of a bootloader, a partition table and a 1.5 MB application filled to 4 MB.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "elf_builder.h"
#include "flasher/image/elf2image.h"
#include "flasher/image/esp32_firmware_image.h"
#include "flasher/image/image_info.h"
#include "flasher/image/merge_bin.h"

namespace {

using flasher::testing::ElfBytes;

// Varied bytes, so that nothing is accidentally cheap.
ElfBytes pattern(size_t length, uint32_t seed) {
    ElfBytes bytes(length);
    uint32_t state = seed;
    for (uint8_t& byte : bytes) {
        // The state wraps modulo 2^32, and the output takes its top byte because the low bits of
        // such a generator repeat after short periods. Seed 1 gives state 1015568748, so the first
        // byte is 60. The same seed and length always give the same bytes, which keeps runs
        // comparable.
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// Owns a fresh temporary directory and deletes it with its contents on destruction, so files
// written before a timing loop last until the benchmark function returns.
class Scratch {
public:
    Scratch() {
        std::string pattern_text = (std::filesystem::temp_directory_path() / "tovik-bench-XXXXXX").string();
        // mkdtemp replaces the trailing X characters in place, so the directory's real name is
        // read back from this same string.
        if (mkdtemp(pattern_text.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = pattern_text;
    }
    ~Scratch() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::string path(const std::string& name) const { return (root_ / name).string(); }
    void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream out(path(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

private:
    std::filesystem::path root_;
};

// An ESP32 application ELF of about 4 MB: 1.5 MB constant data, 2 MB code,
// RAM code and data, and the sections a linker leaves in such a file.
ElfBytes app_elf_4mb() {
    flasher::testing::ElfSpec spec;
    spec.entry = 0x40081000;
    // Neighbouring sections are contiguous: 0x3F400020 + 0x100 is where .flash.rodata starts, and
    // 0x40080000 + 0x400 is where .iram0.text starts. The entry point 0x40081000 lies inside
    // .iram0.text. Type 1 sections carry file data, while type 8 (.dram0.bss) only reserves
    // memory.
    spec.sections = {
        {".flash.appdesc", 1, 0x3F400020, ElfBytes(0x100, 0)},
        {".flash.rodata", 1, 0x3F400120, pattern(0x180000 - 0x100, 1)},
        {".flash.text", 1, 0x400D0020, pattern(0x200000, 2)},
        {".dram0.data", 1, 0x3FFB0000, pattern(0x20000, 3)},
        {".iram0.vectors", 1, 0x40080000, pattern(0x400, 4)},
        {".iram0.text", 1, 0x40080400, pattern(0x1FC00, 5)},
        {".dram0.bss", 8, 0x3FFD0000, ElfBytes(0x10000, 0)},
        {".debug_info", 1, 0, pattern(0x40000, 6)},
    };
    return flasher::testing::build_elf(spec);
}

void BM_Elf2Image4MB(benchmark::State& state) {
    Scratch dir;
    dir.write("app.elf", app_elf_4mb());
    support::NullSink sink;
    flasher::Elf2ImageArgs args;
    args.input = dir.path("app.elf");
    args.chip = "esp32";
    args.flash_mode = "dio";
    args.flash_size = "4MB";
    // A 24-byte image header plus an 8-byte segment header make 0x20, so the 32-byte digest falls
    // in the zero-filled .flash.appdesc when that section leads the image.
    args.elf_sha256_offset = 0x20;
    for (auto _ : state) flasher::elf2image(args, sink);
    // The type 1 sections add up to exactly this: 0x180000 + 0x200000 + 0x20000 + 0x20000 +
    // 0x40000 = 0x400000. Change it together with the section sizes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 0x400000);
}
BENCHMARK(BM_Elf2Image4MB)->Unit(benchmark::kMillisecond);

// The segments total 0x1F0000 bytes, just under 2 MB. The image is built and saved once, outside
// the timed loop.
void BM_ImageInfo2MB(benchmark::State& state) {
    Scratch dir;
    support::NullSink sink;
    flasher::ESP32FirmwareImage image(sink);
    image.segments.emplace_back(0x3F400020, pattern(0x80000, 7));
    image.segments.emplace_back(0x400D0020, pattern(0x160000, 8));
    image.segments.emplace_back(0x3FFB0000, pattern(0x10000, 9));
    image.save(dir.path("app.bin"));
    for (auto _ : state) flasher::image_info({"esp32", dir.path("app.bin")}, sink);
}
BENCHMARK(BM_ImageInfo2MB)->Unit(benchmark::kMillisecond);

// The inputs must not overlap: the partition table ends at 0x8C00, below 0x10000, and the
// application ends at 0x190000, leaving 0x270000 bytes to fill up to 4 MB.
void BM_MergeBinFill4MB(benchmark::State& state) {
    Scratch dir;
    support::NullSink sink;
    flasher::ESP32FirmwareImage bootloader(sink);
    bootloader.segments.emplace_back(0x3FFF0000, pattern(0x5000, 10));
    bootloader.segments.emplace_back(0x40078000, pattern(0x1000, 11));
    bootloader.save(dir.path("bootloader.bin"));
    dir.write("partitions.bin", pattern(0xC00, 12));
    dir.write("app.bin", pattern(0x180000, 13));
    for (auto _ : state) {
        flasher::MergeBinArgs args;
        args.chip = "esp32";
        args.addr_filename = {{0x1000, dir.path("bootloader.bin"), nullptr},
                              {0x8000, dir.path("partitions.bin"), nullptr},
                              {0x10000, dir.path("app.bin"), nullptr}};
        args.output = dir.path("merged.bin");
        args.fill_flash_size = "4MB";
        args.flash_mode = "dio";
        args.flash_size = "4MB";
        flasher::merge_bin(args, sink);
    }
}
BENCHMARK(BM_MergeBinFill4MB)->Unit(benchmark::kMillisecond);

}  // namespace
