// Appending to the window's logs.
#include "app/text_box.h"

#include "app/updater_ui.h"

namespace app {

void TextBox::appendNow(std::string_view text) {
    if (window_.destroyed()) return;  // a closed window takes no more text
    // Tk ignores insert on a disabled text widget, so the state must be normal around it.
    window_.call({path_, "configure", "-state", "normal"});
    window_.call({path_, "insert", "end", text});
    window_.call({path_, "see", "end"});
    window_.call({path_, "configure", "-state", "disabled"});
}

void TextBox::append(std::string text) {
    // The lambda owns the text because it may run after the caller has returned; it holds only a
    // pointer to the box, which must outlive it.
    window_.runOnWindowThread([this, text = std::move(text)] {
        appendNow(text);
        window_.pump();
    });
}

// Tk keeps a final newline of its own, which "end - 1 chars" leaves out.
std::string TextBox::text() const { return window_.call({path_, "get", "1.0", "end - 1 chars"}); }

void TextBoxWriter::write(support::Stream, std::string_view text) {
    if (text.empty()) return;
    box_.append(std::string(text));
}

void TextBoxHandler::handle(const LogRecord& record) {
    std::string text = formatRecord(format_, record);
    text += kLineSeparator;
    box_.append(std::move(text));
}

}  // namespace app
