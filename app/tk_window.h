// One Tk interpreter with its main window ("."), driven from the thread that
// made it: scripts and single commands, C++ commands that scripts call,
// variables, the pump, the event loop, and the hand-over of work from other
// threads.
//
// Tk may be used only on the thread that created the interpreter. Other
// threads hand work over with runOnWindowThread: it is queued (the one queue
// between the threads) and run, in the order handed over, at the window
// thread's next pump or, while the event loop waits, at once.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/errors.h"

struct Tcl_Interp;
struct Tcl_Obj;
struct Tcl_ThreadId_;

namespace app {

// The window could not be made or a window operation failed; carries Tcl's message.
class WindowError : public support::ToolError {
public:
    using support::ToolError::ToolError;
    std::string_view kind() const override { return "Window error"; }
};

struct WindowOptions {
    std::string display;  // X display such as ":1"; empty: the one the environment names
    // Tk's scaling in pixels per point (96 dpi is 96/72); 0: as Tk finds it
    // from the display.
    double scaling = 0;
};

// Pixels per point at the standard 96 dpi for which the window's sizes are given.
inline constexpr double kStandardScaling = 96.0 / 72.0;

class TkWindow {
public:
    using Command = std::function<void(const std::vector<std::string>& args)>;

    explicit TkWindow(const WindowOptions& options = {});
    ~TkWindow();
    TkWindow(const TkWindow&) = delete;
    TkWindow& operator=(const TkWindow&) = delete;

    // Evaluates a script at global level and gives its result.
    std::string eval(std::string_view script);
    // Calls one command with the given words, none of them parsed or
    // substituted, so any text (user text, file names) is safe to pass.
    std::string call(const std::vector<std::string_view>& words);

    // Makes a command that scripts (button commands, bindings) can call. An
    // exception it throws becomes a Tcl error, reported as a background error.
    void createCommand(const std::string& name, Command command);
    // Where background errors (failures inside event handlers) are reported.
    void onBackgroundError(std::function<void(const std::string& message)> handler);

    // The factor by which the window's sizes, given for 96 dpi, are scaled:
    // Tk's scaling against the standard one, never below 1 (on a coarser
    // screen the fonts shrink and the standard sizes still hold them).
    double scale() const { return scale_; }
    // A size of the standard layout in pixels at this window's scale.
    int scaled(int standardPixels) const;
    std::string scaledText(int standardPixels) const { return std::to_string(scaled(standardPixels)); }

    std::string getVar(const std::string& name) const;
    void setVar(const std::string& name, std::string_view value);

    bool onWindowThread() const { return std::this_thread::get_id() == thread_; }
    // On the window thread: runs what was handed over earlier, then work.
    // On any other thread: queues work for the window thread.
    void runOnWindowThread(std::function<void()> work);
    // Runs the work handed over so far (window thread only).
    void runHandedOver();

    // Runs the handed-over work, processes every pending window event and
    // redraws. Does nothing off the window thread.
    void pump();
    // Processes events until the main window is destroyed.
    void mainLoop();

    bool destroyed() const { return destroyed_; }
    // Destroys the main window (the event loop then ends).
    void destroy();

private:
    [[noreturn]] void fail(std::string_view what);
    void reportBackgroundError(const std::string& message);

    Tcl_Interp* interp_ = nullptr;
    Tcl_Obj* updateScript_ = nullptr;
    std::thread::id thread_;
    Tcl_ThreadId_* tclThread_ = nullptr;
    bool destroyed_ = false;
    double scale_ = 1;
    std::map<std::string, std::unique_ptr<Command>> commands_;
    std::function<void(const std::string&)> backgroundError_;

    std::mutex handOverMutex_;
    std::deque<std::function<void()>> handedOver_;
    bool eventQueued_ = false;
    bool closing_ = false;
};

}  // namespace app
