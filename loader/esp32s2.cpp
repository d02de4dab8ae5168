// The ESP32-S2: its package names and features, MAC and key purposes, and
// the USB-aware connection and reset.
#include "loader/chips.h"
#include "loader/key_purpose.h"

namespace loader {

// Decodes package, features and key purposes from eFuse registers, and adapts connection and reset
// to a chip that talks over USB. uses_usb asks the chip once and remembers the answer, which
// _post_connect uses to choose the RAM block size and hard_reset to choose the reset sequence.
// Over USB, the strapping check comes before the reset pulse and can end the run instead. MAC and
// key purpose reads go to the helpers shared with the newer families.
uint32_t ESP32S2ROM::get_pkg_version() { return (read_reg(*traits().EFUSE_BLK1_WORD3_REG) >> 21) & 0x0F; }

uint32_t ESP32S2ROM::get_chip_revision() { notSupported("get_chip_revision"); }

std::string ESP32S2ROM::get_chip_description() {
    switch (get_pkg_version()) {
        case 0: return "ESP32-S2";
        case 1: return "ESP32-S2FH16";
        case 2: return "ESP32-S2FH32";
        default: return "unknown ESP32-S2";
    }
}

std::vector<std::string> ESP32S2ROM::get_chip_features() {
    std::vector<std::string> features = {"WiFi"};
    if (secure_download_mode) features.emplace_back("Secure Download Mode Enabled");
    uint32_t pkg = get_pkg_version();
    if (pkg == 1) {
        features.emplace_back("Embedded 2MB Flash");
        features.emplace_back("105C temp rating");
    } else if (pkg == 2) {
        features.emplace_back("Embedded 4MB Flash");
        features.emplace_back("105C temp rating");
    }
    // A three-bit field; only the value 1 adds a feature line.
    uint32_t calibration = (read_reg(*traits().EFUSE_BLK2_WORD4_REG) >> 4) & 0x07;
    if (calibration == 1) features.emplace_back("ADC and temperature sensor calibration in BLK2 of efuse");
    return features;
}

std::array<uint8_t, 6> ESP32S2ROM::read_mac() { return ESP32NewerFamilyOps::read_mac(*this); }

uint32_t ESP32S2ROM::get_key_block_purpose(unsigned key_block) {
    return ESP32NewerFamilyOps::get_key_block_purpose(*this, key_block);
}

bool ESP32S2ROM::is_flash_encryption_key_valid() {
    return hasXtsAesKey(ESP32NewerFamilyOps::key_purposes(*this));
}

bool ESP32S2ROM::uses_usb() {
    // Answers without a register read in Secure Download Mode, and leaves the remembered answer
    // unset.
    if (secure_download_mode) return false;
    if (!usbAnswer_) usbAnswer_ = (read_reg(UARTDEV_BUF_NO) & 0xFF) == UARTDEV_BUF_NO_USB;
    return *usbAnswer_;
}

void ESP32S2ROM::_post_connect() {
    // Replaces the block size that the constructor took from the traits.
    if (uses_usb()) ESP_RAM_BLOCK = USB_RAM_BLOCK;
}

void ESP32S2ROM::_check_if_can_reset() {
    if (link().testing()) {
        print("ROMLINK_TESTING is set, ignoring strapping mode check");
        return;
    }
    uint32_t strap = read_reg(GPIO_STRAP_REG);
    uint32_t option1 = read_reg(RTC_CNTL_OPTION1_REG);
    if ((strap & GPIO_STRAP_SPI_BOOT_MASK) == 0 && (option1 & RTC_CNTL_FORCE_DOWNLOAD_BOOT_MASK) == 0) {
        // Download mode entered through GPIO0: the USB port cannot leave it.
        print("ERROR: {} chip was placed into download mode using GPIO0.", get_chip_description());
        print("romlink can not exit the download mode over USB. To run the app, reset the chip manually.");
        print("To suppress this error, set --after option to 'no_reset'.");
        throw support::ExitRequest(1);
    }
}

void ESP32S2ROM::hard_reset() {
    if (uses_usb()) {
        // Has to come before RTS is touched, since it throws ExitRequest when a reset could not
        // leave download mode.
        _check_if_can_reset();
        _setRTS(true);
        // Over USB the line is held for USB_RESET_PULSE, with an equal wait after release; the
        // other branch toggles it without a pause.
        sleep(USB_RESET_PULSE);
        _setRTS(false);
        sleep(USB_RESET_PULSE);
    } else {
        _setRTS(true);
        _setRTS(false);
    }
}

}  // namespace loader
