// Connection: SYNC, the modem-line reset sequences and their waits, the
// connection loop with its dots and underscores, the chip check, detection
// of every chip, and the search over several ports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "chip_rig.h"
#include "loader/detect.h"
#include "loader/stub_loaders.h"

namespace loader::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each event becomes the line's letter, 1 or 0 and a space, so DTR on followed by RTS off reads
// "D1 R0 ". The trailing space stays in, and expected strings have to end with it too.
std::string lines(const ScriptedPort& port) {
    std::string text;
    for (const auto& e : port.lineEvents) text += std::string(1, e.line) + (e.active ? "1" : "0") + " ";
    return text;
}

// A port listing that knows the test port, so no PID message is printed.
void listPort(LinkFixture& link, std::optional<uint16_t> pid = 0xEA60) {
    // The entry takes the port's name at the time of the call, so a test that swaps link.port must
    // do that first. The default PID selects the classic reset sequence; passing
    // USB_JTAG_SERIAL_PID selects the other one.
    link.facility->listing = std::vector<serial::PortInfo>{{link.port->name(), "CP2102 USB to UART", pid, 0x10C4}};
}

// Builds an unframed SYNC response: direction 1, command 8, length 4 in little-endian order, the
// value, then four zero status bytes. A value of 0x20120707 goes out as 07 07 12 20.
Bytes syncAnswer(uint32_t value) {
    Bytes p = {0x01, 0x08, 0x04, 0x00};
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(value >> (8 * i)));
    p.insert(p.end(), {0, 0, 0, 0});
    return p;
}

TEST(LoaderSync, SendsTheSyncPacketAndReadsEightAnswers) {
    LinkFixture link;
    auto loader = link.make();
    // No FakeChip is attached here, so the answers must be queued before sync() runs. One request
    // is followed by eight reads.
    for (int i = 0; i < 8; ++i) link.port->arriveFrame(syncAnswer(0));
    loader->sync();
    EXPECT_TRUE(loader->sync_stub_detected);
    // The length 0x24 is 36: the four bytes 07 07 12 20 plus the 32 bytes of 0x55 appended below.
    // The four zeros before them are the checksum field.
    Bytes expected = {0x00, 0x08, 0x24, 0x00, 0, 0, 0, 0, 0x07, 0x07, 0x12, 0x20};
    expected.insert(expected.end(), 32, 0x55);
    EXPECT_EQ(link.sentPackets(), std::vector<Bytes>{expected});
    EXPECT_EQ(link.port->readTimeoutsSet.front(), std::optional<double>(0.1));

    // Only the sixth answer carries a nonzero value, and that is enough to clear the flag. As the
    // first exchange left it true, this also shows that it is worked out afresh on each call.
    for (int i = 0; i < 8; ++i) link.port->arriveFrame(syncAnswer(i == 5 ? 0x20120707 : 0));
    loader->sync();
    EXPECT_FALSE(loader->sync_stub_detected);

    // This case depends on the two exchanges above having consumed their eight answers each. A
    // leftover frame would stand in for the missing one and no error would be raised.
    for (int i = 0; i < 7; ++i) link.port->arriveFrame(syncAnswer(0));
    EXPECT_THROW(loader->sync(), FatalError) << "a missing eighth answer fails the exchange";
}

// Setting RTS writes RTS and then repeats DTR in its present state, while setting DTR writes DTR
// alone. The four calls therefore give D1, then R1 D1, then D0, then R0 D0.
TEST(LoaderReset, RtsChangesAreFollowedByAnUnchangedDtrWrite) {
    LinkFixture link;
    auto loader = link.make();
    loader->_setDTR(true);
    loader->_setRTS(true);
    loader->_setDTR(false);
    loader->_setRTS(false);
    EXPECT_EQ(lines(*link.port), "D1 R1 D1 D0 R0 D0 ");
}

