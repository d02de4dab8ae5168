// Shared helpers of the eFuse tests (see fixture.h).
#include "fixture.h"

#include <fstream>
#include <sstream>

#include "efuse/romwick.h"

namespace efuse::test {

// Status and text come back together, so a test can look at what a failed run printed.
RunResult runRomwick(const std::vector<std::string>& argv, std::optional<std::string> input,
                     std::map<std::string, std::string, std::less<>> env, std::shared_ptr<support::Clock> clock) {
    support::CapturingSink sink;
    support::ToolContext context(sink);
    std::istringstream stream(input.value_or(""));
    // An empty string gives a stream that ends at once, while no input leaves the context's own
    // input in place. The context holds a pointer to this local stream, which therefore has to
    // live until runTool returns.
    if (input) context.input = &stream;
    context.env = support::Environment(std::move(env));
    if (clock) context.clock = std::move(clock);
    RunResult result;
    result.status = support::runTool(
        kRomwickStyle, [](const std::vector<std::string>& a, const support::ToolContext& c) { efuse::main(a, c); },
        argv, context);
    result.out = sink.out();
    result.err = sink.err();
    return result;
}

// Bits are numbered through the whole block, so a field may cross a word's end: word 5, bit 20 is
// bit 180, and 180 / 32 = 5, 180 % 32 = 20 lead back to it. A width of 12 gives two bytes with the
// top four bits zero. A field past the block's end makes at() throw.
std::vector<uint8_t> bitsOf(const std::vector<uint32_t>& block, unsigned word, unsigned bit, unsigned width) {
    std::vector<uint8_t> bytes((width + 7) / 8, 0);
    for (unsigned i = 0; i < width; ++i) {
        const unsigned n = word * 32 + bit + i;
        if (block.at(n / 32) & (uint32_t{1} << (n % 32))) bytes[i / 8] |= uint8_t(1u << (i % 8));
    }
    return bytes;
}

// The field's first bit becomes bit 0 of the result, so width may be at most 64.
uint64_t numberOf(const std::vector<uint32_t>& block, unsigned word, unsigned bit, unsigned width) {
    uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        const unsigned n = word * 32 + bit + i;
        if (block.at(n / 32) & (uint32_t{1} << (n % 32))) value |= uint64_t{1} << i;
    }
    return value;
}

// A xorshift generator: one seed gives the same words on each call, and a larger count only adds
// words at the end.
std::vector<uint32_t> patternWords(uint32_t seed, size_t count) {
    std::vector<uint32_t> words;
    uint32_t x = seed * 2654435761u + 0x9E3779B9u;
    for (size_t i = 0; i < count; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        words.push_back(x);
    }
    return words;
}

// A file that cannot be opened reads as empty.
std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace efuse::test
