// The robot's console as the servo stage reads it: bytes decoded read by
// read, chunks assembled into lines (onRx), colour sequences removed, lines
// split at every Unicode line break, and the report patterns acting on the
// user log and the completion flags. The UI is the updater's console UI, so
// the user log and the records are what a user would see.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "app/stages/robot_console_text.h"
#include "app/console_ui.h"
#include "app/stages/utf8_decoder.h"
#include "app/stages/zem_console.h"

namespace app {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A console fed the way the reader feeds it: each read decoded, then onRx.
class ConsoleFeed {
public:
    // Both decoder and console carry state from one read to the next, a cut character and an
    // unfinished line, so the reads of one stream must go through the same feed in order.
    void read(std::string_view bytes) {
        console.onRx(ui, decoder.decode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size())));
    }

    // The text of every "ZEM comms" record, in order.
    std::vector<std::string> comms() const { return recordsStartingWith("ZEM comms: '"); }
    // The user log, one entry per line.
    std::vector<std::string> userLog() const {
        std::vector<std::string> lines;
        std::istringstream in(terminal.out());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Reads the verbose log back from the terminal's error stream: the pattern drops the time
    // stamp, level and logger name, then the prefix is cut off. With a prefix that ends in a quote
    // the closing quote goes as well: the record "ZEM comms: 'boot'" first gives "boot'" and then
    // "boot".
    std::vector<std::string> recordsStartingWith(const std::string& prefix) const {
        std::vector<std::string> found;
        const std::regex record("^\\[[^\\]]*\\] [A-Z]+:TovikV2OTC: (.*)$");
        std::istringstream in(terminal.err());
        for (std::string line; std::getline(in, line);) {
            std::smatch match;
            if (std::regex_match(line, match, record) && match[1].str().starts_with(prefix)) {
                const std::string text = match[1].str().substr(prefix.size());
                found.push_back(prefix.ends_with('\'') ? text.substr(0, text.size() - 1) : text);
            }
        }
        return found;
    }

    // terminal and log stand before ui because members are built in the order of declaration and
    // ui is constructed from both.
    support::CapturingSink terminal;
    Logger log;
    // The last choice, verbose, sends the verbose log to the error stream; without it
    // recordsStartingWith would find nothing.
    ConsoleUi ui{terminal, log, ConsoleChoices{"local", false, true}};
    ZemConsole console;
    Utf8Decoder decoder;
};

