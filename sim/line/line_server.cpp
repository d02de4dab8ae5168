// The line server: one thread that accepts a loopback client, speaks raw TCP
// or Telnet/RFC 2217 with it, and turns what it does into sim::Device calls.
#include "sim/line/line_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "serial/telnet_codec.h"
#include "serial/telnet_options.h"

namespace sim {
namespace {

namespace telnet = serial::telnet;
namespace com = serial::telnet::com;
using Bytes = std::vector<uint8_t>;

// What a client turned away as busy reads before the server closes its side
// (RFC 2217 mode only: on a raw line it would pass for the device's output).
constexpr std::string_view kBusyNotice = "Port busy: another client has this serial line open.\r\n";
// Turned-away connections kept open until their client closes; beyond this
// the oldest is closed at once.
constexpr size_t kMaxTurnedAway = 8;

[[noreturn]] void failSystem(const std::string& what) {
    throw std::runtime_error("line server: " + what + ": " + std::strerror(errno));
}

// What the device sends, and the server's own Telnet answers, on their way
// to the client. Shared with the Sender the device keeps, so a device that
// outlives its server sends into nothing instead of into freed memory.
class Outbox {
public:
    explicit Outbox(bool escape) : escape_(escape) {
        wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd_ < 0) failSystem("eventfd");
    }
    ~Outbox() { ::close(wakeFd_); }
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    int wakeFd() const { return wakeFd_; }

    // Device output: dropped while no client is connected.
    void sendData(std::span<const uint8_t> data) {
        {
            std::lock_guard lock(mutex_);
            if (!connected_) return;
            Bytes wire;
            if (escape_)
                telnet::appendEscaped(wire, data);
            else
                wire.assign(data.begin(), data.end());
            segments_.push_back({false, std::move(wire)});
        }
        wake();
    }
    // Telnet answers of the server itself, already in wire form.
    void sendControl(Bytes sequence) {
        std::lock_guard lock(mutex_);
        if (connected_ && !sequence.empty()) segments_.push_back({true, std::move(sequence)});
    }
    void setConnected(bool connected) {
        std::lock_guard lock(mutex_);
        connected_ = connected;
        segments_.clear();
        frontSent_ = 0;
    }
    // Discards unsent device output (a purge of the receive buffer). The
    // server's answers stay, and so does a segment already partly on the
    // wire, so the Telnet stream stays well formed.
    void discardData() {
        std::lock_guard lock(mutex_);
        std::deque<Segment> kept;
        for (size_t i = 0; i < segments_.size(); ++i)
            if (segments_[i].control || (i == 0 && frontSent_ > 0)) kept.push_back(std::move(segments_[i]));
        segments_ = std::move(kept);  // a partly sent front stays in front, frontSent_ still fits it
    }
    bool pending() {
        std::lock_guard lock(mutex_);
        return !segments_.empty();
    }
    // Sends what the socket takes now. Returns false when the socket failed.
    bool flushTo(int fd) {
        std::lock_guard lock(mutex_);
        while (!segments_.empty()) {
            const Bytes& front = segments_.front().bytes;
            ssize_t sent = ::send(fd, front.data() + frontSent_, front.size() - frontSent_, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                frontSent_ += static_cast<size_t>(sent);
                if (frontSent_ == front.size()) {
                    segments_.pop_front();
                    frontSent_ = 0;
                }
            } else if (sent < 0 && errno == EINTR) {
                continue;
            } else {
                return sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            }
        }
        return true;
    }
    void wake() {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
    }
    void drainWake() {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t ignored = ::read(wakeFd_, &count, sizeof count);
    }

private:
    struct Segment {
        bool control;
        Bytes bytes;
    };

    const bool escape_;
    int wakeFd_ = -1;
    std::mutex mutex_;
    std::deque<Segment> segments_;
    size_t frontSent_ = 0;  // bytes of the front segment already sent
    bool connected_ = false;
};

}  // namespace

