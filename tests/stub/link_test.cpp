// The stub core's conversation outside flash writes and reads: greeting,
// SYNC, framing faults, unknown commands, registers, flash parameters and
// attach, the baud change, RAM downloads and running the application.
#include <gtest/gtest.h>

#include <algorithm>

#include "host_stub.h"
#include "zlib_streams.h"

namespace stubtest {
namespace {

// Requests go in through a HostStub, and the tests judge it by its answers, its RAM and registers,
// and the ordered log of hardware events. request() and block() give back one parsed answer, while
// the push calls followed by pump() and takeFrames() show exactly how many frames came out, even
// none. Each test builds its own stub, so nothing carries over between tests, but within a test
// later requests build on earlier ones.
Bytes syncData() {
    Bytes d{0x07, 0x07, 0x12, 0x20};
    d.insert(d.end(), 32, 0x55);
    return d;
}

// Returns events.size() when nothing matches, so callers check presence with "less than size" and
// absence with equality. A non-zero `from` skips events logged by earlier requests.
size_t indexOf(const std::vector<HwEvent>& events, HwEvent::Kind kind, size_t from = 0) {
    for (size_t i = from; i < events.size(); i++)
        if (events[i].kind == kind)
            return i;
    return events.size();
}

TEST(StubLink, GreetsOnceAtStart) {
    HostStub stub;
    stub.start();
    auto frames = stub.takeFrames();
    ASSERT_EQ(frames.size(), 1u);
    // The greeting is four bare bytes without a response header, so it is compared raw instead of
    // being parsed.
    EXPECT_EQ(frames[0], (Bytes{'O', 'H', 'A', 'I'}));
}

TEST(StubLink, SyncGetsEightAnswersOfValueZero) {
    HostStub stub;
    stub.pushRequest(ESP_SYNC, syncData());
    stub.pump();
    auto frames = stub.takeFrames();
    // start() is not called here, so no greeting is mixed in with the eight answers.
    ASSERT_EQ(frames.size(), 8u);
    for (const auto& f : frames) {
        auto r = parseResponse(f);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->op, ESP_SYNC);
        EXPECT_EQ(r->value, 0u);
        EXPECT_EQ(r->status, 0);
        EXPECT_TRUE(r->data.empty());
    }
}

TEST(StubLink, SyncWithWrongPatternIsRefusedOnce) {
    HostStub stub;
    Bytes d = syncData();
    // Index 10 lies in the run of 0x55 after the four lead bytes; one wrong byte there must be
    // enough for a refusal.
    d[10] = 0x54;
    auto r = stub.request(ESP_SYNC, d);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.error, STUB_ERROR_BAD_SYNC);
}

TEST(StubLink, UnknownCommandsGetTheLoadersInvalidMessageCode) {
    HostStub stub;
    for (uint8_t op : {uint8_t(ESP_READ_FLASH_SLOW), uint8_t(ESP_GET_SECURITY_INFO), uint8_t(0x55), uint8_t(0xFF)}) {
        auto r = stub.request(op, words({0, 0}));
        // The refusal has to echo the op, even one with no known meaning, so that the host can
        // match it to its request.
        EXPECT_EQ(r.op, op);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.error, ROM_INVALID_RECV_MSG);
    }
}

// One fault on the line, with the op and error its single answer must carry.
struct FramingCase {
    const char* name;
    Bytes line;  // raw bytes on the line, framing included
    uint8_t op;
    uint8_t error;
};

class StubFraming : public testing::TestWithParam<FramingCase> {};

// A damaged request gets an error answer, and the next request is still
// understood.
TEST_P(StubFraming, AnswersAnErrorAndRecovers) {
    const auto& c = GetParam();
    HostStub stub;
    stub.registers()[0x40001000] = 0x00F01D83;
    stub.pushRaw(c.line);
    stub.pump();
    auto frames = stub.takeFrames();
    ASSERT_EQ(frames.size(), 1u);
    auto r = parseResponse(frames[0]);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->op, c.op);
    EXPECT_EQ(r->error, c.error);
    // Reading back the value planted above shows that the receiver found the next frame boundary
    // and kept nothing of the damaged request.
    auto next = stub.request(ESP_READ_REG, {0x40001000});
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.value, 0x00F01D83u);
}

