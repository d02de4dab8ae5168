// Reading and writing the binary partition table and its entries.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "fixture.h"
#include "parttool/constants.h"
#include "parttool/errors.h"
#include "parttool/text.h"
#include "support/digest.h"

namespace parttable::test {
namespace {

using namespace std::string_literals;

// Checks the binary partition table byte for byte: expected images are put together by hand from
// 32-byte records and compared with what to_binary gives, and hand-made data, sound or damaged,
// goes through from_binary. The builders below supply the pieces: entry records, the MD5 record
// and this end marker of 32 0xFF bytes. A test that needs other settings calls use() before run(),
// since the run passed to the reader or writer carries them. Failures are compared with the exact
// message text.
const std::string kEndMarker(32, '\xFF');

using support::hexDigits;

// The table's MD5 record content: the 16 raw digest bytes.
std::string md5Digest(std::string_view data) {
    const support::Md5Digest digest = support::md5(data);
    return std::string(digest.begin(), digest.end());
}

// The record is 32 bytes like an entry: 0xEB 0xEB, fourteen 0xFF bytes, then the 16-byte digest.
// The digest covers the entry records passed in, without any MD5 record that stands between them.
std::string md5Record(const std::string& records) {
    return std::string(16, '\xFF').replace(0, 2, "\xEB\xEB") + md5Digest(records);
}

std::string repeated(const std::string& record, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += record;
    return out;
}

// Gives the entries alone, without MD5 record, end marker or fill, which is also the input the
// table's digest is computed over.
std::string records(const PartitionTable& table) {
    std::string out;
    for (const auto& e : table) out += e.to_binary();
    return out;
}

class BinaryTest : public ToolTest {};

TEST_F(BinaryTest, EntryLayoutIsLittleEndianWithPaddedName) {
    // The fields take 4 + 4 + 4 + 16 + 4 = 32 bytes: magic, type and subtype, then offset, size,
    // name and flags. The expected parts need the s suffix because a plain literal would end at
    // its first zero byte.
    const std::string record = entry("otadata", 1, 0, 0xE000, 0x2000, true).to_binary();
    const std::string expected = "\xAA\x50\x01\x00"s + "\x00\xE0\x00\x00"s + "\x00\x20\x00\x00"s + "otadata" +
                                 std::string(9, '\0') + "\x01\x00\x00\x00"s;
    EXPECT_EQ(record, expected);
    // The expected entry is built without the encrypted argument, so the flag has its own check on
    // the next line.
    EXPECT_EQ(PartitionDefinition::from_binary(record, run()), entry("otadata", 1, 0, 0xE000, 0x2000));
    EXPECT_TRUE(PartitionDefinition::from_binary(record, run()).encrypted);
}

TEST_F(BinaryTest, FullTableHasEntriesMd5AndFill) {
    const PartitionTable table = otaTable();
    const std::string binary = table.to_binary(run());
    ASSERT_EQ(binary.size(), MAX_PARTITION_LENGTH);
    const std::string entries = records(table);
    // Five entries of 32 bytes end at 160, the MD5 record fills 160 to 191, and 0xFF runs from 192
    // to the end. That fill doubles as the end marker when the table is read back.
    EXPECT_EQ(binary.substr(0, 160), entries);
    EXPECT_EQ(binary.substr(160, 32), md5Record(entries));
    EXPECT_EQ(binary.substr(192), std::string(MAX_PARTITION_LENGTH - 192, '\xFF'));

    const PartitionTable read = PartitionTable::from_binary(binary, run());
    ASSERT_EQ(read.size(), 5u);
    EXPECT_EQ(read, table);
    EXPECT_EQ(sink.all(), "");
}

TEST_F(BinaryTest, WithoutMd5SettingNoChecksumIsWritten) {
    use({.md5sum = false});
    const PartitionTable table = otaTable();
    const std::string binary = table.to_binary(run());
    // With the setting off the fill starts right behind the fifth entry, where the MD5 record
    // would stand otherwise.
    EXPECT_EQ(binary.substr(160), std::string(MAX_PARTITION_LENGTH - 160, '\xFF'));
    EXPECT_EQ(PartitionTable::from_binary(binary, run()), table);
}

// One input for the reader and its expected outcome. The text in what also becomes the test's
// name, so it must stay unique once its punctuation is replaced.
struct ReadCase {
    const char* what;
    std::string data;
    bool md5sum;
    std::string error;      // empty: reading succeeds
    std::size_t entries;    // when it succeeds
};

class BinaryReadTest : public ToolTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(BinaryReadTest, ReadsOrFailsWithItsMessage) {
    const ReadCase& c = GetParam();
    use({.md5sum = c.md5sum});
    if (c.error.empty()) {
        EXPECT_EQ(PartitionTable::from_binary(c.data, run()).size(), c.entries);
    } else {
        // FAIL() leaves the test by returning, not by throwing, so the handler below sees nothing
        // but the reader's own error. Another exception type would escape and fail the test.
        try {
            PartitionTable::from_binary(c.data, run());
            FAIL() << "no error";
        } catch (const InputError& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

std::vector<ReadCase> readCases() {
    const std::string nvs = entry("nvs", 1, 2, 0x9000, 0x6000).to_binary();
    const std::string app = entry("factory", 0, 0, 0x10000, 0x100000).to_binary();
    std::string looseMd5 = md5Record(nvs);
    // The text has 15 bytes and replaces 14, which shifts the digest by one. The case therefore
    // takes just the first 16 bytes of this string and appends a fresh digest.
    looseMd5.replace(2, 14, "not all ff here");
    std::string wrongMd5 = md5Record(nvs);
    // Flips one bit in the last digest byte. The 0xEB 0xEB start stays intact, so the record is
    // still taken for an MD5 record and fails on its contents.
    wrongMd5[31] ^= 1;
    // The length cases count in records of 32 bytes: 95 entries put the marker at bytes 3040 to
    // 3071, the last record within 3072, while 96 entries push it to 3072, where it is no longer
    // looked for. Bytes behind a marker are not examined, so a tail of odd length does no harm
    // there, whereas eight 0xFF bytes without a marker before them are a short record.
    return {
        {"end marker then short tail", nvs + kEndMarker + "tail", true, "", 1},
        {"data behind the end marker", kEndMarker + "\x01\x02", true, "", 0},
        {"no end marker", nvs + app, true, "Partition table is missing an end-of-table marker", 0},
        {"empty data", "", true, "Partition table is missing an end-of-table marker", 0},
        {"short record", nvs + std::string(8, '\xFF'), true, "Partition table length must be a multiple of 32 bytes", 0},
        {"md5 record only needs 0xEB 0xEB", nvs + looseMd5.substr(0, 16) + md5Digest(nvs) + kEndMarker, true, "", 1},
        {"md5 mismatch", nvs + wrongMd5 + kEndMarker, true,
         "MD5 checksums don't match! (computed: 0x" + hexDigits(md5Digest(nvs)) + ", parsed: 0x" +
             hexDigits(wrongMd5.substr(16)) + ")",
         0},
        {"second md5 covers every record before it", nvs + md5Record(nvs) + app + md5Record(nvs + app) + kEndMarker,
         true, "", 2},
        {"second md5 over the later records only fails", nvs + md5Record(nvs) + app + md5Record(app) + kEndMarker, true,
         "MD5 checksums don't match! (computed: 0x" + hexDigits(md5Digest(nvs + app)) + ", parsed: 0x" +
             hexDigits(md5Digest(app)) + ")",
         0},
        {"md5 record without md5 setting", nvs + md5Record(nvs) + kEndMarker, false,
         "Invalid magic bytes (b'\\xeb\\xeb') for partition definition", 0},
        {"end marker in the table's last record", repeated(nvs, 95) + kEndMarker, false, "", 95},
        {"end marker past the table's length", repeated(nvs, 96) + kEndMarker, false,
         "Partition table is missing an end-of-table marker within its first 3072 bytes", 0},
        {"endless records", repeated(nvs, 4096), true,
         "Partition table is missing an end-of-table marker within its first 3072 bytes", 0},
        {"printable bad magic", "AB" + nvs.substr(2) + kEndMarker, true,
         "Invalid magic bytes (b'AB') for partition definition", 0},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, BinaryReadTest, ::testing::ValuesIn(readCases()),
                         [](const auto& param_info) {
                             std::string name = param_info.param.what;
                             // Test names may hold only letters, digits and underscores, so "empty
                             // data" becomes "empty_data". The cast keeps std::isalnum defined for
                             // negative char values.
                             for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST_F(BinaryTest, UnknownFlagBitsWarnAndAreDropped) {
    std::string record = entry("nvs", 1, 2, 0x9000, 0x6000).to_binary();
    // Bytes 28 to 31 hold the flags. The value 3 sets bit 0, which is encrypted, and bit 1, which
    // is unknown: the warning shows 0x00000002 and writing the entry again gives 1.
    record.replace(28, 4, "\x03\x00\x00\x00"s);
    const PartitionDefinition e = PartitionDefinition::from_binary(record, run());
    EXPECT_TRUE(e.encrypted);
    EXPECT_EQ(e.get_flags_list(), std::vector<std::string>{"encrypted"});
    EXPECT_EQ(sink.err(), "WARNING: Partition definition had unknown flag(s) 0x00000002. Newer binary format?\n");
    EXPECT_EQ(e.to_binary().substr(28), "\x01\x00\x00\x00"s);
}

TEST_F(BinaryTest, RecordOfWrongLengthFails) {
    try {
        PartitionDefinition::from_binary(std::string(31, 'x'), run());
        FAIL();
    } catch (const InputError& e) {
        EXPECT_STREQ(e.what(), "Partition definition length must be exactly 32 bytes. Got 31 bytes.");
    }
}

TEST_F(BinaryTest, NamesFillSixteenBytesAndLongerOnesAreCut) {
    const std::string sixteen = "abcdefghijklmnop";
    const std::string record = entry(sixteen, 1, 2, 0x9000, 0x1000).to_binary();
    // The name field spans bytes 12 to 27. A name of 16 bytes fills it with no terminating zero,
    // so the reader must stop at the field's end.
    EXPECT_EQ(record.substr(12, 16), sixteen);
    EXPECT_EQ(PartitionDefinition::from_binary(record, run()).name, sixteen);

    const std::string twenty = entry(sixteen + "qrst", 1, 2, 0x9000, 0x1000).to_binary();
    EXPECT_EQ(PartitionDefinition::from_binary(twenty, run()).name, sixteen);
    // 15 ASCII bytes and a two-byte character: the character is not split.
    const std::string accented = "abcdefghijklmno\xC3\xA9";
    // The name has 17 bytes, and a plain cut at 16 would keep 0xC3 without 0xA9. The whole
    // character goes instead and a zero pads the field.
    const std::string cut = entry(accented, 1, 2, 0x9000, 0x1000).to_binary();
    EXPECT_EQ(cut.substr(12, 16), "abcdefghijklmno"s + '\0');
    const std::string cafe = entry("caf\xC3\xA9", 1, 2, 0x9000, 0x1000).to_binary();
    EXPECT_EQ(PartitionDefinition::from_binary(cafe, run()).name, "caf\xC3\xA9");
}

TEST_F(BinaryTest, NameThatIsNotUtf8Fails) {
    std::string record = entry("nvs", 1, 2, 0x9000, 0x6000).to_binary();
    // Byte 13 is the second byte of the name, so "nvs" becomes n, 0xFF, s; 0xFF occurs nowhere in
    // valid UTF-8.
    record[13] = '\xFF';
    try {
        PartitionDefinition::from_binary(record, run());
        FAIL();
    } catch (const InputError& e) {
        EXPECT_STREQ(e.what(), "Partition name b'n\\xffs' is not valid UTF-8");
    }
}

TEST_F(BinaryTest, TableCapacityDependsOnMd5Entry) {
    for (const bool md5 : {true, false}) {
        SCOPED_TRACE(md5);
        use({.md5sum = md5});
        // The 3072 bytes hold 96 records. One is kept for the end marker and one more for the MD5
        // record if it is written, which leaves 94 or 95 entries.
        const std::size_t capacity = md5 ? 94 : 95;
        PartitionTable table;
        for (std::size_t i = 0; i < capacity; ++i) table.append(entry("p" + std::to_string(i), 1, 0x81, 0, 0x1000));
        EXPECT_EQ(table.to_binary(run()).size(), MAX_PARTITION_LENGTH);
        // One entry more brings the records before the end marker to 96 in both settings, 95 + 1
        // or 96 + 0, hence the same 3072 in the message. The entries all share offset 0, which
        // writing does not object to.
        table.append(entry("one-more", 1, 0x81, 0, 0x1000));
        try {
            table.to_binary(run());
            FAIL();
        } catch (const InputError& e) {
            EXPECT_STREQ(e.what(), "Binary partition table length (3072) longer than max");
        }
    }
}

// The values lie just outside their fields: 256 is one above the largest byte and 0x100000000 one
// above the largest 32-bit address. They must be refused, since a silent cut would store type 0 or
// offset 0.
TEST_F(BinaryTest, FieldsThatDoNotFitTheirBinaryFieldFail) {
    struct Case {
        PartitionDefinition e;
        const char* message;
    } cases[] = {
        {entry("t", 256, 0, 0x9000, 0x1000), "Partition t invalid: Type 256 does not fit in one byte"},
        {entry("s", 1, -1, 0x9000, 0x1000), "Partition s invalid: Subtype -1 does not fit in one byte"},
        {entry("o", 1, 2, 0x100000000, 0x1000), "Partition o invalid: Offset 0x100000000 is outside the 32-bit address range"},
        {entry("z", 1, 2, 0x9000, -0x1000), "Partition z invalid: Size -0x1000 is outside the 32-bit range"},
    };
    for (const Case& c : cases) {
        try {
            c.e.to_binary();
            // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would end the
            // test.
            ADD_FAILURE() << c.message;
        } catch (const ValidationError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(BytesReprTest, RendersLikeByteLiterals) {
    EXPECT_EQ(bytesRepr("\xEB\xEB"), "b'\\xeb\\xeb'");
    EXPECT_EQ(bytesRepr("a\\\t\n\r\x7F"), "b'a\\\\\\t\\n\\r\\x7f'");
    // A single quote switches the delimiters to double quotes. When the text holds both kinds, the
    // delimiters stay single and the single quote is escaped.
    EXPECT_EQ(bytesRepr("it's"), "b\"it's\"");
    EXPECT_EQ(bytesRepr("'\""), "b'\\'\"'");
}

}  // namespace
}  // namespace parttable::test
