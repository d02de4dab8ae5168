// The chip classes of the bootloader link and the chip index.
//
// Class tree (each inherits every constant and operation it does not redefine):
//   ESPLoader
//   ├── ESP8266ROM ─── ESP8266StubLoader
//   └── ESP32ROM ───── ESP32StubLoader
//       ├── ESP32S2ROM ── ESP32S2StubLoader
//       ├── ESP32S3ROM (common base only)
//       │   ├── ESP32S3BETA2ROM ── ESP32S3BETA2StubLoader
//       │   └── ESP32S3BETA3ROM ── ESP32S3BETA3StubLoader
//       └── ESP32C3ROM ── ESP32C3StubLoader
//           └── ESP32C6BETAROM (its stub is ESP32C3StubLoader)
// The constants of each class are its ChipTraits table (chip_traits.cpp);
// the operations that differ are the overrides below, one source file per
// chip.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "loader/esp_loader.h"

namespace loader {

class ESP8266ROM : public ESPLoader {
public:
    explicit ESP8266ROM(const LinkContext& link, PortSource port = std::string(DEFAULT_PORT),
                        LoaderOptions options = {})
        : ESPLoader(TRAITS(), link, std::move(port), options) {}
    static const ChipTraits& TRAITS() { return esp8266Traits(); }

    // The four OTP words as one 128-bit value, word 0x3FF0005C in bits 96-127.
    std::array<uint32_t, 4> get_efuses();
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override;
    uint32_t chip_id() override;
    std::array<uint8_t, 6> read_mac() override;
    uint32_t get_erase_size(uint32_t offset, uint32_t size) override;
    std::unique_ptr<ESPLoader> make_stub_loader() override;
    void flash_spi_attach(uint32_t hspi_arg) override;
    void flash_set_parameters(uint32_t size) override;

protected:
    using ESPLoader::ESPLoader;
};

class ESP32ROM : public ESPLoader {
public:
    explicit ESP32ROM(const LinkContext& link, PortSource port = std::string(DEFAULT_PORT),
                      LoaderOptions options = {})
        : ESPLoader(TRAITS(), link, std::move(port), options) {}
    static const ChipTraits& TRAITS() { return esp32Traits(); }

    uint32_t read_efuse(unsigned n) override;
    uint32_t get_pkg_version() override;
    uint32_t get_chip_revision() override;
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override;
    std::array<uint8_t, 6> read_mac() override;
    void override_vddsdio(const std::string& new_voltage) override;
    bool is_flash_encryption_key_valid() override;
    std::optional<uint32_t> get_flash_crypt_config() override;
    Bytes read_flash_slow(uint32_t offset, uint32_t length, const ProgressCallback& progress = {}) override;
    std::unique_ptr<ESPLoader> make_stub_loader() override;

protected:
    using ESPLoader::ESPLoader;
};

// Operations the newer ESP32-family chips share: MAC and key purposes from
// their own eFuse block layout.
class ESP32NewerFamilyOps {
public:
    static std::array<uint8_t, 6> read_mac(ESPLoader& chip);
    static uint32_t get_key_block_purpose(ESPLoader& chip, unsigned key_block);
    // Purposes of key blocks 0 to 5, read in that order.
    static std::array<uint32_t, 6> key_purposes(ESPLoader& chip);
};

class ESP32S2ROM : public ESP32ROM {
public:
    explicit ESP32S2ROM(const LinkContext& link, PortSource port = std::string(DEFAULT_PORT),
                        LoaderOptions options = {})
        : ESP32ROM(TRAITS(), link, std::move(port), options) {}
    static const ChipTraits& TRAITS() { return esp32s2Traits(); }

    static constexpr uint32_t UARTDEV_BUF_NO = 0x3FFFFD14;
    static constexpr uint32_t UARTDEV_BUF_NO_USB = 2;
    static constexpr uint32_t USB_RAM_BLOCK = 0x800;
    static constexpr uint32_t GPIO_STRAP_REG = 0x3F404038;
    static constexpr uint32_t GPIO_STRAP_SPI_BOOT_MASK = 0x8;
    static constexpr uint32_t RTC_CNTL_OPTION1_REG = 0x3F408128;
    static constexpr uint32_t RTC_CNTL_FORCE_DOWNLOAD_BOOT_MASK = 0x1;
    // RTS held and then released this long (s) when resetting over USB.
    static constexpr double USB_RESET_PULSE = 0.2;

