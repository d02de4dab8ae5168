// Argument files: "@FILE" on a romlink command line stands for the words
// written in FILE, split by the quoting rules of the POSIX shell.
#pragma once

#include <string>
#include <vector>

#include "support/output_sink.h"

namespace flasher {

// The words of one line: blanks separate words, single and double quotes
// group, a backslash escapes the next character outside single quotes.
// Nothing is expanded and "#" is an ordinary character. Throws
// loader::FatalError for an unclosed quote or a trailing backslash.
std::vector<std::string> splitShellWords(const std::string& line);

// argv with every "@FILE" replaced by the words of FILE, in order; words read
// from a file are not expanded again. When a file was read, prints
// "romlink ARGS..." with the resulting vector. Throws loader::FatalError for an
// unreadable file or a bad line.
std::vector<std::string> expand_file_arguments(const std::vector<std::string>& argv, support::OutputSink& sink);

}  // namespace flasher
