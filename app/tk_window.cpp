// The Tk interpreter, its commands and its pump.
#include "app/tk_window.h"

#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/tcl_text.h"

namespace app {

namespace {

// header has to stay the first member: Tcl stores and hands back a Tcl_Event*, and the casts below
// rely on both pointers having the same address. Tcl frees the event after handling it, hence
// Tcl_Alloc in runOnWindowThread.
struct HandedOverEvent {
    Tcl_Event header;
    TkWindow* window;
};

// The return value steers Tcl: 1 removes and frees the event, 0 keeps it queued for a later call.
int handedOverEventProc(Tcl_Event* event, int flags) {
    if ((flags & TCL_WINDOW_EVENTS) == 0) return 0;  // leave it for a full pump
    reinterpret_cast<HandedOverEvent*>(event)->window->runHandedOver();
    return 1;
}

// Compares proc first, because the cast is valid only for events of this kind. The window test
// leaves events of another TkWindow on the same thread in the queue.
int isOurEvent(Tcl_Event* event, ClientData window) {
    return event->proc == handedOverEventProc && reinterpret_cast<HandedOverEvent*>(event)->window == window;
}

// Bridges from Tcl to a stored Command. A C++ exception must not unwind through Tcl's C frames, so
// it becomes TCL_ERROR with its message as the result. args[0] is the command's own name; its
// parameters start at args[1].
int commandProc(ClientData clientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    const auto& command = *static_cast<TkWindow::Command*>(clientData);
    try {
        std::vector<std::string> args;
        args.reserve(static_cast<size_t>(objc));
        for (int i = 0; i < objc; ++i) args.emplace_back(Tcl_GetString(objv[i]));
        command(args);
        return TCL_OK;
    } catch (const std::exception& error) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(tclText(error.what()).c_str(), -1));
    } catch (...) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("unknown failure in a window command", -1));
    }
    return TCL_ERROR;
}

// The object comes with a reference count of 0: pass it to a Tcl call that takes it over or, as
// call() does, count it and release it afterwards.
Tcl_Obj* newText(std::string_view text) {
    const std::string clean = tclText(text);
    return Tcl_NewStringObj(clean.data(), static_cast<int>(clean.size()));
}

}  // namespace

TkWindow::TkWindow(const WindowOptions& options)
    : thread_(std::this_thread::get_id()), tclThread_(Tcl_GetCurrentThread()) {
    Tcl_FindExecutable(nullptr);
    interp_ = Tcl_CreateInterp();
    if (Tcl_Init(interp_) != TCL_OK) {
        // Copied before the interpreter is deleted, because the result string belongs to it. The
        // destructor does not run when a constructor throws, so each failure path here frees what
        // exists so far.
        const std::string message = Tcl_GetStringResult(interp_);
        Tcl_DeleteInterp(interp_);
        throw WindowError("cannot start Tcl: " + message);
    }
    // Tk reads its options (the display among them) from the argument list.
    Tcl_Obj* argv = Tcl_NewListObj(0, nullptr);
    if (!options.display.empty()) {
        Tcl_ListObjAppendElement(interp_, argv, Tcl_NewStringObj("-display", -1));
        Tcl_ListObjAppendElement(interp_, argv, newText(options.display));
    }
    int argc = 0;
    Tcl_ListObjLength(interp_, argv, &argc);
    Tcl_SetVar2Ex(interp_, "argv", nullptr, argv, TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp_, "argc", nullptr, Tcl_NewIntObj(argc), TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp_, "argv0", nullptr, Tcl_NewStringObj("tovik-updater", -1), TCL_GLOBAL_ONLY);
    if (Tk_Init(interp_) != TCL_OK) {
        const std::string message = Tcl_GetStringResult(interp_);
        Tcl_DeleteInterp(interp_);
        throw WindowError("cannot open the window: " + message);
    }
    updateScript_ = Tcl_NewStringObj("update", -1);
    Tcl_IncrRefCount(updateScript_);
    try {
        // Set before any font is used: the fonts' point sizes follow it.
        if (options.scaling > 0) call({"tk", "scaling", std::to_string(options.scaling)});
        // At 192 dpi Tk reports about 2.667, which over 1.333 gives 2.0; at 72 dpi it reports 1.0,
        // which gives 0.75 and is raised to 1.
        scale_ = std::max(1.0, std::stod(eval("tk scaling")) / kStandardScaling);
        eval("namespace eval ::tovik {}");
        createCommand("::tovik::destroyed", [this](const std::vector<std::string>& args) {
            if (args.size() > 1 && args[1] == ".") destroyed_ = true;
        });
        // Bindings of "." also fire for its children, hence the test of the name.
        eval("bind . <Destroy> {::tovik::destroyed %W}");
        createCommand("::tovik::bgerror", [this](const std::vector<std::string>& args) {
            reportBackgroundError(args.size() > 1 ? args[1] : "unknown error");
        });
        eval("interp bgerror {} ::tovik::bgerror");
    } catch (...) {
        Tcl_DecrRefCount(updateScript_);
        Tcl_DeleteInterp(interp_);
        throw;
    }
}

TkWindow::~TkWindow() {
    {
        // closing_ is set under the lock before the events are deleted. A hand-over from another
        // thread either queued its event already, and it is deleted below, or sees closing_ and
        // drops its work, so no event keeps a pointer to a window that is gone.
        std::lock_guard lock(handOverMutex_);
        closing_ = true;
    }
    Tcl_DeleteEvents(isOurEvent, this);
    if (!destroyed_) {
        try {
            destroy();
        } catch (const std::exception&) {
        }
    }
    Tcl_DecrRefCount(updateScript_);
    Tcl_DeleteInterp(interp_);
}

