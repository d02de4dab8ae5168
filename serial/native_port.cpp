// Native serial devices through libserialport, with the termios port for
// terminals that libserialport does not list.
#include "serial/native_port.h"

#include <libserialport.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "serial/tty_port.h"

namespace serial {
namespace {

// The text of a failed libserialport call: the system's own message when
// the system failed.
std::string errorText(sp_return result) {
    switch (result) {
    case SP_ERR_FAIL: {
        // The library allocates this message, so it is copied into text before being freed.
        char* message = sp_last_error_message();
        std::string text = message ? message : "unknown error";
        sp_free_error_message(message);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return text;
    }
    case SP_ERR_ARG: return "invalid argument";
    case SP_ERR_MEM: return "out of memory";
    case SP_ERR_SUPP: return "not supported on this platform";
    case SP_OK: break;
    }
    return "unknown error";
}

// libserialport takes whole milliseconds, 0 meaning no limit.
unsigned timeoutMs(double seconds) {
    // Rounding up and the floor of 1 keep a short wait from becoming 0, which would mean no limit:
    // 0.0004 s gives 1 ms. The cap of 4.0e6 s gives 4.0e9 ms, which still fits a 32-bit unsigned.
    double ms = std::ceil(std::clamp(seconds, 0.0, 4.0e6) * 1000.0);
    return static_cast<unsigned>(std::max(ms, 1.0));
}

// Owns the sp_port handed to the constructor. open_ tells whether the device is open; the handle
// itself outlives close() and is freed by the destructor, or by the constructor when it throws.
class NativePort final : public Port {
public:
    NativePort(std::string name, sp_port* port, const PortOptions& options)
        : name_(std::move(name)), port_(port), readTimeout_(options.readTimeout), writeTimeout_(options.writeTimeout) {
        sp_return result = sp_open(port_, SP_MODE_READ_WRITE);
        if (result != SP_OK) {
            // Read before further calls can overwrite the system's error code. Results other than
            // SP_ERR_FAIL carry no system error, so they end as a plain SerialError.
            const int error = result == SP_ERR_FAIL ? sp_last_error_code() : 0;
            std::string why = errorText(result);
            sp_free_port(port_);
            const std::string message = "could not open port " + name_ + ": " + why;
            if (error == EACCES || error == EPERM) throw PortAccessDenied(message);
            if (error == EBUSY) throw PortBusy(message);
            throw SerialError(message);
        }
        // Must precede the two calls below: setBaudrate(), reached through configure(), checks it,
        // and close() in the handler would otherwise return without closing the device.
        open_ = true;
        try {
            lockExclusively();
            configure(options.baud);
        } catch (...) {
            // The destructor does not run for an object whose constructor throws, so the port is
            // closed and freed here.
            close();
            sp_free_port(port_);
            throw;
        }
    }

    ~NativePort() override {
        close();
        sp_free_port(port_);
    }

    const std::string& name() const override { return name_; }

    void setBaudrate(uint32_t baud) override {
        checkOpen();
        // The library takes an int, so a rate above INT32_MAX would not survive the cast; it and 0
        // are reported as an invalid argument. baud_ changes only after success.
        sp_return result = baud == 0 || baud > INT32_MAX ? SP_ERR_ARG : sp_set_baudrate(port_, static_cast<int>(baud));
        if (result != SP_OK)
            throw SerialError("could not set baud rate " + std::to_string(baud) + " on port " + name_ + ": " +
                              errorText(result));
        baud_ = baud;
    }
    uint32_t baudrate() const override { return baud_; }

    void setReadTimeout(std::optional<double> seconds) override { readTimeout_ = seconds; }
    std::optional<double> readTimeout() const override { return readTimeout_; }
    void setWriteTimeout(std::optional<double> seconds) override { writeTimeout_ = seconds; }

    size_t inWaiting() override {
        checkOpen();
        // The library returns either a byte count or a negative sp_return in the same integer.
        int waiting = sp_input_waiting(port_);
        if (waiting < 0) fail("could not read from port ", static_cast<sp_return>(waiting));
        return static_cast<size_t>(waiting);
    }

    // Both reads share readWaiting(); readFor() uses its own limit and leaves the stored read
    // time-out unchanged.
    Bytes read(size_t n) override { return readWaiting(n, readTimeout_); }
    Bytes readFor(size_t n, double maxWait) override { return readWaiting(n, maxWait); }

    // Up to n bytes, waiting at most `wait` seconds (no limit when absent).
    Bytes readWaiting(size_t n, std::optional<double> wait) {
        checkOpen();
        Bytes buffer(n);
        if (n == 0) return buffer;
        int got;
        // An absent limit is passed as 0, the library's "no limit". A wait of zero or less needs
        // the non-blocking call, since timeoutMs() would turn it into 1 ms.
        if (!wait)
            got = sp_blocking_read(port_, buffer.data(), n, 0);
        else if (*wait <= 0)
            got = sp_nonblocking_read(port_, buffer.data(), n);
        else
            got = sp_blocking_read(port_, buffer.data(), n, timeoutMs(*wait));
        if (got < 0) fail("could not read from port ", static_cast<sp_return>(got));
        // A time-out is not an error: if 10 bytes were asked for and 4 arrived, the caller gets
        // those 4, or an empty buffer if none came.
        buffer.resize(static_cast<size_t>(got));
        return buffer;
    }