TEST(LoaderReset, ClassicSequenceWithAndWithoutTheEsp32r0Delay) {
    {
        LinkFixture link;
        auto loader = link.make();
        double t0 = link.clock->now();
        // The first argument asks for the long ESP32 revision 0 waits, the second for the
        // USB-JTAG/Serial sequence. Events 2 and 5 are the DTR repeats that follow an RTS change,
        // so the real DTR steps are events 0, 3 and 6.
        loader->bootloader_reset(false, false);
        EXPECT_EQ(lines(*link.port), "D0 R1 D0 D1 R0 D1 D0 ");
        EXPECT_EQ(link.clock->sleeps, (std::vector<double>{0.1, 0.05}));
        EXPECT_NEAR(link.port->lineEvents[3].time - t0, 0.1, 1e-9);    // DTR on after 0.1 s
        EXPECT_NEAR(link.port->lineEvents[6].time - t0, 0.15, 1e-9);   // DTR off 0.05 s later
    }
    {
        LinkFixture link;
        auto loader = link.make();
        // Times are compared relative to this reading and with a small tolerance, because the long
        // waits are sums of many short floating-point sleeps.
        double t0 = link.clock->now();
        loader->bootloader_reset(true, false);
        EXPECT_EQ(lines(*link.port), "D0 R1 D0 D1 R0 D1 D0 ");
        // Long waits are taken in short steps, so a cancelled run stops soon.
        EXPECT_LE(*std::max_element(link.clock->sleeps.begin(), link.clock->sleeps.end()), 0.1 + 1e-9);
        EXPECT_NEAR(link.port->lineEvents[3].time - t0, 1.3, 1e-9);    // DTR on after 0.1 + 1.2 s
        EXPECT_NEAR(link.port->lineEvents[6].time - t0, 1.75, 1e-9);   // DTR off 0.4 + 0.05 s later
    }
}

TEST(LoaderReset, UsbJtagSerialSequence) {
    LinkFixture link;
    auto loader = link.make();
    loader->bootloader_reset(false, true);
    // Split by call, this reads R0 D0, D0, D1, R0 D1, R1 D1, D0, R1 D0, D0, R0 D0. RTS is raised
    // while DTR is still on and DTR drops afterwards, so the two lines are never both off between
    // those states. Swapping these steps would change what the chip sees.
    EXPECT_EQ(lines(*link.port), "R0 D0 D0 D1 R0 D1 R1 D1 D0 R1 D0 D0 R0 D0 ");
    EXPECT_EQ(link.clock->sleeps, (std::vector<double>{0.1, 0.1, 0.1}));
}

TEST(LoaderConnect, ConnectsAndChecksTheChip) {
    ChipRig rig("esp32");
    listPort(rig.link);
    rig.loader->connect();
    EXPECT_EQ(rig.link.sink.out(), "Connecting...\n");
    EXPECT_FALSE(rig.loader->secure_download_mode);
    // One SYNC (0x08) is followed by one register read (0x0A), which fetches the magic value for
    // the chip check. The first reset is enough, so the classic sequence appears once.
    EXPECT_EQ(rig.chip.ops, (std::vector<uint8_t>{0x08, 0x0A}));
    EXPECT_EQ(lines(*rig.link.port), "D0 R1 D0 D1 R0 D1 D0 ");
}

TEST(LoaderConnect, SilentChipPrintsSeventyDotsAndUnderscores) {
    ChipRig rig("esp32");
    listPort(rig.link);
    rig.chip.silent = true;
    try {
        rig.loader->connect();
        FAIL();
    } catch (const FatalError& e) {
        // The name in the message comes from the loader's class. During detection no class is
        // known yet and the text says "Espressif device" instead.
        EXPECT_STREQ(e.what(), "Failed to connect to ESP32: Timed out waiting for packet header");
    }
    std::string progress;
    // By default there are seven rounds, each with five SYNCs shown as dots and five shown as
    // underscores. That makes 70 requests, and the port's output is reset once for each of them.
    for (int i = 0; i < 7; ++i) progress += "....._____";
    EXPECT_EQ(rig.link.sink.out(), "Connecting..." + progress + "\n");
    EXPECT_EQ(rig.chip.ops.size(), 70u);
    EXPECT_EQ(rig.link.port->outputResets, 70);
}

TEST(LoaderConnect, RetriesUntilTheChipAnswers) {
    ChipRig rig("esp32");
    listPort(rig.link);
    // The seven unanswered SYNCs print five dots and two underscores after the three dots of
    // "Connecting...", which gives eight dots in a row. The eighth SYNC succeeds and prints no
    // mark.
    rig.chip.ignoreSyncs = 7;
    rig.loader->connect();
    EXPECT_EQ(rig.link.sink.out(), "Connecting........__\n");
}

