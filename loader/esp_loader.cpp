// ESPLoader: creation, transport, trace and the command protocol.
#include "loader/esp_loader.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "loader/chips.h"

namespace loader {

namespace {

LinkContext withDefaults(LinkContext link) {
    if (!link.clock) link.clock = support::systemClock();
    if (!link.serial) link.serial = defaultSerialFacility();
    if (!link.stubImages) link.stubImages = builtInStubImages();
    return link;
}

}  // namespace

ESPLoader::ESPLoader(const LinkContext& link, PortSource port, LoaderOptions options)
    : ESPLoader(espLoaderTraits(), link, std::move(port), options) {}

ESPLoader::ESPLoader(const ChipTraits& traits, const LinkContext& link, PortSource port, LoaderOptions options)
    : ESP_RAM_BLOCK(traits.ESP_RAM_BLOCK),
      FLASH_WRITE_SIZE(traits.FLASH_WRITE_SIZE),
      traits_(&traits),
      link_(withDefaults(link)),
      options_(options) {
    secure_download_mode = false;
    if (auto* name = std::get_if<std::string>(&port)) {
        // 8N1, no flow control, no read time-out: every command sets its own.
        _port = link_.serial->open(*name, serial::PortOptions{});
    } else {
        _port = std::get<std::shared_ptr<serial::Port>>(port);
    }
    _slip_reader = std::make_unique<SlipReader>(*_port, static_cast<TraceTarget&>(*this), clock(), link_.cancel);
    _set_port_baudrate(options_.baud);
    _trace_enabled = options_.trace_enabled;
    try {
        _port->setWriteTimeout(DEFAULT_SERIAL_WRITE_TIMEOUT);
    } catch (const serial::SerialError&) {
        _port->setWriteTimeout(std::nullopt);
    }
}

ESPLoader::ESPLoader(const ChipTraits& traits, ESPLoader& rom)
    : ESP_RAM_BLOCK(traits.ESP_RAM_BLOCK),
      FLASH_WRITE_SIZE(traits.FLASH_WRITE_SIZE),
      _port(rom._port),
      _trace_enabled(rom._trace_enabled),
      traits_(&traits),
      link_(rom.link_),
      options_(rom.options_) {
    secure_download_mode = rom.secure_download_mode;
    flush_input();
}

ESPLoader::~ESPLoader() = default;

std::string_view connectModeName(ConnectMode mode) {
    switch (mode) {
        case ConnectMode::default_reset: return "default_reset";
        case ConnectMode::usb_reset: return "usb_reset";
        case ConnectMode::no_reset: return "no_reset";
        case ConnectMode::no_reset_no_sync: return "no_reset_no_sync";
    }
    // Reached only by a value outside the enumerators.
    return "default_reset";
}

ConnectMode parseConnectMode(std::string_view name) {
    // Compares against connectModeName, so both directions share one spelling and the match is
    // case-sensitive. A new mode must be added to this list as well, or its name is rejected.
    for (ConnectMode mode : {ConnectMode::default_reset, ConnectMode::usb_reset, ConnectMode::no_reset,
                             ConnectMode::no_reset_no_sync}) {
        if (connectModeName(mode) == name) return mode;
    }
    throw FatalError(fmt::format("Unknown connection mode '{}'", name));
}

// ---- transport -------------------------------------------------------------

void ESPLoader::_set_port_baudrate(uint32_t baud) {
    try {
        _port->setBaudrate(baud);
    } catch (const serial::SerialError&) {
        throw FatalError(fmt::format("Failed to set baud rate {}. The driver may not support this rate.", baud));
    }
}

void ESPLoader::write(std::span<const uint8_t> packet) {
    Bytes frame = slipEncode(packet);
    // The trace shows the encoded frame, so its byte count includes the SLIP framing and escapes.
    trace("Write {} bytes: {}", frame.size(), HexFormatter(frame));
    _port->write(frame);
}

Bytes ESPLoader::read() {
    // Outside a command exchange the port's standing read time-out bounds the wait.
    std::optional<double> timeout = _port->readTimeout();
    // The reader takes an absolute deadline, hence the current time plus the time-out. A port
    // without a time-out gives a read without a deadline.
    return _slip_reader->read(timeout ? std::optional<double>(clock().now() + *timeout) : std::nullopt);
}

Bytes ESPLoader::readFrame(double timeout) {
    // A frame held back earlier is handed out once, before anything new is read; the time-out
    // plays no part then.
    if (pendingFrame_) {
        Bytes frame = std::move(*pendingFrame_);
        pendingFrame_.reset();
        return frame;
    }
    return _slip_reader->read(clock().now() + timeout);
}

void ESPLoader::flush_input() {
    pendingFrame_.reset();
    _port->resetInputBuffer();
    _slip_reader = std::make_unique<SlipReader>(*_port, static_cast<TraceTarget&>(*this), clock(), link_.cancel);
}

void ESPLoader::sleep(double seconds) {
    while (seconds > 0) {
        link_.cancel.check();
        double step = std::min(seconds, READ_STEP);
        clock().sleep(step);
        seconds -= step;
        // Steps that add up to the wait within rounding end it.
        if (seconds < 1e-9) break;
    }
    link_.cancel.check();
}

void ESPLoader::traceLine(const std::string& message) {
    double now = clock().now();
    double delta = _last_trace ? now - *_last_trace : 0.0;
    _last_trace = now;
    link_.sink.outLine(fmt::format("TRACE +{:.3f} {}", delta, message));
}

// ---- command protocol ----------------------------------------------------

namespace {

// Puts the port's read time-out back when the exchange ends, however it ends.
class ReadTimeoutScope {
public:
    ReadTimeoutScope(serial::Port& port, double timeout) : port_(port), saved_(port.readTimeout()) {
        double wanted = std::min(timeout, MAX_TIMEOUT);
        // The port is touched only when the value differs, and changed_ tells the destructor
        // whether there is anything to put back.
        if (saved_ != std::optional<double>(wanted)) {
            port_.setReadTimeout(wanted);
            changed_ = true;
        }
    }
    ~ReadTimeoutScope() {
        if (!changed_) return;
        // An exception leaving a destructor would end the program, so a port error has to stop
        // here.
        try {
            port_.setReadTimeout(saved_);
        } catch (const serial::SerialError&) {
            // The exchange's own outcome matters more than the restore.
        }
    }
    // A copy would restore the time-out a second time, possibly in the middle of another exchange.
    ReadTimeoutScope(const ReadTimeoutScope&) = delete;
    ReadTimeoutScope& operator=(const ReadTimeoutScope&) = delete;

private:
    serial::Port& port_;
    std::optional<double> saved_;
    bool changed_ = false;
};

}  // namespace

std::optional<Response> ESPLoader::command(std::optional<uint8_t> op, std::span<const uint8_t> data, uint32_t chk,
                                           bool wait_response, double timeout) {
    link_.cancel.check();
    ReadTimeoutScope timeoutScope(*_port, timeout);
    // The whole wait for the answer ends at the time-out, however many
    // packets or bytes arrive meanwhile.
    const double deadline = clock().now() + std::min(timeout, MAX_TIMEOUT);

    if (op) {
        trace("command op=0x{:02x} data len={} wait_response={} timeout={:.3f} data={}", *op, data.size(),
              wait_response ? 1 : 0, timeout, HexFormatter(data));
        if (data.size() > 0xFFFF) {
            throw FatalError(fmt::format("Request data of {} bytes does not fit one packet", data.size()));
        }
        write(buildRequest(*op, data, chk));
    }
    if (!wait_response) return std::nullopt;

    for (int attempt = 0; attempt < RESPONSE_MATCH_ATTEMPTS; ++attempt) {
        Bytes packet = _slip_reader->read(deadline);
        if (packet.size() < PACKET_HEADER_LENGTH) continue;
        if (packet[0] != DIRECTION_RESPONSE) continue;
        uint8_t answered = packet[1];
        Response response;
        response.value = readWord(packet, 4);
        response.data.assign(packet.begin() + PACKET_HEADER_LENGTH, packet.end());
        if (!op || answered == *op) return response;
        // An answer to another command: the loader may be telling us it
        // does not know ours.
        if (response.data.size() >= 2 && response.data[0] != 0 && response.data[1] == ROM_INVALID_RECV_MSG) {
            flush_input();
            throw UnsupportedCommandError(secure_download_mode, *op);
        }
    }
    throw FatalError("Response doesn't match request");
}

Response ESPLoader::check_command(const std::string& op_description, uint8_t op, std::span<const uint8_t> data,
                                  uint32_t chk, double timeout) {
    // Dereferencing is valid because command, when told to wait, either returns a response or
    // throws.
    Response response = *command(op, data, chk, true, timeout);
    size_t statusLength = traits_->STATUS_BYTES_LENGTH;
    // Also keeps the subtraction below from wrapping around on a short answer.
    if (response.data.size() < statusLength) {
        throw FatalError(fmt::format("Failed to {}. Only got {} byte status response.", op_description,
                                     response.data.size()));
    }
    // The status is the tail of the data. With two status bytes and 18 bytes received, bytes 16
    // and 17 are the status and the caller gets the first 16. Only the first status byte decides
    // success.
    std::span<const uint8_t> status(response.data.data() + response.data.size() - statusLength, statusLength);
    if (status[0] != 0) throw FatalError::WithResult("Failed to " + op_description, status);
    response.data.resize(response.data.size() - statusLength);
    return response;
}

uint32_t ESPLoader::read_reg(uint32_t addr, double timeout) {
    Bytes request = packWords({addr});
    // Uses command directly because the register value travels in the header; the data is needed
    // only for its leading status byte.
    Response response = *command(ESP_READ_REG, request, 0, true, timeout);
    // A response without any status byte cannot be trusted either.
    if (response.data.empty() || response.data[0] != 0) {
        throw FatalError::WithResult(fmt::format("Failed to read register address {:08x}", addr), response.data);
    }
    return response.value;
}

Response ESPLoader::write_reg(uint32_t addr, uint32_t value, uint32_t mask, uint32_t delay_us,
                              uint32_t delay_after_us) {
    Bytes request = packWords({addr, value, mask, delay_us});
    if (delay_after_us > 0) {
        // A masked-out write to a harmless register, only for its delay.
        Bytes delayRecord = packWords({traits_->UART_DATE_REG_ADDR, 0, 0, delay_after_us});
        // The delay record joins the same request, which grows from 16 to 32 bytes, so both writes
        // go out in one exchange.
        request.insert(request.end(), delayRecord.begin(), delayRecord.end());
    }
    return check_command("write target memory", ESP_WRITE_REG, request);
}

uint32_t ESPLoader::update_reg(uint32_t addr, uint32_t mask, uint32_t new_val) {
    // A zero mask has no lowest bit: the shift count would be 32, which is undefined for a 32-bit
    // value.
    if (mask == 0) throw FatalError(fmt::format("Register update at 0x{:08x} needs a non-zero mask", addr));
    int shift = std::countr_zero(mask);
    uint32_t value = read_reg(addr);
    value &= ~mask;
    // new_val is given unshifted and moved to the mask's lowest bit. With mask 0xF0, new_val 3 and
    // a register holding 0xAB, the result is 0x3B. Bits that do not fit the mask are dropped.
    value |= (new_val << shift) & mask;
    write_reg(addr, value);
    // This is the value written, not one read back from the chip.
    return value;
}

void ESPLoader::stub_function_only(std::string_view function) const {
    if (!IS_STUB()) throw NotImplementedInROMError(CHIP_NAME(), function);
}

void ESPLoader::stub_and_esp32_function_only(std::string_view function) const {
    // Passes for a stub or for a chip of the ESP32 family; only a ROM loader outside that family
    // is refused.
    if (!IS_STUB() && !isEsp32Family()) throw NotImplementedInROMError(CHIP_NAME(), function);
}


// ---- chip operations every chip shares or refuses ----------------------------

void ESPLoader::notSupported(std::string_view function) const { throw NotSupportedError(CHIP_NAME(), function); }

// Bodies like this one need no return statement, because notSupported always throws.
std::unique_ptr<ESPLoader> ESPLoader::make_stub_loader() { notSupported("run_stub"); }

uint32_t ESPLoader::read_efuse(unsigned) { notSupported("read_efuse"); }
uint32_t ESPLoader::get_pkg_version() { notSupported("get_pkg_version"); }
uint32_t ESPLoader::get_chip_revision() { notSupported("get_chip_revision"); }
std::string ESPLoader::get_chip_description() { notSupported("get_chip_description"); }
std::vector<std::string> ESPLoader::get_chip_features() { notSupported("get_chip_features"); }
uint32_t ESPLoader::chip_id() { notSupported("chip_id"); }
std::array<uint8_t, 6> ESPLoader::read_mac() { notSupported("read_mac"); }
// A working default, not a refusal: the size is passed on unchanged unless a chip class overrides
// this.
uint32_t ESPLoader::get_erase_size(uint32_t, uint32_t size) { return size; }
bool ESPLoader::is_flash_encryption_key_valid() { notSupported("is_flash_encryption_key_valid"); }
std::optional<uint32_t> ESPLoader::get_flash_crypt_config() { notSupported("get_flash_crypt_config"); }
uint32_t ESPLoader::get_key_block_purpose(unsigned) { notSupported("get_key_block_purpose"); }

void ESPLoader::override_vddsdio(const std::string&) {
    // A refusal text in the traits takes precedence over the general message.
    if (!traits_->OVERRIDE_VDDSDIO_REFUSAL.empty()) throw NotImplementedInROMError(traits_->OVERRIDE_VDDSDIO_REFUSAL);
    notSupported("override_vddsdio");
}

bool ESPLoader::get_encrypted_download_disabled() {
    // The register address is optional in the traits; the throw here protects the dereference on
    // the next line.
    if (!traits_->EFUSE_DIS_DOWNLOAD_MANUAL_ENCRYPT_REG) notSupported("get_encrypted_download_disabled");
    return (read_reg(*traits_->EFUSE_DIS_DOWNLOAD_MANUAL_ENCRYPT_REG) & traits_->EFUSE_DIS_DOWNLOAD_MANUAL_ENCRYPT) != 0;
}

int ESPLoader::get_crystal_freq() {
    // A fixed crystal is reported without reading any register.
    if (traits_->FIXED_CRYSTAL_MHZ) return *traits_->FIXED_CRYSTAL_MHZ;
    uint32_t divider = read_reg(traits_->UART_CLKDIV_REG) & traits_->UART_CLKDIV_MASK;
    // Baud rate times divider gives the UART's source clock. At 115200 baud with a divider of 347
    // and XTAL_CLK_DIVIDER 1 that is about 39.97 MHz, which becomes 40.
    double estimate = static_cast<double>(_port->baudrate()) * divider / 1e6 / traits_->XTAL_CLK_DIVIDER;
    int normalized = estimate > 33 ? 40 : 26;
    // The warning does not change the result: an estimate of 30 MHz is 4 away from 26, so it is
    // reported, and 26 is still returned.
    if (std::abs(normalized - estimate) > 1) {
        print("WARNING: Detected crystal freq {:.2f}MHz is quite different to normalized freq {}MHz. "
              "Unsupported crystal in use?",
              estimate, normalized);
    }
    return normalized;
}

std::optional<std::pair<uint32_t, uint32_t>> ESPLoader::get_memory_region(std::string_view name) const {
    // The first region with this exact name wins; an unknown name gives an empty result, not an
    // error.
    for (const MemoryRegion& region : traits_->MEMORY_MAP) {
        if (region.name == name) return std::make_pair(region.start, region.end);
    }
    return std::nullopt;
}

Bytes ESPLoader::read_flash_slow(uint32_t, uint32_t, const ProgressCallback&) {
    throw NotImplementedInROMError(CHIP_NAME(), "read_flash_slow");
}

}  // namespace loader