class LineServer::Impl {
public:
    Impl(std::shared_ptr<Device> device, LineServerOptions options)
        : device_(std::move(device)),
          options_(options),
          occupancy_(options.occupancy ? options.occupancy : std::make_shared<LineOccupancy>()),
          outbox_(std::make_shared<Outbox>(options.mode == LineMode::Rfc2217)) {
        if (!device_) throw std::invalid_argument("line server: no device");
        listen();
        std::weak_ptr<Outbox> outbox = outbox_;
        try {
            device_->attach([outbox](std::span<const uint8_t> bytes) {
                if (auto box = outbox.lock()) box->sendData(bytes);
            });
            thread_ = std::thread([this] { run(); });
        } catch (...) {
            ::close(listenFd_);
            throw;
        }
    }

    ~Impl() {
        stop();
        ::close(listenFd_);
    }

    uint16_t port() const { return port_; }
    LineMode mode() const { return options_.mode; }

    // Not from inside a device callback (the server thread cannot join itself).
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        outbox_->wake();
        if (thread_.joinable()) thread_.join();
    }

    void dropClient() {
        std::unique_lock lock(mutex_);
        if (stopping_ || clientFd_ < 0) return;
        uint64_t generation = dropGeneration_ + 1;
        dropRequested_ = generation;
        outbox_->wake();
        dropDone_.wait(lock, [&] { return dropGeneration_ >= generation || stopping_; });
    }

    size_t accepted() const { return accepted_.load(); }
    bool connected() const {
        std::lock_guard lock(mutex_);
        return clientFd_ >= 0;
    }
    std::string deviceFailure() const {
        std::lock_guard lock(mutex_);
        return deviceFailure_;
    }