TEST(LoaderConnect, ZeroAttemptsKeepsTrying) {
    ChipRig rig("esp32");
    listPort(rig.link);
    // The count has to exceed the 70 SYNCs of the default seven rounds, otherwise the test would
    // pass even if 0 were treated as the default.
    rig.chip.ignoreSyncs = 150;
    rig.loader->connect(ConnectMode::default_reset, 0);
    EXPECT_EQ(rig.chip.ops.size(), 152u);  // 151 SYNCs and the magic read
}

TEST(LoaderConnect, NoResetNoSyncSendsNothingButStillChecksTheChip) {
    ChipRig rig("esp32");
    listPort(rig.link);
    rig.loader->connect(ConnectMode::no_reset_no_sync);
    EXPECT_EQ(rig.link.sink.out(),
              "WARNING: Pre-connection option \"no_reset_no_sync\" was selected. Connection may fail if the chip is "
              "not in bootloader or flasher stub mode.\n"
              "Connecting...\n");
    EXPECT_TRUE(rig.link.port->lineEvents.empty());
    // Without a SYNC the magic read is the first and only request, so a chip of the wrong class is
    // still noticed in this mode.
    EXPECT_EQ(rig.chip.ops, std::vector<uint8_t>{0x0A});
}

TEST(LoaderConnect, NoResetSyncsWithoutTouchingTheLines) {
    ChipRig rig("esp32");
    listPort(rig.link);
    rig.loader->connect(ConnectMode::no_reset);
    EXPECT_THAT(rig.link.sink.out(), StartsWith("WARNING: Pre-connection option \"no_reset\" was selected."));
    // Only the reset is left out here; the SYNC still goes out, as the next line shows.
    EXPECT_TRUE(rig.link.port->lineEvents.empty());
    EXPECT_EQ(rig.chip.ops, (std::vector<uint8_t>{0x08, 0x0A}));
}

TEST(LoaderConnect, UsbJtagSerialSequenceByModeOrProductId) {
    {
        ChipRig rig("esp32c3");
        // listPort is left out on purpose. With no listing, a PID lookup would print its "not
        // available" message, and the exact output below would no longer match.
        rig.loader->connect(ConnectMode::usb_reset);
        EXPECT_EQ(lines(*rig.link.port), "R0 D0 D0 D1 R0 D1 R1 D1 D0 R1 D0 D0 R0 D0 ");
        EXPECT_EQ(rig.link.sink.out(), "Connecting...\n") << "the PID is not looked up for usb_reset";
    }
    {
        ChipRig rig("esp32c3");
        listPort(rig.link, USB_JTAG_SERIAL_PID);
        rig.loader->connect();
        // The first event is enough to tell the sequences apart: this one starts with RTS, the
        // classic one with DTR.
        EXPECT_THAT(lines(*rig.link.port), StartsWith("R0 D0 D0 D1 "));
    }
}

TEST(LoaderConnect, WrongChipIsAnErrorUnlessTheChipIsUnknownToTheCheck) {
    {
        ChipRig rig("esp32");
        listPort(rig.link);
        // ChipRig gives the chip the first magic value of its own class, so the test overwrites
        // the register before connecting. This value belongs to the ESP32-S2, and a value known
        // for another class is a fatal error.
        rig.chip.regs[0x40001000] = 0x000007C6;
        try {
            rig.loader->connect();
            FAIL();
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.what(), "This chip is ESP32-S2 not ESP32. Wrong --chip argument?");
        }
    }
    {
        ChipRig rig("esp32");
        listPort(rig.link);
        // Detection knows this value, as EveryChipByItsMagicValue shows, but the check after
        // connecting does not. An unknown value gives a warning and connect() still returns.
        rig.chip.regs[0x40001000] = 0x0DA1806F;  // the ESP32-C6 beta is not in the check's list
        rig.loader->connect();
        EXPECT_EQ(rig.link.sink.out(),
                  "Connecting...\n"
                  "WARNING: This chip doesn't appear to be a ESP32 (chip magic value 0x0da1806f). Probably it is "
                  "unsupported by this version of romlink.\n");
    }
    {
        ChipRig rig("esp32c3");
        listPort(rig.link);
        // ChipRig uses the first value of the list, so this covers the second one: the check must
        // compare with the whole list.
        rig.chip.regs[0x40001000] = 0x1B31506F;  // the second ESP32-C3 value
        EXPECT_NO_THROW(rig.loader->connect());
    }
}

