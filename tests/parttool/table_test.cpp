// Validation of entries and tables, look-ups, comparisons and flash size.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "parttool/errors.h"

namespace parttable::test {
namespace {

// Checks the rules that entries and tables must keep, and the look-ups, comparisons and flash size
// worked out from them. verdict() turns the result of verify() into text, so valid and refused
// tables fit in one list of cases, while warnings and listings are read from the sink inherited
// from ToolTest. SetUp() puts the partition table at 0x8000, on which the lowest allowed offset
// depends. Tables are built in memory, without files.
class VerifyTest : public ToolTest {
protected:
    void SetUp() override { use({.offset_part_table = 0x8000}); }

    // The message of the InputError that verify() raises, or "(valid)".
    std::string verdict(const PartitionTable& table) {
        // Handlers are tried in order, so a ValidationError gets its label before the InputError
        // handler is considered. The label lets the cases tell a faulty entry from a fault of the
        // table as a whole.
        try {
            table.verify(run());
        } catch (const ValidationError& e) {
            return std::string("ValidationError: ") + e.what();
        } catch (const InputError& e) {
            return e.what();
        }
        return "(valid)";
    }
};

TEST_F(VerifyTest, TableRules) {
    // With the table at 0x8000, partitions may start at 0x9000. Partition a ends at 0x9000 +
    // 0x6000 = 0xf000, so its last byte is 0xefff and b at 0xe000 lies inside it. Type 0 needs
    // offsets in steps of 0x10000, which 0x18000 misses by half a step; type 1 needs only steps of
    // 4. Size 0x100000000 is 2^32, one more than 32 bits can hold.
    const std::pair<PartitionTable, std::string> cases[] = {
        {otaTable(), "(valid)"},
        {PartitionTable(), "(valid)"},
        {PartitionTable({entry("nvs", 1, 2, 0x8000, 0x1000)}), "Partition offset 0x8000 is below 0x9000"},
        {PartitionTable({entry("a", 1, 2, 0x9000, 0x6000), entry("b", 1, 2, 0xE000, 0x1000)}),
         "Partition at 0xe000 overlaps 0x9000-0xefff"},
        // Overlap is judged in offset order, whatever the table order.
        {PartitionTable({entry("b", 1, 2, 0xE000, 0x1000), entry("a", 1, 2, 0x9000, 0x6000)}),
         "Partition at 0xe000 overlaps 0x9000-0xefff"},
        {PartitionTable({entry("factory", 0, 0, 0x18000, 0x10000)}),
         "ValidationError: Partition factory invalid: Offset 0x18000 is not aligned to 0x10000"},
        {PartitionTable({entry("odd", 1, 2, 0x9002, 0x1000)}),
         "ValidationError: Partition odd invalid: Offset 0x9002 is not aligned to 0x4"},
        {PartitionTable({entry("nvs", 1, 2, 0x9000, 0x1001)}), "(valid)"},
        {PartitionTable({entry("big", 1, 2, 0x9000, 0x100000000)}),
         "ValidationError: Partition big invalid: Size 0x100000000 is outside the 32-bit range"},
    };
    for (const auto& [table, expected] : cases) EXPECT_EQ(verdict(table), expected) << table.to_csv();
}

TEST_F(VerifyTest, SecureSettingRequiresAlignedSizes) {
    // use() replaces all the settings, so the offset from SetUp() has to be given again. Size
    // 0x1001 is the one that TableRules accepts without the secure setting.
    use({.secure = true, .offset_part_table = 0x8000});
    EXPECT_EQ(verdict(PartitionTable({entry("nvs", 1, 2, 0x9000, 0x1001)})),
              "ValidationError: Partition nvs invalid: Size 0x1001 is not aligned to 0x4");
    EXPECT_EQ(verdict(PartitionTable({entry("app", 0, 0, 0x10000, 0x18000)})),
              "ValidationError: Partition app invalid: Size 0x18000 is not aligned to 0x10000");
}

TEST_F(VerifyTest, MissingFieldsAreReportedInOrder) {
    PartitionDefinition e;
    e.name = "x";
    const char* messages[] = {"Type field is not set", "Subtype field is not set", "Offset field is not set",
                              "Size field is not set"};
    for (const char* message : messages) {
        try {
            e.verify(run());
            FAIL() << message;
        } catch (const ValidationError& error) {
            EXPECT_EQ(error.what(), std::string("Partition x invalid: ") + message);
        }
        // Fills in just the field that was reported, so the next pass has to stop at the following
        // one. Size is last in the order and is never set.
        if (!e.type) e.type = 1;
        else if (!e.subtype) e.subtype = 2;
        else if (!e.offset) e.offset = 0x9000;
    }
}

TEST_F(VerifyTest, DuplicateNamesAreListedInNameOrder) {
    const PartitionTable table({entry("b", 1, 2, 0x9000, 0x1000), entry("a", 1, 2, 0xA000, 0x1000),
                                entry("c", 1, 2, 0xB000, 0x1000), entry("a", 1, 3, 0xC000, 0x1000),
                                entry("b", 1, 4, 0xD000, 0x1000)});
    EXPECT_EQ(verdict(table), "Partition names must be unique");
    // The exception carries only the general message; the entries go to the sink. c occurs once
    // and is left out, and the size 0x1000 is written as 4K.
    EXPECT_EQ(sink.out(),
              "A list of partitions that have the same name:\n"
              "a,data,nvs,0xa000,4K,\n"
              "a,data,coredump,0xc000,4K,\n"
              "b,data,nvs,0x9000,4K,\n"
              "b,data,nvs_keys,0xd000,4K,\n");
}

TEST_F(VerifyTest, KeywordNamesOfAnotherKindDrawWarnings) {
    const std::string typeWarning =
        "WARNING: Partition has name 'app' which is a partition type, but does not match this partition's type "
        "(0x1). Mistake in partition table?\n";
    // A subtype keyword as a name must fit both type and subtype: ota_0 passes as type 0 with
    // subtype 0x10, but not as type 1. A type keyword must fit the type alone, so data passes with
    // type 1 and app does not. NVS draws nothing because names are compared with case.
    const std::pair<PartitionDefinition, std::string> cases[] = {
        {entry("ota_0", 1, 0x02, 0x9000, 0x1000),
         "WARNING: Partition has name 'ota_0' which is a partition subtype, but this partition has non-matching "
         "type 0x1 and subtype 0x2. Mistake in partition table?\n"},
        {entry("ota_0", 0, 0x10, 0x10000, 0x1000), ""},
        {entry("nvs", 0x40, 0x02, 0x9000, 0x1000),
         "WARNING: Partition has name 'nvs' which is a partition subtype, but this partition has non-matching "
         "type 0x40 and subtype 0x2. Mistake in partition table?\n"},
        {entry("app", 1, 0x81, 0x9000, 0x1000), typeWarning},
        {entry("data", 1, 0x81, 0x9000, 0x1000), ""},
        {entry("NVS", 1, 0x81, 0x9000, 0x1000), ""},
    };
    for (const auto& [e, warning] : cases) {
        // The sink keeps collecting, so without this the warning of an earlier case would be
        // counted again.
        sink.clear();
        EXPECT_NO_THROW(e.verify(run()));
        EXPECT_EQ(sink.err(), warning) << e.name;
    }
}

TEST_F(VerifyTest, LookUpByNameAndType) {
    const PartitionTable table = otaTable();
    // Comparing addresses shows that look-ups return the table's own entry and not a copy.
    EXPECT_EQ(table.find_by_name("app1"), &table[3]);
    EXPECT_EQ(table.find_by_name("missing"), nullptr);
    EXPECT_EQ(&table["spiffs"], &table[4]);
    // Indexing by name throws when nothing matches, whereas find_by_name() returns null.
    try {
        (void)table["missing"];
        FAIL();
    } catch (const LookupError& e) {
        EXPECT_STREQ(e.what(), "No partition entry named 'missing'");
    }

    EXPECT_EQ(table.find_by_type("app", "ota_1"), &table[3]);
    EXPECT_EQ(table.find_by_type(0, 0x11), &table[3]);
    // Numeric text works in place of keywords: 0b10 is 2, the subtype of nvs, and 0o202 is 2 * 64
    // + 2 = 130 = 0x82, that of spiffs.
    EXPECT_EQ(table.find_by_type("0x1", "0b10"), &table[0]);
    EXPECT_EQ(table.find_by_type("data", "0o202"), &table[4]);
    EXPECT_EQ(table.find_by_type("data", "ota"), &table[1]);
    // A known keyword without a matching entry gives null; text that can't be resolved at all
    // throws, as below.
    EXPECT_EQ(table.find_by_type("app", "factory"), nullptr);
    EXPECT_THROW(table.find_by_type("APP", 0), InputError);  // keywords are exact here
    EXPECT_THROW(table.find_by_type(0x40, "nvs"), InputError);
}

TEST_F(VerifyTest, EqualityIgnoresFlagsAndOrderingUsesOffsets) {
    EXPECT_EQ(entry("a", 1, 2, 0x9000, 0x1000), entry("a", 1, 2, 0x9000, 0x1000, true));
    EXPECT_NE(entry("a", 1, 2, 0x9000, 0x1000), entry("a", 1, 3, 0x9000, 0x1000));
    // Name and type would each put a first, so only the offset can make z the smaller one. With
    // equal offsets, as below, neither entry is less than the other.
    EXPECT_LT(entry("z", 1, 2, 0x9000, 0x9000), entry("a", 0, 0, 0x10000, 0x1));
    EXPECT_GE(entry("z", 1, 2, 0x9000, 0x9000), entry("a", 0, 0, 0x9000, 0x1));
    EXPECT_FALSE(entry("z", 1, 2, 0x9000, 0x9000) < entry("a", 0, 0, 0x9000, 0x1));
}

TEST_F(VerifyTest, FlashSizeIsTheEndOfTheHighestPartition) {
    EXPECT_EQ(PartitionTable().flash_size(), 0);
    // The last partition, spiffs, ends at 0x290000 + 0x170000 = 0x400000.
    EXPECT_EQ(otaTable().flash_size(), 0x400000);
    // The highest offset decides, not the furthest end: lo reaches 0x109000, yet the result is
    // 0x20000 + 0x10 from hi. hi2 shares that offset and would give 0x20020, so the earlier of the
    // two entries counts.
    EXPECT_EQ(PartitionTable({entry("hi", 1, 2, 0x20000, 0x10), entry("lo", 1, 2, 0x9000, 0x100000),
                              entry("hi2", 1, 2, 0x20000, 0x20)})
                  .flash_size(),
              0x20010);
}

}  // namespace
}  // namespace parttable::test
