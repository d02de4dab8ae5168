// Reading flash back: the stub's streamed read with its acknowledgements
// and closing digest, and the in-chip MD5 of a flash region.
#include <fmt/format.h>

#include "loader/esp_loader.h"
#include "support/digest.h"
#include "support/bytes_repr.h"

namespace loader {

namespace {

// The stub sends packets of this size and may run this many ahead of the
// host's acknowledgements.
constexpr uint32_t READ_FLASH_PACKET = 0x1000;
constexpr uint32_t READ_FLASH_WINDOW = 64;
constexpr size_t MD5_RAW_LENGTH = 16;
constexpr size_t MD5_TEXT_LENGTH = 32;

}  // namespace

std::string ESPLoader::flash_md5sum(uint32_t addr, uint32_t size) {
    stub_and_esp32_function_only("flash_md5sum");
    const double timeout = timeout_per_mb(MD5_TIMEOUT_PER_MB, size);
    Response response = check_command("calculate md5sum", ESP_SPI_FLASH_MD5, packWords({addr, size, 0, 0}), 0, timeout);
    if (response.data.size() == MD5_TEXT_LENGTH) return std::string(response.data.begin(), response.data.end());
    if (response.data.size() == MD5_RAW_LENGTH) return support::hexDigits(response.data);
    throw FatalError(fmt::format("MD5Sum command returned unexpected result: {}", support::bytesRepr(response.data)));
}

Bytes ESPLoader::read_flash(uint32_t offset, uint32_t length, const ProgressCallback& progress) {
    if (!IS_STUB()) return read_flash_slow(offset, length, progress);
    // Nothing to stream: the stub is not asked.
    if (length == 0) {
        if (progress) progress(0, 0);
        return {};
    }
    check_command("read flash", ESP_READ_FLASH, packWords({offset, length, READ_FLASH_PACKET, READ_FLASH_WINDOW}));

    // Each frame may take as long as a full packet needs on the line, every
    // byte escaped, on top of the usual time-out.
    const uint32_t baud = std::max<uint32_t>(_port->baudrate(), 1);
    const double frameTimeout = DEFAULT_TIMEOUT + (2.0 * READ_FLASH_PACKET + 2) * 10 / baud;

    Bytes data;
    data.reserve(length);
    while (data.size() < length) {
        Bytes packet = readFrame(frameTimeout);
        data.insert(data.end(), packet.begin(), packet.end());
        if (data.size() < length && packet.size() < READ_FLASH_PACKET) {
            throw FatalError(fmt::format("Corrupt data, expected 0x{:x} bytes but received 0x{:x} bytes",
                                         READ_FLASH_PACKET, packet.size()));
        }
        // More than asked for cannot be acknowledged as a count of 32 bits.
        if (data.size() > length) break;
        write(packWords({static_cast<uint32_t>(data.size())}));
        if (progress && (data.size() % 1024 == 0 || data.size() == length)) progress(data.size(), length);
    }
    if (progress) progress(data.size(), length);
    if (data.size() > length) throw FatalError("Read more than expected");

    const Bytes digest = readFrame(frameTimeout);
    if (digest.size() != MD5_RAW_LENGTH) {
        throw FatalError(fmt::format("Expected digest, got: {}", support::hexDigits(digest, true)));
    }
    const std::string expected = support::hexDigits(digest, true);
    const std::string actual = support::hexDigits(support::md5(data), true);
    if (expected != actual) throw FatalError(fmt::format("Digest mismatch: expected {}, got {}", expected, actual));
    return data;
}

}  // namespace loader