std::vector<FramingCase> framingCases() {
    std::vector<FramingCase> cases;
    Bytes shortLength = requestPacket(ESP_READ_REG, words({0x40001000}));
    // Byte 2 is the low byte of the length field, which now says 3 while four data bytes follow.
    shortLength[2] = 3;
    cases.push_back({"length_field_too_small", slipEncode(shortLength), ESP_READ_REG, STUB_ERROR_BAD_LENGTH});
    // The data alone fills STUB_FRAME_MAX, so the header pushes the frame over the limit. The op
    // comes early enough to be named in the answer.
    Bytes tooLong = requestPacket(ESP_FLASH_DATA, Bytes(STUB_FRAME_MAX, 0x11));
    cases.push_back({"frame_too_long", slipEncode(tooLong), ESP_FLASH_DATA, STUB_ERROR_BAD_FRAME});
    Bytes badEscape = slipEncode(requestPacket(ESP_READ_REG, words({0x40001000})));
    // In SLIP, 0xDB must be followed by 0xDC or 0xDD, so 0x01 is invalid. The pair goes in after
    // the op byte, which the answer still has to name.
    badEscape.insert(badEscape.begin() + 5, {0xDB, 0x01});
    cases.push_back({"bad_escape", badEscape, ESP_READ_REG, STUB_ERROR_BAD_FRAME});
    // The framing is correct here; the command itself objects, because it takes one word and gets
    // two.
    cases.push_back({"wrong_data_length", slipEncode(requestPacket(ESP_READ_REG, words({1, 2}))), ESP_READ_REG,
                     STUB_ERROR_BAD_LENGTH});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, StubFraming, testing::ValuesIn(framingCases()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(StubLink, IgnoresNoiseRepeatedDelimitersAndNonRequests) {
    HostStub stub;
    stub.registers()[0x3FF5A000] = 7;
    stub.pushRaw(Bytes{0x00, 0x13, 0xC0, 0xC0, 0xC0});  // noise, then empty frames
    // The last four bytes are 0x3FF5A000 in little-endian order, a readable register, so it is the
    // leading 0x01 that must keep this frame from being answered.
    stub.pushFrame(Bytes{0x01, ESP_READ_REG, 4, 0, 0, 0, 0, 0, 0, 0xA0, 0xF5, 0x3F});  // an answer, not a request
    stub.pushFrame(Bytes{0x00, ESP_READ_REG});                                      // too short
    stub.pushFrame(words({0x1000}));                                                // a stray acknowledgement
    stub.pump();
    EXPECT_TRUE(stub.takeFrames().empty());
    auto r = stub.request(ESP_READ_REG, {0x3FF5A000});
    EXPECT_EQ(r.value, 7u);
    EXPECT_TRUE(stub_core_idle(stub.core()));
}

TEST(StubLink, RequestsArrivingOneByteAtATime) {
    HostStub stub({.recvChunk = 1});
    stub.registers()[0x60000078] = 0x12345678;
    stub.pushRequest(ESP_SYNC, syncData());
    stub.pushRequest(ESP_READ_REG, words({0x60000078}));
    stub.pump();
    auto frames = stub.takeFrames();
    // Eight answers to SYNC plus one to the register read, which must come last.
    ASSERT_EQ(frames.size(), 9u);
    auto r = parseResponse(frames.back());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->op, ESP_READ_REG);
    EXPECT_EQ(r->value, 0x12345678u);
}

TEST(StubLink, ReadsRegistersAndRefusesUnknownOnes) {
    HostStub stub;
    stub.registers()[0x3FF00050] = 0xDEADBEEF;
    auto r = stub.request(ESP_READ_REG, {0x3FF00050});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.value, 0xDEADBEEFu);
    auto bad = stub.request(ESP_READ_REG, {0x12345678});
    EXPECT_EQ(bad.error, STUB_ERROR_REGISTER);
}

