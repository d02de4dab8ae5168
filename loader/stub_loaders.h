// The stub loader classes: the conversation with the flasher stub once it
// runs in the chip's RAM.
//
// Each derives from its chip's ROM class and so answers every chip constant
// and operation the same way, except the loader-kind constants of its table
// (IS_STUB, STATUS_BYTES_LENGTH 2, FLASH_WRITE_SIZE 0x4000). An object is
// made from the ROM loader object it replaces and shares its port.
#pragma once

#include "loader/chips.h"

namespace loader {

class ESP8266StubLoader : public ESP8266ROM {
public:
    explicit ESP8266StubLoader(ESPLoader& rom) : ESP8266ROM(TRAITS(), rom) {}
    static const ChipTraits& TRAITS() { return esp8266StubTraits(); }
    // The stub erases exactly what it is asked.
    uint32_t get_erase_size(uint32_t, uint32_t size) override { return size; }
};

class ESP32StubLoader : public ESP32ROM {
public:
    explicit ESP32StubLoader(ESPLoader& rom) : ESP32ROM(TRAITS(), rom) {}
    static const ChipTraits& TRAITS() { return esp32StubTraits(); }
};

class ESP32S2StubLoader : public ESP32S2ROM {
public:
    explicit ESP32S2StubLoader(ESPLoader& rom);
    static const ChipTraits& TRAITS() { return esp32s2StubTraits(); }
};

class ESP32S3BETA2StubLoader : public ESP32S3BETA2ROM {
public:
    explicit ESP32S3BETA2StubLoader(ESPLoader& rom) : ESP32S3BETA2ROM(TRAITS(), rom) {}
    static const ChipTraits& TRAITS() { return esp32s3beta2StubTraits(); }
};

class ESP32S3BETA3StubLoader : public ESP32S3BETA3ROM {
public:
    explicit ESP32S3BETA3StubLoader(ESPLoader& rom) : ESP32S3BETA3ROM(TRAITS(), rom) {}
    static const ChipTraits& TRAITS() { return esp32s3beta3StubTraits(); }
};

class ESP32C3StubLoader : public ESP32C3ROM {
public:
    explicit ESP32C3StubLoader(ESPLoader& rom) : ESP32C3ROM(TRAITS(), rom) {}
    static const ChipTraits& TRAITS() { return esp32c3StubTraits(); }
};

}  // namespace loader
