// The eFuse words file (see efuse_file.h).
#include "sim/chip/efuse_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <utility>

#include "support/arg_parser.h"

namespace sim {

namespace {

std::string hex(uint64_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << std::uppercase << value;
    return out.str();
}

[[noreturn]] void failAt(const std::string& source, size_t line, const std::string& why) {
    throw ScenarioError("eFuse file " + source + ", line " + std::to_string(line) + ": " + why);
}

[[noreturn]] void failFile(const std::string& path, const std::string& why) {
    throw ScenarioError("eFuse file " + path + ": " + why);
}

// Splits at runs of blanks. '\r' counts as blank, so a line ending in CR LF does not leave a stray
// character on its last field. The views point into the caller's text and are good only as long as
// that text lives.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    size_t at = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (at < line.size()) {
        while (at < line.size() && blank(line[at])) ++at;
        size_t end = at;
        while (end < line.size() && !blank(line[end])) ++end;
        // Trailing blanks bring the scan to the end with nothing between at and end; the test
        // keeps that from becoming an empty extra field.
        if (end > at) out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

}  // namespace

std::vector<EfuseWord> parseEfuseWords(std::string_view text, const ChipFacts& facts, const std::string& source) {
    const std::string chip(facts.name);
    const size_t blocks = facts.efuse.blocks.size();
    std::vector<EfuseWord> words;
    // Maps each (block, word) to the line that gave it, so that a repeat can be reported with the
    // line of its first use.
    std::map<std::pair<uint32_t, uint32_t>, size_t> seenOnLine;
    size_t lineNumber = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        // Steps over the newline. For a last line without one, at becomes size + 1, which still
        // ends the loop; a text ending in a newline gives no extra empty line.
        at = end + 1;
        ++lineNumber;
        auto fail = [&](const std::string& why) { failAt(source, lineNumber, why); };
        // The comment is cut off before the split, so a '#' directly after the value, as in "0 3
        // 5#x", still leaves three fields.
        if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        const auto parts = fields(line);
        if (parts.empty()) continue;
        if (parts.size() != 3)
            fail("expected three numbers, BLOCK WORD VALUE, found " + std::to_string(parts.size()) + " field" +
                 (parts.size() == 1 ? "" : "s"));
        // Kept signed and 64 bits wide until the range checks below, so that -1 or 4294967296 is
        // reported as out of range instead of wrapping into a valid word.
        int64_t numbers[3] = {};
        for (size_t i = 0; i < 3; ++i) {
            const auto number = support::cli::parseAutoInt(std::string(parts[i]));
            if (!number) failAt(source, lineNumber, "'" + std::string(parts[i]) + "' is not a number");
            numbers[i] = *number;
        }
        const int64_t block = numbers[0], word = numbers[1], value = numbers[2];
        if (block < 0 || uint64_t(block) >= blocks)
            fail("the " + chip + " has no eFuse block " + std::to_string(block) + " (its blocks are 0-" +
                 std::to_string(blocks - 1) + ")");
        const uint32_t count = facts.efuse.blocks[size_t(block)].words;
        // The count is widened to int64_t to keep the comparison signed. With 7 words, 6 passes
        // and 7 fails.
        if (word < 0 || word >= int64_t(count))
            fail("eFuse block " + std::to_string(block) + " of the " + chip + " has no word " + std::to_string(word) +
                 " (its words are 0-" + std::to_string(count - 1) + ")");
        if (value < 0 || value > int64_t(UINT32_MAX))
            fail("value " + std::string(parts[2]) + " does not fit in 32 bits (0 to " + hex(UINT32_MAX) + ")");
        // The casts lose nothing here, since block and word have passed their range checks. A pair
        // given twice is an error even when both values are equal.
        const std::pair<uint32_t, uint32_t> key{uint32_t(block), uint32_t(word)};
        if (auto it = seenOnLine.find(key); it != seenOnLine.end())
            fail("block " + std::to_string(block) + " word " + std::to_string(word) + " was already given on line " +
                 std::to_string(it->second));
        seenOnLine[key] = lineNumber;
        words.push_back({key.first, key.second, uint32_t(value)});
    }
    return words;
}

std::vector<EfuseWord> readEfuseFile(const std::string& path, const ChipFacts& facts) {
    auto fail = [&](const std::string& why) { failFile(path, why); };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(std::string("cannot open it: ") + std::strerror(errno));
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal has transferred nothing, so it is simply tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Saved first because close may overwrite errno before the message is built.
            const int error = errno;
            ::close(fd);
            fail(std::string("cannot read it: ") + std::strerror(error));
        }
        if (got == 0) break;
        text.append(chunk, size_t(got));
        // Checked after each chunk, so an endless input stops at one chunk past the limit at most.
        // A file of exactly 65536 bytes is accepted.
        if (text.size() > kMaxEfuseFileBytes) {
            ::close(fd);
            fail("larger than " + std::to_string(kMaxEfuseFileBytes / 1024) + " KiB; not an eFuse words file");
        }
    }
    ::close(fd);
    // Searches the whole text before any comment is cut, so a NUL inside a comment is refused too.
    if (text.find('\0') != std::string::npos) fail("holds binary data; expected lines of BLOCK WORD VALUE");
    return parseEfuseWords(text, facts, path);
}

}  // namespace sim
