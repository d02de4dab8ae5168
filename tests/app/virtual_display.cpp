// Starting and ending Xvfb. "-displayfd" lets the server pick a free display
// number and tell it once it accepts connections, so parallel test
// processes never race for one number.
#include "tests/app/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

// Runs an Xvfb child process for as long as a VirtualDisplay object lives. The constructor spawns
// the server with one end of a pipe, waits for the display number to come back through it and
// stores that as the name; the destructor ends the child and reaps it. sharedDisplay keeps one
// such object for the whole process.
extern char** environ;

namespace app::testing_support {

VirtualDisplay::VirtualDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The pipe is made without close-on-exec, so the child inherits the write end under this same
    // number.
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> words = {"Xvfb", "-displayfd", fd, "-screen", "0", "1920x1080x24", "-dpi", "96",
                                      "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        // posix_spawnp returns the error number itself, so the text comes from spawned and not
        // from errno.
        throw std::runtime_error(std::string("cannot start Xvfb: ") + std::strerror(spawned));
    }
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    // The number may arrive in pieces, so reading goes on to the newline. Our own write end is
    // closed by now, so a server that dies early gives end of file at once instead of a 20 second
    // wait.
    while (number.find('\n') == std::string::npos) {
        if (::poll(&wait, 1, 20000) <= 0) break;
        char buffer[32];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        number.append(buffer, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    const auto end = number.find('\n');
    // The destructor does not run for an object whose constructor throws, so the child has to be
    // ended and reaped here.
    if (end == std::string::npos || end == 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("Xvfb did not report its display");
    }
    name_ = ":" + number.substr(0, end);
}

VirtualDisplay::~VirtualDisplay() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

const std::string& sharedDisplay() {
    static VirtualDisplay display;
    return display.name();
}

}  // namespace app::testing_support
