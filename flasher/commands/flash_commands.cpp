// read_flash, verify_flash, erase_flash, erase_region and load_ram.
#include "flasher/commands/flash_commands.h"

#include <fmt/format.h>

#include "flasher/image/addr_file.h"
#include "flasher/commands/write_flash.h"
#include "flasher/image/file_io.h"
#include "flasher/image/load_firmware_image.h"
#include "loader/md5.h"

namespace flasher {

namespace {

uint32_t word(const Args& args, const std::string& name) { return static_cast<uint32_t>(args.get<int64_t>(name)); }

double now(loader::ESPLoader& esp) { return esp.link().clock->now(); }

// The flash region [address, address + size) within 32-bit addresses.
void checkRegion(const Args& args) {
    const uint64_t end = uint64_t{word(args, "address")} + static_cast<uint64_t>(args.get<int64_t>("size"));
    if (end > loader::maxFlashSize()) {
        throw loader::FatalError(fmt::format("The region 0x{:x} + {} bytes reaches past the largest flash (0x{:x} bytes)",
                                             word(args, "address"), args.get<int64_t>("size"),
                                             loader::maxFlashSize()));
    }
}

}  // namespace

void check_read_flash(const Args& args) { checkRegion(args); }

void check_erase_region(const Args& args) { checkRegion(args); }

void read_flash(loader::ESPLoader& esp, const Args& args) {
    support::OutputSink& sink = esp.sink();
    const uint32_t address = word(args, "address");
    const uint32_t size = word(args, "size");
    loader::ProgressCallback progress;
    if (!args.get<bool>("no_progress")) {
        // The loader reports the final figure twice; it is shown once.
        progress = [&sink, shown = uint64_t{0}, any = false](size_t done, size_t total) mutable {
            if (any && done == shown) return;
            any = true;
            shown = done;
            const uint64_t percent = total == 0 ? 100 : uint64_t{done} * 100 / total;
            const std::string message = fmt::format("{} ({} %)", done, percent);
            sink.progress({message, done, total, done == total});
        };
    }
    const double started = now(esp);
    const loader::Bytes data = esp.read_flash(address, size, progress);
    const double elapsed = now(esp) - started;
    const std::string rate =
        elapsed > 0 ? fmt::format("{:.1f}", static_cast<double>(data.size()) * 8 / 1000 / elapsed) : "inf";
    sink.progress({fmt::format("Read {} bytes at 0x{:x} in {:.1f} seconds ({} kbit/s)...", data.size(), address,
                               elapsed, rate),
                   data.size(), data.size(), true});
    write_file_atomically(args.get<std::string>("filename"), data);
}

void verify_flash(loader::ESPLoader& esp, const Args& args) {
    support::OutputSink& sink = esp.sink();
    const FlashOptions options = flash_options(args);
    const bool diff = args.has("diff") && args.get<std::string>("diff") == "yes";
    bool differences = false;
    for (const AddrFile& pair : args.get<std::vector<AddrFile>>("addr_filename")) {
        Bytes image = pad_to(pair.read_all(), 4);
        image = _update_image_flash_params(esp.traits(), pair.address, options, std::move(image), sink);
        const auto length = static_cast<uint32_t>(image.size());
        sink.outLine(fmt::format("Verifying 0x{:x} ({}) bytes @ 0x{:08x} in flash against {}...", length, length,
                                 pair.address, pair.filename));
        const std::string flashDigest = esp.flash_md5sum(pair.address, length);
        if (flashDigest == loader::md5Hex(image)) {
            sink.outLine("-- verify OK (digest matched)");
            continue;
        }
        differences = true;
        if (!diff) {
            sink.outLine("-- verify FAILED (digest mismatch)");
            continue;
        }
        const loader::Bytes flash = esp.read_flash(pair.address, length);
        std::vector<uint32_t> offsets;
        for (uint32_t i = 0; i < length; ++i) {
            if (flash[i] != image[i]) offsets.push_back(i);
        }
        if (offsets.empty()) {
            // The bytes read back match although the digest did not: the
            // flash changed between the two, or a digest was wrong.
            sink.outLine("-- verify FAILED: digest mismatch, but the bytes read back match the file");
            continue;
        }
        sink.outLine(fmt::format("-- verify FAILED: {} differences, first @ 0x{:08x}", offsets.size(),
                                 pair.address + offsets.front()));
        for (uint32_t offset : offsets) {
            sink.outLine(fmt::format("   {:08x} {:02x} {:02x}", pair.address + offset, flash[offset], image[offset]));
        }
    }
    if (differences) throw loader::FatalError("Verify failed.");
}

void erase_flash(loader::ESPLoader& esp, const Args&) {
    support::OutputSink& sink = esp.sink();
    sink.outLine("Erasing flash (this may take a while)...");
    const double started = now(esp);
    esp.erase_flash();
    sink.outLine(fmt::format("Chip erase completed successfully in {:.1f}s", now(esp) - started));
}

void erase_region(loader::ESPLoader& esp, const Args& args) {
    support::OutputSink& sink = esp.sink();
    sink.outLine("Erasing region (may be slow depending on size)...");
    const double started = now(esp);
    esp.erase_region(word(args, "address"), word(args, "size"));
    sink.outLine(fmt::format("Erase completed successfully in {:.1f} seconds.", now(esp) - started));
}

void load_ram(loader::ESPLoader& esp, const Args& args) {
    support::OutputSink& sink = esp.sink();
    const auto image = LoadFirmwareImage(esp.CHIP_NAME(), args.get<std::string>("filename"), sink);
    sink.outLine("RAM boot...");
    for (const ImageSegment& segment : image->segments) {
        const auto length = static_cast<uint32_t>(segment.data.size());
        sink.out(fmt::format("Downloading {} bytes at {:08x}... ", length, segment.addr));
        sink.flush();
        const uint32_t blocks = (length + esp.ESP_RAM_BLOCK - 1) / esp.ESP_RAM_BLOCK;
        esp.mem_begin(length, blocks, esp.ESP_RAM_BLOCK, segment.addr);
        for (uint32_t seq = 0; seq < blocks; ++seq) {
            const size_t from = size_t{seq} * esp.ESP_RAM_BLOCK;
            const size_t count = std::min<size_t>(esp.ESP_RAM_BLOCK, segment.data.size() - from);
            esp.mem_block(ByteView(segment.data.data() + from, count), seq);
        }
        sink.outLine("done!");
    }
    sink.outLine(fmt::format("All segments done, executing at {:08x}", image->entrypoint));
    esp.mem_finish(image->entrypoint);
}

}  // namespace flasher
