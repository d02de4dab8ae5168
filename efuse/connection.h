// The connection the eFuse tool reads and burns through.
//
// get_esp gives one of two kinds: a loader object of the bootloader link
// (LoaderConnection, reading and writing the chip's registers over the
// serial line) or the virtual chip of --virt (EmulateEfuseController). Both
// offer the same three steps the eFuse code needs: read a 32-bit register,
// write one, and wait a moment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/output_sink.h"

namespace loader {
class ESPLoader;
}

namespace efuse {

class Connection {
public:
    virtual ~Connection() = default;

    // The CHIP_NAME of the chip ("ESP32").
    virtual std::string CHIP_NAME() const = 0;
    virtual uint32_t read_reg(uint32_t address) = 0;
    virtual void write_reg(uint32_t address, uint32_t value) = 0;
    virtual void wait(double seconds) = 0;
    // Where the connection's own messages go.
    virtual support::OutputSink& sink() const = 0;
    // The loader object behind a link connection; null for the virtual chip.
    virtual loader::ESPLoader* loader() { return nullptr; }
    // Releases the serial port, if any.
    virtual void close() {}
};

// A loader object of the link as a connection; owns it, or only borrows one
// the caller keeps. Its waits go through the loader's clock.
class LoaderConnection final : public Connection {
public:
    explicit LoaderConnection(std::unique_ptr<loader::ESPLoader> owned);
    explicit LoaderConnection(loader::ESPLoader& borrowed);
    ~LoaderConnection() override;

    std::string CHIP_NAME() const override;
    uint32_t read_reg(uint32_t address) override;
    void write_reg(uint32_t address, uint32_t value) override;
    void wait(double seconds) override;
    support::OutputSink& sink() const override;
    loader::ESPLoader* loader() override { return esp_; }
    void close() override;

private:
    std::unique_ptr<loader::ESPLoader> owned_;
    loader::ESPLoader* esp_;
};

}  // namespace efuse
