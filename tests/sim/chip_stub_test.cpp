// The simulated chip running the flasher stub, reached through the real
// bootloader link over "rfc2217://127.0.0.1:PORT": the ROM loader takes a RAM
// download of a stub image the scenario knows (test bytes), jumps to it, and
// from then on the stub core answers. The greeting, SYNC, registers, plain
// and compressed flash writes, the streamed read, MD5, erasing, the baud
// change, the exits, the MEM_END answer that comes late or not at all, a
// corrupted block, refusals outside the flash, and a cable pulled mid-write.
// The stub commands are driven with the link's command and check_command,
// so a fault of the host's own stub operations cannot hide one here.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "loader/chips.h"
#include "loader/errors.h"
#include "loader/protocol.h"
#include "serial/port.h"
#include "sim/chip/chip.h"
#include "sim/line/line_server.h"
#include "sim/cli/romsim_options.h"
#include "support/errors.h"
#include "support/output_sink.h"

namespace sim::test {
namespace {

using Bytes = std::vector<uint8_t>;
using loader::packWords;

// The chip's boot window runs in real time, so the reset steps keep a real
// (short) wait; the long waits of the connection's later attempts are cut.
class ShortWaitClock final : public support::Clock {
public:
    double now() override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void sleep(double seconds) override {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 0.1)));
    }
};

// Where each chip's stub lives (the addresses of the stub image table).
struct StubSite {
    ChipKind chip;
    const char* option;
    uint32_t text_start;
    uint32_t data_start;
    uint32_t entry;
};

const StubSite kSites[] = {
    {ChipKind::Esp8266, "esp8266", 0x4010D000, 0x3FFFACA8, 0x4010D004},
    {ChipKind::Esp32, "esp32", 0x400BE000, 0x3FFDEBA8, 0x400BE5AC},
    {ChipKind::Esp32S2, "esp32s2", 0x40028000, 0x3FFE2BF4, 0x40028754},
    {ChipKind::Esp32S3Beta2, "esp32s3beta2", 0x40378000, 0x3FCB2BA8, 0x4037874C},
    {ChipKind::Esp32S3Beta3, "esp32s3beta3", 0x40378000, 0x3FCB2BA8, 0x4037874C},
    {ChipKind::Esp32C3, "esp32c3", 0x40380000, 0x3FC96BA8, 0x40380670},
    {ChipKind::Esp32C6Beta, "esp32c6beta", 0x40380000, 0x3FC96BA8, 0x403805D0},
};

const StubSite& siteOf(ChipKind chip) {
    return *std::find_if(std::begin(kSites), std::end(kSites), [&](const StubSite& s) { return s.chip == chip; });
}

Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = uint8_t(gen());
    return out;
}

// Test bytes standing in for a stub image: text over more than one RAM block.
StubImage testImage(ChipKind chip, uint32_t seed = 1) {
    const StubSite& site = siteOf(chip);
    seed += 100 * uint32_t(chip);
    return {chip, site.text_start, randomBytes(0x1800 + 0x123, seed), site.data_start, randomBytes(4, seed + 1),
            site.entry};
}

// Something like an application: text that compresses, with some noise.
Bytes applicationLike(size_t n, uint32_t seed) {
    Bytes out = randomBytes(n, seed);
    for (size_t i = 0; i < n; ++i)
        if (i % 7 != 0) out[i] = uint8_t("tovik firmware "[i % 15]);
    return out;
}

Bytes md5(std::span<const uint8_t> bytes) {
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
    digest.resize(length);
    return digest;
}

Bytes zlibCompress(std::span<const uint8_t> bytes) {
    uLongf size = compressBound(uLong(bytes.size()));
    Bytes out(size);
    compress2(out.data(), &size, bytes.data(), uLong(bytes.size()), 9);
    out.resize(size);
    return out;
}

