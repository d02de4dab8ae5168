// The flasher stub's side of the link, byte by byte against a scripted peer:
// RAM download and stub start (greeting, missing and late MEM_END answers,
// the already-running stub, the overlap refusal, no image), the streamed
// flash read with its acknowledgements and digest, the MD5 answer forms, the
// compressed session's words and the stub-only erase commands.
#include <gtest/gtest.h>

#include <functional>

#include "chip_rig.h"
#include "support/digest.h"
#include "loader/stub_loaders.h"

namespace loader::testing {
namespace {

// Skips the 8-byte request header and reads the rest as 32-bit words. A 24-byte request gives four
// words, from offsets 8, 12, 16 and 20; a tail shorter than four bytes is left out, and a bare
// header gives an empty list.
std::vector<uint32_t> words(const Bytes& request) {
    std::vector<uint32_t> out;
    for (size_t offset = 8; offset + 4 <= request.size(); offset += 4) out.push_back(readWord(request, offset));
    return out;
}

// Builds an answer from an 8-byte header, the data and the status bytes. The length field, low
// byte first, counts the status bytes too: no data with a status length of 4 gives a length of 4
// and a packet of 12 bytes.
Bytes answerPacket(uint8_t op, Bytes data, size_t statusLength, uint8_t status = 0) {
    Bytes packet = {DIRECTION_RESPONSE, op, 0, 0, 0, 0, 0, 0};
    data.push_back(status);
    // One status byte is already in place, so only statusLength - 1 zero bytes are added after it.
    data.resize(data.size() + statusLength - 1, 0);
    packet[2] = static_cast<uint8_t>(data.size());
    packet[3] = static_cast<uint8_t>(data.size() >> 8);
    packet.insert(packet.end(), data.begin(), data.end());
    return packet;
}

// The greeting travels as a frame of its own, without the answer header.
const Bytes kGreeting = {'O', 'H', 'A', 'I'};

// A peer that answers every request with success and records them; `onRequest`
// may queue more (or other) frames for a request.
struct Peer {
    // Installs itself as the port's responder and captures `this`, so a Peer has to stay alive and
    // in place while the link is written to. A later Peer on the same link takes the responder
    // over.
    explicit Peer(LinkFixture& link, size_t statusLength) : statusLength_(statusLength) {
        link.port->responder = [this](ScriptedPort& port, const Bytes& written) {
            for (const Bytes& request : unframe(written)) {
                // Acknowledgements are only four bytes long, so the size test sorts them out
                // before the direction byte is looked at. They are recorded in `bare` and get no
                // answer.
                if (request.size() < 8 || request[0] != DIRECTION_REQUEST) {
                    bare.push_back(request);
                    continue;
                }
                // Recorded before `onRequest` runs, so a request counts even when the handler
                // answers it differently or not at all.
                requests.push_back(request);
                // An unset handler, or one that returns false, falls through to the plain success
                // answer.
                if (onRequest && onRequest(port, request)) continue;
                port.arriveFrame(answerPacket(request[1], {}, statusLength_));
            }
        };
    }
    std::vector<uint8_t> ops() const {
        std::vector<uint8_t> out;
        for (const Bytes& request : requests) out.push_back(request[1]);
        return out;
    }
    std::vector<Bytes> requests;
    std::vector<Bytes> bare;  // frames without a request header (acknowledgements)
    // Returns true when it answered the request itself.
    std::function<bool(ScriptedPort&, const Bytes&)> onRequest;

private:
    // Has to match the side being played: in these tests 4 for the ESP32's ROM and 2 for the stub.
    size_t statusLength_;
};

// The text is 3432 (0xD68) bytes long, so it occupies 0x400BE000 up to 0x400BED68, the range
// quoted by the overlap refusal. Different lengths and fill bytes keep the two downloads apart.
StubImageTable esp32Table() {
    StubImage image;
    image.text = Bytes(3432, 0x11);
    image.text_start = 0x400BE000;
    image.entry = 0x400BE5AC;
    image.data = Bytes(4, 0x22);
    image.data_start = 0x3FFDEBA8;
    return {{ChipFamily::esp32, image}};
}

// The image table has to be in the context before the ROM object is created from it. `link` is
// declared before `rom` so that it is destroyed after the loader that uses it.
struct StubRig {
    explicit StubRig(StubImageTable table = esp32Table()) {
        LinkContext context = link.context();
        context.stubImages = std::make_shared<StubImageTable>(std::move(table));
        rom = std::make_unique<ESP32ROM>(context, link.port, link.options());
    }
    LinkFixture link;
    std::unique_ptr<ESPLoader> rom;
};

TEST(StubUpload, TwoDownloadsThenTheStartAndTheGreeting) {
    StubRig rig;
    Peer peer(rig.link, 4);
    // Only MEM_END is handled here: the ROM's answer and then the greeting, as two separate
    // frames. The begin and data requests get the default success.
    peer.onRequest = [](ScriptedPort& port, const Bytes& request) {
        if (request[1] != ESP_MEM_END) return false;
        port.arriveFrame(answerPacket(ESP_MEM_END, {}, 4));
        port.arriveFrame(kGreeting);
        return true;
    };
    std::unique_ptr<ESPLoader> stub = rig.rom->run_stub();
    ASSERT_EQ(peer.ops(), (std::vector<uint8_t>{ESP_MEM_BEGIN, ESP_MEM_DATA, ESP_MEM_BEGIN, ESP_MEM_DATA, ESP_MEM_END}));
    // The words are size, block count, block size and load address. 3432 bytes fit into one block
    // of 0x1800 (6144), so each segment takes one begin and one data request, text first.
    EXPECT_EQ(words(peer.requests[0]), (std::vector<uint32_t>{3432, 1, 0x1800, 0x400BE000}));
    // A data block's first word after the header is its length; the checksum sits inside the
    // header, at offset 4.
    EXPECT_EQ(readWord(peer.requests[1], 8), 3432u);
    EXPECT_EQ(readWord(peer.requests[1], 4), checksum(Bytes(3432, 0x11)));  // the data's checksum
    EXPECT_EQ(words(peer.requests[2]), (std::vector<uint32_t>{4, 1, 0x1800, 0x3FFDEBA8}));
    EXPECT_EQ(words(peer.requests[4]), (std::vector<uint32_t>{0, 0x400BE5AC}));
    EXPECT_EQ(rig.link.sink.out(), "Uploading stub...\nRunning stub...\nStub running...\n");
    EXPECT_TRUE(stub->IS_STUB());
    EXPECT_EQ(stub->FLASH_WRITE_SIZE, 0x4000u);
    EXPECT_EQ(stub->CHIP_NAME(), "ESP32");

    // The stub's answers carry two status bytes where the ROM's carried four.
    const Bytes digest(16, 0x5A);
    // Replaces the first peer on the same port. With 16 digest bytes and two status bytes the data
    // is 18 bytes long; a stub loader still expecting four status bytes would be left with 14
    // digest bytes.
    Peer stubPeer(rig.link, 2);
    stubPeer.onRequest = [&](ScriptedPort& port, const Bytes& request) {
        port.arriveFrame(answerPacket(request[1], digest, 2));
        return true;
    };
    EXPECT_EQ(stub->flash_md5sum(0, 16), support::hexDigits(digest));
}

// The wait for the MEM_END answer is short, and the next frame after it must be the greeting. A
// greeting that comes during that wait has to be kept. An answer at 0.2 s misses the wait, is read
// in the greeting's place and fails the start, although the real greeting follows at 0.5 s.
TEST(StubUpload, TheRomsEndAnswerMissingLateOrNeverAnything) {
    // What arrives after MEM_END, at what time after it was sent.
    struct Arrival {
        // Seconds on the link's clock, counted from MEM_END. A case must list its arrivals in
        // rising order, since they are released strictly one after the other.
        double after;
        Bytes frame;
    };
    struct Case {
        const char* name;
        std::vector<Arrival> arrivals;
        const char* error;  // null: the stub runs
    };
    const Case cases[] = {
        {"greeting during the wait for the answer", {{0.01, kGreeting}}, nullptr},
        {"greeting after the wait", {{0.5, kGreeting}}, nullptr},
        {"answer in time", {{0.0, answerPacket(ESP_MEM_END, {}, 4)}, {0.5, kGreeting}}, nullptr},
        {"late answer", {{0.2, answerPacket(ESP_MEM_END, {}, 4)}, {0.5, kGreeting}},
         "Failed to start stub. Unexpected response: "
         "b'\\x01\\x06\\x04\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00'"},
        {"nothing at all", {}, "Failed to start stub. Unexpected response: b''"},
    };
    for (const Case& c : cases) {
        StubRig rig;
        Peer peer(rig.link, 4);
        // Stays empty until MEM_END is seen, so no arrival can slip in among the upload requests.
        std::optional<double> sentAt;
        // Returning true without queueing a frame suppresses the default answer; what the ROM
        // sends is left to `beforeRead`.
        peer.onRequest = [&](ScriptedPort&, const Bytes& request) {
            if (request[1] != ESP_MEM_END) return false;
            sentAt = rig.link.clock->now();
            return true;
        };
        size_t next = 0;
        // Reads outside an exchange wait in steps of this, so arrivals keep their order.
        rig.link.port->setReadTimeout(0.01);
        rig.link.port->beforeRead = [&](ScriptedPort& port) {
            // Loops so that several arrivals already due are delivered together. `next` only moves
            // forward, so each frame is sent once.
            while (sentAt && next < c.arrivals.size() && rig.link.clock->now() >= *sentAt + c.arrivals[next].after) {
                port.arriveFrame(c.arrivals[next++].frame);
            }
        };
        try {
            std::unique_ptr<ESPLoader> stub = rig.rom->run_stub();
            // Reaching this line in a case that names an error means the failure did not happen,
            // so the check fails.
            EXPECT_EQ(c.error, nullptr) << c.name;
            EXPECT_TRUE(stub->IS_STUB());
        } catch (const StubStartError& error) {  // of its own type, so callers need not read its text
            ASSERT_NE(c.error, nullptr) << c.name << ": " << error.what();
            EXPECT_STREQ(error.what(), c.error) << c.name;
        }
    }
}

TEST(StubUpload, RefusalsBeforeAnythingIsSent) {
    // A running stub answers SYNC with zeros: no upload.
    {
        StubRig rig;
        Peer peer(rig.link, 4);
        // Sets by hand the flag that run_stub() looks at. It then returns a stub loader without
        // sending a request, which the peer's empty record confirms.
        rig.rom->sync_stub_detected = true;
        std::unique_ptr<ESPLoader> stub = rig.rom->run_stub();
        EXPECT_TRUE(stub->IS_STUB());
        EXPECT_TRUE(peer.requests.empty());
        EXPECT_EQ(rig.link.sink.out(), "Stub is already running. No upload is necessary.\n");
    }
    // No image for the chip: nothing pretends to be one.
    {
        // With an empty table run_stub() must fail before the first request, so the ROM is left as
        // it was.
        StubRig rig(StubImageTable{});
        Peer peer(rig.link, 4);
        try {
            rig.rom->run_stub();
            FAIL() << "no failure";
        } catch (const FatalError& error) {
            EXPECT_STREQ(error.what(), "This build of romlink holds no flasher stub for ESP32; run with --no-stub to "
                                       "use the ROM loader.");
        }
        EXPECT_TRUE(peer.requests.empty());
    }
}

TEST(StubUpload, TheStubRefusesToLoadOverItself) {
    StubRig rig;
    // Gives the stub's side of the loader without an upload. The resident range it protects comes
    // from the image table.
    std::unique_ptr<ESPLoader> stub = rig.rom->make_stub_loader();
    Peer peer(rig.link, 2);
    try {
        // Sixteen bytes at the stub's own start cover 0x400BE000 to 0x400BE010, inside the
        // resident range. The refusal comes before anything is sent.
        stub->mem_begin(16, 1, 0x1800, 0x400BE000);
        FAIL() << "no refusal";
    } catch (const FatalError& error) {
        EXPECT_STREQ(error.what(),
                     "Software loader is resident at 0x400be000-0x400bed68. Can't load binary at overlapping address "
                     "range 0x400be000-0x400be010. Either change binary loading address, or use the --no-stub option "
                     "to disable the software loader.");
    }
    EXPECT_TRUE(peer.requests.empty());
    // 0x400BF000 lies past the end of the text at 0x400BED68 and well away from the data segment,
    // so this request goes out, and it is the only one recorded.
    stub->mem_begin(16, 1, 0x1800, 0x400BF000);
    EXPECT_EQ(peer.ops(), std::vector<uint8_t>{ESP_MEM_BEGIN});
}

TEST(StubFlashRead, PacketsAcknowledgementsAndDigest) {
    const Bytes flash = [] {
        Bytes bytes(3 * 0x1000);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
        return bytes;
    }();
    struct Case {
        const char* name;
        std::vector<Bytes> frames;  // after the answer
        std::string error;          // empty: success
    };
    const support::Md5Digest good = support::md5(flash);
    Bytes bad(good.begin(), good.end());
    // One flipped bit is enough for a mismatch. In the message "expected" is the digest the peer
    // sent and "got" is the one computed from the received data.
    bad[0] ^= 1;
    const std::string mismatch =
        "Digest mismatch: expected " + support::hexDigits(bad, true) + ", got " + support::hexDigits(good, true);
    const Bytes packet0(flash.begin(), flash.begin() + 0x1000);
    const Bytes packet1(flash.begin() + 0x1000, flash.begin() + 0x2000);
    const Bytes packet2(flash.begin() + 0x2000, flash.end());
    // A packet shorter than 0x1000 before the last one is corrupt data. In "too much" the third
    // packet brings the total to 0x3001, one byte over the 0x3000 asked for. After the data, a
    // frame that is not 16 bytes long is refused as a digest before any comparison.
    const Case cases[] = {
        {"whole", {packet0, packet1, packet2, Bytes(good.begin(), good.end())}, ""},
        {"short packet", {packet0, Bytes(0x800, 0)}, "Corrupt data, expected 0x1000 bytes but received 0x800 bytes"},
        {"digest mismatch", {packet0, packet1, packet2, bad}, mismatch},
        {"no digest", {packet0, packet1, packet2, Bytes{1, 2, 3}}, "Expected digest, got: 010203"},
        {"too much", {packet0, packet1, Bytes(0x1001, 0)}, "Read more than expected"},
        {"silence", {packet0}, "Timed out waiting for packet header"},
    };
    for (const Case& c : cases) {
        StubRig rig;
        std::unique_ptr<ESPLoader> stub = rig.rom->make_stub_loader();
        Peer peer(rig.link, 2);
        peer.onRequest = [&](ScriptedPort& port, const Bytes& request) {
            port.arriveFrame(answerPacket(request[1], {}, 2));
            // All frames are queued at once behind the answer, without waiting for
            // acknowledgements; those are checked afterwards from `bare`.
            for (const Bytes& frame : c.frames) port.arriveFrame(frame);
            return true;
        };
        std::vector<std::pair<size_t, size_t>> progress;
        rig.link.port->setReadTimeout(0.01);
        try {
            Bytes data = stub->read_flash(0x1000, 3 * 0x1000, [&](size_t done, size_t total) {
                progress.emplace_back(done, total);
            });
            ASSERT_EQ(c.error, "") << c.name;
            EXPECT_EQ(data, flash);
            EXPECT_EQ(words(peer.requests[0]), (std::vector<uint32_t>{0x1000, 0x3000, 0x1000, 64}));
            // Each acknowledgement carries the running total, not the packet's size: 0x1000 after
            // the first and 0x3000 after the third. The digest frame gets none, hence three for
            // four frames.
            ASSERT_EQ(peer.bare.size(), 3u);
            EXPECT_EQ(peer.bare[0], packWords({0x1000}));
            EXPECT_EQ(peer.bare[2], packWords({0x3000}));
            // The full total is reported twice, so a progress callback must accept the same value
            // again.
            EXPECT_EQ(progress, (std::vector<std::pair<size_t, size_t>>{
                                    {0x1000, 0x3000}, {0x2000, 0x3000}, {0x3000, 0x3000}, {0x3000, 0x3000}}));
        } catch (const FatalError& error) {
            ASSERT_NE(c.error, "") << c.name << ": " << error.what();
            EXPECT_EQ(error.what(), c.error) << c.name;
        }
    }
}

TEST(StubFlashRead, TheRomReadsSlowlyOrNotAtAll) {
    ChipRig esp8266("esp8266");
    EXPECT_THROW(esp8266.loader->read_flash(0, 64), NotImplementedInROMError);
    ChipRig esp32("esp32");
    esp32.chip.flash = Bytes(256, 0xA5);
    // 128 bytes take two requests of the slow ROM read, 64 bytes each. The ESP8266's ROM loader
    // refuses the read altogether.
    EXPECT_EQ(esp32.loader->read_flash(0, 128), Bytes(128, 0xA5));
    EXPECT_EQ(esp32.chip.ops, (std::vector<uint8_t>{ESP_READ_FLASH_SLOW, ESP_READ_FLASH_SLOW}));
}

// Sixteen raw bytes are turned into lower-case hex, while 32 bytes of text keep the case they came
// in. Callers that compare digests must therefore allow for both. An answer of two bytes is
// neither form and is refused.
TEST(StubFlashPrimitives, Md5AnswerForms) {
    const Bytes raw = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                       0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const std::string text = "00112233445566778899AABBCCDDEEFF";
    struct Case {
        Bytes answer;
        std::string result;  // empty: refused
    };
    const Case cases[] = {
        {raw, "00112233445566778899aabbccddeeff"},
        {Bytes(text.begin(), text.end()), text},  // a ROM's text is passed on as it is
        {Bytes{'x', 0x01}, ""},
    };
    for (const Case& c : cases) {
        StubRig rig;
        Peer peer(rig.link, 4);
        peer.onRequest = [&](ScriptedPort& port, const Bytes& request) {
            port.arriveFrame(answerPacket(request[1], c.answer, 4));
            return true;
        };
        if (c.result.empty()) {
            try {
                rig.rom->flash_md5sum(0, 0x400000);
                FAIL();
            } catch (const FatalError& error) {
                EXPECT_STREQ(error.what(), "MD5Sum command returned unexpected result: b'x\\x01'");
            }
        } else {
            EXPECT_EQ(rig.rom->flash_md5sum(0x1000, 0x400000), c.result);
            // The request carries the address and the size, followed by two zero words.
            EXPECT_EQ(words(peer.requests[0]), (std::vector<uint32_t>{0x1000, 0x400000, 0, 0}));
        }
        // 4 MiB may take 8 s per MB.
        EXPECT_NEAR(*rig.link.port->readTimeoutsSet.front(), 33.554432, 1e-9);
    }
}

// The ROM wants the erase size in whole blocks: 5000 bytes round up to 5 x 1024 = 5120, while 3000
// compressed bytes make 3 blocks of 0x400. The stub gets the true 5000, and its 0x4000 blocks hold
// the 3000 bytes in one. The ESP32-C3's ROM takes a fifth word, 0 here.
TEST(StubFlashPrimitives, CompressedSessionWords) {
    struct Case {
        const char* chip;
        bool stub;
        std::vector<uint32_t> begin;
        std::string printed;
    };
    const Case cases[] = {
        {"esp32", false, {5120, 3, 0x400, 0x10000}, "Compressed 5000 bytes to 3000...\nTook 0.00s to erase flash block\n"},
        {"esp32c3", false, {5120, 3, 0x400, 0x10000, 0}, "Compressed 5000 bytes to 3000...\nTook 0.00s to erase flash block\n"},
        {"esp32", true, {5000, 1, 0x4000, 0x10000}, "Compressed 5000 bytes to 3000...\n"},
    };
    for (const Case& c : cases) {
        ChipRig rig(c.chip);
        std::unique_ptr<ESPLoader> stub;
        ESPLoader* loader = rig.loader.get();
        if (c.stub) {
            stub = rig.loader->make_stub_loader();
            // The scripted chip has to change to the stub's two status bytes before the stub
            // loader sends its first command.
            rig.chip.statusLength = 2;
            loader = stub.get();
        }
        const uint32_t blocks = loader->flash_defl_begin(5000, 3000, 0x10000);
        // The result is the number of compressed blocks to send, the same value as the request's
        // second word.
        EXPECT_EQ(blocks, c.begin[1]) << c.chip;
        EXPECT_EQ(words(rig.chip.requests.back()), c.begin) << c.chip;
        EXPECT_EQ(rig.link.sink.out(), c.printed) << c.chip;
        // The ROM needs no end without a reboot; the stub always gets one.
        const size_t sent = rig.chip.requests.size();
        // The argument false asks for no reboot. Counting from `sent` leaves the begin request out
        // of the comparison.
        loader->flash_defl_finish(false);
        EXPECT_EQ(rig.chip.requests.size() - sent, c.stub ? 1u : 0u) << c.chip;
    }
    ChipRig esp8266("esp8266");
    EXPECT_THROW(esp8266.loader->flash_defl_begin(5000, 3000, 0), NotImplementedInROMError);
}

TEST(StubFlashPrimitives, EraseCommandsNeedTheStubAndAlignment) {
    ChipRig rig("esp32");
    // The offset is misaligned as well, yet the error is the one for a missing stub: that check
    // comes before the alignment checks.
    EXPECT_THROW(rig.loader->erase_region(0x1001, 0x1000), NotImplementedInROMError);
    EXPECT_THROW(rig.loader->erase_flash(), NotImplementedInROMError);
    std::unique_ptr<ESPLoader> stub = rig.loader->make_stub_loader();
    rig.chip.statusLength = 2;
    try {
        // 0x1001 is 4097, one past a sector boundary. Offset and size are tested separately, so
        // each call breaks one rule only.
        stub->erase_region(0x1001, 0x1000);
        FAIL();
    } catch (const FatalError& error) {
        EXPECT_STREQ(error.what(), "Offset to erase from must be a multiple of 4096");
    }
    try {
        stub->erase_region(0x1000, 0x1001);
        FAIL();
    } catch (const FatalError& error) {
        EXPECT_STREQ(error.what(), "Size of data to erase must be a multiple of 4096");
    }
    // Covers the two ROM calls as well as the two stub calls: each was refused before a request
    // went out.
    EXPECT_TRUE(rig.chip.requests.empty());
}

TEST(StubFlashPrimitives, EncryptedBlocksAndTheBaudChange) {
    // Plain data blocks on the ROMs that took the request with the begin.
    struct Case {
        const char* chip;
        bool stub;
        uint8_t op;
    };
    // The ESP32's ROM has a request of its own for encrypted blocks, and the stub uses that one
    // too, even on an ESP32-C3 whose case runs with the stub. The other two ROMs get ordinary data
    // blocks.
    const Case cases[] = {
        {"esp32", false, ESP_FLASH_ENCRYPT_DATA},
        {"esp32s2", false, ESP_FLASH_DATA},
        {"esp32c6beta", false, ESP_FLASH_DATA},
        {"esp32c3", true, ESP_FLASH_ENCRYPT_DATA},
    };
    for (const Case& c : cases) {
        ChipRig rig(c.chip);
        std::unique_ptr<ESPLoader> stub;
        ESPLoader* loader = rig.loader.get();
        if (c.stub) {
            stub = rig.loader->make_stub_loader();
            rig.chip.statusLength = 2;
            loader = stub.get();
        }
        loader->flash_encrypt_block(Bytes(16, 0xAB), 7);
        // `ops` is checked with ASSERT because the lines below index its first entry.
        ASSERT_EQ(rig.chip.ops.size(), 1u) << c.chip;
        EXPECT_EQ(rig.chip.ops[0], c.op) << c.chip;
        // The second word after the header is the block's sequence number, passed in as 7.
        EXPECT_EQ(words(rig.chip.requests[0])[1], 7u) << c.chip;
    }
    ChipRig rig("esp32");
    std::unique_ptr<ESPLoader> stub = rig.loader->make_stub_loader();
    rig.chip.statusLength = 2;
    stub->change_baud(921600);
    ASSERT_EQ(rig.chip.baudChanges.size(), 1u);
    // The stub is told the old rate along with the new one, in the order new, old; 115200 is the
    // rate the link was opened with.
    EXPECT_EQ(rig.chip.baudChanges[0], std::make_pair(921600u, 115200u));
}

}  // namespace
}  // namespace loader::testing
