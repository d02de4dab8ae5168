// The integer, type, subtype and address syntax of CSV fields.
#include <gtest/gtest.h>

#include <string>

#include "parttool/errors.h"
#include "parttool/fields.h"

namespace parttable::test {
namespace {

// Feeds CSV field text to the integer, type, subtype and address parsers and compares the value
// returned, or the exact message of the InputError raised. The parsers are called directly, so no
// table, settings or state passes between tests. Larger sets of cases sit in arrays walked by one
// loop; a text that is wrongly accepted is recorded as a failure and the loop goes on to the next
// case.
struct IntCase {
    const char* text;
    int64_t value;
};

TEST(ParseIntTest, AcceptsSuffixesBasesSignsAndUnderscores) {
    // Suffix letters multiply and can be stacked: 0x10k is 16 * 1024 = 16384, and 4kk is 4 * 1024
    // * 1024, the same as 4M.
    const IntCase cases[] = {
        {"0x10k", 16384}, {"1M", 1048576}, {"2m", 2097152}, {"4kk", 4 * 1024 * 1024}, {"1K", 1024},
        {"0", 0}, {"00", 0}, {"42", 42}, {"-4M", -4194304}, {"+7", 7}, {"0XfF", 255}, {"0o17", 15},
        {"0B101", 5}, {"1_000", 1000}, {"0x_ff", 255}, {"0x7fffffffffffffff", INT64_MAX},
    };
    for (const IntCase& c : cases) {
        EXPECT_EQ(parse_int(c.text), c.value) << c.text;
    }
}

TEST(ParseIntTest, RefusesOtherTextNamingTheInnermostText) {
    // Suffix letters come off before the digits are judged, so zk is reported as z. 0x100000000000
    // is 2^44; the first k gives 2^54, which fits, and the second gives 2^64, which does not, so
    // the message names the whole text.
    const std::pair<const char*, const char*> cases[] = {
        {"010", "Invalid field value 010"}, {"1__0", "Invalid field value 1__0"}, {"_1", "Invalid field value _1"},
        {"1_", "Invalid field value 1_"},   {"0x", "Invalid field value 0x"},     {"0b2", "Invalid field value 0b2"},
        {"", "Invalid field value "},       {"12q", "Invalid field value 12q"},   {"zk", "Invalid field value z"},
        {"4 4", "Invalid field value 4 4"},
        {"0x8000000000000000", "Field value 0x8000000000000000 is out of range"},
        {"0x100000000000kk", "Field value 0x100000000000kk is out of range"},
    };
    for (const auto& [text, message] : cases) {
        try {
            parse_int(text);
            ADD_FAILURE() << text;
        } catch (const InputError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST(ParseIntTest, AnyNumberOfSuffixLettersIsSafe) {
    // Each letter scales what precedes it; a field with tens of thousands of
    // them is refused (or is zero), never a crash.
    const std::string many(50000, 'k');
    EXPECT_EQ(parse_int("0" + many), 0);
    // The message names the shortest overflowing prefix. Six k make 2^60, which fits in int64_t,
    // and the seventh makes 2^70; three M make 2^60 and the fourth makes 2^80. Letters alone
    // reduce to an empty text.
    const std::pair<std::string, std::string> cases[] = {
        {"1" + many, "Field value 1kkkkkkk is out of range"},
        {"1" + std::string(50000, 'M'), "Field value 1MMMM is out of range"},
        {many, "Invalid field value "},
        {"x" + many, "Invalid field value x"},
    };
    for (const auto& [text, message] : cases) {
        try {
            parse_int(text);
            ADD_FAILURE() << message;
        } catch (const InputError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
}

TEST(ParseIntTest, KeywordsMatchInAnyCase) {
    EXPECT_EQ(parse_type("APP"), 0);
    EXPECT_EQ(parse_type("data"), 1);
    EXPECT_EQ(parse_type("0x40"), 0x40);
    // OTA subtypes are 0x10 plus the slot number, so ota_15 is 0x1F.
    EXPECT_EQ(parse_subtype("OTA_0", 0), 0x10);
    EXPECT_EQ(parse_subtype("ota_15", 0), 0x1F);
    EXPECT_EQ(parse_subtype("Spiffs", 1), 0x82);
    // An empty subtype means 0, whereas an empty type is refused.
    EXPECT_EQ(parse_subtype("", 1), 0);
    EXPECT_EQ(parse_subtype("5", 0x40), 5);
    EXPECT_EQ(parse_address(""), std::nullopt);
    EXPECT_EQ(parse_address("1M"), 0x100000);
}

TEST(ParseIntTest, UnknownKeywordListsTheTypesKeywords) {
    // Lambdas let one loop call functions with different parameters, and delay each call until it
    // is inside the try block.
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[] { parse_subtype("ota_0", 1); },
         "Value 'ota_0' is not valid. Known keywords: ota, phy, nvs, coredump, nvs_keys, efuse, esphttpd, fat, spiffs"},
        {[] { parse_type("apps"); }, "Value 'apps' is not valid. Known keywords: app, data"},
        {[] { parse_subtype("nvs", 0x40); }, "Invalid field value nvs"},
        {[] { parse_type(""); }, "Field 'type' can't be left empty."},
    };
    for (const auto& [call, message] : cases) {
        try {
            call();
            ADD_FAILURE() << message;
        } catch (const InputError& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

}  // namespace
}  // namespace parttable::test