TEST(LoaderConnect, RefusedMagicReadMeansSecureDownloadMode) {
    ChipRig rig("esp32s2");
    listPort(rig.link);
    // For a named chip a refused register read is not an error: connect() sets the flag and
    // returns. Compare FailuresEndTheLineAndSayWhy, where the same refusal ends detection.
    rig.chip.secureDownload = true;
    rig.loader->connect();
    EXPECT_TRUE(rig.loader->secure_download_mode);
    EXPECT_FALSE(rig.loader->uses_usb());
}

TEST(LoaderConnect, PostConnectHookRuns) {
    ChipRig rig("esp32s2");
    listPort(rig.link);
    // The value 2 marks a USB connection, for which the hook lowers the RAM block to 0x800.
    // Nothing here calls _post_connect() directly, so the result depends on connect() doing so.
    rig.chip.regs[ESP32S2ROM::UARTDEV_BUF_NO] = 2;
    rig.loader->connect();
    EXPECT_EQ(rig.loader->ESP_RAM_BLOCK, 0x800u);
}

TEST(LoaderProductId, MessagesWhenItCannotBeFound) {
    {
        LinkFixture link;
        // The fixture's facility has no listing at all, which differs from the empty listing in
        // the next block. Each failure has its own message, and each returns no PID rather than
        // throwing.
        auto loader = link.make();
        EXPECT_EQ(loader->_get_pid(), std::nullopt);
        EXPECT_EQ(link.sink.out(), "\nListing all serial ports is currently not available. Can't get device PID.\n");
    }
    {
        LinkFixture link;
        link.facility->listing = std::vector<serial::PortInfo>{};
        // The port must be replaced before make(), since the loader is given link.port at that
        // moment. The listing exists, so it is the port's name that rules out a lookup.
        link.port = std::make_shared<ScriptedPort>(link.clock, "rfc2217://127.0.0.1:4000");
        auto loader = link.make();
        EXPECT_EQ(loader->_get_pid(), std::nullopt);
        EXPECT_EQ(link.sink.out(), "\nDevice PID identification is only supported on COM and /dev/ serial ports.\n");
    }
    {
        LinkFixture link;
        // Listing and port name are both usable, but the one entry belongs to another device. Its
        // PID must not be taken for that of the test port.
        link.facility->listing = std::vector<serial::PortInfo>{{"/dev/ttyUSB1", "", 0x1001, 0x303A}};
        auto loader = link.make();
        EXPECT_EQ(loader->_get_pid(), std::nullopt);
        EXPECT_EQ(link.sink.out(), "\nFailed to get PID of a device on /dev/ttyTEST0, using standard reset sequence.\n");
    }
    {
        LinkFixture link;
        listPort(link, 0x1001);
        EXPECT_EQ(link.make()->_get_pid(), std::optional<uint16_t>(0x1001));
    }
}

TEST(LoaderProductId, SymbolicLinksUnderDevAreResolved) {
    std::error_code error;
    // The error_code overload reports a missing path as false instead of throwing, so systems
    // without this link skip the test.
    if (!std::filesystem::is_symlink("/dev/fd", error)) GTEST_SKIP() << "no /dev/fd symbolic link here";
    std::string resolved = std::filesystem::canonical("/dev/fd").string();
    LinkFixture link;
    link.port = std::make_shared<ScriptedPort>(link.clock, "/dev/fd");
    // The listing holds only the resolved path while the port keeps the link's name. A match is
    // possible only if _get_pid() resolves the link before it searches.
    link.facility->listing = std::vector<serial::PortInfo>{{resolved, "", 0x1234, 0x1}};
    EXPECT_EQ(link.make()->_get_pid(), std::optional<uint16_t>(0x1234));
}

// ---- detection -------------------------------------------------------------------

struct DetectRig {
    // The chip has ESP32 traits whatever the magic value. Detection must read the value before it
    // knows the class, so one register address has to serve for all the chips in the table.
    explicit DetectRig(uint32_t magic) : chip(esp32Traits(), magic) {
        chip.attach(*link.port);
        listPort(link);
        // detect_chip opens its port by name, so the facility must hand back the very port the
        // fake chip is attached to.
        link.facility->ports[link.port->name()] = link.port;
    }
    std::unique_ptr<ESPLoader> detect(ConnectMode mode = ConnectMode::default_reset) {
        return detect_chip(link.context(), link.port->name(), link.options(), mode, 7);
    }
    LinkFixture link;
    FakeChip chip;
};

