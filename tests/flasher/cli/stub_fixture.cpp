// The stub rig of romlink's tests.
#include "stub_fixture.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "support/tool.h"

namespace romlink_test {

namespace fs = std::filesystem;

namespace {

// Builds stub images out of seeded pseudo-random bytes and hands the same images to both ends of a
// test: the simulated chip and the romlink front end. The layout table here drives both
// conversions, so the two ends agree on bytes, addresses and entry points. StubRig keeps one
// shared image table, one chip behind a line server, one sink and one scratch folder. start() has
// to come before run(), runStatus() or waitForLineFree(), which use the server without checking
// that it exists.
struct StubLayout {
    sim::ChipKind kind;
    size_t textSize;
    uint32_t textStart;
    uint32_t entry;
    size_t dataSize;
    uint32_t dataStart;
};

// A chip kind without a row here gets no image on either side. Each entry address lies inside its
// own text: for Esp32, 0x400BE5AC - 0x400BE000 is 1452, below the 3432 bytes of text.
constexpr StubLayout kLayouts[] = {
    {sim::ChipKind::Esp8266, 8240, 0x4010D000, 0x4010D004, 768, 0x3FFFACA8},
    {sim::ChipKind::Esp32, 3432, 0x400BE000, 0x400BE5AC, 4, 0x3FFDEBA8},
    {sim::ChipKind::Esp32S2, 4092, 0x40028000, 0x40028754, 4, 0x3FFE2BF4},
    {sim::ChipKind::Esp32S3Beta2, 3944, 0x40378000, 0x4037874C, 4, 0x3FCB2BA8},
    {sim::ChipKind::Esp32S3Beta3, 3944, 0x40378000, 0x4037874C, 4, 0x3FCB2BA8},
    {sim::ChipKind::Esp32C3, 3588, 0x40380000, 0x40380670, 4, 0x3FC96BA8},
    {sim::ChipKind::Esp32C6Beta, 3400, 0x40380000, 0x403805D0, 4, 0x3FC96BA8},
};

// The same seed gives the same bytes in every run, because the standard fixes the sequence of
// minstd_rand. It treats seed 0 as seed 1, so those two seeds give equal patterns.
std::vector<uint8_t> pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    std::minstd_rand random(seed);
    for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
    return bytes;
}

}  // namespace

// A new chip kind needs a case both here and in chipOption(). A value without a case falls out of
// the switch and becomes generic.
loader::ChipFamily familyOf(sim::ChipKind kind) {
    switch (kind) {
        case sim::ChipKind::Esp8266: return loader::ChipFamily::esp8266;
        case sim::ChipKind::Esp32: return loader::ChipFamily::esp32;
        case sim::ChipKind::Esp32S2: return loader::ChipFamily::esp32s2;
        case sim::ChipKind::Esp32S3Beta2: return loader::ChipFamily::esp32s3beta2;
        case sim::ChipKind::Esp32S3Beta3: return loader::ChipFamily::esp32s3beta3;
        case sim::ChipKind::Esp32C3: return loader::ChipFamily::esp32c3;
        case sim::ChipKind::Esp32C6Beta: return loader::ChipFamily::esp32c6beta;
    }
    return loader::ChipFamily::generic;
}

std::string chipOption(sim::ChipKind kind) {
    switch (kind) {
        case sim::ChipKind::Esp8266: return "esp8266";
        case sim::ChipKind::Esp32: return "esp32";
        case sim::ChipKind::Esp32S2: return "esp32s2";
        case sim::ChipKind::Esp32S3Beta2: return "esp32s3beta2";
        case sim::ChipKind::Esp32S3Beta3: return "esp32s3beta3";
        case sim::ChipKind::Esp32C3: return "esp32c3";
        case sim::ChipKind::Esp32C6Beta: return "esp32c6beta";
    }
    return "auto";
}

loader::StubImageTable madeUpStubImages() {
    loader::StubImageTable table;
    for (const StubLayout& layout : kLayouts) {
        // The 1 keeps the seed off zero; otherwise the kinds with values 0 and 1 would get the
        // same random sequence.
        const auto seed = static_cast<uint32_t>(layout.kind) + 1;
        loader::StubImage image;
        image.text = pattern(layout.textSize, seed);
        image.text_start = layout.textStart;
        image.entry = layout.entry;
        // The data needs a seed of its own, or its bytes would repeat the start of the text: with
        // seed 1 the text is drawn from 1 and the data from 7919.
        image.data = pattern(layout.dataSize, seed * 7919);
        image.data_start = layout.dataStart;
        table.emplace(familyOf(layout.kind), std::move(image));
    }
    return table;
}

