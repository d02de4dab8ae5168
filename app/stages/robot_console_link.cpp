// The console link's port and reader thread.
#include "app/stages/robot_console_link.h"

#include <chrono>
#include <stdexcept>

#include <fmt/format.h>

#include "app/error_text.h"

namespace app {

// Runs a serial port as a text console. Opening gets the port from the opener, clears the decoder
// and starts a thread that polls the port, decodes what arrived and passes the text to the
// callback on that same thread. Sending writes from the caller's thread, and a mutex keeps a write
// and a poll apart. Closing joins the thread before the port is released, because the loop uses
// the port pointer without testing it.
ConsoleLink::ConsoleLink(PortOpener opener) : opener_(std::move(opener)) {
    if (!opener_) {
        opener_ = [](const std::string& name, const serial::PortOptions& options) {
            return serial::openPort(name, options);
        };
    }
}

ConsoleLink::~ConsoleLink() { close(); }

int ConsoleLink::open(UpdaterUi& ui, const std::string& serialPort, uint32_t serialBaud, DataCallback onData) {
    ui_ = &ui;
    serial::PortOptions options;
    options.baud = serialBaud;
    options.readTimeout = 0.0;
    options.writeTimeout = kConsoleWriteTimeout;
    try {
        ser_ = opener_(serialPort, options);
    } catch (const std::exception& error) {
        ui.LogOutputBox(fmt::format("Serial Port {} {}", serialPort, error.what()));
        return 1;
    }
    ui.LogOutputBox(fmt::format("  Talking to ZEM on port {} (baudrate {})", serialPort, serialBaud));
    // Drops half a character held from an earlier connection; done before the thread starts, since
    // the decoder has no lock.
    decoder_.reset();
    startReader(std::move(onData));
    return 0;
}

void ConsoleLink::startReader(DataCallback onData) {
    // A reader that ended on a port failure has cleared running_ but is still joinable, and
    // assigning over a joinable std::thread terminates the program. stopReader() must come first.
    if (running_.load(std::memory_order_acquire) || reader_.joinable()) throw std::logic_error("reader already running");
    data_callback_ = std::move(onData);
    // Set before the thread exists, or the loop could see false and end at once.
    running_.store(true, std::memory_order_release);
    reader_ = std::thread([this] { _receiveLoop(); });
}

void ConsoleLink::stopReader() {
    running_.store(false, std::memory_order_release);
    if (reader_.joinable()) reader_.join();
    reader_ = std::thread();
}

void ConsoleLink::close() {
    stopReader();
    if (ser_) {
        try {
            ser_->close();
        } catch (...) {
            // A port that fails to close is gone all the same.
        }
        ser_.reset();
    }
}

void ConsoleLink::send(std::string_view data) {
    std::lock_guard lock(portMutex_);
    if (!ser_) throw serial::SerialError("the console port is not open");
    ser_->write(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

void ConsoleLink::_receiveLoop() {
    try {
        while (running_.load(std::memory_order_acquire)) {
            serial::Bytes bytes;
            {
                std::lock_guard lock(portMutex_);
                const size_t waiting = ser_->inWaiting();
                if (waiting > 0) bytes = ser_->readFor(waiting, 0.0);
            }
            if (bytes.empty()) {
                // Sleeps with the mutex released, so send() can get in between polls.
                std::this_thread::sleep_for(std::chrono::duration<double>(kReaderPollInterval));
                continue;
            }
            const std::string text = decoder_.decode(bytes);
            // The text is empty when the chunk held only the start of a character, such as a lone
            // 0xE2.
            if (!text.empty()) data_callback_(text);
        }
    } catch (...) {
        // The port failed under the reader (the cable was pulled, say): the
        // stage notices through its port check or its time limit.
        running_.store(false, std::memory_order_release);
        // An exception leaving a thread function ends the process, so a failure to log is
        // swallowed too.
        try {
            if (ui_ != nullptr) {
                ui_->_log().error("Reading the ZEM console failed:", describeError(std::current_exception()));
            }
        } catch (...) {
        }
    }
}

}  // namespace app
