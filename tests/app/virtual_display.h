// A virtual X display for the window tests: an Xvfb server started by the
// test process itself on a free display number, ended with the process. Its
// screen is 1920x1080 at 96 dpi: room for the window at twice its standard size.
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
