// The Telnet/RFC 2217 codec: data escaping, decoding a stream cut anywhere,
// and option negotiation between two ends that must agree without loops.
#include "serial/telnet_codec.h"

#include <gtest/gtest.h>

#include "serial/telnet_options.h"

namespace serial::telnet {
namespace {

// Data, an escaped 0xFF, a negotiation, a SET-BAUDRATE answer whose value
// holds an escaped 0xFF, a NOP command, and more data.
Bytes sampleStream() {
    // The doubled IAC stands for one data byte 0xFF, so three data bytes precede the negotiation:
    // a, 0xFF and b.
    Bytes stream{'a', IAC, IAC, 'b'};
    for (uint8_t b : negotiation(WILL, OPTION_COM_PORT)) stream.push_back(b);
    // The value's bytes are 00 01 FF FF, so each FF has to be doubled on the wire inside the
    // sub-negotiation too.
    for (uint8_t b : comPortCommand(com::SET_BAUDRATE + com::SERVER_OFFSET, baudValue(0x0001FFFF))) stream.push_back(b);
    stream.push_back(IAC);
    stream.push_back(241);  // NOP
    stream.push_back('c');
    return stream;
}

// Cuts at 0 and at the full length leave one part empty; the cuts between fall inside escapes,
// commands and the sub-negotiation. The decoder has to keep its state from one feed to the next to
// give the same result each time.
TEST(TelnetCodec, DecodesTheSameWhereverTheStreamIsCut) {
    const Bytes stream = sampleStream();
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        Decoder decoder;
        Bytes data;
        std::vector<Event> events;
        decoder.feed(std::span(stream).first(cut), data, events);
        decoder.feed(std::span(stream).subspan(cut), data, events);
        SCOPED_TRACE("cut at " + std::to_string(cut));
        EXPECT_EQ(data, (Bytes{'a', 0xFF, 'b', 'c'}));
        // An assertion, because the lines below index the events.
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0].kind, Event::Kind::Negotiation);
        EXPECT_EQ(events[0].code, WILL);
        EXPECT_EQ(events[0].option, OPTION_COM_PORT);
        // The count covers both feeds: a, 0xFF and b make 3 even when some of them came in the
        // first part.
        EXPECT_EQ(events[0].dataBefore, 3u);
        EXPECT_EQ(events[1].kind, Event::Kind::Subnegotiation);
        EXPECT_EQ(events[1].option, OPTION_COM_PORT);
        // The payload starts after the option byte, with the command code 101, and its doubled
        // 0xFF bytes are single again.
        EXPECT_EQ(events[1].payload, (Bytes{101, 0x00, 0x01, 0xFF, 0xFF}));
        // Skips the command code so that only the four value bytes are parsed.
        EXPECT_EQ(parseBaudValue(std::span(events[1].payload).subspan(1)), 0x0001FFFFu);
        EXPECT_EQ(events[2].kind, Event::Kind::Command);
        EXPECT_EQ(events[2].code, 241);
        // Still 3, since the negotiation and sub-negotiation add no data and c follows the NOP.
        EXPECT_EQ(events[2].dataBefore, 3u);
    }
}

TEST(TelnetCodec, EscapesEveryIacAndRoundTripsAllByteValues) {
    Bytes data;
    for (int i = 0; i < 256; ++i) data.push_back(static_cast<uint8_t>(i));
    data.insert(data.end(), {0xFF, 0xFF, 0xFF});
    Bytes wire;
    appendEscaped(wire, data);
    // One 0xFF from the full range and three appended ones each cost an extra byte: 259 bytes
    // become 263.
    EXPECT_EQ(wire.size(), data.size() + 4);
    Decoder decoder;
    Bytes decoded;
    std::vector<Event> events;
    decoder.feed(wire, decoded, events);
    EXPECT_EQ(decoded, data);
    // An event here would mean that an escaped 0xFF had been taken for a command.
    EXPECT_TRUE(events.empty());
}

// The unfinished sub-negotiation yields no event of its own, the command that interrupts it is
// decoded normally, and x is ordinary data again.
TEST(TelnetCodec, BrokenSubnegotiationDoesNotSwallowTheStream) {
    // IAC SB 44 ... IAC WILL 3: the sub-negotiation is cut off by a command.
    const Bytes stream{IAC, SB, OPTION_COM_PORT, 1, IAC, WILL, OPTION_SGA, 'x'};
    Decoder decoder;
    Bytes data;
    std::vector<Event> events;
    decoder.feed(stream, data, events);
    EXPECT_EQ(data, Bytes{'x'});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Event::Kind::Negotiation);
    EXPECT_EQ(events[0].option, OPTION_SGA);
}

