// A pseudo-terminal for one test: a real serial-like device node
// (/dev/pts/N) that a test can chmod, hold open or leave silent, while the
// object keeps its other end open; both go with the object.
//
//     tests::PseudoTerminal terminal;
//     ASSERT_FALSE(terminal.name().empty());
//     run({"--port", terminal.name(), "flash_id"});
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace tests {

class PseudoTerminal {
public:
    // name() is empty when the system gave no pseudo-terminal.
    PseudoTerminal() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0) name_ = ::ptsname(master_);
    }
    ~PseudoTerminal() {
        if (master_ >= 0) ::close(master_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // The device node's path ("/dev/pts/3").
    const std::string& name() const { return name_; }

private:
    int master_ = -1;
    std::string name_;
};

}  // namespace tests
