// Reading and writing the CSV form: rows, placement, line ends, variables.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "fixture.h"
#include "parttool/constants.h"
#include "parttool/errors.h"
#include "support/digest.h"

namespace parttable::test {
namespace {

// The table's MD5 record content: the 16 raw digest bytes.
std::string md5Digest(std::string_view data) {
    // The digest goes into the string as raw bytes, not hex text, so the result is 16 characters
    // long and may contain NUL bytes. It can be compared directly with a slice of a binary table.
    const support::Md5Digest digest = support::md5(data);
    return std::string(digest.begin(), digest.end());
}

// Each test parses CSV text through a run built by the fixture. With the table at 0x8000, the
// first partition can start at 0x9000 at the earliest, which is why that offset recurs in the rows
// below.
class CsvTest : public ToolTest {
protected:
    void SetUp() override { use({.offset_part_table = 0x8000}); }

    // Returns the message of the InputError that parsing raises, or a fixed marker when parsing
    // succeeds, so one comparison covers both outcomes. An exception of another type is not caught
    // here and fails the test.
    std::string errorOf(const std::string& csv) {
        try {
            PartitionTable::from_csv(csv, run());
        } catch (const InputError& e) {
            return e.what();
        }
        return "(no error)";
    }
};

TEST_F(CsvTest, PlacesRowsWithoutOffsetAfterTheTable) {
    const PartitionTable table = PartitionTable::from_csv(
        "nvs, data, nvs, , 0x5000\n"
        "otadata, data, ota, , 0x2000\n"
        "app0, app, ota_0, , 1M\n"
        "log, data, 0x99, , 0x1001\n"
        "last, data, fat, , 0x1000\n", run());
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[0].offset, 0x9000);
    // With the offset column empty, a row starts where the previous one ends: 0x9000 + 0x5000 =
    // 0xE000, and then 0xE000 + 0x2000 = 0x10000 for app0.
    EXPECT_EQ(table[1].offset, 0xE000);
    EXPECT_EQ(table[2].offset, 0x10000);
    // app0 ends at 0x10000 + 1M = 0x110000. The log row there is 0x1001 bytes long and ends at
    // 0x111001, which the next row rounds up to 0x111004.
    EXPECT_EQ(table[3].offset, 0x110000);
    EXPECT_EQ(table[4].offset, 0x111004);  // data partitions align to 4 bytes
    EXPECT_EQ(table[2].line_no, 3);
}

TEST_F(CsvTest, NegativeSizeReachesUpToAnAddress) {
    const PartitionTable table = PartitionTable::from_csv("storage, data, fat, 0x310000, -4M\n", run());
    // A negative size names the end address instead of a length: 4M is 0x400000, and 0x400000 -
    // 0x310000 = 0xF0000.
    EXPECT_EQ(table[0].size, 0xF0000);
}

TEST_F(CsvTest, ExplicitOffsetsBelowThePreviousEndFail) {
    EXPECT_EQ(errorOf("nvs, data, nvs, 0x8000, 0x1000\n"),
              "CSV Error: First partition offset 0x8000 overlaps end of partition table 0x9000");
    EXPECT_EQ(errorOf("nvs, data, nvs, 0x9000, 0x6000\n# comment\nphy, data, phy, 0xe000, 0x1000\n"),
              "CSV Error: Partitions overlap. Partition at line 3 sets offset 0xe000. Previous partition ends 0xf000");
    // Moving the table to 0 moves its end to 0x1000, and a partition that starts exactly at that
    // end is accepted.
    use({.offset_part_table = 0});
    EXPECT_EQ(PartitionTable::from_csv("nvs, data, nvs, 0x1000, 0x1000\n", run())[0].offset, 0x1000);
}

TEST_F(CsvTest, RowErrorsNameTheirLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"nvs, , nvs, 0x9000, 0x1000", "Error at line 1: Field 'type' can't be left empty."},
        {"\n\nnvs, data, nvs, 0x9000", "Error at line 3: Size field can't be empty"},
        {"nvs, data, nvs, 0x9000, 0x1000, encrypted:secret", "Error at line 1: CSV flag column contains unknown flag 'secret'"},
        {"nvs, data, nvs, 0x9000, 010", "Error at line 1: Invalid field value 010"},
        {"nvs, data, ota_0, 0x9000, 0x1000",
         "Error at line 1: Value 'ota_0' is not valid. Known keywords: ota, phy, nvs, coredump, nvs_keys, efuse, esphttpd, "
         "fat, spiffs"},
    };
    for (const auto& [csv, message] : cases) EXPECT_EQ(errorOf(csv), message) << csv;
}

