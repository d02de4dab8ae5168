// Connecting to a TCP port server for the network ports.
#include "serial/tcp_connection.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "serial/io_wait.h"
#include "serial/port.h"

namespace serial {
namespace {

// How long a connection attempt to one address may take.
constexpr auto kConnectTimeout = std::chrono::seconds(10);

// One attempt on one resolved address; returns the socket or -1 with errno.
int tryConnect(const addrinfo& address) {
    int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0) return -1;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0) return fd;
    // A non-blocking connect usually ends up here: the handshake is still running, and the socket
    // turns writable once it has succeeded or failed.
    if (errno == EINPROGRESS) {
        short ready = waitForFd(fd, POLLOUT, Clock::now() + kConnectTimeout);
        // Stands as the reason when the wait ends with no event at all; otherwise SO_ERROR
        // replaces it, since being writable alone does not prove that the connection succeeded.
        int error = ETIMEDOUT;
        if (ready != 0) {
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        }
        if (error == 0) return fd;
        errno = error;
    }
    // close() may overwrite errno, which connectTcp reads for its message, so the value is put
    // back afterwards.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
}

}  // namespace

int connectTcp(const std::string& portName, const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int status = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (status != 0) throw SerialError("could not open port " + portName + ": " + ::gai_strerror(status));
    int error = EHOSTUNREACH;
    int fd = -1;
    // Tries the resolved addresses in order until one connects. Each attempt has its own ten
    // seconds, so three silent addresses can take thirty, and the error reported is that of the
    // last one tried.
    for (addrinfo* address = found; address && fd < 0; address = address->ai_next) {
        fd = tryConnect(*address);
        if (fd < 0) error = errno;
    }
    ::freeaddrinfo(found);
    if (fd < 0) throw SerialError("could not open port " + portName + ": " + systemMessage(error));
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

}  // namespace serial