    uint32_t get_pkg_version() override;
    uint32_t get_chip_revision() override;
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override;
    std::array<uint8_t, 6> read_mac() override;
    std::optional<uint32_t> get_flash_crypt_config() override { return std::nullopt; }
    uint32_t get_key_block_purpose(unsigned key_block) override;
    bool is_flash_encryption_key_valid() override;
    bool uses_usb() override;
    void _post_connect() override;
    void hard_reset() override;
    void _check_if_can_reset();
    std::unique_ptr<ESPLoader> make_stub_loader() override;

protected:
    using ESP32ROM::ESP32ROM;
    // Whether the ROM talks over USB, asked once per chain of loader objects
    // (a stub loader object takes the answer over from its ROM loader object).
    std::optional<bool> usbAnswer_;
};

class ESP32S3ROM : public ESP32ROM {
public:
    static const ChipTraits& TRAITS() { return esp32s3Traits(); }

    uint32_t get_pkg_version() override;
    uint32_t get_chip_revision() override;
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override;
    std::array<uint8_t, 6> read_mac() override;
    std::optional<uint32_t> get_flash_crypt_config() override { return std::nullopt; }
    uint32_t get_key_block_purpose(unsigned key_block) override;
    bool is_flash_encryption_key_valid() override;

protected:
    using ESP32ROM::ESP32ROM;
    // Only its two beta classes are made; this one has no chip of its own.
    ESP32S3ROM(const LinkContext& link, PortSource port, LoaderOptions options)
        : ESP32ROM(TRAITS(), link, std::move(port), options) {}
};

class ESP32S3BETA2ROM : public ESP32S3ROM {
public:
    explicit ESP32S3BETA2ROM(const LinkContext& link, PortSource port = std::string(DEFAULT_PORT),
                             LoaderOptions options = {})
        : ESP32S3ROM(TRAITS(), link, std::move(port), options) {}
    static const ChipTraits& TRAITS() { return esp32s3beta2Traits(); }
    std::string get_chip_description() override { return TRAITS().CHIP_NAME; }
    std::unique_ptr<ESPLoader> make_stub_loader() override;

protected:
    using ESP32S3ROM::ESP32S3ROM;
};

class ESP32S3BETA3ROM : public ESP32S3ROM {
public:
    explicit ESP32S3BETA3ROM(const LinkContext& link, PortSource port = std::string(DEFAULT_PORT),
                             LoaderOptions options = {})
        : ESP32S3ROM(TRAITS(), link, std::move(port), options) {}
    static const ChipTraits& TRAITS() { return esp32s3beta3Traits(); }
    std::string get_chip_description() override { return TRAITS().CHIP_NAME; }
    std::unique_ptr<ESPLoader> make_stub_loader() override;

protected:
    using ESP32S3ROM::ESP32S3ROM;
};

class ESP32C3ROM : public ESP32ROM {
public:
    explicit ESP32C3ROM(const LinkContext& link, PortSource port = std::string(DEFAULT_PORT),
                        LoaderOptions options = {})
        : ESP32ROM(TRAITS(), link, std::move(port), options) {}
    static const ChipTraits& TRAITS() { return esp32c3Traits(); }

    uint32_t get_pkg_version() override;
    uint32_t get_chip_revision() override;
    std::string get_chip_description() override;
    std::vector<std::string> get_chip_features() override;
    std::array<uint8_t, 6> read_mac() override;
    std::optional<uint32_t> get_flash_crypt_config() override { return std::nullopt; }
    uint32_t get_key_block_purpose(unsigned key_block) override;
    bool is_flash_encryption_key_valid() override;
    std::unique_ptr<ESPLoader> make_stub_loader() override;

protected:
    using ESP32ROM::ESP32ROM;
};

class ESP32C6BETAROM : public ESP32C3ROM {
public:
    explicit ESP32C6BETAROM(const LinkContext& link, PortSource port = std::string(DEFAULT_PORT),
                            LoaderOptions options = {})
        : ESP32C3ROM(TRAITS(), link, std::move(port), options) {}
    static const ChipTraits& TRAITS() { return esp32c6betaTraits(); }
    std::string get_chip_description() override;

protected:
    using ESP32C3ROM::ESP32C3ROM;
};

// ---- the chip index ----------------------------------------------------------

struct ChipClass {
    const ChipTraits& (*traits)();
    std::unique_ptr<ESPLoader> (*create)(const LinkContext& link, PortSource port, LoaderOptions options);
};

// The ROM classes in detection order: ESP8266, ESP32, ESP32-S2, ESP32-S3
// beta 2, beta 3, ESP32-C3, ESP32-C6 beta.
const std::vector<ChipClass>& detectionOrder();
// The ROM class of a chip option name ("esp32"); FatalError for others.
const ChipClass& _chip_to_rom_loader(std::string_view chip);

}  // namespace loader
