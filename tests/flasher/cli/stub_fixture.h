// romlink with the flasher stub against the simulated chip: a stub image
// table of made-up bytes (the chip recognises exactly these downloads and
// then runs the host build of the stub core), the chip behind a real
// rfc2217:// line, and runs of the real front end with a capturing sink.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "flasher/cli/romlink.h"
#include "loader/stub_image.h"
#include "sim/chip/chip.h"
#include "sim/line/line_server.h"
#include "support/output_sink.h"

namespace romlink_test {

// Load addresses and sizes of each chip's stub; the bytes are a pattern of
// the chip's own (no chip program: only the simulated chip runs them).
loader::StubImageTable madeUpStubImages();
// The same images as the simulated chip knows them.
std::vector<sim::StubImage> simStubImages(const loader::StubImageTable& table);
loader::ChipFamily familyOf(sim::ChipKind kind);
std::string chipOption(sim::ChipKind kind);

// A file of `size` bytes that compresses like code, or of random bytes.
std::vector<uint8_t> codeLikeBytes(size_t size, uint32_t seed);

class StubRig {
public:
    StubRig();
    ~StubRig();

    // A chip knowing the images of `table` (default: the made-up ones).
    void start(sim::Scenario scenario);
    // Runs romlink with "--port URL" first; returns standard output.
    std::string run(std::vector<std::string> argv);
    // The exit status through the shared runner, as the program would give.
    int runStatus(std::vector<std::string> argv);

    std::filesystem::path file(const std::string& name, const std::vector<uint8_t>& content);
    std::filesystem::path path(const std::string& name) const { return dir_ / name; }
    std::vector<uint8_t> readFile(const std::filesystem::path& path) const;
    // Waits until the line server has seen the last run's port closed.
    void waitForLineFree() const;

    std::shared_ptr<const loader::StubImageTable> table = std::make_shared<loader::StubImageTable>(madeUpStubImages());
    std::shared_ptr<sim::Chip> chip;
    std::unique_ptr<sim::LineServer> server;
    support::CapturingSink sink;

private:
    std::filesystem::path dir_;
};

}  // namespace romlink_test
