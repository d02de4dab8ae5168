// ESPLoader: one conversation with a chip's ROM serial bootloader (or, in a
// stub loader class, with the flasher stub) over one serial port.
//
// The base class owns the transport (port, SLIP framing, trace), the command
// protocol (request/response matching, status checks, register access), the
// connection steps (reset through DTR/RTS, SYNC, chip check) and the chip
// operations whose behaviour is the same on every chip apart from the chip
// constants. Chip classes (chips.h) derive from it and override the chip
// operations; everything chip-specific that is plain data is in the class's
// ChipTraits table (chip_traits.h).
//
// Every loader object is made with the run's LinkContext: printed output goes
// to its sink, waits go through its clock and check its cancel token, ports
// are opened through its serial facility.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "loader/chip_traits.h"
#include "support/cancel.h"
#include "support/clock.h"
#include "loader/errors.h"
#include "loader/hex.h"
#include "loader/link_context.h"
#include "loader/protocol.h"
#include "loader/serial_facility.h"
#include "loader/slip.h"
#include "loader/stub_image.h"
#include "serial/port.h"
#include "support/output_sink.h"

namespace loader {

// A port to open by name, or one that is already open (shared by the chain of
// loader objects of one run).
using PortSource = std::variant<std::string, std::shared_ptr<serial::Port>>;

// What was asked of a loader object besides its port (its services come
// with the LinkContext); a stub loader object takes both over from the ROM
// loader object it replaces.
struct LoaderOptions {
    uint32_t baud = ESP_ROM_BAUD;
    bool trace_enabled = false;
};

// How to bring the chip into its bootloader before syncing (the "--before" choice).
enum class ConnectMode { default_reset, usb_reset, no_reset, no_reset_no_sync };
std::string_view connectModeName(ConnectMode mode);
// "default_reset" etc.; FatalError for any other text.
ConnectMode parseConnectMode(std::string_view name);

struct Response {
    uint32_t value = 0;
    Bytes data;
};

struct SecurityInfo {
    uint32_t flags = 0;
    uint8_t flash_crypt_cnt = 0;
    std::array<uint8_t, 7> key_purposes{};
};

using ProgressCallback = std::function<void(size_t done, size_t total)>;

inline constexpr uint16_t USB_JTAG_SERIAL_PID = 0x1001;

// SPI flash command bytes.
inline constexpr uint8_t SPIFLASH_RDID = 0x9F;
inline constexpr uint8_t SPIFLASH_RDSR = 0x05;
inline constexpr uint8_t SPIFLASH_RDSR2 = 0x35;
inline constexpr uint8_t SPIFLASH_RDSR3 = 0x15;
inline constexpr uint8_t SPIFLASH_WRSR = 0x01;
inline constexpr uint8_t SPIFLASH_WRSR2 = 0x31;
inline constexpr uint8_t SPIFLASH_WRSR3 = 0x11;
inline constexpr uint8_t SPIFLASH_WEVSR = 0x50;
inline constexpr uint8_t SPIFLASH_WREN = 0x06;
inline constexpr uint8_t SPIFLASH_WRDI = 0x04;

class ESPLoader : private TraceTarget {
public:
    // A generic loader (CHIP_NAME "Espressif device"), as used for detection.
    explicit ESPLoader(const LinkContext& link, PortSource port = std::string(DEFAULT_PORT),
                       LoaderOptions options = {});
    ~ESPLoader() override;
    ESPLoader(const ESPLoader&) = delete;
    ESPLoader& operator=(const ESPLoader&) = delete;

    // ---- class constants -------------------------------------------------
    static const ChipTraits& TRAITS() { return espLoaderTraits(); }
    const ChipTraits& traits() const { return *traits_; }
    const std::string& CHIP_NAME() const { return traits_->CHIP_NAME; }
    bool IS_STUB() const { return traits_->IS_STUB; }
    // Per object: the ESP32-S2 lowers both over USB.
    uint32_t ESP_RAM_BLOCK;
    uint32_t FLASH_WRITE_SIZE;

    // ---- transport ---------------------------------------------------------
    std::string serial_port() const { return _port->name(); }
    const std::shared_ptr<serial::Port>& port() const { return _port; }
    support::OutputSink& sink() const { return link_.sink; }
    const LoaderOptions& options() const { return options_; }
    // The services of the run, with the process's own filled in where the
    // context left them empty.
    const LinkContext& link() const { return link_; }
    void _set_port_baudrate(uint32_t baud);
    void write(std::span<const uint8_t> packet);
    Bytes read();
    void flush_input();

