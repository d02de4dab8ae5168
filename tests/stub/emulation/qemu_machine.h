// The flasher stub's core running in QEMU, reachable as "socket://HOST:PORT"
// the way romlink reaches a board behind a network serial server.
//
// RISC-V: qemu-system-riscv32 -M virt, whose line is two files reached by
// semihosting in a temporary working folder of QEMU's: the host's bytes
// are appended to "line.in", the machine's come out of the named pipe
// "line.out". Xtensa: qemu-system-xtensa -M sim -cpu lx106, whose line is
// semihosting on QEMU's standard input and output. Either way a relay
// thread here bridges the line to a TCP socket on 127.0.0.1 (one
// connection at a time, as often as clients come).
//
// The machine is ended (SIGKILL) when the object goes, unless it has exited.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <sys/types.h>

namespace stubtest {

enum class EmulatedCpu { riscv, xtensa };

inline void PrintTo(EmulatedCpu cpu, std::ostream* os) {
    *os << (cpu == EmulatedCpu::riscv ? "rv32imc" : "lx106");
}

class QemuMachine {
public:
    // Starts QEMU on the ELF; std::runtime_error when it cannot be started.
    // With `baud` the relay moves bytes each way no faster than a UART at
    // that rate (8N1, ten bits a byte) would; 0 moves them as they come.
    QemuMachine(EmulatedCpu cpu, const std::string& elf, uint32_t baud = 0);
    ~QemuMachine();
    QemuMachine(const QemuMachine&) = delete;
    QemuMachine& operator=(const QemuMachine&) = delete;

    // "socket://127.0.0.1:PORT"
    std::string url() const { return "socket://127.0.0.1:" + std::to_string(port_); }
    // The exit status once QEMU has ended within `seconds`, else nullopt.
    std::optional<int> waitExit(double seconds);
    // What QEMU printed on its standard error so far.
    std::string errors() const;

private:
    void spawn(EmulatedCpu cpu, const std::string& elf);
    void readErrors();
    void relay();
    void kill();
    void release();

    pid_t pid_ = -1;
    std::optional<int> status_;
    int port_ = 0;
    uint32_t baud_ = 0;
    int errFd_ = -1;
    std::string folder_;  // QEMU's working folder (RISC-V)
    int inFd_ = -1;       // where the host's bytes go to the machine
    int outFd_ = -1;      // where the machine's bytes come from
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::string errors_;
    std::thread errThread_;
    std::thread relayThread_;
};

}  // namespace stubtest