int TkWindow::scaled(int standardPixels) const {
    // Halves round away from zero: 5 pixels at scale 1.5 are 7.5 and become 8.
    return static_cast<int>(std::lround(standardPixels * scale_));
}

// Reads the interpreter's current result, so call it before another Tcl call replaces the message.
void TkWindow::fail(std::string_view what) {
    throw WindowError(std::string(what) + ": " + Tcl_GetStringResult(interp_));
}

std::string TkWindow::eval(std::string_view script) {
    if (Tcl_EvalEx(interp_, script.data(), static_cast<int>(script.size()), TCL_EVAL_GLOBAL) != TCL_OK) {
        fail(std::string(script.substr(0, script.find('\n'))));
    }
    return Tcl_GetStringResult(interp_);
}

std::string TkWindow::call(const std::vector<std::string_view>& words) {
    std::vector<Tcl_Obj*> objv;
    objv.reserve(words.size());
    for (std::string_view word : words) {
        objv.push_back(newText(word));
        Tcl_IncrRefCount(objv.back());
    }
    const int status = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
    for (Tcl_Obj* obj : objv) Tcl_DecrRefCount(obj);
    if (status != TCL_OK) fail(words.empty() ? std::string_view("empty command") : words.front());
    return Tcl_GetStringResult(interp_);
}

void TkWindow::createCommand(const std::string& name, Command command) {
    auto stored = std::make_unique<Command>(std::move(command));
    // Tcl keeps the bare pointer, so the Command lives on the heap, where its address stays fixed
    // when the map changes. Registering comes before the assignment, which frees an earlier
    // Command of the same name.
    Tcl_CreateObjCommand(interp_, name.c_str(), commandProc, stored.get(), nullptr);
    commands_[name] = std::move(stored);
}

void TkWindow::onBackgroundError(std::function<void(const std::string&)> handler) {
    backgroundError_ = std::move(handler);
}

void TkWindow::reportBackgroundError(const std::string& message) {
    if (backgroundError_) backgroundError_(message);
}

std::string TkWindow::getVar(const std::string& name) const {
    const char* value = Tcl_GetVar(interp_, name.c_str(), TCL_GLOBAL_ONLY);
    // An unset variable reads as empty text, the same as one set to "".
    return value ? std::string(value) : std::string();
}

void TkWindow::setVar(const std::string& name, std::string_view value) {
    if (Tcl_SetVar2Ex(interp_, name.c_str(), nullptr, newText(value), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) == nullptr) {
        fail("set " + name);
    }
}

void TkWindow::runOnWindowThread(std::function<void()> work) {
    if (onWindowThread()) {
        // Older work goes first so that the order of hand-over holds. An exception from work
        // reaches the caller here, while one from queued work goes to reportBackgroundError.
        runHandedOver();
        work();
        return;
    }
    bool queueEvent = false;
    {
        std::lock_guard lock(handOverMutex_);
        if (closing_) return;
        handedOver_.push_back(std::move(work));
        // One event stands for the whole queue: three items handed over before the next pump queue
        // a single event, and its run takes all three.
        if (!eventQueued_) {
            // Wakes the event loop when it is waiting; a pump runs the work sooner.
            auto* event = static_cast<HandedOverEvent*>(static_cast<void*>(Tcl_Alloc(sizeof(HandedOverEvent))));
            event->header.proc = handedOverEventProc;
            event->header.nextPtr = nullptr;
            event->window = this;
            Tcl_ThreadQueueEvent(tclThread_, &event->header, TCL_QUEUE_TAIL);
            eventQueued_ = true;
            queueEvent = true;
        }
    }
    if (queueEvent) Tcl_ThreadAlert(tclThread_);
}

void TkWindow::runHandedOver() {
    // One item at a time from the front: an item that pumps runs the next
    // ones from inside itself, and the order still holds.
    while (true) {
        std::function<void()> item;
        {
            std::lock_guard lock(handOverMutex_);
            if (handedOver_.empty()) {
                // Cleared under the same lock that found the queue empty, so an item pushed
                // afterwards queues a new event instead of waiting unnoticed.
                eventQueued_ = false;
                return;
            }
            item = std::move(handedOver_.front());
            handedOver_.pop_front();
        }
        try {
            // Runs without the lock, so the item can hand over more work or pump without a
            // deadlock.
            item();
        } catch (const std::exception& error) {
            reportBackgroundError(error.what());
        }
    }
}

void TkWindow::pump() {
    if (!onWindowThread()) return;
    runHandedOver();
    // "update" also handles pending clicks and key presses, so event handlers can run inside
    // whichever function pumps.
    if (Tcl_EvalObjEx(interp_, updateScript_, TCL_EVAL_GLOBAL) != TCL_OK) fail("update");
}

void TkWindow::mainLoop() {
    while (true) {
        runHandedOver();  // may close the window
        // Tested before Tcl_DoOneEvent, which waits until there is an event and might not return
        // once the window is gone.
        if (destroyed_) return;
        Tcl_DoOneEvent(TCL_ALL_EVENTS);
    }
}

void TkWindow::destroy() {
    if (destroyed_) return;
    eval("destroy .");
    destroyed_ = true;
}

}  // namespace app