TEST(StubLink, WritesRegistersWithMaskAndDelay) {
    HostStub stub;
    stub.registers()[0x3FF42000] = 0xAAAA5555;
    stub.registers()[0x60000078] = 1;
    // A full write, a masked write of bits 8-15, and the "delay only" record.
    Bytes data = words({0x3FF42000, 0x11111111, 0xFFFFFFFF, 0, 0x3FF42000, 0x00003400, 0x0000FF00, 5,
                        0x60000078, 0, 0, 100});
    auto r = stub.request(ESP_WRITE_REG, data);
    EXPECT_EQ(r.status, 0);
    // The masked write keeps the bits outside 0xFF00: 0x11111111 becomes 0x11110011, and 0x3400 is
    // merged in to give 0x11113411.
    EXPECT_EQ(stub.registers()[0x3FF42000], 0x11113411u);
    EXPECT_EQ(stub.registers()[0x60000078], 1u);
    std::vector<uint32_t> delays;
    // Writing the old value back would leave the register at 1 as well, so only the event log can
    // show that no write took place.
    for (const auto& e : stub.events()) {
        if (e.kind == HwEvent::Delay)
            delays.push_back(e.a);
        if (e.kind == HwEvent::WriteReg) {
            EXPECT_NE(e.a, 0x60000078u) << "a mask of 0 must not write";
        }
    }
    // The first record has a delay of 0 and must not cause a delay call.
    EXPECT_EQ(delays, (std::vector<uint32_t>{5, 100}));
}

TEST(StubLink, WriteRegRefusalsAndBadLengths) {
    HostStub stub;
    EXPECT_EQ(stub.request(ESP_WRITE_REG, {0x1, 0, 0xFFFFFFFF, 0}).error, STUB_ERROR_REGISTER);
    // Three words are not a whole record of address, value, mask and delay.
    EXPECT_EQ(stub.request(ESP_WRITE_REG, {0x1, 0, 0xFFFFFFFF}).error, STUB_ERROR_BAD_LENGTH);
    EXPECT_EQ(stub.request(ESP_WRITE_REG, Bytes{}).error, STUB_ERROR_BAD_LENGTH);
}

TEST(StubLink, FlashParametersSetTheFlashSize) {
    HostStub stub;  // 1 MB on the board
    auto r = stub.request(ESP_SPI_SET_PARAMS, {0, 0x80000, 0x10000, 0x1000, 0x100, 0xFFFF});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(stub.core()->flash_size, 0x80000u);
    // The board has flash at 0x80000, but the announced size now sets the limit. The next erase
    // ends exactly there, 0x7F000 + 0x1000 = 0x80000, and is allowed.
    EXPECT_EQ(stub.request(ESP_ERASE_REGION, {0x80000, 0x1000}).error, STUB_ERROR_OUT_OF_RANGE);
    EXPECT_EQ(stub.request(ESP_ERASE_REGION, {0x7F000, 0x1000}).status, 0);
    for (uint32_t size : {0u, 0x80001u, 0x80000000u})
        EXPECT_EQ(stub.request(ESP_SPI_SET_PARAMS, {0, size, 0x10000, 0x1000, 0x100, 0xFFFF}).error,
                  STUB_ERROR_BAD_ARGUMENT)
            << size;
    // Refused sizes must leave the earlier setting in place.
    EXPECT_EQ(stub.core()->flash_size, 0x80000u);
    EXPECT_EQ(stub.request(ESP_SPI_SET_PARAMS, {0, 0x80000}).error, STUB_ERROR_BAD_LENGTH);
}

TEST(StubLink, AttachTakesThePinWordWithOrWithoutTheRomsExtraBytes) {
    HostStub stub;
    EXPECT_EQ(stub.request(ESP_SPI_ATTACH, {0}).status, 0);
    EXPECT_EQ(stub.request(ESP_SPI_ATTACH, {0x1234, 0}).status, 0);
    EXPECT_EQ(stub.request(ESP_SPI_ATTACH, Bytes{1, 2, 3}).error, STUB_ERROR_BAD_LENGTH);
    std::vector<uint32_t> pins;
    for (const auto& e : stub.events())
        if (e.kind == HwEvent::Attach)
            pins.push_back(e.a);
    // Two entries for three requests: the refused one never reached the hardware.
    EXPECT_EQ(pins, (std::vector<uint32_t>{0, 0x1234}));
}

