// Bringing the chip into its ROM loader and synchronising: the DTR/RTS reset
// sequences, SYNC, connection attempts and the check of the connected chip.
#include <algorithm>
#include <filesystem>

#include "loader/chips.h"
#include "loader/esp_loader.h"

namespace loader {

namespace {

// The SYNC request: 07 07 12 20 and 32 bytes of 0x55.
Bytes syncPayload() {
    Bytes data = {0x07, 0x07, 0x12, 0x20};
    data.insert(data.end(), 32, 0x55);
    return data;
}

// The ROM answers one SYNC eight times.
constexpr int SYNC_ANSWERS = 8;
constexpr int SYNC_TRIES_PER_ATTEMPT = 5;

// The reset sequence's extra waits for the first ESP32 revision, in seconds.
constexpr double ESP32R0_EXTRA_WAIT = 1.2;
constexpr double ESP32R0_RELEASE_WAIT = 0.4;

}  // namespace

void ESPLoader::sync() {
    // One request is sent and eight replies are read: the first by the sending command(), the
    // other seven by the loop, so that none is left in the input for a later command.
    Bytes payload = syncPayload();
    Response first = *command(ESP_SYNC, payload, 0, true, SYNC_TIMEOUT);
    // The flasher stub answers every SYNC with the value 0; the ROM does not.
    sync_stub_detected = first.value == 0;
    for (int answer = 1; answer < SYNC_ANSWERS; ++answer) {
        Response more = *command();
        // The flag survives only if all eight values are 0; a single other value marks the ROM.
        sync_stub_detected = sync_stub_detected && more.value == 0;
    }
}

void ESPLoader::_setDTR(bool state) { _port->setDTR(state); }

void ESPLoader::_setRTS(bool state) {
    _port->setRTS(state);
    // Some USB-serial drivers only apply an RTS change together with a DTR
    // write, so every RTS change is followed by DTR as it stands.
    _port->setDTR(_port->dtr());
}

std::optional<uint16_t> ESPLoader::_get_pid() {
    std::vector<serial::PortInfo> ports;
    try {
        ports = link_.serial->listPorts();
    } catch (const serial::EnumerationUnsupported&) {
        link_.sink.outLine("\nListing all serial ports is currently not available. Can't get device PID.");
        return std::nullopt;
    }
    std::string name = _port->name();
    if (!name.starts_with("COM") && !name.starts_with("/dev/")) {
        link_.sink.outLine("\nDevice PID identification is only supported on COM and /dev/ serial ports.");
        return std::nullopt;
    }
    if (name.starts_with("/dev/")) {
        std::error_code error;
        if (std::filesystem::is_symlink(name, error)) {
            auto resolved = std::filesystem::canonical(name, error);
            if (!error) name = resolved.string();
        }
    }
    for (const auto& info : ports) {
        if (info.device == name) return info.usbProductId;
    }
    link_.sink.outLine(fmt::format("\nFailed to get PID of a device on {}, using standard reset sequence.", name));
    return std::nullopt;
}

// Works by line levels and waits alone; nothing is read back, so only the SYNC that follows in
// _connect_attempt shows whether the reset worked.
void ESPLoader::bootloader_reset(bool esp32r0_delay, bool usb_jtag_serial) {
    if (usb_jtag_serial) {
        _setRTS(false);
        _setDTR(false);
        sleep(RESET_STEP_WAIT);
        _setDTR(true);
        _setRTS(false);
        sleep(RESET_STEP_WAIT);
        // RTS is set before DTR is cleared, so the lines pass through both set rather than both
        // clear. RTS is then written again because _setRTS also rewrites DTR, by now cleared.
        _setRTS(true);
        _setDTR(false);
        _setRTS(true);
        sleep(RESET_STEP_WAIT);
        _setDTR(false);
        _setRTS(false);
        return;
    }
    // Classic: EN low through RTS with IO0 high, then release EN while DTR
    // holds IO0 low, then release IO0.
    _setDTR(false);
    _setRTS(true);
    sleep(RESET_STEP_WAIT);
    // With the delay the waits add up to 0.1 + 1.2 + 0.4 + 0.05 = 1.75 s, without it to 0.15 s.
    if (esp32r0_delay) sleep(ESP32R0_EXTRA_WAIT);
    _setDTR(true);
    _setRTS(false);
    if (esp32r0_delay) sleep(ESP32R0_RELEASE_WAIT);
    sleep(RESET_RELEASE_WAIT);
    _setDTR(false);
}

std::optional<FatalError> ESPLoader::_connect_attempt(ConnectMode mode, bool esp32r0_delay, bool usb_jtag_serial) {
    if (mode == ConnectMode::no_reset_no_sync) return std::nullopt;
    if (mode != ConnectMode::no_reset) bootloader_reset(esp32r0_delay, usb_jtag_serial);

    std::optional<FatalError> last;
    for (int attempt = 0; attempt < SYNC_TRIES_PER_ATTEMPT; ++attempt) {
        try {
            flush_input();
            _port->resetOutputBuffer();
            sync();
            return std::nullopt;
        } catch (const FatalError& error) {
            link_.cancel.check();
            link_.sink.out(esp32r0_delay ? "_" : ".");
            link_.sink.flush();
            sleep(SYNC_RETRY_WAIT);
            last = error;
        }
    }
    return last;
}

void ESPLoader::connect(ConnectMode mode, int attempts, bool detecting) {
    if (mode == ConnectMode::no_reset || mode == ConnectMode::no_reset_no_sync) {
        print("WARNING: Pre-connection option \"{}\" was selected. Connection may fail if the chip is not in "
              "bootloader or flasher stub mode.",
              connectModeName(mode));
    }
    link_.sink.out("Connecting...");
    link_.sink.flush();

    std::optional<FatalError> last;
    try {
        bool usb_jtag_serial = mode == ConnectMode::usb_reset || _get_pid() == USB_JTAG_SERIAL_PID;
        for (int pass = 0; attempts <= 0 || pass < attempts; ++pass) {
            link_.cancel.check();
            last = _connect_attempt(mode, false, usb_jtag_serial);
            if (!last) break;
            last = _connect_attempt(mode, true, usb_jtag_serial);
            if (!last) break;
        }
    } catch (...) {
        link_.sink.out("\n");
        throw;
    }
    link_.sink.out("\n");
    if (last) throw ConnectFailed(fmt::format("Failed to connect to {}: {}", CHIP_NAME(), last->what()));

    if (detecting) return;
    try {
        uint32_t magic = read_reg(traits_->CHIP_DETECT_MAGIC_REG_ADDR);
        const auto& own = traits_->CHIP_DETECT_MAGIC_VALUE;
        if (std::find(own.begin(), own.end(), magic) == own.end()) {
            for (const ChipTraits* other : romChips()) {
                if (!other->named_as_wrong_chip) continue;
                const auto& values = other->CHIP_DETECT_MAGIC_VALUE;
                if (std::find(values.begin(), values.end(), magic) != values.end()) {
                    throw FatalError(fmt::format("This chip is {} not {}. Wrong --chip argument?", other->CHIP_NAME,
                                                 CHIP_NAME()));
                }
            }
            print("WARNING: This chip doesn't appear to be a {} (chip magic value 0x{:08x}). Probably it is "
                  "unsupported by this version of romlink.",
                  CHIP_NAME(), magic);
        }
    } catch (const UnsupportedCommandError&) {
        secure_download_mode = true;
    }
    _post_connect();
}

}  // namespace loader