TEST(LoaderDetect, EveryChipByItsMagicValue) {
    struct Case {
        uint32_t magic;
        const char* name;
    } cases[] = {
        {0xFFF0C101, "ESP8266"},         {0x00F01D83, "ESP32"},           {0x000007C6, "ESP32-S2"},
        {0xEB004136, "ESP32-S3(beta2)"}, {0x00000009, "ESP32-S3(beta3)"}, {0x6921506F, "ESP32-C3"},
        {0x1B31506F, "ESP32-C3"},        {0x0DA1806F, "ESP32-C6 BETA"},
    };
    for (const auto& c : cases) {
        DetectRig rig(c.magic);
        // The loader is declared after the rig and is destroyed before it. That order matters
        // because the port's responder holds a bare pointer to the rig's FakeChip.
        auto chip = rig.detect();
        EXPECT_EQ(chip->CHIP_NAME(), c.name);
        EXPECT_FALSE(chip->IS_STUB());
        EXPECT_EQ(rig.link.sink.out(), std::string("Connecting...\nDetecting chip type... ") + c.name + "\n");
        EXPECT_EQ(chip->port(), rig.link.port);
    }
    DetectRig rig(0x00000009);
    // The temporary loader lives until the end of the full expression, so the raw pointer is still
    // valid during the cast.
    EXPECT_NE(dynamic_cast<ESP32S3BETA3ROM*>(rig.detect().get()), nullptr);
}

TEST(LoaderDetect, RunningStubGivesTheStubLoader) {
    DetectRig rig(0x00F01D83);
    // SYNC answers now carry 0, which marks a running stub. The status length must change with it,
    // because a stub ends its answers with two status bytes and the ESP32 ROM with four.
    rig.chip.stub = true;
    rig.chip.statusLength = 2;
    auto chip = rig.detect();
    EXPECT_NE(dynamic_cast<ESP32StubLoader*>(chip.get()), nullptr);
    EXPECT_TRUE(chip->sync_stub_detected);
    EXPECT_TRUE(chip->IS_STUB());
    EXPECT_EQ(rig.link.sink.out(), "Connecting...\nDetecting chip type... ESP32\n");
}

TEST(LoaderDetect, FailuresEndTheLineAndSayWhy) {
    {
        DetectRig rig(0x12345678);
        try {
            rig.detect();
            FAIL();
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.what(), "Unexpected CHIP magic value 0x12345678. Failed to autodetect chip type.");
        }
        // The progress line is ended although the search throws, so the error text starts on a
        // line of its own. The space after the dots is printed only together with a chip name.
        EXPECT_EQ(rig.link.sink.out(), "Connecting...\nDetecting chip type...\n");
    }
    {
        DetectRig rig(0x00F01D83);
        rig.chip.secureDownload = true;
        try {
            rig.detect();
            FAIL();
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.what(),
                         "Unsupported Command Error received. Probably this means Secure Download Mode is enabled, "
                         "autodetection will not work. Need to manually specify the chip.");
        }
        EXPECT_EQ(rig.link.sink.out(), "Connecting...\nDetecting chip type...\n");
    }
    {
        DetectRig rig(0x00F01D83);
        rig.chip.silent = true;
        EXPECT_THAT([&] { rig.detect(); },
                    ::testing::ThrowsMessage<FatalError>(
                        "Failed to connect to Espressif device: Timed out waiting for packet header"));
    }
}

