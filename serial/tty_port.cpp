// Terminals that libserialport does not list, driven through POSIX termios:
// raw 8N1 with poll-based time-outs.
#include "serial/tty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "serial/io_wait.h"

namespace serial {
namespace {

// The rates termios names; others would need driver-specific calls.
constexpr std::array<std::pair<uint32_t, speed_t>, 30> kTermiosRates{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
}};

std::string errnoText() { return std::strerror(errno); }

// Owns the descriptor from construction until close(). Reads and writes try the system call first
// and poll only when it makes no progress, so data already queued is handed over without a wait.
class TtyPort final : public Port {
public:
    TtyPort(std::string name, int fd, const PortOptions& options)
        : name_(std::move(name)), fd_(fd), readTimeout_(options.readTimeout), writeTimeout_(options.writeTimeout) {
        termios settings{};
        if (::tcgetattr(fd_, &settings) != 0) failOpen(errnoText());
        ::cfmakeraw(&settings);
        // CLOCAL makes the driver ignore the carrier line, so a device that never raises it still
        // works; CREAD turns the receiver on.
        settings.c_cflag |= CLOCAL | CREAD;
        // cfmakeraw leaves the stop bits and hardware flow control as the last user of the
        // terminal set them, so they are cleared here.
        settings.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
        settings.c_iflag &= ~(IXON | IXOFF | IXANY);
        // With both at zero read() returns at once, giving 0 when nothing is queued. Time-outs are
        // therefore left to readUntil, which must also tell that 0 from end of file.
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 0;
        if (::tcsetattr(fd_, TCSANOW, &settings) != 0) failOpen(errnoText());
        // The error from setBaudrate is wrapped so that a rate refused during opening also closes
        // the descriptor and reads as a failure to open.
        try {
            setBaudrate(options.baud);
        } catch (const SerialError& error) {
            failOpen(error.what());
        }
    }

    ~TtyPort() override { close(); }

    const std::string& name() const override { return name_; }

    void setBaudrate(uint32_t baud) override {
        checkOpen();
        auto rate = std::find_if(kTermiosRates.begin(), kTermiosRates.end(),
                                 [&](const auto& entry) { return entry.first == baud; });
        if (rate == kTermiosRates.end())
            throw SerialError("could not set baud rate " + std::to_string(baud) + " on port " + name_ +
                              ": the rate is not supported");
        termios settings{};
        if (::tcgetattr(fd_, &settings) != 0 || ::cfsetispeed(&settings, rate->second) != 0 ||
            ::cfsetospeed(&settings, rate->second) != 0 || ::tcsetattr(fd_, TCSANOW, &settings) != 0)
            throw SerialError("could not set baud rate " + std::to_string(baud) + " on port " + name_ + ": " +
                              errnoText());
        // Reached only on success: after a refused rate baudrate() still reports the previous one.
        baud_ = baud;
    }
    uint32_t baudrate() const override { return baud_; }

    void setReadTimeout(std::optional<double> seconds) override { readTimeout_ = seconds; }
    std::optional<double> readTimeout() const override { return readTimeout_; }
    void setWriteTimeout(std::optional<double> seconds) override { writeTimeout_ = seconds; }

    size_t inWaiting() override {
        checkOpen();
        int waiting = 0;
        if (::ioctl(fd_, FIONREAD, &waiting) != 0) throw SerialError("could not read from port " + name_ + ": " + errnoText());
        return static_cast<size_t>(std::max(waiting, 0));
    }

    // The deadline is fixed once for the whole call, and arriving bytes do not extend it: for n =
    // 10 and a time-out of 2 s, three bytes followed by silence come back as three bytes after
    // about 2 s.
    Bytes read(size_t n) override { return readUntil(n, deadlineAfter(readTimeout_)); }
    Bytes readFor(size_t n, double maxWait) override { return readUntil(n, deadlineAfter(maxWait)); }

