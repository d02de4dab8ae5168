// A virtual X display for the window tests: an Xvfb server started by the
// test process itself on a free display number, ended with the process.
#pragma once

#include <sys/types.h>

#include <string>

namespace app::testing_support {

class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N"
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// The display shared by the tests of this process, started on first use.
const std::string& sharedDisplay();

}  // namespace app::testing_support
