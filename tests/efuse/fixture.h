// Shared helpers of the eFuse tests: romwick runs whose output lands in a
// capturing sink, eFuse words made from a seed, and a bit reader of the
// tests' own (so expected values never come from the code under test). The
// scratch folder is tests::TempFolder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/clock.h"
#include "support/output_sink.h"
#include "support/tool.h"
#include "tests/common/temp_folder.h"

namespace efuse::test {

struct RunResult {
    int status = 0;
    std::string out;
    std::string err;
};

// Runs romwick's main as the program would (the shared runner), with `input`
// as standard input (none when absent) and the given environment.
RunResult runRomwick(const std::vector<std::string>& argv, std::optional<std::string> input = std::nullopt,
                     std::map<std::string, std::string, std::less<>> env = {},
                     std::shared_ptr<support::Clock> clock = nullptr);

// Bits [bit, bit + width) of the block, counting from bit `bit` of word
// `word`, as bytes with the lowest bit first.
std::vector<uint8_t> bitsOf(const std::vector<uint32_t>& block, unsigned word, unsigned bit, unsigned width);
uint64_t numberOf(const std::vector<uint32_t>& block, unsigned word, unsigned bit, unsigned width);

// Deterministic, well-mixed words.
std::vector<uint32_t> patternWords(uint32_t seed, size_t count);


std::vector<uint8_t> readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace efuse::test
