// write_flash: the checks before anything is written, then each file in
// turn (erase announcement, header patch, compressed or plain blocks with
// their progress lines, MD5 verification), and the end of the session.
#include "flasher/commands/write_flash.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "flasher/image/addr_file.h"
#include "flasher/commands/flash_commands.h"
#include "flasher/commands/print_overwrite.h"
#include "flasher/image/compress.h"
#include "support/digest.h"

namespace flasher {

namespace {

// Writing runs in fixed stages: read every file into memory, check encryption and fit, erase or
// announce the erase, send each file in blocks and compare digests, then close the session. The
// stages share the list of FileToWrite, whose contents are used up as the files are sent. The
// flash size must be "keep" or a real size by then, so detect_flash_size has to replace "detect"
// in the arguments before write_flash runs. Failures are thrown as FatalError, so a problem found
// in the early checks ends the run before any flash is changed.
constexpr uint32_t kSectorSize = 0x1000;

struct FileToWrite {
    const AddrFile* pair;
    bool encrypted;
    Bytes content;
    bool prepared = false;  // content padded and its header patched
    bool unchanged = false; // the flash already holds content
};

// The bytes that go to the flash: padded, and with the header patched.
void prepare(loader::ESPLoader& esp, const FlashOptions& flashOptions, FileToWrite& file) {
    if (file.prepared) return;
    const size_t alignment = file.encrypted ? *esp.traits().FLASH_ENCRYPTED_WRITE_ALIGN : 4;
    file.content = pad_to(std::move(file.content), alignment);
    if (!file.content.empty()) {
        file.content = _update_image_flash_params(esp.traits(), file.pair->address, flashOptions,
                                                  std::move(file.content), esp.sink());
    }
    file.prepared = true;
}

// Whether the flash at `address` holds `bytes`, by the chip's MD5 of the region.
bool flashHolds(loader::ESPLoader& esp, uint32_t address, ByteView bytes) {
    return esp.flash_md5sum(address, static_cast<uint32_t>(bytes.size())) == support::hexDigits(support::md5(bytes));
}

// Marks the files the flash already holds, by the MD5 of their regions: of
// the first sector first, so that a region that differs there (a new
// image's header, other data) costs the chip one sector's read instead of
// the whole region's. An encrypted file is always written (the flash holds
// its cipher text), and so is every file when the loader cannot compute a
// digest.
void findUnchanged(loader::ESPLoader& esp, const FlashOptions& flashOptions, std::vector<FileToWrite>& files) {
    if (esp.secure_download_mode) return;
    for (FileToWrite& file : files) {
        prepare(esp, flashOptions, file);
        if (file.encrypted || file.content.empty()) continue;
        const ByteView content(file.content);
        try {
            file.unchanged = (content.size() <= kSectorSize ||
                              flashHolds(esp, file.pair->address, content.first(kSectorSize))) &&
                             flashHolds(esp, file.pair->address, content);
        } catch (const loader::NotImplementedInROMError&) {
            return;
        }
    }
}

// The encryption checks of an encrypted write; FatalError when the chip
// cannot take it (unless told to ignore its eFuse settings).
void checkEncryption(loader::ESPLoader& esp, const WriteFlashArgs& args, const std::vector<FileToWrite>& files) {
    support::OutputSink& sink = esp.sink();
    const std::optional<uint32_t> align = esp.traits().FLASH_ENCRYPTED_WRITE_ALIGN;
    if (!align) {
        throw loader::FatalError(
            fmt::format("{} has no flash encryption: --encrypt and --encrypt-files cannot be used", esp.CHIP_NAME()));
    }
    bool allowed = true;
    if (!esp.secure_download_mode) {
        if (esp.get_encrypted_download_disabled()) {
            throw loader::FatalError(
                "This chip has encrypt functionality in UART download mode disabled. This is the Flash Encryption "
                "configuration for Production mode instead of Development mode.");
        }
        const std::optional<uint32_t> cryptConfig = esp.get_flash_crypt_config();
        if (cryptConfig && *cryptConfig != 0xF) {
            sink.outLine(fmt::format("Unexpected FLASH_CRYPT_CONFIG value: 0x{:x}", *cryptConfig));
            allowed = false;
        }
        if (!esp.is_flash_encryption_key_valid()) {
            sink.outLine("Flash encryption key is not programmed");
            allowed = false;
        }
    }
    for (const FileToWrite& file : files) {
        if (!file.encrypted || file.pair->address % *align == 0) continue;
        sink.outLine(fmt::format("File {} address 0x{:x} is not {} byte aligned, can't flash encrypted",
                                 file.pair->filename, file.pair->address, *align));
        allowed = false;
    }
    if (!allowed && !args.ignore_flash_encryption_efuse_setting) {
        throw loader::FatalError(
            "Can't perform encrypted flash write, consult Flash Encryption documentation for more information");
    }
}

void checkFits(const AddrFile& pair, uint64_t length, uint64_t flashBytes) {
    if (pair.address + length <= flashBytes) return;
    throw loader::FatalError(
        fmt::format("File {} (length {}) at offset {} will not fit in {} bytes of flash. Use --flash-size argument, "
                    "or change flashing address.",
                    pair.filename, length, pair.address, flashBytes));
}

// The length of a file of the command line without reading it; nothing for
// a stream that cannot seek (such as a pipe).
std::optional<uint64_t> lengthOf(const AddrFile& pair) {
    if (!pair.file) return std::nullopt;
    std::istream& file = *pair.file;
    file.clear();
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    file.clear();
    file.seekg(0, std::ios::beg);
    if (end < 0) return std::nullopt;
    return static_cast<uint64_t>(end);
}

std::string speedText(const char* format, double bytes, double seconds) {
    if (seconds <= 0) return "";
    // The format is only checked at run time, so each caller's text must hold exactly one
    // floating-point placeholder. 100000 bytes in 8 seconds give 100.0 kbit/s; with no elapsed
    // time the text is left out.
    return fmt::format(fmt::runtime(format), bytes / seconds * 8 / 1000);
}

}  // namespace

void check_flash_options(const FlashOptions& options) {
    if (options.flash_mode != "keep") flashModeCode(options.flash_mode);
    if (options.flash_freq != "keep") flashFreqCode(options.flash_freq);
    if (options.flash_size != "keep" && options.flash_size != "detect") flash_size_bytes(options.flash_size);
}

void check_write_flash(const FlashOptions& options, const std::vector<AddrFile>& files) {
    check_flash_options(options);
    if (options.flash_size == "keep" || options.flash_size == "detect") return;
    // With the size given, a file that cannot fit is refused before the
    // port is opened; the chip would only refuse it after the upload began.
    const uint64_t flashBytes = flash_size_bytes(options.flash_size);
    for (const AddrFile& pair : files) {
        if (const std::optional<uint64_t> length = lengthOf(pair)) checkFits(pair, *length, flashBytes);
    }
}

std::string detect_flash_size(loader::ESPLoader& esp, const std::string& flash_size) {
    if (flash_size != "detect") return flash_size;
    if (esp.secure_download_mode) {
        throw loader::FatalError(
            "Detecting flash size is not supported in secure download mode. Need to manually specify flash size.");
    }
    const uint32_t flashId = esp.flash_id();
    const auto sizeId = static_cast<uint8_t>((flashId >> 16) & 0xFF);
    std::string size;
    if (std::optional<std::string> detected = loader::detectedFlashSize(sizeId)) {
        size = *detected;
        esp.sink().outLine("Auto-detected Flash size: " + size);
    } else {
        esp.sink().outLine(fmt::format(
            "Warning: Could not auto-detect Flash size (FlashID=0x{:x}, SizeID=0x{:x}), defaulting to 4MB", flashId,
            sizeId));
        size = "4MB";
    }
    return size;
}

void write_flash(loader::ESPLoader& esp, const WriteFlashArgs& args) {
    support::OutputSink& sink = esp.sink();
    const bool noStub = args.no_stub;
    const bool encrypt = args.encrypt;
    const bool compress = args.compress;
    const std::vector<AddrFile>& pairs = args.addr_filename;
    const std::vector<AddrFile>& encryptPairs = args.encrypt_files;
    const bool anyEncryption = encrypt || !encryptPairs.empty();
    const FlashOptions& flashOptions = args.flash;

    // The files to write: positional pairs in command-line order, or with
    // --encrypt-files everything sorted by address (positional first at ties).
    // Every file is read before anything is sent, so that a file that
    // cannot be read stops the run before the flash is touched.
    std::vector<FileToWrite> files;
    for (const AddrFile& pair : pairs) files.push_back({&pair, encrypt, pair.readAll()});
    std::vector<uint64_t> positionalLengths;
    for (const FileToWrite& file : files) positionalLengths.push_back(file.content.size());
    if (!encryptPairs.empty()) {
        for (const AddrFile& pair : encryptPairs) files.push_back({&pair, true, pair.readAll()});
        std::stable_sort(files.begin(), files.end(),
                         [](const FileToWrite& a, const FileToWrite& b) { return a.pair->address < b.pair->address; });
    }

    if (anyEncryption) checkEncryption(esp, args, files);
    if (args.skip_unchanged) findUnchanged(esp, flashOptions, files);
    const auto isUnchanged = [&files](const AddrFile& pair) {
        return std::any_of(files.begin(), files.end(),
                           [&pair](const FileToWrite& file) { return file.pair == &pair && file.unchanged; });
    };

    if (flashOptions.flash_size != "keep") {
        const uint64_t flashBytes = flash_size_bytes(flashOptions.flash_size);
        for (size_t i = 0; i < pairs.size(); ++i) {
            checkFits(pairs[i], positionalLengths[i], flashBytes);
        }
    }

    if (args.erase_all) {
        erase_flash(esp);
    } else {
        for (size_t i = 0; i < pairs.size(); ++i) {
            const AddrFile& pair = pairs[i];
            const uint64_t length = positionalLengths[i];
            if (isUnchanged(pair)) continue;
            if (pair.address % kSectorSize != 0) {
                sink.outLine(fmt::format("WARNING: Flash address {:#010x} is not aligned to a {:#x} byte flash "
                                         "sector. {:#x} bytes before this address will be erased.",
                                         pair.address, kSectorSize, pair.address % kSectorSize));
            }
            sink.outLine(fmt::format("Flash will be erased from {:#010x} to {:#010x}...",
                                     pair.address / kSectorSize * kSectorSize,
                                     div_roundup(pair.address + length, kSectorSize) * kSectorSize - 1));
        }
    }

    const bool showProgress = !args.no_progress;
    for (FileToWrite& file : files) {
        const uint32_t address = file.pair->address;
        bool compressFile = compress;
        if (compress && file.encrypted) {
            sink.outLine("\nWARNING: - compress and encrypt options are mutually exclusive ");
            sink.outLine(fmt::format("Will flash {} uncompressed", file.pair->filename));
            compressFile = false;
        }
        if (file.unchanged) {
            // The digest just compared is this region's verification.
            sink.outLine(fmt::format("Flash at 0x{:08x} already holds the {} bytes of {}: not written.", address,
                                     file.content.size(), file.pair->filename));
            sink.outLine("Hash of data verified.");
            continue;
        }
        if (noStub) sink.outLine("Erasing flash...");

        prepare(esp, flashOptions, file);
        Bytes image = std::move(file.content);
        if (image.empty()) {
            sink.outLine(fmt::format("WARNING: File {} is empty", file.pair->filename));
            continue;
        }
        const std::string calcmd5 = support::hexDigits(support::md5(image));
        const auto uncsize = static_cast<uint32_t>(image.size());

        Bytes payload;
        uint32_t blocks;
        std::optional<BlockInflater> inflater;
        if (compressFile) {
            payload = compressImage(image);
            inflater.emplace();
            blocks = esp.flash_defl_begin(uncsize, static_cast<uint32_t>(payload.size()), address);
        } else {
            payload = image;
            blocks = esp.flash_begin(uncsize, address, file.encrypted);
        }

        const double started = esp.link().clock->now();
        double timeout = loader::DEFAULT_TIMEOUT;
        uint32_t seq = 0;
        uint64_t bytesSent = 0;
        uint64_t bytesWritten = 0;
        const size_t blockSize = esp.FLASH_WRITE_SIZE;
        for (size_t position = 0; position < payload.size(); position += blockSize) {
            if (showProgress) {
                const uint64_t percent = blocks == 0 ? 100 : uint64_t{100} * (seq + 1) / blocks;
                const std::string message =
                    fmt::format("Writing at 0x{:08x}... ({} %)", address + bytesWritten, percent);
                sink.progress({message, bytesWritten, uncsize, false});
            }
            ByteView block(payload.data() + position, std::min(blockSize, payload.size() - position));
            if (compressFile) {
                const size_t expanded = inflater->feed(block);
                bytesWritten += expanded;
                const double blockTimeout = std::max(
                    loader::DEFAULT_TIMEOUT,
                    loader::timeout_per_mb(loader::ERASE_WRITE_TIMEOUT_PER_MB, static_cast<double>(expanded)));
                if (!esp.IS_STUB()) {
                    esp.flash_defl_block(block, seq, blockTimeout);
                } else {
                    // A stub that answers a block before writing it spends
                    // the block's time in the next exchange: its time-out
                    // also covers the next answer. A stub that writes first
                    // needs it now, so the larger of the two applies.
                    esp.flash_defl_block(block, seq, std::max(timeout, blockTimeout));
                    timeout = blockTimeout;
                }
                bytesSent += block.size();
            } else {
                Bytes padded(block.begin(), block.end());
                padded.resize(blockSize, 0xFF);
                if (file.encrypted) {
                    esp.flash_encrypt_block(padded, seq);
                } else {
                    esp.flash_block(padded, seq);
                }
                bytesWritten += padded.size();
                bytesSent += padded.size();
            }
            ++seq;
        }
        if (esp.IS_STUB()) {
            // The stub has written everything once it answers this.
            esp.read_reg(esp.traits().CHIP_DETECT_MAGIC_REG_ADDR, timeout);
        }
        const double elapsed = esp.link().clock->now() - started;
        std::string last;
        if (compressFile) {
            last = fmt::format("Wrote {} bytes ({} compressed) at 0x{:08x} in {:.1f} seconds{}...", uncsize, bytesSent,
                               address, elapsed, speedText(" (effective {:.1f} kbit/s)", uncsize, elapsed));
        } else {
            last = fmt::format("Wrote {} bytes at 0x{:08x} in {:.1f} seconds{}...", bytesWritten, address, elapsed,
                               speedText(" ({:.1f} kbit/s)", static_cast<double>(bytesWritten), elapsed));
        }
        sink.progress({last, uncsize, uncsize, true});

        if (!file.encrypted && !esp.secure_download_mode) {
            try {
                const std::string flashMd5 = esp.flash_md5sum(address, uncsize);
                if (flashMd5 != calcmd5) {
                    sink.outLine("File  md5: " + calcmd5);
                    sink.outLine("Flash md5: " + flashMd5);
                    sink.outLine("MD5 of 0xFF is " + support::hexDigits(support::md5(Bytes(uncsize, 0xFF))));
                    throw loader::FatalError("MD5 of file does not match data in flash!");
                }
                sink.outLine("Hash of data verified.");
            } catch (const loader::NotImplementedInROMError&) {
                // This ROM cannot compute a digest: nothing to compare.
            }
        }
    }

    sink.outLine("\nLeaving...");
    if (esp.IS_STUB()) {
        esp.flash_begin(0, 0);
        if (compress && (files.empty() || !files.back().encrypted)) {
            esp.flash_defl_finish(false);
        } else {
            esp.flash_finish(false);
        }
    }

    if (args.verify) {
        sink.outLine("Verifying just-written flash...");
        sink.outLine("(This option is deprecated, flash contents are now always read back after flashing.)");
        if (anyEncryption) sink.outLine("WARNING: - cannot verify encrypted files, they will be ignored");
        if (!encrypt) verify_flash(esp, VerifyFlashArgs{.addr_filename = pairs, .flash = flashOptions, .diff = false});
    }
}

}  // namespace flasher
