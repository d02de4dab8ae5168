// The chips' eFuse tables: where the fields the link and the updater rely on
// lie, that every field fits its block, and that the tables' bases agree
// with the link's chip facts.
#include <gtest/gtest.h>

#include <set>

#include "efuse/efuse_defs.h"
#include "loader/chip_traits.h"

namespace {

using efuse::FieldType;

// Checks the eFuse tables as plain data, with no connection and no chip. Selected fields are
// compared with positions written down here by hand, then every field of each supported chip is
// checked against the size of its block. The bases are compared with the constants the loader
// keeps on its own, so a change on one side alone shows up. The last test covers the lookups by
// which callers reach a table, where a null pointer means that nothing matched. The tests share no
// state and can run in any order.
struct Position {
    const char* option;
    const char* field;
    unsigned block, word, bit, width;
    FieldType type;
};

// Positions as the chips' reference material states them (the link reads
// the same bits for chip revision, package and MAC).
const Position kKnown[] = {
    {"esp32", "CHIP_VER_REV2", 0, 5, 20, 1, FieldType::Flag},
    {"esp32", "CHIP_VER_REV1", 0, 3, 15, 1, FieldType::Flag},
    {"esp32", "MAC", 0, 1, 0, 48, FieldType::Mac},
    {"esp32", "CODING_SCHEME", 0, 6, 0, 2, FieldType::Number},
    {"esp32", "CHIP_PACKAGE", 0, 3, 9, 3, FieldType::Number},
    {"esp32", "FLASH_CRYPT_CONFIG", 0, 5, 28, 4, FieldType::Number},
    {"esp32", "BLOCK1", 1, 0, 0, 256, FieldType::Key},
    {"esp32", "BLOCK3", 3, 0, 0, 256, FieldType::Key},
    {"esp32s2", "MAC", 1, 0, 0, 48, FieldType::Mac},
    {"esp32s2", "KEY_PURPOSE_0", 0, 2, 24, 4, FieldType::Number},
    {"esp32s2", "KEY_PURPOSE_2", 0, 3, 0, 4, FieldType::Number},
    {"esp32s2", "PKG_VERSION", 1, 3, 21, 4, FieldType::Number},
    {"esp32s2", "DIS_DOWNLOAD_MANUAL_ENCRYPT", 0, 1, 19, 1, FieldType::Flag},
    {"esp32s3beta2", "DIS_DOWNLOAD_MANUAL_ENCRYPT", 0, 1, 20, 1, FieldType::Flag},
    {"esp32s3beta3", "BLOCK_KEY5", 9, 0, 0, 256, FieldType::Key},
    {"esp32c3", "WAFER_VERSION", 1, 3, 18, 3, FieldType::Number},
    {"esp32c3", "PKG_VERSION", 1, 3, 21, 4, FieldType::Number},
    {"esp32c3", "DIS_DOWNLOAD_MANUAL_ENCRYPT", 0, 1, 20, 1, FieldType::Flag},
};

TEST(EfuseTables, KnownFieldsLieWhereTheChipsPutThem) {
    for (const Position& p : kKnown) {
        SCOPED_TRACE(std::string(p.option) + " " + p.field);
        // Lookups give null when nothing matches, hence the ASSERTs before each pointer is used. A
        // failed one ends the whole test, leaving later rows unchecked; the trace names the row it
        // stopped at.
        const efuse::ChipDefs* chip = efuse::defsForOption(p.option);
        ASSERT_NE(chip, nullptr);
        const efuse::FieldDef* field = chip->findField(p.field);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->block, p.block);
        EXPECT_EQ(field->word, p.word);
        EXPECT_EQ(field->bit, p.bit);
        EXPECT_EQ(field->width, p.width);
        EXPECT_EQ(field->type, p.type);
    }
}

