// The record layout, the threshold and error descriptions; text made safe for Tcl.
#include <gtest/gtest.h>

#include <filesystem>
#include <ios>

#include <regex>

#include "app/error_text.h"
#include "app/logger.h"
#include "app/tcl_text.h"
#include "serial/port.h"

namespace app {
namespace {

// Compares the text that reaches a log handler, and the texts made for errors and for Tcl, with
// what each input should give. The handler formats a record as soon as it arrives and keeps the
// string, so the logger tests check the finished text and not the record's fields. Clock times are
// matched by pattern, because they differ from run to run. Error and Tcl texts are compared whole,
// so a change of wording shows up here.
class CollectingHandler final : public LogHandler {
public:
    void handle(const LogRecord& record) override { lines.push_back(formatRecord(LOG_FORMATTER, record)); }
    std::vector<std::string> lines;
};

TEST(Logger, FormatsRecordsAndDropsWhatIsBelowInfo) {
    Logger log;
    auto handler = std::make_shared<CollectingHandler>();
    log.addHandler(handler);
    log.debug("not shown");
    log.info("Detected ZEM revision: 2");
    log.warning("Couldn't play success sound:\ncannot open completed_tone.mp3");
    log.error("Unexpected error in findZemHardwareRevision():", "Serial port error: no answer");
    log.removeHandler(handler);
    log.info("after removal");

    // Five calls are made and three arrive: the debug call is below the threshold, and the last
    // info call comes after the handler was removed. The ASSERT ends the test on a wrong count,
    // because the lines below index into the vector.
    ASSERT_EQ(handler->lines.size(), 3U);
    // regex_match has to cover the whole text, so anything extra before the stamp or after the
    // message fails the test.
    const std::string stamp = R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}\] )";
    EXPECT_TRUE(std::regex_match(handler->lines[0], std::regex(stamp + "INFO:TovikV2OTC: Detected ZEM revision: 2")));
    EXPECT_TRUE(std::regex_match(handler->lines[1], std::regex(stamp + "WARNING:TovikV2OTC: Couldn't play success sound:\n"
                                                                       "cannot open completed_tone.mp3")));
    // The second argument of error() follows the message on a line of its own. The parentheses are
    // escaped because they would otherwise form a regex group.
    EXPECT_TRUE(std::regex_match(handler->lines[2], std::regex(stamp + "ERROR:TovikV2OTC: Unexpected error in "
                                                                       "findZemHardwareRevision\\(\\):\n"
                                                                       "Serial port error: no answer")));
}

TEST(Logger, TimeHasMillisecondsAfterAComma) {
    // 1234567 ms is 1234 s and 567 ms, so the text must end in 567. The date and time stay open in
    // the pattern, which keeps the test independent of the time zone.
    const auto time = std::chrono::system_clock::from_time_t(0) + std::chrono::milliseconds(1234567);
    const std::string text = formatTime(time);
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},567)"))) << text;
    // Date, space, time and comma take 10 + 1 + 8 + 1 = 20 characters, so substr(20) is the
    // millisecond part, padded with zeros to three digits.
    EXPECT_EQ(formatTime(std::chrono::system_clock::from_time_t(0) + std::chrono::milliseconds(5)).substr(20), "005");
}

TEST(ErrorText, DescribesEachKindOfFailure) {
    // The generic parameter keeps the static type of each error. make_exception_ptr copies by that
    // type, so a parameter of a base class would slice the error.
    const auto describe = [](auto error) { return describeError(std::make_exception_ptr(error)); };
    EXPECT_EQ(describe(serial::SerialError("could not open port x")), "Serial port error: could not open port x");
    // No type or library names: what the failure means.
    EXPECT_EQ(describe(std::runtime_error("boom")), "Unexpected error: boom");
    EXPECT_EQ(describe(std::logic_error("no revision")), "Internal error: no revision");
    EXPECT_EQ(describe(std::bad_alloc()), "Out of memory: the operation needed more memory than the system could give");
    // This type also derives from std::runtime_error, yet must not get the "Unexpected error" text
    // of the case above.
    EXPECT_EQ(describe(std::ios_base::failure("basic_filebuf::xsgetn error")),
              "File error: a file could not be read or written");
    const auto folder = std::make_error_code(std::errc::is_a_directory);
    EXPECT_EQ(describe(std::filesystem::filesystem_error("x", "/tmp/f", folder)),
              "File error: Is a directory ('/tmp/f')");
    EXPECT_EQ(describe(support::ExitRequest(2)),
              "Exit request: the operation asked to end the process with status 2");
    EXPECT_EQ(describe(3), "Unknown error: the operation failed with something that is not an exception");
}

TEST(TclText, KeepsWellFormedTextAndReplacesEveryBadByte) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The UTF-8 form of U+FFFD, the replacement character.
    const std::string r = "\xEF\xBF\xBD";
    // Each bad byte gives its own replacement, not each bad sequence: the four bytes past U+10FFFF
    // give four. A NUL counts as bad too; its case passes the length 3, since the literal would
    // otherwise end at the NUL.
    const Case cases[] = {
        {"plain ASCII\n", "plain ASCII\n"},
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {std::string("a\0b", 3), "a" + r + "b"},
        {"\xFF\xFE", r + r},
        {"\xC0\xAF", r + r},                    // overlong '/'
        {"\xED\xA0\x80", r + r + r},            // a surrogate
        {"\xF4\x90\x80\x80", r + r + r + r},    // past U+10FFFF
        {"cut \xE2\x82", "cut " + r + r},       // a sequence cut short at the end
        {"\x80 lone continuation", r + " lone continuation"},
    };
    for (const auto& c : cases) EXPECT_EQ(tclText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace app