TEST_F(CsvTest, FieldsAreTrimmedAndExtraFieldsIgnored) {
    // Empty parts of the flag column are skipped, so a colon before or after "encrypted" does no
    // harm. Spaces and tabs around a field are dropped, and whatever follows the sixth field is
    // ignored.
    const PartitionTable table = PartitionTable::from_csv(
        "plain, data, nvs, 0x9000, 0x1000, :encrypted\n"
        "  factory ,\tapp , factory, 0x10000 , 1M , encrypted: , ignored, more\n", run());
    // The expected entry leaves encrypted at false although the row sets it, so this comparison
    // does not cover the flag. The flag needs its own check below.
    EXPECT_EQ(table[1], entry("factory", 0, 0, 0x10000, 0x100000));
    EXPECT_TRUE(table[0].encrypted);
    EXPECT_TRUE(table[1].encrypted);
}

TEST_F(CsvTest, LinesEndAtLfCrLfOrCrAndAreAllCounted) {
    for (const std::string eol : {"\n", "\r\n", "\r"}) {
        const std::string csv = "# header" + eol + eol + "nvs, data, nvs, 0x9000, 0x1000" + eol +
                                "bad, data, nvs, 0xA000, x";
        EXPECT_EQ(errorOf(csv), "Error at line 4: Invalid field value x");
    }
    EXPECT_EQ(PartitionTable::from_csv("a,data,nvs,0x9000,4K\r\rb,data,nvs,,4K\n\r\n", run())[1].line_no, 3);
}

TEST_F(CsvTest, ExpandsTheRunsEnvironmentVariables) {
    // run() builds a new Run on each call, so variables set on this copy do not reach the runs
    // that errorOf creates.
    parttable::Run withVariables = run();
    withVariables.environment.set("PARTTOOL_TEST_SIZE", "0x2000");
    withVariables.environment.set("PARTTOOL_TEST_DOLLAR", "$PARTTOOL_TEST_SIZE");
    // Both the bare and the braced form are expanded. In "c$5$" neither dollar sign is followed by
    // something that can start a variable name, so both stay as text.
    const PartitionTable table = PartitionTable::from_csv(
        "a, data, nvs, 0x9000, $PARTTOOL_TEST_SIZE\n"
        "b, data, nvs, , ${PARTTOOL_TEST_SIZE}\n"
        "# $PARTTOOL_TEST_UNSET in a comment is fine\n"
        "c$5$, data, nvs, , 4K\n",
        withVariables);
    EXPECT_EQ(table[0].size, 0x2000);
    EXPECT_EQ(table[1].size, 0x2000);
    EXPECT_EQ(table[2].name, "c$5$");

    // Works like errorOf, but takes the run as an argument, because errorOf would parse without
    // the variables set above.
    const auto errorWith = [](const std::string& csv, const parttable::Run& context) -> std::string {
        try {
            PartitionTable::from_csv(csv, context);
        } catch (const InputError& e) {
            return e.what();
        }
        return "(no error)";
    };
    EXPECT_EQ(errorWith("$PARTTOOL_TEST_UNSET, data, nvs, 0x9000, 4K", withVariables),
              "unknown variable 'PARTTOOL_TEST_UNSET'");
    EXPECT_EQ(errorWith("nvs, data, nvs, 0x9000, ${PARTTOOL_TEST_UNSET}", withVariables),
              "unknown variable 'PARTTOOL_TEST_UNSET'");
    // A value is not expanded again: its "$" is text.
    EXPECT_EQ(errorWith("$PARTTOOL_TEST_DOLLAR, data, nvs, 0x9000, 4K", withVariables), "(no error)");
    // Only the run's variables count, never the process's own: PATH is set
    // in every test process, but not in this run.
    EXPECT_EQ(errorOf("nvs, data, nvs, 0x9000, 4K, $PATH"), "unknown variable 'PATH'");
}

TEST_F(CsvTest, InputThatIsNotUtf8Fails) {
    // 0xE9 opens a three-byte UTF-8 sequence, but a comma follows instead of a continuation byte.
    // The offset counts bytes from 0, so it points at the second byte.
    EXPECT_EQ(errorOf("n\xE9, data, nvs, 0x9000, 4K\n"), "CSV input is not valid UTF-8 (byte 0xe9 at offset 1)");
    EXPECT_EQ(errorOf("\xED\xA0\x80"), "CSV input is not valid UTF-8 (byte 0xed at offset 0)");  // a surrogate
    // A leading UTF-8 byte order mark is dropped; otherwise it would become part of the first
    // name. A valid multi-byte name, as in the next check, is kept byte for byte.
    EXPECT_EQ(PartitionTable::from_csv("\xEF\xBB\xBFnvs, data, nvs, 0x9000, 4K\n", run())[0].name, "nvs");
    EXPECT_EQ(PartitionTable::from_csv("\xE5\x90\x8D, data, nvs, 0x9000, 4K\n", run())[0].name, "\xE5\x90\x8D");
}

