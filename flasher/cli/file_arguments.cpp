// Expansion of "@FILE" arguments with POSIX-shell word splitting.
#include "flasher/cli/file_arguments.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "loader/errors.h"

namespace flasher {

// Turns the raw argument vector into the one the parser sees. expand_file_arguments passes
// ordinary arguments through and takes an argument starting with '@' as a path, whose lines come
// from readArgumentFile and are split here into words placed where the argument stood. Each line
// is split separately, so a quote cannot run on to the next line. Any failure throws FatalError
// before the expanded command line is echoed.
std::vector<std::string> splitShellWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word.empty() so that quotes around nothing still count: a '' b gives three
    // words, the middle one empty.
    bool inWord = false;
    size_t i = 0;
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (i < line.size()) {
        char c = line[i];
        if (isBlank(c)) {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
            ++i;
        } else if (c == '\\') {
            if (i + 1 >= line.size()) throw loader::FatalError("Argument file line ends in an escape character: " + line);
            word += line[i + 1];
            inWord = true;
            i += 2;
        } else if (c == '\'') {
            size_t close = line.find('\'', i + 1);
            if (close == std::string::npos) throw loader::FatalError("Argument file line has no closing quotation: " + line);
            // Quoted text is appended to the current word, not pushed as its own: ab'c d'e gives
            // "abc de".
            word.append(line, i + 1, close - i - 1);
            inWord = true;
            i = close + 1;
        } else if (c == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                // Inside double quotes a backslash escapes only these.
                if (d == '\\' && i + 1 < line.size() && std::strchr("\\\"$`", line[i + 1]) != nullptr) {
                    word += line[i + 1];
                    i += 2;
                    continue;
                }
                // A backslash before any other character stays in the word, so "\n" in double
                // quotes yields a backslash and an n.
                word += d;
                ++i;
            }
            if (!closed) throw loader::FatalError("Argument file line has no closing quotation: " + line);
            inWord = true;
        } else {
            word += c;
            inWord = true;
            ++i;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

namespace {

// An argument file holds a command line, not data: anything larger is a
// mistake (or a device such as /dev/zero that never ends).
constexpr size_t kMaxArgumentFileSize = size_t{1} << 20;

[[noreturn]] void cannotRead(const std::string& path, const std::string& why) {
    throw loader::FatalError(fmt::format("Can't read argument file '{}': {}", path, why));
}

// The lines of an argument file, read up to the size bound.
std::vector<std::string> readArgumentFile(const std::string& path) {
    // The error_code overload does not throw; a missing path yields false here and is reported by
    // the open below.
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) cannotRead(path, std::strerror(EISDIR));
    // Cleared so that an earlier failure's code cannot be reported for this open.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) cannotRead(path, std::strerror(errno != 0 ? errno : ENOENT));
    // One byte more than the limit tells a full file from an oversized one: 1048576 bytes pass,
    // 1048577 are refused.
    std::string content(kMaxArgumentFileSize + 1, '\0');
    file.read(content.data(), static_cast<std::streamsize>(content.size()));
    // A file shorter than the buffer sets the eof and fail bits, which is the normal case; only
    // bad() means a read error.
    if (file.bad()) cannotRead(path, std::strerror(errno != 0 ? errno : EIO));
    content.resize(static_cast<size_t>(file.gcount()));
    if (content.size() > kMaxArgumentFileSize) {
        cannotRead(path, fmt::format("the file is larger than {} KiB", kMaxArgumentFileSize / 1024));
    }
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        lines.push_back(content.substr(start, end - start));
        // A final newline adds no empty line: "a\nb\n" gives two lines, because start then equals
        // the size.
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::vector<std::string> expand_file_arguments(const std::vector<std::string>& argv, support::OutputSink& sink) {
    std::vector<std::string> expanded;
    bool readFile = false;
    for (const auto& argument : argv) {
        if (argument.empty() || argument[0] != '@') {
            expanded.push_back(argument);
            continue;
        }
        const std::string path = argument.substr(1);
        for (const std::string& line : readArgumentFile(path)) {
            for (auto& word : splitShellWords(line)) expanded.push_back(std::move(word));
        }
        readFile = true;
    }
    if (readFile) {
        std::string echo = "romlink";
        // Words are joined without quoting, so one that contains a blank looks like two in the
        // echo.
        for (const auto& word : expanded) echo += " " + word;
        sink.outLine(echo);
    }
    return expanded;
}

}  // namespace flasher