    void write(std::span<const uint8_t> data) override {
        checkOpen();
        if (data.empty()) return;
        // Unlike a read, a write time-out of zero still waits up to 1 ms, because timeoutMs() does
        // not return 0.
        unsigned limit = writeTimeout_ ? timeoutMs(*writeTimeout_) : 0;
        int sent = sp_blocking_write(port_, data.data(), data.size(), limit);
        if (sent < 0) fail("could not write to port ", static_cast<sp_return>(sent));
        // A short count means the limit passed first. Part of the data may already have been sent,
        // so repeating the whole write can duplicate bytes.
        if (static_cast<size_t>(sent) < data.size()) throw SerialError("write timeout on port " + name_);
    }

    void resetInputBuffer() override { flush(SP_BUF_INPUT); }
    void resetOutputBuffer() override { flush(SP_BUF_OUTPUT); }

    void setDTR(bool active) override {
        checkOpen();
        sp_return result = sp_set_dtr(port_, active ? SP_DTR_ON : SP_DTR_OFF);
        if (result != SP_OK) fail("could not set DTR on port ", result);
        // Remembered for dtr() once the line has really been set; a failed call leaves the old
        // value.
        dtr_ = active;
    }
    void setRTS(bool active) override {
        checkOpen();
        sp_return result = sp_set_rts(port_, active ? SP_RTS_ON : SP_RTS_OFF);
        if (result != SP_OK) fail("could not set RTS on port ", result);
    }
    bool dtr() const override { return dtr_; }

    // libserialport offers no receive-buffer size; Linux and macOS size
    // their tty buffers themselves, so this is a no-op there.
    void setBufferSize(size_t) override {}

    void close() override {
        // Makes repeated calls harmless, as when the destructor runs after an explicit close().
        if (!open_) return;
        open_ = false;
        sp_close(port_);
    }
    bool isOpen() const override { return open_; }

private:
    void checkOpen() const {
        if (!open_) throw SerialError("port " + name_ + " is not open");
    }

    // The port name is appended directly, so what has to end in "port ".
    [[noreturn]] void fail(const std::string& what, sp_return result) {
        throw SerialError(what + name_ + ": " + errorText(result));
    }

    // Another program holding the port would garble the conversation, so
    // the port is taken exclusively, as other serial tools do.
    void lockExclusively() {
        int fd = -1;
        // Without a descriptor there is nothing to lock, and opening goes on without exclusivity.
        if (sp_get_port_handle(port_, &fd) != SP_OK || fd < 0) return;
        // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for the
        // holder. The lock is advisory: it keeps out programs that also use flock.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int error = errno;
            if (error == EWOULDBLOCK)
                throw PortBusy("could not open port " + name_ + ": the port is busy (another program has it open)");
            throw SerialError("could not open port " + name_ + ": " + std::strerror(error));
        }
    }

    void configure(uint32_t baud) {
        sp_port_config* config = nullptr;
        sp_return result = sp_new_config(&config);
        if (result == SP_OK) {
            // The four setters run while the list is built, before the loop body; the loop then
            // keeps the first failure. They ask for 8 data bits, no parity, 1 stop bit and no flow
            // control.
            for (sp_return step : {sp_set_config_bits(config, 8), sp_set_config_parity(config, SP_PARITY_NONE),
                                   sp_set_config_stopbits(config, 1),
                                   sp_set_config_flowcontrol(config, SP_FLOWCONTROL_NONE)})
                if (result == SP_OK) result = step;
            if (result == SP_OK) result = sp_set_config(port_, config);
            // Freed before the check below can throw, so a failed step does not leak the
            // configuration.
            sp_free_config(config);
        }
        if (result != SP_OK) throw SerialError("could not configure port " + name_ + ": " + errorText(result));
        // Set separately so that the rate passes the range check and is recorded in baud_.
        setBaudrate(baud);
    }

    void flush(sp_buffer which) {
        checkOpen();
        sp_return result = sp_flush(port_, which);
        if (result != SP_OK) fail("could not discard the buffer of port ", result);
    }

    const std::string name_;
    sp_port* port_;
    bool open_ = false;
    uint32_t baud_ = 0;
    bool dtr_ = true;  // opening a tty asserts DTR and RTS
    std::optional<double> readTimeout_;
    std::optional<double> writeTimeout_;
};

}  // namespace

std::unique_ptr<Port> openNativePort(const std::string& name, const PortOptions& options) {
    sp_port* port = nullptr;
    if (sp_get_port_by_name(name.c_str(), &port) != SP_OK || port == nullptr) {
        // Not in libserialport's list: a pseudo-terminal, a tty it does not
        // know, or nothing at all; the termios port opens it or reports the
        // system's reason.
        return openTtyPort(name, options);
    }
    // Ownership of port passes to the NativePort, whose constructor frees it if opening, locking
    // or configuring fails.
    return std::make_unique<NativePort>(name, port, options);
}

}  // namespace serial