    Bytes readUntil(size_t n, std::optional<Clock::time_point> deadline) {
        checkOpen();
        Bytes buffer;
        bool signalledReadable = false;
        bool hungUp = false;
        while (buffer.size() < n) {
            uint8_t chunk[4096];
            ssize_t got = ::read(fd_, chunk, std::min(sizeof chunk, n - buffer.size()));
            if (got > 0) {
                buffer.insert(buffer.end(), chunk, chunk + got);
                // Progress clears both signs, so whatever a departed device left in the queue is
                // read out before the disconnection is reported.
                signalledReadable = hungUp = false;
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                throw SerialError("could not read from port " + name_ + ": " + errnoText());
            // Hung up, or readable yet at end of file: the device went away.
            if (hungUp || (got == 0 && signalledReadable))
                throw SerialError("could not read from port " + name_ + ": the device disconnected");
            // Comes after a read attempt, so even a time-out of zero collects what is already
            // queued. Expiry is no error here: the caller gets a short or empty buffer.
            if (deadline && Clock::now() >= *deadline) break;
            // The result is judged only after the next read(): a hang-up may arrive with data
            // still unread, and a readable signal followed by 0 bytes means end of file.
            short ready = waitForFd(fd_, POLLIN, deadline);
            signalledReadable = ready != 0;
            hungUp = (ready & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        }
        return buffer;
    }

    void write(std::span<const uint8_t> data) override {
        checkOpen();
        auto deadline = deadlineAfter(writeTimeout_);
        size_t done = 0;
        while (done < data.size()) {
            ssize_t sent = ::write(fd_, data.data() + done, data.size() - done);
            if (sent > 0) {
                done += static_cast<size_t>(sent);
                continue;
            }
            if (sent < 0 && errno == EINTR) continue;
            if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                throw SerialError("could not write to port " + name_ + ": " + errnoText());
            // Unlike a read, a write that runs out of time throws; the first done bytes have been
            // passed to the driver by then.
            if (deadline && Clock::now() >= *deadline) throw SerialError("write timeout on port " + name_);
            short ready = waitForFd(fd_, POLLOUT, deadline);
            if (ready & (POLLHUP | POLLERR))
                throw SerialError("could not write to port " + name_ + ": the device disconnected");
        }
    }

    void resetInputBuffer() override { flush(TCIFLUSH); }
    void resetOutputBuffer() override { flush(TCOFLUSH); }

    void setDTR(bool active) override {
        setModemLine(TIOCM_DTR, active, "DTR");
        // Remembers the request, not the state of the wire: it is also updated when a terminal has
        // no such line.
        dtr_ = active;
    }
    void setRTS(bool active) override { setModemLine(TIOCM_RTS, active, "RTS"); }
    bool dtr() const override { return dtr_; }

    void close() override {
        if (fd_ < 0) return;
        ::close(fd_);
        // Makes a second close(), such as the destructor's, do nothing; the number may belong to
        // another file by then.
        fd_ = -1;
    }
    bool isOpen() const override { return fd_ >= 0; }

private:
    // A constructor that throws gets no destructor call, so the descriptor has to be closed here.
    [[noreturn]] void failOpen(const std::string& why) {
        close();
        throw SerialError("could not open port " + name_ + ": " + why);
    }

    void checkOpen() const {
        if (fd_ < 0) throw SerialError("port " + name_ + " is not open");
    }

    void flush(int queue) {
        checkOpen();
        if (::tcflush(fd_, queue) != 0)
            throw SerialError("could not discard the buffer of port " + name_ + ": " + errnoText());
    }

    // A terminal without modem lines (a pseudo-terminal) takes the call
    // and changes nothing, like a network port.
    void setModemLine(int line, bool active, const char* lineName) {
        checkOpen();
        if (::ioctl(fd_, active ? TIOCMBIS : TIOCMBIC, &line) != 0 && errno != ENOTTY && errno != EINVAL)
            throw SerialError(std::string("could not set ") + lineName + " on port " + name_ + ": " + errnoText());
    }

    const std::string name_;
    int fd_;
    uint32_t baud_ = 0;
    bool dtr_ = true;  // opening a tty asserts DTR and RTS
    std::optional<double> readTimeout_;
    std::optional<double> writeTimeout_;
};

}  // namespace

std::unique_ptr<Port> openTtyPort(const std::string& name, const PortOptions& options) {
    // O_NONBLOCK keeps open() from waiting for a carrier and lets the port do its own time-outs.
    // O_CLOEXEC keeps the descriptor, and the lock taken below, from passing into programs started
    // later by exec.
    int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const std::string message = "could not open port " + name + ": " + errnoText();
        if (errno == EACCES || errno == EPERM) throw PortAccessDenied(message);
        if (errno == EBUSY) throw PortBusy(message);
        throw SerialError(message);
    }
    if (!::isatty(fd)) {
        ::close(fd);
        throw SerialError("could not open port " + name + ": not a serial port");
    }
    // The lock is advisory: it stops only programs that also use flock. LOCK_NB returns
    // EWOULDBLOCK at once instead of waiting for the holder, and closing the descriptor releases
    // the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool busy = errno == EWOULDBLOCK;
        const std::string why = busy ? "the port is busy (another program has it open)" : errnoText();
        ::close(fd);
        if (busy) throw PortBusy("could not open port " + name + ": " + why);
        throw SerialError("could not open port " + name + ": " + why);
    }
    return std::make_unique<TtyPort>(name, fd, options);
}

}  // namespace serial