    template <class... Args>
    void trace(fmt::format_string<Args...> format, Args&&... args) {
        if (_trace_enabled) traceLine(fmt::format(format, std::forward<Args>(args)...));
    }

    // ---- command protocol ------------------------------------------------
    // Without op nothing is sent and the first response of any command is
    // returned. Without wait_response the result is empty.
    std::optional<Response> command(std::optional<uint8_t> op = std::nullopt, std::span<const uint8_t> data = {},
                                    uint32_t chk = 0, bool wait_response = true, double timeout = DEFAULT_TIMEOUT);
    // The response with its status bytes removed: `data` when the loader sent
    // more than the status, else `value` is the answer.
    Response check_command(const std::string& op_description, uint8_t op, std::span<const uint8_t> data = {},
                           uint32_t chk = 0, double timeout = DEFAULT_TIMEOUT);
    uint32_t read_reg(uint32_t addr, double timeout = DEFAULT_TIMEOUT);
    Response write_reg(uint32_t addr, uint32_t value, uint32_t mask = 0xFFFFFFFF, uint32_t delay_us = 0,
                       uint32_t delay_after_us = 0);
    uint32_t update_reg(uint32_t addr, uint32_t mask, uint32_t new_val);

    // Support checks: NotImplementedInROMError(function) unless satisfied.
    void stub_function_only(std::string_view function) const;
    void stub_and_esp32_function_only(std::string_view function) const;
    bool isEsp32Family() const { return loader::isEsp32Family(traits_->family); }
    ChipFamily family() const { return traits_->family; }

    // ---- connection --------------------------------------------------------
    bool secure_download_mode = false;
    bool sync_stub_detected = false;

    void sync();
    void _setDTR(bool state);
    void _setRTS(bool state);
    std::optional<uint16_t> _get_pid();
    void bootloader_reset(bool esp32r0_delay = false, bool usb_jtag_serial = false);
    std::optional<FatalError> _connect_attempt(ConnectMode mode = ConnectMode::default_reset,
                                               bool esp32r0_delay = false, bool usb_jtag_serial = false);
    void connect(ConnectMode mode = ConnectMode::default_reset, int attempts = DEFAULT_CONNECT_ATTEMPTS,
                 bool detecting = false);
    virtual void _post_connect() {}

    // The stub loader object of this chip class, made from this object
    // (sharing its port). NotSupportedError for the generic loader.
    virtual std::unique_ptr<ESPLoader> make_stub_loader();

    // ---- RAM download and the flasher stub -----------------------------------
    // This class's stub image (STUB_CODE), or null when the table holds none.
    const StubImage* STUB_CODE() const;
    // A RAM download: begin, blocks numbered from 0, and the end, which
    // starts the code at a non-zero entry point. On a stub loader object the
    // begin refuses a range that overlaps the running stub.
    void mem_begin(uint32_t size, uint32_t blocks, uint32_t blocksize, uint32_t offset);
    void mem_block(std::span<const uint8_t> data, uint32_t seq);
    void mem_finish(uint32_t entrypoint = 0);
    // Uploads and starts the flasher stub (this class's STUB_CODE unless
    // `stub` is given) and returns the stub loader object, which shares the
    // port. With sync_stub_detected set nothing is sent. FatalError, before
    // anything is sent, when there is no image for this chip.
    std::unique_ptr<ESPLoader> run_stub(const StubImage* stub = nullptr);

    // ---- chip operations (chips without an operation refuse it) -------------
    virtual uint32_t read_efuse(unsigned n);
    virtual uint32_t get_pkg_version();
    virtual uint32_t get_chip_revision();
    virtual std::string get_chip_description();
    virtual std::vector<std::string> get_chip_features();
    virtual uint32_t chip_id();
    virtual std::array<uint8_t, 6> read_mac();
    virtual uint32_t get_erase_size(uint32_t offset, uint32_t size);
    virtual void override_vddsdio(const std::string& new_voltage);
    virtual bool is_flash_encryption_key_valid();
    virtual std::optional<uint32_t> get_flash_crypt_config();
    virtual bool get_encrypted_download_disabled();
    virtual uint32_t get_key_block_purpose(unsigned key_block);
    virtual int get_crystal_freq();
    virtual bool uses_usb() { return false; }
    std::optional<std::pair<uint32_t, uint32_t>> get_memory_region(std::string_view name) const;