TEST(StubLink, BaudChangeAnswersFirstThenSwitchesWithBothRates) {
    HostStub stub;
    auto r = stub.request(ESP_CHANGE_BAUDRATE, {921600, 115200});
    EXPECT_EQ(r.status, 0);
    const auto& ev = stub.events();
    size_t send = indexOf(ev, HwEvent::Send), baud = indexOf(ev, HwEvent::SetBaud);
    ASSERT_LT(baud, ev.size());
    // The host still listens at the old rate, so an answer sent after the switch would be
    // unreadable to it.
    EXPECT_LT(send, baud);
    EXPECT_EQ(ev[baud].a, 921600u);
    EXPECT_EQ(ev[baud].b, 115200u);
    EXPECT_EQ(stub.request(ESP_CHANGE_BAUDRATE, {0, 921600}).error, STUB_ERROR_BAD_ARGUMENT);
    // Searching from just past the first switch shows that the refused rate of 0 caused no second
    // one.
    EXPECT_EQ(indexOf(stub.events(), HwEvent::SetBaud, baud + 1), stub.events().size());
}

TEST(StubLink, RamDownloadReachesMemoryAndStartsTheCode) {
    HostStub stub;
    Bytes code = randomBytes(100, 1);
    // 100 bytes in blocks of 64 make two blocks, the second holding only 36 bytes.
    EXPECT_EQ(stub.request(ESP_MEM_BEGIN, {100, 2, 64, 0x3FFE8000}).status, 0);
    EXPECT_EQ(stub.block(ESP_MEM_DATA, std::span(code).first(64), 0).status, 0);
    EXPECT_EQ(stub.block(ESP_MEM_DATA, std::span(code).subspan(64), 1).status, 0);
    for (uint32_t i = 0; i < 100; i++)
        ASSERT_EQ(stub.ram()[0x3FFE8000 + i], code[i]);
    // Earlier answers are already in the log; without this mark the first of them would satisfy
    // the order check below.
    size_t mark = stub.events().size();
    auto r = stub.request(ESP_MEM_END, {0, 0x3FFE8010});
    EXPECT_EQ(r.status, 0);
    const auto& ev = stub.events();
    size_t jump = indexOf(ev, HwEvent::Jump, mark);
    ASSERT_LT(jump, ev.size());
    EXPECT_EQ(ev[jump].a, 0x3FFE8010u);
    EXPECT_LT(indexOf(ev, HwEvent::Send, mark), jump) << "the answer goes out before the jump";
}

TEST(StubLink, RamDownloadFaults) {
    HostStub stub;
    Bytes code(64, 0x42);
    // Over the stub itself: the chip refuses.
    stub.request(ESP_MEM_BEGIN, {64, 1, 64, 0x400BE000});
    EXPECT_EQ(stub.block(ESP_MEM_DATA, code, 0).error, STUB_ERROR_MEMORY);
    // Ended early: refused, and nothing is started.
    stub.request(ESP_MEM_BEGIN, {128, 2, 64, 0x3FFE8000});
    stub.block(ESP_MEM_DATA, code, 0);
    EXPECT_EQ(stub.request(ESP_MEM_END, {0, 0x3FFE8000}).error, STUB_ERROR_NOT_ENOUGH_DATA);
    // More than announced.
    stub.request(ESP_MEM_BEGIN, {32, 1, 64, 0x3FFE8000});
    // The 64 bytes fit the block size but exceed the announced total of 32.
    EXPECT_EQ(stub.block(ESP_MEM_DATA, code, 0).error, STUB_ERROR_TOO_MUCH_DATA);
    // A block larger than the stub takes.
    EXPECT_EQ(stub.request(ESP_MEM_BEGIN, {0x8000, 1, 0x8000, 0x3FFE8000}).error, STUB_ERROR_BAD_ARGUMENT);
    // No entry point asked for: nothing runs.
    stub.request(ESP_MEM_BEGIN, {64, 1, 64, 0x3FFE8000});
    stub.block(ESP_MEM_DATA, code, 0);
    EXPECT_EQ(stub.request(ESP_MEM_END, {1, 0}).status, 0);
    // The search covers the whole log, so it also proves that the download ended early did not
    // jump.
    EXPECT_EQ(indexOf(stub.events(), HwEvent::Jump), stub.events().size());
}

TEST(StubLink, RunUserCodeIsNotAnswered) {
    HostStub stub;
    stub.pushRequest(ESP_RUN_USER_CODE, {});
    stub.pump();
    EXPECT_TRUE(stub.takeFrames().empty());
    // With no answer to look at, the event log is the only evidence that the command was carried
    // out.
    EXPECT_LT(indexOf(stub.events(), HwEvent::RunUserCode), stub.events().size());
}

}  // namespace
}  // namespace stubtest
