// The window's two logs as the rest of the updater writes to them: a
// read-only text box that takes appends from any thread, the writer that the
// called tools print to, and the log handler that writes records into a box.
#pragma once

#include <string>
#include <string_view>

#include "app/logger.h"
#include "app/tk_window.h"
#include "support/output_sink.h"

namespace app {

class TextBox {
public:
    TextBox(TkWindow& window, std::string path) : window_(window), path_(std::move(path)) {}

    const std::string& path() const { return path_; }
    TkWindow& window() const { return window_; }

    // Appends the text unchanged and scrolls to the end; the box is writable
    // only for the append itself. Pumps the window. From another thread the
    // append is handed to the window thread, in order.
    void append(std::string text);
    // The whole content (window thread only).
    std::string text() const;

    // The append itself, on the window thread, without pumping.
    void appendNow(std::string_view text);

private:
    TkWindow& window_;
    std::string path_;
};

// A text stream on a box for the printed output of the called tools.
class TextBoxWriter final : public support::OutputSink {
public:
    explicit TextBoxWriter(TextBox& textBox) : box_(textBox) {}

    // An empty string does nothing; any other text is appended unchanged (it
    // brings its own line ends), whichever stream it was meant for.
    void write(support::Stream stream, std::string_view text) override;
    void flush() override {}
    // Never a terminal: the tools print one line per progress step.
    bool isatty() const override { return false; }

private:
    TextBox& box_;
};

// Writes every record that passes its level into a box, formatted, with a
// line separator after it.
class TextBoxHandler final : public LogHandler {
public:
    TextBoxHandler(TextBox& textBox, std::string format, LogLevel level = LogLevel::Debug)
        : LogHandler(level), box_(textBox), format_(std::move(format)) {}

    void handle(const LogRecord& record) override;

private:
    TextBox& box_;
    std::string format_;
};

}  // namespace app