    // ---- flash and link operations ---------------------------------------
    virtual Bytes read_flash_slow(uint32_t offset, uint32_t length, const ProgressCallback& progress = {});
    uint32_t run_spiflash_command(uint8_t spiflash_command, std::span<const uint8_t> data = {},
                                  unsigned read_bits = 0);
    uint32_t flash_id();
    uint32_t read_status(unsigned num_bytes = 2);
    void write_status(uint32_t new_status, unsigned num_bytes = 2, bool set_non_volatile = false);
    SecurityInfo get_security_info();
    // The answer's status is not examined unless `refusalThrows`: then a
    // refusal or a missing answer is a FatalError and the host keeps its rate.
    void change_baud(uint32_t baud, bool refusalThrows = false);
    // A flash write session: begin (erases), and end, optionally rebooting.
    uint32_t flash_begin(uint32_t size, uint32_t offset, bool begin_rom_encrypted = false);
    void flash_finish(bool reboot = false);
    // One block of a flash write session; the caller pads the last block.
    void flash_block(std::span<const uint8_t> data, uint32_t seq, double timeout = DEFAULT_TIMEOUT);
    void flash_encrypt_block(std::span<const uint8_t> data, uint32_t seq, double timeout = DEFAULT_TIMEOUT);
    // A compressed write session: `size` bytes at `offset` sent as one zlib
    // stream of `compsize` bytes in blocks of FLASH_WRITE_SIZE.
    uint32_t flash_defl_begin(uint32_t size, uint32_t compsize, uint32_t offset);
    void flash_defl_block(std::span<const uint8_t> data, uint32_t seq, double timeout = DEFAULT_TIMEOUT);
    void flash_defl_finish(bool reboot = false);
    // The MD5 of a flash region as 32 hexadecimal digits.
    std::string flash_md5sum(uint32_t addr, uint32_t size);
    void erase_flash();
    void erase_region(uint32_t offset, uint32_t size);
    // Flash contents: streamed by the stub (checked against its MD5), read
    // in small blocks by an ESP32-family ROM.
    Bytes read_flash(uint32_t offset, uint32_t length, const ProgressCallback& progress = {});
    // Leaves the loader and runs the application in flash.
    void run(bool reboot = false);
    void soft_reset(bool stay_in_bootloader);
    // Attaches the SPI flash on the pins the word names (0: the default pins).
    virtual void flash_spi_attach(uint32_t hspi_arg);
    virtual void flash_set_parameters(uint32_t size);
    virtual void hard_reset();
    static uint8_t parse_flash_size_arg(const ChipTraits& chip, const std::string& arg);
    uint8_t parse_flash_size_arg(const std::string& arg) const { return parse_flash_size_arg(*traits_, arg); }

protected:
    // A loader of a chip class with its own constants.
    ESPLoader(const ChipTraits& traits, const LinkContext& link, PortSource port, LoaderOptions options);
    // A stub loader object taking over from `rom`: same port, trace flag and
    // secure download mode; a fresh frame reader; the baud rate untouched.
    ESPLoader(const ChipTraits& traits, ESPLoader& rom);

    support::Clock& clock() const { return *link_.clock; }
    // A wait of the link: in steps of at most READ_STEP, checking the cancel token.
    void sleep(double seconds);
    // The next frame outside a command exchange, waiting at most `timeout`.
    Bytes readFrame(double timeout);
    template <class... Args>
    void print(fmt::format_string<Args...> format, Args&&... args) {
        link_.sink.outLine(fmt::format(format, std::forward<Args>(args)...));
    }
    // "Function <name> is not supported for <CHIP_NAME>."
    [[noreturn]] void notSupported(std::string_view function) const;

    // The transport fields keep the protocol's names for them; the class's
    // own members below follow the house style (CONTRIBUTING.md, Names).
    std::shared_ptr<serial::Port> _port;
    std::unique_ptr<SlipReader> _slip_reader;
    bool _trace_enabled = false;
    std::optional<double> _last_trace;

private:
    bool tracing() const override { return _trace_enabled; }
    void traceLine(const std::string& message) override;

    const ChipTraits* traits_;
    LinkContext link_;
    LoaderOptions options_;
    // A frame that arrived while an answer was awaited and that belongs to
    // whoever reads next (the stub's greeting, when the ROM did not answer
    // its MEM_END): readFrame returns it first.
    std::optional<Bytes> pendingFrame_;
};

}  // namespace loader
