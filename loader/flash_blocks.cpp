// The blocks of flash write sessions (plain, encrypted and compressed), the
// compressed session's begin and end, and the erase commands of the stub.
#include <fmt/format.h>

#include "loader/esp_loader.h"

namespace loader {

namespace {

// (data length, seq, 0, 0) and the data: the layout of every data block.
Bytes blockRequest(std::span<const uint8_t> data, uint32_t seq) {
    Bytes request = packWords({static_cast<uint32_t>(data.size()), seq, 0, 0});
    request.insert(request.end(), data.begin(), data.end());
    return request;
}

constexpr uint32_t kEraseAlignment = 4096;

}  // namespace

void ESPLoader::flash_block(std::span<const uint8_t> data, uint32_t seq, double timeout) {
    check_command(fmt::format("write to target Flash after seq {}", seq), ESP_FLASH_DATA, blockRequest(data, seq),
                  checksum(data), timeout);
}

void ESPLoader::flash_encrypt_block(std::span<const uint8_t> data, uint32_t seq, double timeout) {
    // These ROMs took the encryption request with the begin: their blocks are plain.
    if (!IS_STUB() && traits().ROM_ENCRYPTED_WRITE_IS_PLAIN) {
        flash_block(data, seq, timeout);
        return;
    }
    check_command(fmt::format("Write encrypted to target Flash after seq {}", seq), ESP_FLASH_ENCRYPT_DATA,
                  blockRequest(data, seq), checksum(data), timeout);
}

uint32_t ESPLoader::flash_defl_begin(uint32_t size, uint32_t compsize, uint32_t offset) {
    stub_and_esp32_function_only("flash_defl_begin");
    const uint32_t blocks = static_cast<uint32_t>((uint64_t{compsize} + FLASH_WRITE_SIZE - 1) / FLASH_WRITE_SIZE);
    const uint32_t eraseBlocks = static_cast<uint32_t>((uint64_t{size} + FLASH_WRITE_SIZE - 1) / FLASH_WRITE_SIZE);
    const double started = clock().now();
    uint32_t writeSize = size;
    double timeout = DEFAULT_TIMEOUT;
    if (!IS_STUB()) {
        // The ROM erases whole blocks before it answers.
        writeSize = eraseBlocks * FLASH_WRITE_SIZE;
        timeout = timeout_per_mb(ERASE_REGION_TIMEOUT_PER_MB, writeSize);
    }
    print("Compressed {} bytes to {}...", size, compsize);
    std::vector<uint32_t> words = {writeSize, blocks, FLASH_WRITE_SIZE, offset};
    if (!IS_STUB() && traits().ROM_FLASH_BEGIN_HAS_ENCRYPT_WORD) words.push_back(0);
    check_command("enter compressed flash mode", ESP_FLASH_DEFL_BEGIN, packWords(words), 0, timeout);
    if (size != 0 && !IS_STUB()) print("Took {:.2f}s to erase flash block", clock().now() - started);
    return blocks;
}

void ESPLoader::flash_defl_block(std::span<const uint8_t> data, uint32_t seq, double timeout) {
    stub_and_esp32_function_only("flash_defl_block");
    check_command(fmt::format("write compressed data to flash after seq {}", seq), ESP_FLASH_DEFL_DATA,
                  blockRequest(data, seq), checksum(data), timeout);
}

void ESPLoader::flash_defl_finish(bool reboot) {
    stub_and_esp32_function_only("flash_defl_finish");
    // The ROM needs no end unless it is to reboot.
    if (!reboot && !IS_STUB()) return;
    check_command("leave compressed flash mode", ESP_FLASH_DEFL_END, packWords({reboot ? 0u : 1u}));
}

void ESPLoader::erase_flash() {
    stub_function_only("erase_flash");
    check_command("erase flash", ESP_ERASE_FLASH, {}, 0, CHIP_ERASE_TIMEOUT);
}

void ESPLoader::erase_region(uint32_t offset, uint32_t size) {
    stub_function_only("erase_region");
    if (offset % kEraseAlignment != 0) throw FatalError("Offset to erase from must be a multiple of 4096");
    if (size % kEraseAlignment != 0) throw FatalError("Size of data to erase must be a multiple of 4096");
    check_command("erase region", ESP_ERASE_REGION, packWords({offset, size}), 0,
                  timeout_per_mb(ERASE_REGION_TIMEOUT_PER_MB, size));
}

}  // namespace loader