Bytes syncData() {
    Bytes data{0x07, 0x07, 0x12, 0x20};
    data.resize(36, 0x55);
    return data;
}

Bytes concat(Bytes a, std::span<const uint8_t> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class StubOnSimulatedChip : public ::testing::Test {
protected:
    void start(Scenario scenario) {
        if (chip_) chip_->setVanishHook({});
        server_.reset();
        chip_ = std::make_shared<Chip>(std::move(scenario));
        server_ = std::make_unique<LineServer>(chip_);
        chip_->setVanishHook([this] { server_->dropClient(); });
    }
    void TearDown() override {
        if (chip_) chip_->setVanishHook({});
    }
    static Scenario withImages(ChipKind chip, std::vector<StubImage> images) {
        Scenario scenario;
        scenario.chip = chip;
        scenario.stubImages = std::move(images);
        return scenario;
    }

    std::unique_ptr<loader::ESPLoader> connect(const std::string& option) {
        loader::LinkContext link(sink_);
        link.clock = std::make_shared<ShortWaitClock>();
        auto rom = loader::_chip_to_rom_loader(option).create(link, server_->url(), {});
        rom->connect(loader::ConnectMode::default_reset, 3);
        return rom;
    }
    void release(std::unique_ptr<loader::ESPLoader>& link) {
        link.reset();
        for (int i = 0; i < 500 && server_->clientConnected(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    static void sendBlock(loader::ESPLoader& esp, uint8_t op, std::span<const uint8_t> block, uint32_t seq,
                          const std::string& what, std::optional<uint8_t> checksum = std::nullopt) {
        const Bytes data = concat(packWords({uint32_t(block.size()), seq, 0, 0}), block);
        esp.check_command(what, op, data, checksum.value_or(loader::checksum(block)));
    }
    // The RAM download of one segment through the ROM loader, in its blocks.
    static void download(loader::ESPLoader& rom, uint32_t start, std::span<const uint8_t> bytes) {
        const uint32_t block = rom.ESP_RAM_BLOCK;
        const uint32_t blocks = (uint32_t(bytes.size()) + block - 1) / block;
        rom.check_command("enter RAM download mode", loader::ESP_MEM_BEGIN,
                          packWords({uint32_t(bytes.size()), blocks, block, start}));
        for (uint32_t seq = 0; seq < blocks; ++seq) {
            const size_t from = size_t(seq) * block;
            sendBlock(rom, loader::ESP_MEM_DATA, bytes.subspan(from, std::min<size_t>(block, bytes.size() - from)),
                      seq, "write to target RAM");
        }
    }
    // Downloads the image and jumps to `entry`; a ROM's MEM_END answer may
    // not come in time, which the link ignores.
    static void downloadAndJump(loader::ESPLoader& rom, const StubImage& image, uint32_t entry) {
        download(rom, image.text_start, image.text);
        download(rom, image.data_start, image.data);
        try {
            rom.check_command("leave RAM download mode", loader::ESP_MEM_END, packWords({0, entry}), 0,
                              loader::MEM_END_ROM_TIMEOUT);
        } catch (const loader::FatalError&) {
        }
    }
    // The upload as the link makes it; the stub loader object after the greeting.
    std::unique_ptr<loader::ESPLoader> runStub(loader::ESPLoader& rom, const StubImage& image) {
        // Reads outside a command exchange (the greeting, a streamed read)
        // wait this long at most: a lost frame fails the test, not hangs it.
        rom.port()->setReadTimeout(loader::DEFAULT_TIMEOUT);
        downloadAndJump(rom, image, image.entry);
        const Bytes greeting = rom.read();
        EXPECT_EQ(std::string(greeting.begin(), greeting.end()), "OHAI");
        auto stub = rom.make_stub_loader();
        EXPECT_TRUE(stub->IS_STUB());
        return stub;
    }

    // A plain flash write as the stub takes it: 16 KB blocks, the last one
    // padded with 0xFF; the end keeps the stub running.
    static void writePlain(loader::ESPLoader& stub, uint32_t offset, const Bytes& image) {
        const uint32_t block = stub.FLASH_WRITE_SIZE;
        const uint32_t blocks = (uint32_t(image.size()) + block - 1) / block;
        stub.check_command("enter Flash download mode", loader::ESP_FLASH_BEGIN,
                           packWords({uint32_t(image.size()), blocks, block, offset}));
        for (uint32_t seq = 0; seq < blocks; ++seq) {
            Bytes data(image.begin() + ptrdiff_t(seq * block),
                       image.begin() + ptrdiff_t(std::min<size_t>(image.size(), size_t(seq + 1) * block)));
            data.resize(block, 0xFF);
            sendBlock(stub, loader::ESP_FLASH_DATA, data, seq,
                      "write to target Flash after seq " + std::to_string(seq));
        }
        stub.check_command("leave Flash mode", loader::ESP_FLASH_END, packWords({1}));
    }
    static void writeCompressed(loader::ESPLoader& stub, uint32_t offset, const Bytes& image) {
        const Bytes compressed = zlibCompress(image);
        const uint32_t block = stub.FLASH_WRITE_SIZE;
        const uint32_t blocks = (uint32_t(compressed.size()) + block - 1) / block;
        stub.check_command("enter compressed flash mode", loader::ESP_FLASH_DEFL_BEGIN,
                           packWords({uint32_t(image.size()), blocks, block, offset}));
        for (uint32_t seq = 0; seq < blocks; ++seq) {
            const size_t from = size_t(seq) * block;
            sendBlock(stub, loader::ESP_FLASH_DEFL_DATA,
                      std::span(compressed).subspan(from, std::min<size_t>(block, compressed.size() - from)), seq,
                      "write compressed data to flash after seq " + std::to_string(seq));
        }
        stub.check_command("leave compressed flash mode", loader::ESP_FLASH_DEFL_END, packWords({1}));
    }
    // The streamed read: packets of 4 KB, 64 ahead, each acknowledged with
    // the byte count so far; then the digest of everything sent.
    static Bytes readStreamed(loader::ESPLoader& stub, uint32_t offset, uint32_t length) {
        stub.check_command("read flash", loader::ESP_READ_FLASH, packWords({offset, length, 0x1000, 64}));
        Bytes data;
        while (data.size() < length) {
            const Bytes packet = stub.read();
            EXPECT_FALSE(packet.empty());
            if (packet.empty()) break;
            data.insert(data.end(), packet.begin(), packet.end());
            stub.write(packWords({uint32_t(data.size())}));
        }
        EXPECT_EQ(stub.read(), md5(data)) << "the digest frame";
        return data;
    }
    static Bytes md5Of(loader::ESPLoader& stub, uint32_t offset, uint32_t length) {
        return stub.check_command("calculate md5sum", loader::ESP_SPI_FLASH_MD5, packWords({offset, length, 0, 0}))
            .data;
    }
    static std::string failureOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const loader::FatalError& error) {
            return error.what();
        }
        return "(no failure)";
    }
    template <class Predicate>
    static bool eventually(Predicate done) {
        for (int i = 0; i < 1000; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }

    std::shared_ptr<Chip> chip_;
    std::unique_ptr<LineServer> server_;
    support::CapturingSink sink_;
};

TEST_F(StubOnSimulatedChip, Esp32StubSessionFromGreetingToHardReset) {
    const StubImage image = testImage(ChipKind::Esp32);
    start(withImages(ChipKind::Esp32, {testImage(ChipKind::Esp32C3), image}));
    auto rom = connect("esp32");
    auto stub = runStub(*rom, image);
    ASSERT_TRUE(chip_->stubRunning());

    // SYNC: eight answers, every value 0 (a ROM's are not).
    EXPECT_EQ(stub->command(loader::ESP_SYNC, syncData(), 0, true, 1.0)->value, 0u);
    for (int i = 1; i < 8; ++i) EXPECT_EQ(stub->command(std::nullopt, {}, 0, true, 1.0)->value, 0u) << "answer " << i;
    EXPECT_THROW(stub->command(std::nullopt, {}, 0, true, 0.2), loader::FatalError) << "no ninth answer";

    // Registers, and raw SPI flash commands through the controller's registers.
    EXPECT_EQ(stub->read_reg(0x40001000), chip_->facts().detectMagic);
    stub->write_reg(0x3FFE8000, 0x12345678);
    EXPECT_EQ(stub->read_reg(0x3FFE8000), 0x12345678u);
    stub->write_reg(0x3FFE8000, 0x0000FF00, 0x0000FF00);
    EXPECT_EQ(stub->read_reg(0x3FFE8000), 0x1234FF78u) << "a masked write changes only the masked bits";
    EXPECT_EQ(stub->flash_id(), 0x1640EFu);

    // Plain and compressed writes, read back streamed and checked by MD5.
    const Bytes plain = randomBytes(40'000, 7);
    const Bytes app = applicationLike(150'000, 8);
    writePlain(*stub, 0x10000, plain);
    writeCompressed(*stub, 0x40000, app);
    EXPECT_EQ(readStreamed(*stub, 0x10000, uint32_t(plain.size())), plain);
    EXPECT_EQ(readStreamed(*stub, 0x40000, uint32_t(app.size())), app);
    EXPECT_EQ(chip_->readFlash(0x40000, uint32_t(app.size())), app);
    EXPECT_EQ(md5Of(*stub, 0x40000, uint32_t(app.size())), md5(app)) << "16 raw bytes from the stub";
    EXPECT_EQ(chip_->readFlash(0x10000 + uint32_t(plain.size()), 0x100), Bytes(0x100, 0xFF))
        << "the last block's padding is not written";

    // Erasing a region, then the whole chip.
    stub->check_command("erase region", loader::ESP_ERASE_REGION, packWords({0x40000, 0x10000}));
    EXPECT_EQ(chip_->readFlash(0x40000, 0x10000), Bytes(0x10000, 0xFF));
    EXPECT_EQ(chip_->readFlash(0x50000, 0x100), Bytes(app.begin() + 0x10000, app.begin() + 0x10100))
        << "nothing past the region";
    stub->check_command("erase flash", loader::ESP_ERASE_FLASH, {}, 0, loader::CHIP_ERASE_TIMEOUT);
    EXPECT_EQ(chip_->readFlash(0x10000, uint32_t(plain.size())), Bytes(plain.size(), 0xFF));

    // A hard reset through RTS leaves the stub: the application boots.
    stub->hard_reset();
    EXPECT_TRUE(eventually([&] { return chip_->mode() == ChipMode::Firmware; }));
    EXPECT_FALSE(chip_->stubRunning());
}

TEST_F(StubOnSimulatedChip, EveryChipWritesAndReadsBackWithOverlapOnAndOff) {
    for (const StubSite& site : kSites) {
        for (const bool overlap : {true, false}) {
            SCOPED_TRACE(std::string(site.option) + (overlap ? " overlap" : " no overlap"));
            Scenario scenario = withImages(site.chip, {testImage(site.chip)});
            scenario.stubOverlap = overlap;
            start(scenario);
            auto rom = connect(site.option);
            auto stub = runStub(*rom, testImage(site.chip));
            const Bytes app = applicationLike(70'000, uint32_t(site.chip) + 20);
            const Bytes table = randomBytes(3'072, uint32_t(site.chip) + 40);
            writeCompressed(*stub, 0x10000, app);
            writePlain(*stub, 0x8000, table);
            EXPECT_EQ(readStreamed(*stub, 0x10000, uint32_t(app.size())), app);
            EXPECT_EQ(md5Of(*stub, 0x8000, uint32_t(table.size())), md5(table));
            EXPECT_EQ(chip_->readFlash(0x8000, uint32_t(table.size())), table);
            stub.reset();
            release(rom);
        }
    }
}

TEST_F(StubOnSimulatedChip, BaudChangeTo921600WithTheHostFollowingOrNot) {
    const StubImage image = testImage(ChipKind::Esp32);
    start(withImages(ChipKind::Esp32, {image}));
    auto rom = connect("esp32");
    auto stub = runStub(*rom, image);

    // The host that stays at the old rate is heard as noise: no answer.
    stub->command(loader::ESP_CHANGE_BAUDRATE, packWords({460800, 115200}));
    EXPECT_EQ(chip_->romBaud(), 460800u);
    EXPECT_EQ(failureOf([&] { stub->read_reg(0x40001000, 0.3); }), "Timed out waiting for packet header");
    stub->_set_port_baudrate(460800);
    stub->flush_input();
    EXPECT_EQ(stub->read_reg(0x40001000), chip_->facts().detectMagic);

    // The link's own baud change: the present rate travels along, the host follows.
    stub->change_baud(921600);
    EXPECT_EQ(chip_->romBaud(), 921600u);
    const Bytes app = applicationLike(60'000, 3);
    writeCompressed(*stub, 0x1000, app);
    EXPECT_EQ(readStreamed(*stub, 0x1000, uint32_t(app.size())), app);
}

TEST_F(StubOnSimulatedChip, RunUserCodeBootsTheApplicationAndAFlashEndRebootsIntoTheRom) {
    const StubImage image = testImage(ChipKind::Esp32);
    start(withImages(ChipKind::Esp32, {image}));
    auto rom = connect("esp32");
    auto stub = runStub(*rom, image);
    stub->command(loader::ESP_RUN_USER_CODE, {}, 0, false);
    EXPECT_TRUE(eventually([&] { return chip_->mode() == ChipMode::Firmware; }));
    EXPECT_FALSE(chip_->stubRunning());
    stub.reset();
    release(rom);

    // An empty flash write ended with "reboot": a software reset keeps the
    // boot strap, so the ROM loader comes back.
    rom = connect("esp32");
    stub = runStub(*rom, image);
    stub->flash_begin(0, 0);
    stub->flash_finish(true);
    EXPECT_TRUE(eventually([&] { return chip_->mode() == ChipMode::Download; }));
    EXPECT_FALSE(chip_->stubRunning());
}

// Code the chip does not know as a stub image runs silently after the jump.
TEST_F(StubOnSimulatedChip, AnyOtherDownloadStaysSilent) {
    struct Case {
        const char* name;
        StubImage download;
        uint32_t entry;
    };
    const StubImage known = testImage(ChipKind::Esp32);
    StubImage changedText = known;
    changedText.text[0x1800] ^= 1;
    StubImage changedData = known;
    changedData.data[3] ^= 0x80;
    StubImage otherChips = known;
    otherChips.text = testImage(ChipKind::Esp32C3).text;
    const Case cases[] = {
        {"one text byte changed", changedText, known.entry},
        {"one data byte changed", changedData, known.entry},
        {"another entry", known, known.entry + 4},
        {"another chip's image", otherChips, known.entry},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StubImage c3 = testImage(ChipKind::Esp32C3);
        c3.text_start = known.text_start;
        c3.data_start = known.data_start;
        c3.entry = known.entry;
        start(withImages(ChipKind::Esp32, {known, c3}));
        auto rom = connect("esp32");
        downloadAndJump(*rom, c.download, c.entry);
        rom->port()->setReadTimeout(0.3);
        EXPECT_EQ(failureOf([&] { rom->read(); }), "Timed out waiting for packet header");
        EXPECT_EQ(chip_->mode(), ChipMode::RamCode);
        EXPECT_EQ(chip_->ramEntry(), c.entry);
        EXPECT_FALSE(chip_->stubRunning());
        release(rom);
    }
}

// The ROM's answer to the MEM_END that starts the stub: on time, late (it is
// then the frame read as the greeting), or missing (the greeting follows).
TEST_F(StubOnSimulatedChip, LateAndMissingMemEndAnswer) {
    const StubImage image = testImage(ChipKind::Esp32);
    for (const MemEndAnswer answer : {MemEndAnswer::Normal, MemEndAnswer::Late, MemEndAnswer::Missing}) {
        SCOPED_TRACE(int(answer));
        Scenario scenario = withImages(ChipKind::Esp32, {image});
        scenario.memEndAnswer = answer;
        start(scenario);
        auto rom = connect("esp32");
        rom->port()->setReadTimeout(loader::DEFAULT_TIMEOUT);
        downloadAndJump(*rom, image, image.entry);
        const Bytes first = rom->read();
        if (answer == MemEndAnswer::Late) {
            ASSERT_GE(first.size(), 2u);
            EXPECT_EQ(first[0], loader::DIRECTION_RESPONSE);
            EXPECT_EQ(first[1], loader::ESP_MEM_END) << "the late answer comes first";
            EXPECT_EQ(rom->read(), Bytes({'O', 'H', 'A', 'I'}));
        } else {
            EXPECT_EQ(first, Bytes({'O', 'H', 'A', 'I'}));
        }
        auto stub = rom->make_stub_loader();
        EXPECT_EQ(stub->read_reg(0x40001000), chip_->facts().detectMagic);
        stub.reset();
        release(rom);
    }
}

TEST_F(StubOnSimulatedChip, CorruptedBlockAndRequestsOutsideTheFlashAreRefused) {
    const StubImage image = testImage(ChipKind::Esp32);
    Scenario scenario = withImages(ChipKind::Esp32, {image});
    scenario.flash.size = 1 << 20;
    start(scenario);
    auto rom = connect("esp32");
    auto stub = runStub(*rom, image);

    // A block with a wrong checksum is answered with an error and not
    // written; the same block sent again goes in.
    const Bytes block = randomBytes(0x4000, 5);
    stub->check_command("enter Flash download mode", loader::ESP_FLASH_BEGIN, packWords({0x4000, 1, 0x4000, 0x8000}));
    EXPECT_EQ(failureOf([&] {
                  sendBlock(*stub, loader::ESP_FLASH_DATA, block, 0, "write to target Flash after seq 0",
                            uint8_t(loader::checksum(block) ^ 0x01));
              }),
              "Failed to write to target Flash after seq 0 (result was 01C2)");
    EXPECT_EQ(chip_->readFlash(0x8000, 0x4000), Bytes(0x4000, 0xFF));
    sendBlock(*stub, loader::ESP_FLASH_DATA, block, 0, "write to target Flash after seq 0");
    stub->check_command("leave Flash mode", loader::ESP_FLASH_END, packWords({1}));
    EXPECT_EQ(chip_->readFlash(0x8000, 0x4000), block);

    // Past the end of the 1 MB flash: a clear error answer, nothing touched.
    struct Refusal {
        const char* what;
        uint8_t op;
        Bytes data;
    };
    const Refusal refusals[] = {
        {"erase region", loader::ESP_ERASE_REGION, packWords({0xFF000, 0x2000})},
        {"enter Flash download mode", loader::ESP_FLASH_BEGIN, packWords({0x2000, 1, 0x4000, 0xFF000})},
        {"enter compressed flash mode", loader::ESP_FLASH_DEFL_BEGIN, packWords({0x100, 1, 0x4000, 0x100000})},
        {"read flash", loader::ESP_READ_FLASH, packWords({0xFF000, 0x1001, 0x1000, 64})},
        {"calculate md5sum", loader::ESP_SPI_FLASH_MD5, packWords({0x100000, 1, 0, 0})},
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(failureOf([&] { stub->check_command(r.what, r.op, r.data); }),
                  std::string("Failed to ") + r.what + " (result was 01C5)");
    }
    EXPECT_EQ(chip_->readFlash(0x8000, 0x4000), block);
    EXPECT_EQ(stub->read_reg(0x40001000), chip_->facts().detectMagic) << "the stub carries on";
}

// A cable pulled in the middle of a write: the host sees a serial error, not
// a protocol error, and the port is free for the next run, which finds the
// chip through its ROM loader again.
TEST_F(StubOnSimulatedChip, CablePulledInTheMiddleOfACompressedWrite) {
    const StubImage image = testImage(ChipKind::Esp32);
    Scenario scenario = withImages(ChipKind::Esp32, {image});
    AnswerFault pulled;
    pulled.command = loader::ESP_FLASH_DEFL_DATA;
    pulled.occurrence = 2;
    pulled.kind = AnswerFaultKind::Vanish;
    scenario.faults.answers = {pulled};
    start(scenario);
    auto rom = connect("esp32");
    auto stub = runStub(*rom, image);
    EXPECT_THROW(writeCompressed(*stub, 0x10000, randomBytes(60'000, 9)), serial::SerialError);
    stub.reset();
    release(rom);
    EXPECT_TRUE(eventually([&] { return !server_->clientConnected(); }));

    rom = connect("esp32");
    EXPECT_EQ(rom->read_reg(0x40001000), chip_->facts().detectMagic);
    EXPECT_FALSE(chip_->stubRunning()) << "the new connection's reset left the stub";
}

TEST(RomsimStubOptions, OverlapMemEndAnswerAndTheImagesInTheHelp) {
    support::CapturingSink sink;
    const Scenario defaults = parseRomsimOptions({}, sink).scenario;
    EXPECT_TRUE(defaults.stubOverlap);
    EXPECT_EQ(defaults.memEndAnswer, MemEndAnswer::Normal);
    EXPECT_TRUE(defaults.stubImages.empty());
    const std::vector<StubImage> images{testImage(ChipKind::Esp32)};
    const Scenario chosen =
        parseRomsimOptions({"--stub-overlap", "off", "--mem-end-answer", "missing"}, sink, images).scenario;
    EXPECT_FALSE(chosen.stubOverlap);
    EXPECT_EQ(chosen.memEndAnswer, MemEndAnswer::Missing);
    ASSERT_EQ(chosen.stubImages.size(), 1u);
    EXPECT_EQ(chosen.stubImages[0].entry, siteOf(ChipKind::Esp32).entry);
    EXPECT_EQ(parseRomsimOptions({"--mem-end-answer", "late"}, sink).scenario.memEndAnswer, MemEndAnswer::Late);

    for (const auto& [built, line] :
         {std::pair{std::vector<StubImage>{}, std::string("This build holds no flasher stub image")},
          std::pair{std::vector{testImage(ChipKind::Esp32C3), testImage(ChipKind::Esp32)},
                    std::string("Flasher stub images in this build: esp32, esp32c3.")}}) {
        support::CapturingSink help;
        EXPECT_THROW(parseRomsimOptions({"-h"}, help, built), support::ExitRequest);
        std::string text = help.out();
        std::replace(text.begin(), text.end(), '\n', ' ');
        text.erase(std::unique(text.begin(), text.end(), [](char a, char b) { return a == ' ' && b == ' '; }),
                   text.end());
        EXPECT_NE(text.find(line), std::string::npos) << text;
    }
    for (const char* bad : {"--stub-overlap", "--mem-end-answer"}) {
        try {
            parseRomsimOptions({bad, "maybe"}, sink);
            ADD_FAILURE() << bad << " accepted";
        } catch (const support::ExitRequest& request) {
            EXPECT_EQ(request.status(), 2) << bad;
        }
    }
}

}  // namespace
}  // namespace sim::test
