// Starting QEMU for the stub's emulation, finding its socket, relaying the
// Xtensa machine's pipes, and ending it.
#include "qemu_machine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

// Runs QEMU as a child process and joins its emulated serial line to a loopback TCP socket. The
// constructor opens the wake pipe and the listening socket, spawns QEMU and last starts the relay
// thread, which needs all their descriptors; a second thread gathers QEMU's standard error. kill()
// ends the machine and joins both threads before closing what they read, and release() adds the
// wake pipe and the folder. pid_ and status_ are used on the caller's thread only, while errors_
// is shared under mutex_.
extern char** environ;

namespace stubtest {

namespace {

// Setting the descriptor to -1 makes a later close of the same member do nothing; the relay and
// kill() both close inFd_.
void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// A loopback TCP socket listening on a port the system chose.
int listenLoopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket() failed");
    // The port stays 0, so bind() takes a free one; getsockname() then writes the chosen port back
    // into addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// Goes on after a short write until all len bytes are out. MSG_NOSIGNAL covers a socket whose peer
// has gone; write() has no such flag and relies on SIGPIPE being ignored.
bool writeAll(int fd, const char* data, size_t len, bool socket) {
    while (len) {
        ssize_t n = socket ? ::send(fd, data, len, MSG_NOSIGNAL) : ::write(fd, data, len);
        if (n <= 0)
            return false;
        data += n;
        len -= size_t(n);
    }
    return true;
}

}  // namespace

QemuMachine::QemuMachine(EmulatedCpu cpu, const std::string& elf, uint32_t baud) : baud_(baud) {
    // A write into QEMU's input after it has ended must fail, not kill the test.
    ::signal(SIGPIPE, SIG_IGN);
    if (::pipe2(wakeFd_, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2() failed");
    // A throwing constructor runs no destructor, so what was opened so far must be let go here.
    try {
        listenFd_ = listenLoopback(port_);
        spawn(cpu, elf);
    } catch (...) {
        release();
        throw;
    }
    relayThread_ = std::thread([this] { relay(); });
}

QemuMachine::~QemuMachine() {
    release();
}

// Also serves a half-built object, where descriptors may still be -1 and folder_ empty. kill()
// must come first, since it stops the relay through the wake pipe closed next.
void QemuMachine::release() {
    kill();
    closeFd(wakeFd_[0]);
    closeFd(wakeFd_[1]);
    if (!folder_.empty()) {
        ::unlink((folder_ + "/line.in").c_str());
        ::unlink((folder_ + "/line.out").c_str());
        ::rmdir(folder_.c_str());
        folder_.clear();
    }
}

void QemuMachine::spawn(EmulatedCpu cpu, const std::string& elf) {
    bool riscv = cpu == EmulatedCpu::riscv;
    std::string program = riscv ? "qemu-system-riscv32" : "qemu-system-xtensa";
    std::vector<std::string> args = {program, "-display", "none", "-monitor", "none", "-nodefaults", "-serial", "none",
                                     "-semihosting"};
    if (riscv)
        args.insert(args.end(), {"-M", "virt", "-bios", "none"});
    else
        args.insert(args.end(), {"-M", "sim", "-cpu", "lx106"});
    args.insert(args.end(), {"-kernel", elf});
    int err[2], in[2] = {-1, -1}, out[2] = {-1, -1};
    if (::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe2() failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made by dup2 is not close-on-exec, so QEMU keeps it as a standard stream while the
    // O_CLOEXEC originals vanish at exec.
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (riscv) {
        // mkdtemp() writes the chosen name over the X's, hence the writable array. folder_ is set
        // at once so that release() can remove the folder if a later step throws.
        char folder[] = "/tmp/tovik-stub-emu-XXXXXX";
        if (!::mkdtemp(folder))
            throw std::runtime_error("mkdtemp() failed");
        folder_ = folder;
        std::string lineIn = folder_ + "/line.in", lineOut = folder_ + "/line.out";
        inFd_ = ::open(lineIn.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        // Held open for reading and writing, the pipe never reads as ended
        // before QEMU has opened it.
        if (inFd_ < 0 || ::mkfifo(lineOut.c_str(), 0600) != 0 ||
            (outFd_ = ::open(lineOut.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0)
            throw std::runtime_error("cannot make the emulated line's files in " + folder_);
        // QEMU runs inside the folder, so the bare names line.in and line.out lead to these files.
        posix_spawn_file_actions_addchdir_np(&actions, folder_.c_str());
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    } else {
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2() failed");
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    }
    // argv points into the strings of args, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    status_.reset();
    int rc = ::posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    // The parent drops its copies of the child's ends; while it held out's write end, the relay
    // would never see QEMU's output end. The other ends go into members before rc is checked, so
    // release() closes them after a failed start.
    if (!riscv) {
        ::close(in[0]);
        ::close(out[1]);
        inFd_ = in[1];
        outFd_ = out[0];
    }
    // posix_spawnp() returns the error number itself. With pid_ back at -1, kill() signals no
    // process.
    if (rc != 0) {
        pid_ = -1;
        ::close(err[0]);
        throw std::runtime_error(program + " cannot be started: " + std::strerror(rc));
    }
    errFd_ = err[0];
    errThread_ = std::thread([this] { readErrors(); });
}

// Runs on errThread_ until read() reports the end, once no process holds the pipe's write end. The
// lock is taken after the blocking read, so a silent machine does not hold up errors().
void QemuMachine::readErrors() {
    char buf[512];
    for (;;) {
        ssize_t n = ::read(errFd_, buf, sizeof buf);
        if (n <= 0)
            return;
        std::lock_guard lock(mutex_);
        errors_.append(buf, size_t(n));
    }
}

std::string QemuMachine::errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

// Polls every 10 ms, checking at least once even with 0 seconds. A child can be reaped only once,
// so its status is kept: later calls return it at once and kill() then sends no signal.
std::optional<int> QemuMachine::waitExit(double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!status_ && pid_ > 0) {
        int wstatus = 0;
        pid_t done = ::waitpid(pid_, &wstatus, WNOHANG);
        if (done == pid_) {
            // An exit code passes unchanged; an end by signal gives 128 plus its number, so
            // SIGABRT (6) becomes 134.
            status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

// The byte wakes the relay from ppoll(), and QEMU's death ends the stream readErrors() waits on.
// The descriptors are closed only after both joins, as a number closed earlier could be reused
// while a thread still polls it.
void QemuMachine::kill() {
    stopping_ = true;
    if (wakeFd_[1] >= 0)
        (void)!::write(wakeFd_[1], "x", 1);
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int wstatus = 0;
        ::waitpid(pid_, &wstatus, 0);
        status_ = 128 + SIGKILL;
    }
    if (relayThread_.joinable())
        relayThread_.join();
    if (errThread_.joinable())
        errThread_.join();
    closeFd(errFd_);
    closeFd(inFd_);
    closeFd(outFd_);
    closeFd(listenFd_);
    pid_ = -1;
    stopping_ = false;
}

// One client at a time, one after the other: its bytes go to the machine,
// the machine's back to it, until the machine's line ends or the machine is
// ended. When paced, each
// direction waits after every piece until a UART would have sent it.
void QemuMachine::relay() {
    using Clock = std::chrono::steady_clock;
    int client = -1;
    char buf[4096];
    // Small pieces keep the paced pauses short: at 115200 baud 256 bytes take about 22 ms, 4096
    // would take about 356 ms.
    size_t piece = baud_ ? 256 : sizeof buf;
    Clock::time_point allowed[2] = {Clock::now(), Clock::now()};  // to the machine, from it
    // Counting from the later of the old limit and now means that idle time earns no credit for a
    // burst afterwards.
    auto pace = [&](int direction, ssize_t bytes) {
        if (baud_)
            allowed[direction] = std::max(allowed[direction], Clock::now()) +
                                 std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(double(bytes) * 10 / baud_));
    };
    while (!stopping_) {
        auto now = Clock::now();
        bool up = client >= 0 && now >= allowed[0], down = client >= 0 && now >= allowed[1];
        auto wait = std::chrono::nanoseconds(std::chrono::seconds(1));
        for (int d = 0; d < 2 && client >= 0; d++)
            if (now < allowed[d])
                wait = std::min(wait, std::chrono::duration_cast<std::chrono::nanoseconds>(allowed[d] - now));
        timespec timeout{time_t(wait.count() / 1000000000), long(wait.count() % 1000000000)};
        // Without a client, fds[1] is the listening socket and the machine's pipe is not polled,
        // so its output waits there for the next client. A direction still held back asks for no
        // POLLIN, which leaves its bytes in the kernel's buffers.
        pollfd fds[3] = {{wakeFd_[0], POLLIN, 0},
                         {client >= 0 ? client : listenFd_, short(client < 0 || up ? POLLIN : 0), 0},
                         {outFd_, short(down ? POLLIN : 0), 0}};
        if (::ppoll(fds, client >= 0 ? 3 : 2, &timeout, nullptr) < 0)
            break;
        if (fds[0].revents)
            break;
        if (client < 0) {
            if (fds[1].revents & POLLIN)
                client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            continue;
        }
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::read(client, buf, piece);
            if (n <= 0) {
                closeFd(client);  // the next client may come
                continue;
            }
            if (!writeAll(inFd_, buf, size_t(n), false))
                break;
            pace(0, n);
        }
        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = ::read(outFd_, buf, piece);
            // The RISC-V pipe is opened non-blocking, so an empty read is no end of the line.
            if (n < 0 && errno == EAGAIN)
                continue;
            if (n <= 0)
                break;
            if (!writeAll(client, buf, size_t(n), true))
                closeFd(client);
            pace(1, n);
        }
    }
    closeFd(client);
    closeFd(inFd_);  // the Xtensa machine sees its input end and exits
}
}  // namespace stubtest