// Runs two negotiators against each other until neither has anything to
// say; returns the number of sequences exchanged.
size_t converse(OptionNegotiator& a, OptionNegotiator& b, Bytes fromA) {
    size_t exchanged = 0;
    Bytes fromB;
    while (!fromA.empty() || !fromB.empty()) {
        // Counts rounds, each delivering what both sides have pending. Two ends that keep
        // answering each other stop here with 101, so a loop shows up as a failed bound and not as
        // a hang.
        if (++exchanged > 100) break;
        Bytes nextA, nextB;
        Decoder decodeForB, decodeForA;
        Bytes ignored;
        std::vector<Event> events;
        decodeForB.feed(fromA, ignored, events);
        // Replies are held back for the next round, so a round handles only what was sent before
        // it.
        for (const Event& e : events)
            for (uint8_t x : b.receive(e.code, e.option)) nextB.push_back(x);
        // feed appends to events, so without this a would also be handed the events meant for b.
        events.clear();
        decodeForA.feed(fromB, ignored, events);
        for (const Event& e : events)
            for (uint8_t x : a.receive(e.code, e.option)) nextA.push_back(x);
        fromA = nextA;
        fromB = nextB;
    }
    return exchanged;
}

TEST(TelnetOptions, ClientAndServerAgreeWithoutLooping) {
    OptionNegotiator client, server;
    // The supported sets differ on purpose: com port control is local to the client and remote to
    // the server, and neither side supports ECHO.
    for (uint8_t option : {OPTION_BINARY, OPTION_SGA, OPTION_COM_PORT}) client.supportLocal(option);
    for (uint8_t option : {OPTION_BINARY, OPTION_SGA}) {
        client.supportRemote(option);
        server.supportLocal(option);
    }
    for (uint8_t option : {OPTION_BINARY, OPTION_SGA, OPTION_COM_PORT}) server.supportRemote(option);

    Bytes requests;
    for (const Bytes& r : {client.requestLocal(OPTION_BINARY), client.requestRemote(OPTION_BINARY),
                           client.requestLocal(OPTION_SGA), client.requestRemote(OPTION_SGA),
                           client.requestLocal(OPTION_COM_PORT), client.requestRemote(1 /* ECHO */)})
        requests.insert(requests.end(), r.begin(), r.end());
    // One round carries the requests and one the answers, which leaves a single round to spare
    // before the exchange counts as too long.
    EXPECT_LE(converse(client, server, requests), 3u);

    for (uint8_t option : {OPTION_BINARY, OPTION_SGA}) {
        EXPECT_TRUE(client.localEnabled(option));
        EXPECT_TRUE(client.remoteEnabled(option));
        EXPECT_TRUE(server.localEnabled(option));
        EXPECT_TRUE(server.remoteEnabled(option));
    }
    EXPECT_TRUE(client.localEnabled(OPTION_COM_PORT));
    EXPECT_TRUE(server.remoteEnabled(OPTION_COM_PORT));
    EXPECT_FALSE(server.localEnabled(OPTION_COM_PORT));  // the server is not a com port client
    EXPECT_FALSE(client.remoteEnabled(1));                // the server refused ECHO

    // Asking again for what is on sends nothing.
    EXPECT_TRUE(client.requestLocal(OPTION_COM_PORT).empty());
}

// The DONT must draw no reply, as the option was never on. localRefused then tells a refusal apart
// from an option that is merely not enabled.
TEST(TelnetOptions, RefusalOfARequestIsRemembered) {
    OptionNegotiator client;
    client.supportLocal(OPTION_COM_PORT);
    EXPECT_EQ(client.requestLocal(OPTION_COM_PORT), negotiation(WILL, OPTION_COM_PORT));
    EXPECT_TRUE(client.receive(DONT, OPTION_COM_PORT).empty());
    EXPECT_TRUE(client.localRefused(OPTION_COM_PORT));
    EXPECT_FALSE(client.localEnabled(OPTION_COM_PORT));
}

}  // namespace
}  // namespace serial::telnet