private:
    void listen() {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd_ < 0) failSystem("socket");
        int on = 1;
        ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(options_.port);
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listenFd_, 4) != 0) {
            int saved = errno;
            ::close(listenFd_);
            errno = saved;
            failSystem("cannot listen on 127.0.0.1:" + std::to_string(options_.port));
        }
        socklen_t length = sizeof address;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }

    void run() {
        for (;;) {
            int client;
            bool dropped = false;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) break;
                if (dropRequested_ > dropGeneration_) {
                    if (clientFd_ >= 0) closeClientLocked(true);
                    dropped = true;
                }
                client = clientFd_;
            }
            if (client < 0 && hadClient_) {
                hadClient_ = false;
                callDevice([&] { device_->disconnected(); });
            }
            if (dropped) {
                std::lock_guard lock(mutex_);
                dropGeneration_ = dropRequested_;
                dropDone_.notify_all();
                continue;
            }

            std::vector<pollfd> fds = {{outbox_->wakeFd(), POLLIN, 0}, {listenFd_, POLLIN, 0}, {client, 0, 0}};
            if (client >= 0) fds[2].events = static_cast<short>(POLLIN | (outbox_->pending() ? POLLOUT : 0));
            for (int away : turnedAway_) fds.push_back({away, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;

            if (fds[0].revents) outbox_->drainWake();
            if (client >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) readClient(client);
            for (size_t i = 3; i < fds.size(); ++i)
                if (fds[i].revents) drainTurnedAway(fds[i].fd);
            if (fds[1].revents & POLLIN) acceptClient();
            flushClient();
        }
        for (int away : turnedAway_) ::close(away);
        turnedAway_.clear();
        bool wasConnected = false;
        {
            std::lock_guard lock(mutex_);
            if (clientFd_ >= 0) closeClientLocked(false);
            wasConnected = hadClient_;
            hadClient_ = false;
        }
        if (wasConnected) callDevice([&] { device_->disconnected(); });
        std::lock_guard lock(mutex_);
        dropDone_.notify_all();
    }

    void acceptClient() {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        bool previousGone = false;
        {
            std::lock_guard lock(mutex_);
            previousGone = hadClient_ && clientFd_ < 0;
        }
        if (previousGone) {  // the last client left in this same round: tell the device first
            hadClient_ = false;
            callDevice([&] { device_->disconnected(); });
        }
        std::lock_guard lock(mutex_);
        if (clientFd_ >= 0 || !occupancy_->tryTake()) {  // busy: one client on the line at a time
            turnAway(fd);
            return;
        }
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        clientFd_ = fd;
        hadClient_ = true;
        ++accepted_;
        decoder_ = telnet::Decoder{};
        negotiator_ = telnet::OptionNegotiator{};
        negotiator_.supportLocal(telnet::OPTION_BINARY);
        negotiator_.supportLocal(telnet::OPTION_SGA);
        negotiator_.supportRemote(telnet::OPTION_BINARY);
        negotiator_.supportRemote(telnet::OPTION_SGA);
        negotiator_.supportRemote(telnet::OPTION_COM_PORT);
        dtr_ = false;
        rts_ = false;
        baud_ = 0;
        outbox_->setConnected(true);
    }

    // Tells a client that the line is busy and closes the server's side of
    // its connection. The socket stays open until the client closes its own
    // side, and what it sends meanwhile is read and dropped: closing a socket
    // with unread data would reset the connection, and the client would see
    // a reset instead of the busy port.
    void turnAway(int fd) {
        if (options_.mode == LineMode::Rfc2217) {
            [[maybe_unused]] ssize_t sent =
                ::send(fd, kBusyNotice.data(), kBusyNotice.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        ::shutdown(fd, SHUT_WR);
        if (turnedAway_.size() >= kMaxTurnedAway) {
            ::close(turnedAway_.front());
            turnedAway_.erase(turnedAway_.begin());
        }
        turnedAway_.push_back(fd);
    }

    void drainTurnedAway(int fd) {
        uint8_t discard[4096];
        for (;;) {
            ssize_t got = ::recv(fd, discard, sizeof discard, MSG_DONTWAIT);
            if (got > 0) continue;
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            break;  // the client closed, or the connection failed
        }
        ::close(fd);
        turnedAway_.erase(std::find(turnedAway_.begin(), turnedAway_.end(), fd));
    }

    // Closes the client socket; abrupt sends a reset instead of a FIN.
    void closeClientLocked(bool abrupt) {
        outbox_->setConnected(false);
        occupancy_->release();
        if (abrupt) {
            linger reset{1, 0};
            ::setsockopt(clientFd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        ::close(clientFd_);
        clientFd_ = -1;
    }

    void disconnectClient() {
        std::lock_guard lock(mutex_);
        if (clientFd_ >= 0) closeClientLocked(false);
    }

    void readClient(int fd) {
        uint8_t chunk[65536];
        ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (got <= 0) {
            disconnectClient();
            return;
        }
        std::span<const uint8_t> bytes(chunk, static_cast<size_t>(got));
        if (options_.mode == LineMode::Raw) {
            callDevice([&] { device_->receive(bytes); });
            return;
        }
        data_.clear();
        events_.clear();
        decoder_.feed(bytes, data_, events_);
        size_t delivered = 0;
        for (const telnet::Event& event : events_) {
            if (!deliverData(delivered, event.dataBefore)) return;
            handleEvent(event);
        }
        deliverData(delivered, data_.size());
    }

    // False when the device threw (and the client is gone).
    bool deliverData(size_t& delivered, size_t upTo) {
        if (upTo <= delivered) return true;
        std::span<const uint8_t> part(data_.data() + delivered, upTo - delivered);
        delivered = upTo;
        return callDevice([&] { device_->receive(part); });
    }

    void flushClient() {
        int fd;
        {
            std::lock_guard lock(mutex_);
            fd = clientFd_;
        }
        if (fd >= 0 && !outbox_->flushTo(fd)) disconnectClient();
    }

    void handleEvent(const telnet::Event& event) {
        if (event.kind == telnet::Event::Kind::Negotiation) {
            outbox_->sendControl(negotiator_.receive(event.code, event.option));
            return;
        }
        if (event.kind != telnet::Event::Kind::Subnegotiation || event.option != telnet::OPTION_COM_PORT ||
            event.payload.empty())
            return;
        uint8_t command = event.payload[0];
        Bytes value(event.payload.begin() + 1, event.payload.end());
        switch (command) {
        case com::SET_BAUDRATE: {
            uint32_t baud = telnet::parseBaudValue(value);
            if (baud != 0 && baud != baud_) {
                baud_ = baud;
                callDevice([&] { device_->baudChanged(baud); });
            }
            answer(command, telnet::baudValue(baud_));
            break;
        }
        case com::SET_DATASIZE: answer(command, value.empty() || value[0] == 0 ? Bytes{com::DATASIZE_8} : value); break;
        case com::SET_PARITY: answer(command, value.empty() || value[0] == 0 ? Bytes{com::PARITY_NONE} : value); break;
        case com::SET_STOPSIZE: answer(command, value.empty() || value[0] == 0 ? Bytes{com::STOPSIZE_1} : value); break;
        case com::SET_CONTROL: setControl(value.empty() ? 0 : value[0]); break;
        case com::PURGE_DATA: {
            uint8_t which = value.empty() ? 0 : value[0];
            if (which == com::PURGE_RECEIVE || which == com::PURGE_BOTH) outbox_->discardData();
            callDevice([&] { device_->purge(); });
            answer(command, value);
            break;
        }
        case com::SET_LINESTATE_MASK:
        case com::SET_MODEMSTATE_MASK: answer(command, value); break;
        default: break;  // notifications and flow suspend/resume need no answer
        }
    }

    void setControl(uint8_t control) {
        bool dtr = dtr_;
        bool rts = rts_;
        uint8_t reply = control;
        switch (control) {
        case com::CONTROL_FLOW_REQUEST: reply = com::CONTROL_FLOW_NONE; break;
        case com::CONTROL_DTR_ON: dtr = true; break;
        case com::CONTROL_DTR_OFF: dtr = false; break;
        case com::CONTROL_RTS_ON: rts = true; break;
        case com::CONTROL_RTS_OFF: rts = false; break;
        case com::CONTROL_DTR_REQUEST: reply = dtr_ ? com::CONTROL_DTR_ON : com::CONTROL_DTR_OFF; break;
        case com::CONTROL_RTS_REQUEST: reply = rts_ ? com::CONTROL_RTS_ON : com::CONTROL_RTS_OFF; break;
        default: break;  // flow control and break settings: taken as asked
        }
        if (dtr != dtr_ || rts != rts_) {
            dtr_ = dtr;
            rts_ = rts;
            callDevice([&] { device_->modemLines(dtr, rts); });
        }
        const uint8_t value[] = {reply};
        answer(com::SET_CONTROL, value);
    }

    void answer(uint8_t command, std::span<const uint8_t> value) {
        outbox_->sendControl(telnet::comPortCommand(static_cast<uint8_t>(command + com::SERVER_OFFSET), value));
    }

    // Runs a device callback; a throwing device loses its client (false).
    template <typename Call>
    bool callDevice(Call call) {
        try {
            call();
            return true;
        } catch (const std::exception& error) {
            std::lock_guard lock(mutex_);
            deviceFailure_ = error.what();
            if (clientFd_ >= 0) closeClientLocked(true);
            return false;
        }
    }

    std::shared_ptr<Device> device_;
    const LineServerOptions options_;
    std::shared_ptr<LineOccupancy> occupancy_;
    std::shared_ptr<Outbox> outbox_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;  // guards the fields below up to deviceFailure_
    bool stopping_ = false;
    int clientFd_ = -1;
    uint64_t dropRequested_ = 0;
    uint64_t dropGeneration_ = 0;
    std::condition_variable dropDone_;
    std::string deviceFailure_;
    std::atomic<size_t> accepted_{0};

    // Server thread only.
    bool hadClient_ = false;
    std::vector<int> turnedAway_;  // busy connections waiting for their client to close
    telnet::Decoder decoder_;
    telnet::OptionNegotiator negotiator_;
    Bytes data_;
    std::vector<telnet::Event> events_;
    bool dtr_ = false;
    bool rts_ = false;
    uint32_t baud_ = 0;
};

LineServer::LineServer(std::shared_ptr<Device> device, LineServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(device), options)) {}

LineServer::~LineServer() = default;

uint16_t LineServer::port() const { return impl_->port(); }
LineMode LineServer::mode() const { return impl_->mode(); }

std::string LineServer::url() const {
    const char* scheme = impl_->mode() == LineMode::Rfc2217 ? "rfc2217://" : "socket://";
    return std::string(scheme) + "127.0.0.1:" + std::to_string(impl_->port());
}

void LineServer::dropClient() { impl_->dropClient(); }
size_t LineServer::connectionsAccepted() const { return impl_->accepted(); }
bool LineServer::clientConnected() const { return impl_->connected(); }
std::string LineServer::deviceFailure() const { return impl_->deviceFailure(); }
void LineServer::stop() { impl_->stop(); }

}  // namespace sim
