// Expansion of "@FILE" arguments with POSIX-shell word splitting.
#include "flasher/cli/file_arguments.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "loader/errors.h"

namespace flasher {

std::vector<std::string> splitShellWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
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

std::vector<std::string> expand_file_arguments(const std::vector<std::string>& argv, support::OutputSink& sink) {
    std::vector<std::string> expanded;
    bool readFile = false;
    for (const auto& argument : argv) {
        if (argument.empty() || argument[0] != '@') {
            expanded.push_back(argument);
            continue;
        }
        const std::string path = argument.substr(1);
        errno = 0;
        std::ifstream file(path, std::ios::binary);
        if (std::filesystem::is_directory(path)) errno = EISDIR;
        if (!file || errno == EISDIR) {
            throw loader::FatalError(fmt::format("Can't read argument file '{}': {}", path, std::strerror(errno)));
        }
        std::string line;
        while (std::getline(file, line)) {
            for (auto& word : splitShellWords(line)) expanded.push_back(std::move(word));
        }
        if (file.bad()) {
            throw loader::FatalError(fmt::format("Can't read argument file '{}': {}", path, std::strerror(errno)));
        }
        readFile = true;
    }
    if (readFile) {
        std::string echo = "romlink";
        for (const auto& word : expanded) echo += " " + word;
        sink.outLine(echo);
    }
    return expanded;
}

}  // namespace flasher
