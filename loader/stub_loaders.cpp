// Making stub loader objects from ROM loader objects.
#include "loader/stub_loaders.h"

namespace loader {

ESP32S2StubLoader::ESP32S2StubLoader(ESPLoader& rom) : ESP32S2ROM(TRAITS(), rom) {
    usbAnswer_ = rom.uses_usb();
    if (*usbAnswer_) {
        ESP_RAM_BLOCK = USB_RAM_BLOCK;
        FLASH_WRITE_SIZE = USB_RAM_BLOCK;
    }
}

std::unique_ptr<ESPLoader> ESP8266ROM::make_stub_loader() { return std::make_unique<ESP8266StubLoader>(*this); }
std::unique_ptr<ESPLoader> ESP32ROM::make_stub_loader() { return std::make_unique<ESP32StubLoader>(*this); }
std::unique_ptr<ESPLoader> ESP32S2ROM::make_stub_loader() { return std::make_unique<ESP32S2StubLoader>(*this); }
std::unique_ptr<ESPLoader> ESP32S3BETA2ROM::make_stub_loader() {
    return std::make_unique<ESP32S3BETA2StubLoader>(*this);
}
std::unique_ptr<ESPLoader> ESP32S3BETA3ROM::make_stub_loader() {
    return std::make_unique<ESP32S3BETA3StubLoader>(*this);
}
// The ESP32-C6 beta inherits this: its stub is the ESP32-C3's.
std::unique_ptr<ESPLoader> ESP32C3ROM::make_stub_loader() { return std::make_unique<ESP32C3StubLoader>(*this); }

}  // namespace loader
