// The console link of the servo stage: the robot's serial port opened as a
// text console, a reader thread that polls it every millisecond and hands
// every decoded chunk to a callback, and sending a command line.
//
//     ConsoleLink link;
//     if (link.open(ui, "/dev/ttyUSB0", 115200, [&](std::string_view text) { console.onRx(ui, text); }) != 0) ...
//     link.send("hwfwupd/...\n");
//     link.close();  // joins the reader, then closes the port
//
// The reader is joined before the port is closed, so it never reads a closed
// port; a read failure (the cable pulled) ends the reader with an ERROR
// record, and the link stays open until close(). The destructor closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/updater_ui.h"
#include "app/stages/utf8_decoder.h"
#include "serial/port.h"

namespace app {

// Opens a serial port by name; serial::openPort in the program.
using PortOpener = std::function<std::unique_ptr<serial::Port>(const std::string& name, const serial::PortOptions&)>;

// The reader's pause when nothing is waiting, in seconds.
inline constexpr double kReaderPollInterval = 0.001;
// A write to the console that takes longer than this has failed.
inline constexpr double kConsoleWriteTimeout = 5.0;

class ConsoleLink {
public:
    using DataCallback = std::function<void(std::string_view text)>;

    explicit ConsoleLink(PortOpener opener = {});
    ~ConsoleLink();
    ConsoleLink(const ConsoleLink&) = delete;
    ConsoleLink& operator=(const ConsoleLink&) = delete;

    // Opens the port (8N1) and starts the reader with onData: 0. When the
    // port cannot be opened: the user-log line "Serial Port <name> <error>"
    // and 1. (Raising the driver's receive buffer, which could fail with 2,
    // is needed on Windows only.)
    int open(UpdaterUi& ui, const std::string& serialPort, uint32_t serialBaud, DataCallback onData);
    // Starts the reader thread; std::logic_error "reader already running" when it runs.
    void startReader(DataCallback onData);
    // Stops the reader thread and waits for it.
    void stopReader();
    // Stops the reader, then closes the port.
    void close();
    // Writes the text; serial::SerialError when it cannot.
    void send(std::string_view data);

    bool isOpen() const { return ser_ != nullptr; }

private:
    void _receiveLoop();

    PortOpener opener_;
    UpdaterUi* ui_ = nullptr;
    std::unique_ptr<serial::Port> ser_;
    std::mutex portMutex_;  // the reader and send() share the port
    std::thread reader_;
    std::atomic<bool> running_{false};
    DataCallback data_callback_;
    Utf8Decoder decoder_;
};

}  // namespace app
