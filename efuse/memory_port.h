// A serial port with nothing behind it: reads find no bytes, writes vanish.
//
// get_esp builds a loader object on it when told to skip the connection
// (help only), so a loader of the chip's class exists without any port
// being opened.
#pragma once

#include <string>

#include "serial/port.h"

namespace efuse {

class MemoryPort final : public serial::Port {
public:
    const std::string& name() const override { return name_; }
    void setBaudrate(uint32_t baud) override { baud_ = baud; }
    uint32_t baudrate() const override { return baud_; }
    void setReadTimeout(std::optional<double> seconds) override { readTimeout_ = seconds; }
    std::optional<double> readTimeout() const override { return readTimeout_; }
    void setWriteTimeout(std::optional<double>) override {}
    size_t inWaiting() override { return 0; }
    serial::Bytes read(size_t) override { return {}; }
    serial::Bytes readFor(size_t, double) override { return {}; }
    void write(std::span<const uint8_t>) override {}
    void resetInputBuffer() override {}
    void resetOutputBuffer() override {}
    void setDTR(bool active) override { dtr_ = active; }
    void setRTS(bool) override {}
    bool dtr() const override { return dtr_; }
    void close() override { open_ = false; }
    bool isOpen() const override { return open_; }

private:
    std::string name_ = "(no port)";
    uint32_t baud_ = 115200;
    std::optional<double> readTimeout_;
    bool dtr_ = false;
    bool open_ = true;
};

}  // namespace efuse