TEST(LoaderPortSearch, TriesPortsFromLastToFirst) {
    LinkFixture link;
    std::vector<std::shared_ptr<FakeChip>> chips;
    std::vector<std::string> names = {"/dev/ttyP1", "/dev/ttyP2", "/dev/ttyP3"};
    for (const auto& name : names) {
        auto port = std::make_shared<ScriptedPort>(link.clock, name);
        auto chip = std::make_shared<FakeChip>(esp32Traits(), 0x00F01D83);
        chip->attach(*port);
        chip->silent = name != "/dev/ttyP1";
        // The vector keeps the chips alive for the whole test: each port's responder refers to its
        // chip by a bare pointer and owns nothing.
        chips.push_back(chip);
        link.facility->ports[name] = port;
    }
    link.facility->listing = std::vector<serial::PortInfo>{};
    for (const auto& name : names) link.facility->listing->push_back({name, "", 0xEA60, 0x10C4});
    // The port stays in the listing, so the search still tries it and meets an open error instead
    // of a silent chip.
    link.facility->ports.erase("/dev/ttyP2");  // cannot be opened

    auto request = [&](std::string chip, std::optional<std::string> port) {
        ConnectionRequest r;
        r.chip = std::move(chip);
        r.port = std::move(port);
        // One round is ten SYNCs, so a silent port prints "....._____" once after "Connecting...".
        r.connect_attempts = 1;
        return r;
    };
    const LinkContext context = link.context();
    auto chip = get_default_connected_device(names, context, request("auto", std::nullopt));
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->serial_port(), "/dev/ttyP1");
    // The failed attempt on /dev/ttyP2 is recorded too. The list shows that neither a silent nor a
    // missing port stops the search.
    EXPECT_EQ(link.facility->opened, (std::vector<std::string>{"/dev/ttyP3", "/dev/ttyP2", "/dev/ttyP1"}));
    EXPECT_EQ(link.sink.out(),
              "Serial port /dev/ttyP3\n"
              "Connecting........_____\n"
              "/dev/ttyP3 failed to connect: Failed to connect to Espressif device: Timed out waiting for packet "
              "header\n"
              "Serial port /dev/ttyP2\n"
              "/dev/ttyP2 failed to connect: could not open port /dev/ttyP2: No such file or directory\n"
              "Serial port /dev/ttyP1\n"
              "Connecting...\n"
              "Detecting chip type... ESP32\n");

    // A named chip class, and a named port whose failure is raised.
    link.sink.clear();
    auto esp32 = get_default_connected_device({"/dev/ttyP1"}, context, request("esp32", std::nullopt));
    ASSERT_TRUE(esp32);
    EXPECT_EQ(esp32->family(), ChipFamily::esp32);
    // When the request names the port, its failure reaches the caller with its own type:
    // FatalError for a silent chip, SerialError for a port that cannot be opened. Without a named
    // port the same failure is printed and the result is null, as the last call shows.
    EXPECT_THROW(get_default_connected_device({"/dev/ttyP3"}, context, request("auto", "/dev/ttyP3")), FatalError);
    EXPECT_THROW(get_default_connected_device({"/dev/ttyP2"}, context, request("auto", "/dev/ttyP2")), serial::SerialError);
    EXPECT_EQ(get_default_connected_device({"/dev/ttyP3"}, context, request("auto", std::nullopt)), nullptr);

    // The library call: the system's ports when none is named, and the
    // search's failure as one error.
    link.sink.clear();
    auto found = connect_to_chip(context, request("esp32", std::nullopt));
    EXPECT_EQ(found->serial_port(), "/dev/ttyP1");
    // Searching for the text from position 0 only tests that the output starts with it; the rest
    // is left open and printed on failure.
    EXPECT_EQ(link.sink.out().rfind("Found 3 serial ports\nSerial port /dev/ttyP3\n", 0), 0u) << link.sink.out();
    // chips[0] is the one on /dev/ttyP1, the last that could answer. The error still counts 3
    // ports, since the number comes from the listing and not from the ports that can be opened.
    chips[0]->silent = true;
    link.facility->ports.erase("/dev/ttyP3");
    try {
        connect_to_chip(context, request("auto", std::nullopt));
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Could not connect to an Espressif device on any of the 3 available serial ports.");
    }
}

TEST(LoaderPortSearch, PortListIsSorted) {
    FakeSerialFacility facility;
    facility.listing = std::vector<serial::PortInfo>{{"/dev/ttyUSB1", "", {}, {}}, {"/dev/ttyACM0", "", {}, {}},
                                                     {"/dev/ttyUSB0", "", {}, {}}};
    EXPECT_EQ(get_port_list(facility), (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1"}));
    // A missing listing means that ports cannot be listed on this system, and it is an error
    // rather than an empty result.
    facility.listing.reset();
    EXPECT_THROW(get_port_list(facility), FatalError);
}

TEST(LoaderConnectModes, NamesRoundTrip) {
    for (auto mode : {ConnectMode::default_reset, ConnectMode::usb_reset, ConnectMode::no_reset,
                      ConnectMode::no_reset_no_sync}) {
        EXPECT_EQ(parseConnectMode(connectModeName(mode)), mode);
    }
    // An unknown name is refused and does not fall back to default_reset.
    EXPECT_THROW(parseConnectMode("hard_reset"), FatalError);
}

}  // namespace
}  // namespace loader::testing