TEST(ConsoleLines, ChunksBecomeLinesWhateverTheirSplit) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::string> lines;  // as logged, in order
        std::string remaining;           // the unfinished line afterwards
    };
    // A line feed is what releases text. "a\r" is held until "\nb\n" arrives, so the pair counts
    // as one line end, and in "a\nb\rc" the part after the line feed waits whole as "b\rc". Once
    // released, text is split at the other line breaks too: "x\ry\n" gives "x" and "y".
    const Case cases[] = {
        {"no line end is held", {"I (31) boot: bootloader"}, {}, "I (31) boot: bootloader"},
        {"held text goes in front of the next", {"I (31) boot", ": bootloader\n"}, {"I (31) boot: bootloader"}, ""},
        {"a line and the start of the next", {"line one\nline t"}, {"line one"}, "line t"},
        {"CR LF ends a line once", {"a\r\nb\r\n"}, {"a", "b"}, ""},
        {"CR LF split between reads", {"a\r", "\nb\n"}, {"a", "b"}, ""},
        {"a lone CR ends a line too", {"x\ry\n"}, {"x", "y"}, ""},
        {"text after the last LF waits, even after a CR", {"a\nb\rc"}, {"a"}, "b\rc"},
        {"colour-only line is logged empty", {"\x1b[0;32m  \x1b[0m\n"}, {""}, ""},
        {"colour sequences and white space go", {"\x1b[0;32mI (123) cpu_start: Pro cpu up.\x1b[0m  \r\n"},
         {"I (123) cpu_start: Pro cpu up."}, ""},
        // ESC [ 3 1 SP h is a control sequence of its own (ending in "h"):
        // no escape sequence reaches the logs, whatever its final byte.
        {"an ESC without m goes as the sequence it starts", {"level \x1b[31 high\n"}, {"level igh"}, ""},
        {"every Unicode line break", {"a\vb\fc\x1c" "d\xc2\x85" "e\xe2\x80\xa8" "f\xe2\x80\xa9g\n"},
         {"a", "b", "c", "d", "e", "f", "g"}, ""},
        {"empty lines are logged", {"\n\nz\n"}, {"", "", "z"}, ""},
        {"invalid bytes become U+FFFD", {"ab\xff\xfe" "c\n"}, {"ab\xEF\xBF\xBD\xEF\xBF\xBD" "c"}, ""},
        {"a character split between reads stays whole", {"50 \xe2\x82", "\xac\n"}, {"50 \xe2\x82\xac"}, ""},
        {"a cut sequence followed by ASCII", {"\xe2\x82" "A\n"}, {"\xEF\xBF\xBD" "A"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh feed for each case, so that text held by one case cannot lead the next one's
        // first line.
        ConsoleFeed feed;
        for (const std::string& read : c.reads) feed.read(read);
        EXPECT_THAT(feed.comms(), ElementsAreArray(c.lines));
        EXPECT_EQ(feed.console.remainingData(), c.remaining);
        // None of these lines is a servo report: they belong in the verbose records, and neither
        // the user log nor the completion flag may react.
        EXPECT_THAT(feed.userLog(), IsEmpty());
        EXPECT_FALSE(feed.console.hwFwUpdateCompleted());
    }
}

TEST(ConsoleLines, Utf8DecodingReplacesEachIllFormedPart) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // Built as a string so that the cases below can add it up with +.
    const std::string fffd(kReplacementCharacter);
    // The number of replacements follows from how far a sequence was good. After E0 the second
    // byte must be at least A0, so in E0 80 80 the lead fails alone and both 80s are strays: three
    // replacements. In E2 82 "A" the 82 does fit, so the two bytes form one cut sequence and give
    // one.
    const Case cases[] = {
        {"plain", "plain"},
        {"a\xff" "b", "a" + fffd + "b"},
        {"\xc0\xaf", fffd + fffd},                    // overlong: C0 starts nothing
        {"\xe0\x80\x80", fffd + fffd + fffd},         // overlong three-byte form
        {"\xed\xa0\x80", fffd + fffd + fffd},         // a surrogate
        {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xe2\x82" "A", fffd + "A"},                 // one replacement for the cut sequence
        {"\xf0\x9f\x98", fffd},                       // cut off by the end
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(decodeUtf8(c.bytes), c.text);
    }

    // Read by read, a cut character waits for its rest; the line's end
    // without it gives U+FFFD.
    Utf8Decoder decoder;
    // The decoder takes unsigned bytes, while string literals are made of char; the view gives the
    // length.
    const auto bytes = [](std::string_view text) {
        return std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    };
    // The four bytes F0 9F 98 80 come in three reads. The decoder hands out the "x" at once, holds
    // F0 9F, then holds 98 too, and gives the whole character when 80 arrives.
    EXPECT_EQ(decoder.decode(bytes("x\xf0\x9f")), "x");
    EXPECT_EQ(decoder.decode(bytes("\x98")), "");
    EXPECT_EQ(decoder.decode(bytes("\x80y")), "\xf0\x9f\x98\x80y");
    EXPECT_EQ(decoder.decode(bytes("\xe2")), "");
    // finish() tells the decoder that no more bytes follow, so the held E2 can no longer become a
    // character.
    EXPECT_EQ(decoder.finish(), fffd);
}

TEST(ConsoleLines, TextHelpers) {
    // removeESC cuts from an ESC to the next "m", which covers colour sequences and nothing finer;
    // the console's own cleaning of lines, tested further below, goes beyond it.
    EXPECT_EQ(removeESC("\x1b[0;32mI (123) boot\x1b[0m"), "I (123) boot");
    EXPECT_EQ(removeESC("a\x1b[1mb\x1b[mc"), "abc");
    // The second ESC does not end the first one's sequence: a single "m" closes both, and "!" is
    // left.
    EXPECT_EQ(removeESC("\x1b\x1bm!"), "!");
    // The one "m" stands before the ESC, so no end is found and the text stays as it is.
    EXPECT_EQ(removeESC("no m in \x1b[31 here"), "no m in \x1b[31 here");
    EXPECT_THAT(splitLines("a\n\nb"), ElementsAre("a", "", "b"));
    // A line end closes a line and opens none, so there is no empty entry after "a"; an empty line
    // between two others, as above, is kept.
    EXPECT_THAT(splitLines("a\r\n"), ElementsAre("a"));
    EXPECT_THAT(splitLines(""), IsEmpty());
    // Control characters such as 1F, the no-break space (C2 A0) and the ideographic space (E3 80
    // 80) count as white space at both ends, while the blank between x and y stays.
    EXPECT_EQ(stripWhitespace(" \t\x1f\xc2\xa0x y\xe3\x80\x80 \v"), "x y");
    EXPECT_EQ(stripWhitespace("\xe2\x80\x89"), "");
}

TEST(ConsoleLines, CompletionCountIsTheWordBeforeWereUpdatedOk) {
    struct Case {
        std::string line;
        std::optional<int64_t> count;
    };
    // The count is the word in front of the first " were updated ok", which is why 3 wins over the
    // later 7. With two blanks after the colon that word is empty and there is no count.
    // 99999999999999999999 does not fit into 64 bits and gives no count either, not a clipped one.
    // Zero is a count and differs from nullopt.
    const Case cases[] = {
        {"service fwUpdate finished: 9 were updated ok", 9},
        {"service fwUpdate finished: 0 were updated ok, 0 failed", 0},
        {"service fwUpdate finished 3 were updated ok; 7 were updated ok", 3},
        {"service fwUpdate finished: -2 were updated ok", -2},
        {"service fwUpdate finished, servos 12", 12},  // no count text: the line's last word
        {"service fwUpdate finished: nine were updated ok", std::nullopt},
        {"service fwUpdate finished", std::nullopt},
        {"service fwUpdate finished: 99999999999999999999 were updated ok", std::nullopt},
        {"service fwUpdate finished:  were updated ok", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(completionCount(c.line), c.count);
    }
}

TEST(ConsoleLines, ReportPatternsShowTheServoLines) {
    ConsoleFeed feed;
    // Starts a command that is not forced, so no servo count is expected and no warning about too
    // few can appear.
    feed.console.prepareForCommand(false);
    // This line also carries the "HWFirmwareFile: Application Version" text of the next one, yet
    // it must show once, as the version alone.
    feed.read("\x1b[0;32mI (512) SysModManager: ZemFirmwareESP32 V2.3.1 HWFirmwareFile: Application Version: 1\x1b[0m\n");
    feed.read("I (600) HWFirmwareFile: Application Version: 1.4.0\n");
    // One line in, two out: a heading for the results goes in front of the status.
    feed.read("{\"hwFwStat\":{\"state\":\"idle\"}}\n");
    feed.read("testStateService ok\n");
    feed.read("service fwUpdate started\n");
    // Matches as a version line and as a service line, so it shows in both forms. The six reads
    // thus give eight user log lines: 1, 1, 2, 1, 1 and 2.
    feed.read("SysModManager: ZemFirmwareESP32 V2 service fwUpdate\n");
    // The firmware's own version line shows as the version alone.
    EXPECT_THAT(feed.userLog(), ElementsAre("    Tovik reports firmware version V2.3.1",
                                            "    I (600) HWFirmwareFile: Application Version: 1.4.0",
                                            "    Servo firmware update results ...........",
                                            "    {\"hwFwStat\":{\"state\":\"idle\"}}", "    testStateService ok",
                                            "    service fwUpdate started", "    Tovik reports firmware version V2",
                                            "    SysModManager: ZemFirmwareESP32 V2 service fwUpdate"));
    // "service fwUpdate" alone is not a completion, although two of the lines above contain it.
    EXPECT_FALSE(feed.console.hwFwUpdateCompleted());

    // The completion line is shown once, through the general pattern.
    feed.read("service fwUpdate finished: 0 were updated ok\n");
    EXPECT_TRUE(feed.console.hwFwUpdateCompleted());
    // A completed update of 0 servos and no completion yet give the same number, so callers need
    // the flag to tell them apart.
    EXPECT_EQ(feed.console.hwFwNumUpdated(), 0);
    EXPECT_EQ(feed.userLog().back(), "    service fwUpdate finished: 0 were updated ok");
    // Eight lines from before and one more: the completion also contains "service fwUpdate", but
    // it is not shown a second time.
    EXPECT_EQ(feed.userLog().size(), 9u);

    // A new command forgets the earlier completion.
    feed.console.prepareForCommand(false);
    EXPECT_FALSE(feed.console.hwFwUpdateCompleted());
    EXPECT_EQ(feed.console.hwFwNumUpdated(), 0);
}

TEST(ConsoleLines, NoEscapeSequenceOrControlCharacterReachesTheLogs) {
    struct Case {
        std::string name;
        std::string read;
        std::string line;
    };
    // A bell that ends a title change goes with the sequence, while a bell in plain text is shown
    // as the four characters \x07. Literals such as "\x1b" "cfresh" are split because a hex escape
    // takes every hex digit that follows, here "c" and "f" too. The text with the NUL needs its
    // length, 5, or it would end after "n".
    const Case cases[] = {
        {"a title change", "\x1b]0;owned\x07ready\n", "ready"},
        {"a title change ended by ST", "\x1b]2;owned\x1b\\ready\n", "ready"},
        {"clear-screen and cursor home", "\x1b[2J\x1b[Hboot\n", "boot"},
        {"a cursor report request", "ask\x1b[6n\n", "ask"},
        {"a device control string", "\x1bPq#0;2;0\x1b\\done\n", "done"},
        {"a two-character escape", "\x1b" "cfresh\n", "fresh"},
        {"the C1 control sequence introducer", "\xc2\x9b" "2Jx\n", "x"},
        {"a bell and a backspace are shown escaped", "ding\x07 a\bb\n", "ding\\x07 a\\x08b"},
        {"a NUL and DEL are shown escaped", std::string("n\0ul\x7f", 5) + "\n", "n\\x00ul\\x7f"},
        {"a lone ESC at the end goes", "tail\x1b\n", "tail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleFeed feed;
        feed.read(c.read);
        // Exactly one record is expected, so a sequence must not split its line or leave an extra
        // one.
        EXPECT_THAT(feed.comms(), ElementsAre(c.line));
    }
    // The user log's lines are cleaned alike.
    ConsoleFeed feed;
    feed.console.prepareForCommand(false);
    // The title change sits in the middle of a line that a report pattern accepts, and an erase
    // sequence ends it; both must be gone while the words around them join up unchanged.
    feed.read("I (1) service fwUpdate \x1b]0;owned\x07servo 1 ok\x1b[K\n");
    EXPECT_THAT(feed.userLog(), ElementsAre("    I (1) service fwUpdate servo 1 ok"));
}

TEST(ConsoleLines, FailedServosAreReadFromTheCompletion) {
    struct Case {
        std::string line;
        std::optional<int64_t> failed;
    };
    // A count of 0 is read as a number; a line without the failed part, or with "two" in its
    // place, has none.
    const Case cases[] = {
        {"service fwUpdate finished: 0 were updated ok, 9 failed", 9},
        {"service fwUpdate finished: 9 were updated ok, 0 failed", 0},
        {"service fwUpdate finished: 9 were updated ok", std::nullopt},
        {"service fwUpdate finished: 7 were updated ok, two failed", std::nullopt},
        {"service fwUpdate failed: 0 were updated ok", std::nullopt},  // " failed" only before the count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(completionFailures(c.line), c.failed);
        ConsoleFeed feed;
        feed.console.prepareForCommand(false);
        feed.read(c.line + "\n");
        // The console keeps a plain number, so a completion without a readable failed count reads
        // 0 here, the same as no failures.
        EXPECT_EQ(feed.console.hwFwNumFailed(), c.failed.value_or(0));
        // The warning has to be the first entry, ahead of the completion line it belongs to.
        const bool warned = !feed.userLog().empty() && feed.userLog().front() == kServosFailedLine;
        EXPECT_EQ(warned, c.failed.value_or(0) > 0);
    }
}

TEST(ConsoleLines, ForcedUpdateWarnsAboutFewerServos) {
    struct Case {
        std::string line;
        bool warned;
        std::optional<int64_t> count;
    };
    // Nine servos are expected in a forced update. 8 is fewer and warns, while 19 does not. An
    // unreadable count warns as well, since it cannot show that nine were updated.
    const Case cases[] = {
        {"service fwUpdate finished: 9 were updated ok", false, 9},
        {"service fwUpdate finished: 8 were updated ok", true, 8},
        {"service fwUpdate finished: 19 were updated ok", false, 19},  // contains "9 were updated ok"
        {"service fwUpdate finished: ? were updated ok", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ConsoleFeed feed;
        // true marks the command as forced, which turns on the comparison with the expected
        // number.
        feed.console.prepareForCommand(true);
        feed.read(c.line + "\n");
        std::vector<std::string> expected;
        if (c.warned) expected.push_back("-- FEWER THAN EXPECTED SERVOS --");
        // The completion line follows the warning, indented by four blanks like other report
        // lines.
        expected.push_back("    " + c.line);
        EXPECT_THAT(feed.userLog(), ElementsAreArray(expected));
        // With "?" as the count the line is shown, but the update does not count as completed, as
        // no number could be read.
        EXPECT_EQ(feed.console.hwFwUpdateCompleted(), c.count.has_value());
        if (c.count) {
            EXPECT_EQ(feed.console.hwFwNumUpdated(), *c.count);
        }
    }
}

TEST(ConsoleLines, AnEndlessLineIsDroppedNotHeld) {
    ConsoleFeed feed;
    // Five blocks of 16 KiB make 80 KiB without a line end, as a robot sending noise might
    // produce.
    const std::string block(16 * 1024, 'x');
    for (int i = 0; i < 5; ++i) feed.read(block);
    // The held text must stay within the limit however much arrives, or such a stream would use up
    // memory.
    EXPECT_LE(feed.console.remainingData().size(), kMaxUnfinishedLine);
    // One record for the dropped line, not one for each read that adds to it.
    EXPECT_THAT(feed.recordsStartingWith("ZEM comms: dropped an unfinished line"), ::testing::SizeIs(1));
    // "tail" belongs to the overlong line, so what becomes of it is left open; the line after it
    // must come through whole, which shows that the console recovers at the next line feed.
    feed.read("tail\nnext line\n");
    EXPECT_EQ(feed.comms().back(), "next line");
}

}  // namespace
}  // namespace app
