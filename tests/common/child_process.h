// A program started by a test, with its standard output and error on pipes:
// read a line at a time while it runs, send it a signal, collect the rest
// and its exit status. Killed when the object goes if it has not ended.
//
//     tests::ChildProcess romsim(TOVIK_ROMSIM_PROGRAM, {"--chip", "esp32"});
//     const std::string first = romsim.outLine();   // "Simulated ESP32 on rfc2217://..."
//     romsim.signal(SIGTERM);
//     EXPECT_EQ(romsim.wait(), 0);
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace tests {

class ChildProcess {
public:
    // Runs program with args. With mergeErr, standard error goes to the same
    // pipe as standard output.
    ChildProcess(std::string program, std::vector<std::string> args, bool mergeErr = false)
        : ChildProcess(withProgram(std::move(program), std::move(args)), mergeErr) {}
    // argv[0] is the program's path.
    explicit ChildProcess(std::vector<std::string> argv, bool mergeErr = false) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(mergeErr ? out[1] : err[1], STDERR_FILENO);
            std::vector<char*> args;
            for (auto& arg : argv) args.push_back(arg.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~ChildProcess() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of standard output without its end; "" after `seconds`
    // or at the end of the output.
    std::string outLine(int seconds = 20) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::string line;
        while (std::chrono::steady_clock::now() < giveUp) {
            pollfd ready{out_, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char c;
            if (::read(out_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }
    // The port address in the first line ("Simulated ESP32 on URL"), or "".
    std::string url(int seconds = 20) {
        const std::string line = outLine(seconds);
        const auto at = line.find(" on ");
        return at == std::string::npos ? "" : line.substr(at + 4);
    }
    // Everything up to the end of standard output or error (once it has ended).
    std::string allOut() { return readAll(out_); }
    std::string allErr() { return readAll(err_); }

    void signal(int number) { ::kill(pid_, number); }
    void terminate() { signal(SIGTERM); }
    // The exit status; -1 when it did not exit normally.
    int wait() {
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
        waited_ = true;
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

private:
    static std::vector<std::string> withProgram(std::string program, std::vector<std::string> args) {
        args.insert(args.begin(), std::move(program));
        return args;
    }
    static std::string readAll(int fd) {
        std::string text;
        char chunk[512];
        for (ssize_t got; (got = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, size_t(got));
        return text;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool waited_ = false;
};

}  // namespace tests
