// SLIP framing, the frame reader, hex renderings, trace lines and the
// creation of a loader object.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "link_fixture.h"
#include "loader/hex.h"
#include "support/digest.h"
#include "loader/slip.h"

namespace loader::testing {
namespace {

using ::testing::HasSubstr;

// `wire` is the whole expected frame, with the opening and closing 0xC0 included.
struct EncodeCase {
    Bytes payload;
    Bytes wire;
};

// Each payload goes through slipEncode directly and through write() on a loader, so both paths
// must give the same bytes. Inside a frame 0xC0 becomes DB DC and 0xDB becomes DB DD, so the
// payload C0 DB C0 grows from three bytes to eight: three pairs and two delimiters. 0xDC and 0xDD
// pass unchanged unless they follow an escape.
TEST(LoaderSlipEncode, EscapesAndDelimitsEveryPayload) {
    const EncodeCase cases[] = {
        {{}, {0xC0, 0xC0}},
        {{0x01, 0x02}, {0xC0, 0x01, 0x02, 0xC0}},
        {{0xC0, 0xDB, 0xC0}, {0xC0, 0xDB, 0xDC, 0xDB, 0xDD, 0xDB, 0xDC, 0xC0}},
        {{0xDB, 0xDC}, {0xC0, 0xDB, 0xDD, 0xDC, 0xC0}},
        {{0xDD, 0xC0, 0x00}, {0xC0, 0xDD, 0xDB, 0xDC, 0x00, 0xC0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(slipEncode(c.payload), c.wire);
        // A fresh link per case keeps `writes` down to this packet alone, which the count of one
        // below depends on.
        LinkFixture link;
        auto loader = link.make();
        loader->write(c.payload);
        ASSERT_EQ(link.port->writes.size(), 1u) << "one port write per packet";
        EXPECT_EQ(link.port->writes[0], c.wire);
    }
}

// `chunks` are the pieces as they arrive at the port, and `packets` are the results of successive
// read() calls, in order.
struct DecodeCase {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<Bytes> packets;
};

// Frame ends must not depend on where the chunks end. C0 C0 on its own is one empty packet, yet in
// the two-frame case the same pair in the middle is an end followed by a start and must not yield
// an empty packet between {01} and {02, 03}.
TEST(LoaderSlipReader, DecodesFramesWhateverTheChunking) {
    const DecodeCase cases[] = {
        {"escapes", {{0xC0, 0xDB, 0xDC, 0xDB, 0xDD, 0xDB, 0xDC, 0xC0}}, {{0xC0, 0xDB, 0xC0}}},
        {"escape split across reads", {{0xC0, 0x01, 0xDB}, {0xDC, 0x02, 0xC0}}, {{0x01, 0xC0, 0x02}}},
        {"two frames in one chunk", {{0xC0, 0x01, 0xC0, 0xC0, 0x02, 0x03, 0xC0}}, {{0x01}, {0x02, 0x03}}},
        {"empty frame", {{0xC0, 0xC0}}, {{}}},
        {"frame in single bytes", {{0xC0}, {0x05}, {0xDB}, {0xDD}, {0xC0}}, {{0x05, 0xDB}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkFixture link;
        auto loader = link.make();
        for (const auto& chunk : c.chunks) link.port->arrive(chunk);
        for (const auto& packet : c.packets) EXPECT_EQ(loader->read(), packet);
        // Nothing may stay behind in the port once the last expected packet is out.
        EXPECT_EQ(link.port->queuedBytes(), 0u);
    }
}

TEST(LoaderSlipReader, RoundTripsDenseDataCutAtEveryPlace) {
    // The fixed seed repeats the same payloads and cuts on each run, so a failing round can be
    // reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        Bytes payload(random() % 300);
        for (auto& b : payload) {
            // Half of the picks are forced to a delimiter or an escape byte. Uniform bytes would
            // hit each of them only about once in 256, and cuts inside an escape pair would be
            // rare.
            uint32_t pick = random() % 4;
            b = pick == 0 ? 0xC0 : pick == 1 ? 0xDB : static_cast<uint8_t>(random());
        }
        Bytes wire = slipEncode(payload);
        wire.insert(wire.end(), wire.begin(), wire.end());  // the same frame twice
        LinkFixture link;
        auto loader = link.make();
        for (size_t pos = 0; pos < wire.size();) {
            // Pieces are 1 to 40 bytes long and capped at what is left, so a cut can fall between
            // 0xDB and its second byte, or a piece can span the end of one frame and the start of
            // the next.
            size_t take = std::min<size_t>(1 + random() % 40, wire.size() - pos);
            link.port->arrive(Bytes(wire.begin() + static_cast<std::ptrdiff_t>(pos),
                                    wire.begin() + static_cast<std::ptrdiff_t>(pos + take)));
            pos += take;
        }
        ASSERT_EQ(loader->read(), payload);
        ASSERT_EQ(loader->read(), payload);
    }
}

// The first read() takes in the whole chunk, so the reader has to keep the second frame for the
// next call. An unchanged `portReads` shows that the second packet came from what was kept.
TEST(LoaderSlipReader, SecondFrameOfAChunkComesWithoutTouchingThePort) {
    LinkFixture link;
    auto loader = link.make();
    link.port->arrive({0xC0, 0x01, 0xC0, 0xC0, 0x02, 0xC0});
    EXPECT_EQ(loader->read(), Bytes{0x01});
    int readsBefore = link.port->portReads;
    EXPECT_EQ(loader->read(), Bytes{0x02});
    EXPECT_EQ(link.port->portReads, readsBefore);
}

TEST(LoaderSlipReader, ReadsEverythingWaitingInOneCall) {
    LinkFixture link;
    auto loader = link.make();
    // 0x41 needs no escape, so the frame is the payload plus two delimiters. A reader that fetched
    // byte by byte would return the same packet but fail the count of one port read.
    Bytes payload(5000, 0x41);
    link.port->arriveFrame(payload);
    EXPECT_EQ(loader->read(), payload);
    EXPECT_EQ(link.port->portReads, 1);
}

// `message` is compared in full, including the mixed case: the escape is printed as 0xdb and the
// offending byte in upper case.
struct FramingErrorCase {
    Bytes chunk;
    const char* message;
};

// A byte outside a frame that is not 0xC0 is refused, not skipped. A delimiter straight after 0xDB
// counts as a bad escape, not as the end of the frame.
TEST(LoaderSlipReader, BadFramingDrainsInputAndLeavesTheReaderUsable) {
    const FramingErrorCase cases[] = {
        {{0x00, 0xC0, 0x01, 0xC0}, "Invalid head of packet (0x00)"},
        {{0xC0, 0x01, 0xDB, 0x7F, 0xC0}, "Invalid SLIP escape (0xdb, 0x7F)"},
        {{0xAB}, "Invalid head of packet (0xAB)"},
        {{0xC0, 0x01, 0xDB, 0xC0}, "Invalid SLIP escape (0xdb, 0xC0)"},
    };
    for (const auto& c : cases) {
        LinkFixture link;
        // Tracing is on because the dumps of the bad and the remaining data, checked below, are
        // trace output.
        auto loader = link.make(true);
        link.port->arrive(c.chunk);
        link.port->arrive({0x11, 0x22});  // waiting behind the bad chunk
        try {
            loader->read();
            FAIL() << "expected a framing error";
        } catch (const FatalError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // If 11 22 stayed queued, 0x11 would be taken as the next packet's head and cause a second
        // error.
        EXPECT_EQ(link.port->queuedBytes(), 0u);
        EXPECT_THAT(link.sink.out(), HasSubstr("Read invalid data: "));
        EXPECT_THAT(link.sink.out(), HasSubstr("Remaining data in serial buffer: 1122\n"));
        link.port->arriveFrame({0x42});
        EXPECT_EQ(loader->read(), Bytes{0x42});
    }
}

// The drain must not hang on the trace that prints the drained bytes: with tracing off the queue
// is emptied all the same, and nothing is printed.
TEST(LoaderSlipReader, DrainsWaitingInputEvenWithoutTrace) {
    LinkFixture link;
    auto loader = link.make(false);
    link.port->arrive({0x00});
    link.port->arrive({0x11, 0x22});
    EXPECT_THROW(loader->read(), FatalError);
    EXPECT_EQ(link.port->queuedBytes(), 0u);
    EXPECT_EQ(link.sink.all(), "");
}

TEST(LoaderSlipReader, TimeOutNamesHeaderOrContentThenStartsAfresh) {
    LinkFixture link;
    auto loader = link.make();
    link.port->setReadTimeout(3.0);
    try {
        loader->read();
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Timed out waiting for packet header");
    }
    // The opening delimiter has arrived this time, so the wait is for content and the message
    // changes. Had 01 08 been kept, the opening 0xC0 of the next frame would close it and read()
    // would return {01, 08}.
    link.port->arrive({0xC0, 0x01, 0x08});
    try {
        loader->read();
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Timed out waiting for packet content");
    }
    // The half frame is forgotten: the next complete frame comes out whole.
    link.port->arriveFrame({0x01, 0x02});
    EXPECT_EQ(loader->read(), (Bytes{0x01, 0x02}));
}

TEST(LoaderSlipReader, FlushInputForgetsAHalfFrame) {
    LinkFixture link;
    auto loader = link.make();
    link.port->setReadTimeout(3.0);
    link.port->arrive({0xC0, 0x01});
    EXPECT_THROW(loader->read(), FatalError);  // content time-out
    // Both chunks are still unread when flush_input() runs, so they must go with the port's queue.
    // 0x07 is then the first byte outside a frame and is refused as a head.
    link.port->arrive({0xC0, 0x05});
    link.port->arrive({0x06});
    loader->flush_input();
    EXPECT_EQ(link.port->queuedBytes(), 0u);
    link.port->arrive({0x07, 0xC0});  // would end the old frame; now an invalid head
    EXPECT_THROW(loader->read(), FatalError);
}

// Lower case is the default, each byte gives two digits with its leading zero, and empty input
// gives an empty string.
TEST(LoaderHex, HexDigitsUpperAndLowerCase) {
    Bytes bytes = {0x00, 0xAB, 0x1F};
    EXPECT_EQ(support::hexDigits(bytes, true), "00AB1F");
    EXPECT_EQ(support::hexDigits(bytes), "00ab1f");
    EXPECT_EQ(support::hexDigits(Bytes{}, true), "");
}

// Sixteen bytes is the longest data kept on one line by default. Passing false turns the splitting
// off, so 17 bytes stay a plain run of 34 digits.
TEST(LoaderHex, FormatterKeepsShortDataOnOneLine) {
    Bytes sixteen(16, 0x41);
    EXPECT_EQ(HexFormatter(sixteen).render(), "41414141414141414141414141414141");
    Bytes seventeen(17, 0x41);
    EXPECT_EQ(HexFormatter(seventeen, false).render(), support::hexDigits(seventeen));
    EXPECT_EQ(HexFormatter(seventeen, false).render().size(), 34u);
}

TEST(LoaderHex, FormatterSplitsLongDataIntoIndentedColumns) {
    Bytes seventeen(17, 0x41);
    EXPECT_EQ(HexFormatter(seventeen).render(),
              "\n    4141414141414141 4141414141414141 | AAAAAAAAAAAAAAAA"
              "\n    41                                | A");

    // The bytes run from 0x30 to 0x45, the characters '0' to 'E'. The two replaced ones, 0x0A and
    // 0xFF, are not printable, so they appear as dots in the text while their hex digits stay.
    Bytes data;
    for (int i = 0; i < 22; ++i) data.push_back(static_cast<uint8_t>(0x30 + i));
    data[2] = 0x0A;
    data[17] = 0xFF;
    // The second line holds 6 bytes: 12 hex digits and 4 spaces, an empty
    // second column of 16 spaces, and 6 characters of text.
    EXPECT_EQ(HexFormatter(data).render(),
              "\n    30310a3334353637 38393a3b3c3d3e3f | 01.3456789:;<=>?"
              "\n    40ff42434445                      | @.BCDE");
}

TEST(LoaderTrace, LinesCarryTheTimeSinceThePreviousOne) {
    LinkFixture link;
    auto loader = link.make(true);
    loader->trace("first {}", 1);
    link.clock->advance(0.25);
    loader->trace("second");
    // The trace counts bytes on the wire, not in the payload: one payload byte makes three with
    // its delimiters.
    loader->write(Bytes{0x01});
    EXPECT_EQ(link.sink.out(),
              "TRACE +0.000 first 1\n"
              "TRACE +0.250 second\n"
              "TRACE +0.000 Write 3 bytes: c001c0\n");
}

// The chunk is traced raw, delimiters included, before the packet is traced in its decoded form.
TEST(LoaderTrace, ReaderTracesChunksAndPackets) {
    LinkFixture link;
    auto loader = link.make(true);
    link.port->arrive({0xC0, 0x01, 0x02, 0xC0});
    loader->read();
    EXPECT_EQ(link.sink.out(),
              "TRACE +0.000 Read 4 bytes: c00102c0\n"
              "TRACE +0.000 Received full packet: 0102\n");
}

TEST(LoaderTrace, NothingIsPrintedWhenTracingIsOff) {
    LinkFixture link;
    auto loader = link.make(false);
    loader->trace("quiet");
    loader->write(Bytes{0x01});
    EXPECT_EQ(link.sink.all(), "");
}

// Creation sets the rate and a write limit of 10 seconds but must not touch the read time-out,
// hence the empty list of read time-outs set.
TEST(LoaderCreation, SetsRateAndWriteTimeOutAndKeepsTheReadTimeOut) {
    LinkFixture link;
    auto loader = std::make_unique<ESPLoader>(link.context(), link.port, link.options(false, 460800));
    EXPECT_EQ(link.port->baudrate(), 460800u);
    EXPECT_EQ(link.port->writeTimeoutValue, std::optional<double>(10.0));
    EXPECT_TRUE(link.port->readTimeoutsSet.empty());
    EXPECT_FALSE(loader->secure_download_mode);
    EXPECT_FALSE(loader->sync_stub_detected);
    EXPECT_EQ(loader->serial_port(), "/dev/ttyTEST0");
    EXPECT_EQ(loader->CHIP_NAME(), "Espressif device");
}

// A port that refuses the write time-out is still usable: creation succeeds and the limit stays
// unset. A refused baud rate, by contrast, ends creation.
TEST(LoaderCreation, PortWithoutWriteTimeOutGetsNoLimit) {
    LinkFixture link;
    link.port->refuseWriteTimeout = true;
    auto loader = link.make();
    EXPECT_EQ(link.port->writeTimeoutValue, std::nullopt);
}

TEST(LoaderCreation, RefusedRateIsAFatalError) {
    LinkFixture link;
    link.port->refuseBaud = true;
    try {
        link.make();
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Failed to set baud rate 115200. The driver may not support this rate.");
    }
}

// A port given by name is opened through the context's facility. When that fails, the caller still
// gets the serial::SerialError and must be ready to catch it besides FatalError.
TEST(LoaderCreation, OpensNamedPortsThroughTheFacilityAndPassesItsErrorsOn) {
    LinkFixture link;
    link.facility->ports["/dev/ttyUSB7"] = link.port;
    ESPLoader loader(link.context(), std::string("/dev/ttyUSB7"), link.options());
    EXPECT_EQ(link.facility->opened, std::vector<std::string>{"/dev/ttyUSB7"});
    EXPECT_THROW(ESPLoader(link.context(), std::string("/dev/missing"), link.options()), serial::SerialError);
}

}  // namespace
}  // namespace loader::testing