TEST_F(CsvTest, WritesRowsInTheirShortestForm) {
    // Sizes use the largest unit that divides them exactly: 0x1800 is 6K, 0x1801 stays in hex, and
    // 0x140000 is 1280K because it is not a whole number of megabytes. Zero divides by any unit
    // and becomes 0M. Types and subtypes without a keyword are written in decimal, so 0x40 becomes
    // 64.
    const std::pair<PartitionDefinition, std::string> cases[] = {
        {entry("otadata", 1, 0, 0xE000, 0x2000), "otadata,data,ota,0xe000,8K,"},
        {entry("a", 1, 2, 0x9000, 0x1800), "a,data,nvs,0x9000,6K,"},
        {entry("a", 1, 2, 0x9000, 0x1801), "a,data,nvs,0x9000,0x1801,"},
        {entry("a", 0, 0x10, 0x10000, 0x100000), "a,app,ota_0,0x10000,1M,"},
        {entry("a", 0, 0x10, 0x10000, 0x140000, true), "a,app,ota_0,0x10000,1280K,encrypted"},
        {entry("a", 0x40, 5, 0x9000, 0), "a,64,5,0x9000,0M,"},
        {entry("a", 1, 0x40, 0x9000, 0x1000), "a,data,64,0x9000,4K,"},
    };
    for (const auto& [e, row] : cases) EXPECT_EQ(e.to_csv(), row);
    EXPECT_EQ(PartitionTable({cases[0].first}).to_csv(),
              "# Partition Table\n# Name, Type, SubType, Offset, Size, Flags\notadata,data,ota,0xe000,8K,\n");
}

TEST_F(CsvTest, EmptyInputIsAnEmptyTable) {
    const PartitionTable table = PartitionTable::from_csv("", run());
    EXPECT_TRUE(table.empty());
    const std::string binary = table.to_binary(run());
    // The binary has a fixed length however few partitions there are. Without entries, the 32-byte
    // MD5 record comes first: its marker at 0, the digest of zero bytes at 16, and 0xFF filling
    // the rest.
    ASSERT_EQ(binary.size(), MAX_PARTITION_LENGTH);
    EXPECT_EQ(binary.substr(0, 2), "\xEB\xEB");
    EXPECT_EQ(binary.substr(16, 16), md5Digest(""));
    EXPECT_EQ(binary.substr(32), std::string(MAX_PARTITION_LENGTH - 32, '\xFF'));
}

TEST_F(CsvTest, NamesThatWouldReadBackDifferentlyAreRefused) {
    // CSV has no quoting: each of these names would come back as another
    // name, another row, a comment or a variable's value.
    const std::pair<std::string, std::string> cases[] = {
        {"a,b", "Partition name 'a,b' cannot be written as CSV: a comma would end the name's field"},
        {"#nvs", "Partition name '#nvs' cannot be written as CSV: a leading '#' would make the row a comment"},
        {" nvs", "Partition name ' nvs' cannot be written as CSV: white space at either end would be trimmed away"},
        {"nvs\t", "Partition name 'nvs\\t' cannot be written as CSV: white space at either end would be trimmed away"},
        {"a\nb", "Partition name 'a\\nb' cannot be written as CSV: a line break would end the row"},
        {"x$HOME", "Partition name 'x$HOME' cannot be written as CSV: '$HOME' would be read as a reference to an "
                   "environment variable"},
        {"${A}", "Partition name '${A}' cannot be written as CSV: '${A}' would be read as a reference to an "
                 "environment variable"},
    };
    for (const auto& [name, message] : cases) {
        // The name under test sits in the second entry, behind a harmless one, so the writer has
        // to check more than the first row.
        const PartitionTable table({entry("nvs", 1, 2, 0x9000, 0x1000), entry(name, 1, 0x81, 0xA000, 0x1000)});
        try {
            (void)table.to_csv();
            ADD_FAILURE() << name;
        } catch (const InputError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    // These read back as written.
    for (const std::string name : {"", "a#b", "a$", "$1", "a b", "\xC3\xA9t\xC3\xA9", "a:b", "a;\"b\""}) {
        // These names are close to the refused ones but harmless: '#' matters only at the start,
        // "a$" and "$1" are not variable references, and quotes have no special meaning in this
        // format.
        const PartitionTable table({entry(name, 1, 0x81, 0x9000, 0x1000)});
        EXPECT_EQ(PartitionTable::from_csv(table.to_csv(), run()), table) << name;
    }
}

TEST_F(CsvTest, BinaryToCsvToBinaryIsByteIdentical) {
    for (const bool md5 : {true, false}) {
        use({.md5sum = md5, .offset_part_table = 0x8000});
        PartitionTable original = otaTable();
        // These two entries force the less common forms through the trip: a size that must stay in
        // hex, the encrypted flag, and numeric types. The first ends at 0x401801, so the second
        // starts at the next multiple of 4, 0x401804.
        original.append(entry("secret", 1, 0x40, 0x400000, 0x1801, true));
        original.append(entry("odd", 0x40, 5, 0x401804, 0x10));
        const std::string binary = original.to_binary(run());
        const std::string csv = PartitionTable::from_binary(binary, run()).to_csv();
        // Comparing bytes rather than tables also covers what table equality may leave out, such
        // as the encrypted flag.
        EXPECT_EQ(PartitionTable::from_csv(csv, run()).to_binary(run()), binary) << csv;
    }
}

}  // namespace
}  // namespace parttable::test