// Walks the layouts, not the table, so the result follows the order of kLayouts and a table entry
// of any other family is left out.
std::vector<sim::StubImage> simStubImages(const loader::StubImageTable& table) {
    std::vector<sim::StubImage> images;
    for (const StubLayout& layout : kLayouts) {
        auto found = table.find(familyOf(layout.kind));
        // A table may cover only some chips; the simulated chip is then not told about the others.
        if (found == table.end()) continue;
        sim::StubImage image;
        image.chip = layout.kind;
        image.text_start = found->second.text_start;
        image.text = found->second.text;
        image.data_start = found->second.data_start;
        image.data = found->second.data;
        image.entry = found->second.entry;
        images.push_back(std::move(image));
    }
    return images;
}

std::vector<uint8_t> codeLikeBytes(size_t size, uint32_t seed) {
    // Instructions drawn from a small vocabulary with varying operands, as
    // compiled code looks to a compressor.
    std::vector<uint8_t> bytes;
    bytes.reserve(size);
    std::minstd_rand random(seed);
    std::vector<std::vector<uint8_t>> vocabulary;
    // The words are 2, 3 and 4 bytes long in turn, each filled from a seed drawn from the main
    // sequence.
    for (int i = 0; i < 64; ++i) vocabulary.push_back(pattern(2 + i % 3, static_cast<uint32_t>(random())));
    while (bytes.size() < size) {
        const auto& word = vocabulary[random() % vocabulary.size()];
        bytes.insert(bytes.end(), word.begin(), word.end());
        // About one word in four is followed by a random byte, which breaks up repeats of the
        // vocabulary.
        if (random() % 4 == 0) bytes.push_back(static_cast<uint8_t>(random()));
    }
    // The last round can overshoot by up to 4 bytes (a 4-byte word and an extra byte added at size
    // - 1), so the tail is cut to the exact size.
    bytes.resize(size);
    return bytes;
}

// The process id keeps parallel test programs apart, and the object's address keeps apart rigs
// that are alive together in one program.
StubRig::StubRig()
    : dir_(fs::temp_directory_path() / ("romlink_stub_" + std::to_string(::getpid()) + "_" +
                                        std::to_string(reinterpret_cast<uintptr_t>(this)))) {
    fs::create_directories(dir_);
}

// The server goes before the folder is removed. The error_code overload keeps a failed removal
// from throwing out of the destructor.
StubRig::~StubRig() {
    server.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
}

// May be called again for a fresh chip. Any stubImages in the scenario are overwritten from
// `table` as it is now, so a test that swaps the table must do so before this call; run() passes
// on whatever `table` holds later.
void StubRig::start(sim::Scenario scenario) {
    server.reset();
    scenario.stubImages = simStubImages(*table);
    chip = std::make_shared<sim::Chip>(std::move(scenario));
    server = std::make_unique<sim::LineServer>(chip);
}

// Gives up silently after 200 waits of 10 ms, about 2 seconds.
void StubRig::waitForLineFree() const {
    // The line server notices a client's close on its own thread, a moment
    // after the port was closed; a new client is turned away until then.
    for (int i = 0; i < 200 && server->clientConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The sink is cleared first, so the result holds this run's output alone. An exception from
// flasher::main passes through to the test.
std::string StubRig::run(std::vector<std::string> argv) {
    waitForLineFree();
    argv.insert(argv.begin(), {"--port", server->url()});
    sink.clear();
    support::ToolContext context(sink);
    loader::LinkServices services;
    services.stubImages = table;
    flasher::main(argv, context, nullptr, services);
    return sink.out();
}

// Same set-up as run(), but the front end is called through runTool, whose status is returned. The
// output stays in `sink` for the test to look at.
int StubRig::runStatus(std::vector<std::string> argv) {
    waitForLineFree();
    argv.insert(argv.begin(), {"--port", server->url()});
    sink.clear();
    support::ToolContext context(sink);
    loader::LinkServices services;
    services.stubImages = table;
    return support::runTool(
        flasher::kRomlinkStyle,
        [&services](const std::vector<std::string>& args, const support::ToolContext& c) {
            flasher::main(args, c, nullptr, services);
        },
        argv, context);
}

// Replaces an existing file of that name. The stream closes on return, so the content is on disk
// before the caller uses the path.
fs::path StubRig::file(const std::string& name, const std::vector<uint8_t>& content) {
    const fs::path target = dir_ / name;
    std::ofstream out(target, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return target;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> StubRig::readFile(const fs::path& target) const {
    std::ifstream in(target, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace romlink_test
