// read_flash, verify_flash, erase_flash, erase_region and load_ram.
#include "flasher/commands/flash_commands.h"

#include <fmt/format.h>

#include "flasher/image/addr_file.h"
#include "flasher/commands/write_flash.h"
#include "flasher/image/file_io.h"
#include "flasher/image/load_firmware_image.h"
#include "support/digest.h"

namespace flasher {

namespace {

// Reads, verifies and erases flash, and loads an image into RAM and starts it, reporting through
// the loader's sink. The two region checks share checkRegion and need no chip; read_flash and
// erase_region do not repeat them, so the caller has to run them first. Durations are differences
// between two readings of the link's own clock, taken here. verify_flash also serves write_flash,
// which calls it after writing when asked to verify, and erase_flash serves its erase-all option.
double now(loader::ESPLoader& esp) { return esp.link().clock->now(); }

// The flash region [address, address + size) within 32-bit addresses.
void checkRegion(uint32_t address, uint32_t size) {
    // Widened before adding, because a 32-bit sum would wrap: 0xFFFFF000 + 0x2000 would become
    // 0x1000 and pass the test. The end is exclusive, so a region may finish exactly at the limit.
    const uint64_t end = uint64_t{address} + size;
    if (end > loader::maxFlashSize()) {
        throw loader::FatalError(fmt::format("The region 0x{:x} + {} bytes reaches past the largest flash (0x{:x} bytes)",
                                             address, size, loader::maxFlashSize()));
    }
}

}  // namespace

void check_read_flash(const ReadFlashArgs& args) { checkRegion(args.address, args.size); }

void check_erase_region(const FlashRegionArgs& args) { checkRegion(args.address, args.size); }

void read_flash(loader::ESPLoader& esp, const ReadFlashArgs& args) {
    support::OutputSink& sink = esp.sink();
    const uint32_t address = args.address;
    const uint32_t size = args.size;
    loader::ProgressCallback progress;
    if (!args.no_progress) {
        // The loader reports the final figure twice; it is shown once.
        progress = [&sink, shown = uint64_t{0}, any = false](size_t done, size_t total) mutable {
            // The flag lets a first report of 0 bytes through, which would otherwise equal the
            // initial value of shown and be dropped.
            if (any && done == shown) return;
            any = true;
            shown = done;
            // Multiplied in 64 bits, since done * 100 would overflow a 32-bit size_t from about 43
            // MB on. An empty read counts as complete and avoids a division by zero.
            const uint64_t percent = total == 0 ? 100 : uint64_t{done} * 100 / total;
            const std::string message = fmt::format("{} ({} %)", done, percent);
            sink.progress({message, done, total, done == total});
        };
    }
    const double started = now(esp);
    const loader::Bytes data = esp.read_flash(address, size, progress);
    const double elapsed = now(esp) - started;
    // Bytes to kilobits per second: 4096 bytes in 0.5 s is 32.768 kbit / 0.5, shown as 65.5. A
    // clock that did not advance gives "inf" in place of a division by zero.
    const std::string rate =
        elapsed > 0 ? fmt::format("{:.1f}", static_cast<double>(data.size()) * 8 / 1000 / elapsed) : "inf";
    sink.progress({fmt::format("Read {} bytes at 0x{:x} in {:.1f} seconds ({} kbit/s)...", data.size(), address,
                               elapsed, rate),
                   data.size(), data.size(), true});
    // The whole region is held in memory until here, so a failed read throws before the output
    // file is touched.
    writeFileAtomically(args.filename, data);
}

void verify_flash(loader::ESPLoader& esp, const VerifyFlashArgs& args) {
    support::OutputSink& sink = esp.sink();
    const FlashOptions& options = args.flash;
    const bool diff = args.diff;
    bool differences = false;
    for (const AddrFile& pair : args.addr_filename) {
        // The file gets the same padding and header patch as an unencrypted write in write_flash;
        // comparing the raw file would report a mismatch wherever the header was patched. The
        // length includes the padding, so a 10-byte file is compared as 12 bytes.
        Bytes image = pad_to(pair.readAll(), 4);
        image = _update_image_flash_params(esp.traits(), pair.address, options, std::move(image), sink);
        const auto length = static_cast<uint32_t>(image.size());
        sink.outLine(fmt::format("Verifying 0x{:x} ({}) bytes @ 0x{:08x} in flash against {}...", length, length,
                                 pair.address, pair.filename));
        // The chip computes this digest itself, so matching contents never cross the link; only a
        // mismatch with diff set reads the region back.
        const std::string flashDigest = esp.flash_md5sum(pair.address, length);
        if (flashDigest == support::hexDigits(support::md5(image))) {
            sink.outLine("-- verify OK (digest matched)");
            continue;
        }
        // Remembered rather than thrown, so that the remaining pairs are still checked and
        // reported.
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
        // Offsets were collected in ascending order, so the first is the lowest. In the rows that
        // follow, the flash byte stands before the file's byte: offset 0x20 of a pair at 0x1000 is
        // listed as 00001020.
        sink.outLine(fmt::format("-- verify FAILED: {} differences, first @ 0x{:08x}", offsets.size(),
                                 pair.address + offsets.front()));
        for (uint32_t offset : offsets) {
            sink.outLine(fmt::format("   {:08x} {:02x} {:02x}", pair.address + offset, flash[offset], image[offset]));
        }
    }
    if (differences) throw loader::FatalError("Verify failed.");
}

void erase_flash(loader::ESPLoader& esp) {
    support::OutputSink& sink = esp.sink();
    sink.outLine("Erasing flash (this may take a while)...");
    const double started = now(esp);
    esp.erase_flash();
    sink.outLine(fmt::format("Chip erase completed successfully in {:.1f}s", now(esp) - started));
}

void erase_region(loader::ESPLoader& esp, const FlashRegionArgs& args) {
    support::OutputSink& sink = esp.sink();
    sink.outLine("Erasing region (may be slow depending on size)...");
    const double started = now(esp);
    esp.erase_region(args.address, args.size);
    sink.outLine(fmt::format("Erase completed successfully in {:.1f} seconds.", now(esp) - started));
}

void load_ram(loader::ESPLoader& esp, const LoadRamArgs& args) {
    support::OutputSink& sink = esp.sink();
    const auto image = LoadFirmwareImage(esp.CHIP_NAME(), args.filename, sink);
    sink.outLine("RAM boot...");
    for (const ImageSegment& segment : image->segments) {
        const auto length = static_cast<uint32_t>(segment.data.size());
        sink.out(fmt::format("Downloading {} bytes at {:08x}... ", length, segment.addr));
        // The text has no line end yet, so it is flushed to be visible while the segment is being
        // sent.
        sink.flush();
        // Rounded up so that a partial block counts: with blocks of 1000 bytes, 2500 bytes take 3
        // blocks, the last of 500. An empty segment gives 0 blocks, so it is announced but sends
        // no data.
        const uint32_t blocks = (length + esp.ESP_RAM_BLOCK - 1) / esp.ESP_RAM_BLOCK;
        esp.mem_begin(length, blocks, esp.ESP_RAM_BLOCK, segment.addr);
        for (uint32_t seq = 0; seq < blocks; ++seq) {
            const size_t from = size_t{seq} * esp.ESP_RAM_BLOCK;
            // The last block is sent at its true length, unlike the plain flash blocks in
            // write_flash, which are filled up with 0xFF.
            const size_t count = std::min<size_t>(esp.ESP_RAM_BLOCK, segment.data.size() - from);
            esp.mem_block(ByteView(segment.data.data() + from, count), seq);
        }
        sink.outLine("done!");
    }
    sink.outLine(fmt::format("All segments done, executing at {:08x}", image->entrypoint));
    // Sent once, after the last segment, because it hands over the entry point and the code there
    // may need every segment in place.
    esp.mem_finish(image->entrypoint);
}

}  // namespace flasher