TEST(EfuseTables, EveryFieldFitsItsBlockAndNamesAreUnique) {
    for (const efuse::ChipDefs& chip : efuse::supportedChips()) {
        SCOPED_TRACE(chip.option);
        // A fresh set per chip: different chips may use the same field name, as MAC shows, but one
        // chip may not use it twice.
        std::set<std::string_view> names;
        for (const efuse::FieldDef& field : chip.fields) {
            const efuse::BlockDef* block = chip.block(field.block);
            ASSERT_NE(block, nullptr) << field.name;
            // The bound is inclusive: a 256-bit key starting at bit 0 of an eight-word block ends
            // exactly at 8 * 32.
            EXPECT_LE(field.firstBit() + field.width, block->words * 32u) << field.name;
            EXPECT_GT(field.width, 0u) << field.name;
            EXPECT_FALSE(field.description.empty()) << field.name;
            // insert() reports false in second when the name is already there.
            EXPECT_TRUE(names.insert(field.name).second) << field.name << " twice";
        }
        // Both protection fields must exist on each chip, under these same names.
        EXPECT_NE(chip.findField("WR_DIS"), nullptr);
        EXPECT_NE(chip.findField("RD_DIS"), nullptr);
    }
}

TEST(EfuseTables, BasesAgreeWithTheLinkAndTheRegisterFiles) {
    // The link reads the MAC of the newer chips at MAC_EFUSE_REG: block 1, word 0.
    for (const auto* traits : {&loader::esp32s2Traits(), &loader::esp32s3beta2Traits(), &loader::esp32s3beta3Traits(),
                               &loader::esp32c3Traits()}) {
        // The loader's CHIP_NAME is the key here, so its spelling has to match the name in the
        // eFuse table.
        const efuse::ChipDefs* chip = efuse::defsForChipName(traits->CHIP_NAME);
        ASSERT_NE(chip, nullptr) << traits->CHIP_NAME;
        EXPECT_EQ(chip->readAddress(*chip->block(1), 0), *traits->MAC_EFUSE_REG) << traits->CHIP_NAME;
        // EFUSE_RD_REG_BASE is the address of block 0, word 1, not of the block's start. With the
        // C3's base 0x60008800 and block 0 at offset 0x2C, that is 0x60008830.
        EXPECT_EQ(chip->readAddress(*chip->block(0), 1), *traits->EFUSE_RD_REG_BASE) << traits->CHIP_NAME;
    }
    const efuse::ChipDefs* esp32 = efuse::defsForOption("esp32");
    // Block 0 begins at the ESP32's base, so word 5 is at 0x3FF5A000 + 4 * 5.
    EXPECT_EQ(esp32->readAddress(*esp32->block(0), 5), 0x3FF5A014u);
    // Only the S3 betas sit elsewhere than the register file (of the production S3) says.
    for (const efuse::ChipDefs& chip : efuse::supportedChips()) {
        const bool beta = chip.option.find("beta") != std::string_view::npos;
        // The comparison works in both directions: a beta whose two bases were equal would fail
        // just like another chip whose bases differ.
        EXPECT_EQ(chip.base == chip.svdBase, !beta) << chip.option;
    }
}

TEST(EfuseTables, ChipsAreFoundByOptionAndByNameAndNothingElse) {
    // Compares pointers, so both options must lead to the very same table and not to an equal
    // copy.
    EXPECT_EQ(efuse::defsForOption("auto"), efuse::defsForOption("esp32"));
    EXPECT_EQ(efuse::defsForOption("esp8266"), nullptr);
    EXPECT_EQ(efuse::defsForChipName("ESP8266"), nullptr);
    EXPECT_EQ(efuse::defsForChipName("ESP32-C3")->option, "esp32c3");
    const efuse::ChipDefs* esp32 = efuse::defsForOption("esp32");
    // A block can be named by its purpose, by BLOCK and its number in either case, or by the
    // number alone.
    EXPECT_EQ(esp32->findBlock("flash_encryption"), esp32->block(1));
    EXPECT_EQ(esp32->findBlock("block2"), esp32->block(2));
    EXPECT_EQ(esp32->findBlock("3"), esp32->block(3));
    // The ESP32 ends at block 3, so a well-formed name beyond it gives null, as does a number far
    // out of range.
    EXPECT_EQ(esp32->findBlock("BLOCK4"), nullptr);
    EXPECT_EQ(esp32->findBlock("999"), nullptr);
}

}  // namespace
