// The type and subtype keyword tables.
#include "parttool/keywords.h"

#include <array>

#include "parttool/constants.h"

namespace parttable {

namespace {

// Holds the keyword tables and searches them in either direction, name to value or value to name.
// The tables have static storage, so the spans and names handed out stay valid for the whole run.
// Searches are linear and return the first match, which makes the row order significant when
// values repeat.
constexpr std::array<Keyword, 2> kTypes = {{{"app", APP_TYPE}, {"data", DATA_TYPE}}};

// "factory" and "test" come first; the sixteen OTA slots follow.
constexpr std::array<Keyword, 18> kAppSubtypes = {{
    {"factory", 0x00}, {"test", 0x20},
    {"ota_0", 0x10}, {"ota_1", 0x11}, {"ota_2", 0x12}, {"ota_3", 0x13},
    {"ota_4", 0x14}, {"ota_5", 0x15}, {"ota_6", 0x16}, {"ota_7", 0x17},
    {"ota_8", 0x18}, {"ota_9", 0x19}, {"ota_10", 0x1A}, {"ota_11", 0x1B},
    {"ota_12", 0x1C}, {"ota_13", 0x1D}, {"ota_14", 0x1E}, {"ota_15", 0x1F},
}};
// Two fixed keywords plus one per OTA slot; changing the slot count without resizing the table
// stops the build.
static_assert(kAppSubtypes.size() == 2 + NUM_PARTITION_SUBTYPE_APP_OTA);

constexpr std::array<Keyword, 9> kDataSubtypes = {{
    {"ota", 0x00}, {"phy", 0x01}, {"nvs", 0x02}, {"coredump", 0x03}, {"nvs_keys", 0x04},
    {"efuse", 0x05}, {"esphttpd", 0x80}, {"fat", 0x81}, {"spiffs", 0x82},
}};

}  // namespace

KeywordTable typeKeywords() { return kTypes; }

KeywordTable subtypeKeywords(int64_t type) {
    if (type == APP_TYPE) return kAppSubtypes;
    if (type == DATA_TYPE) return kDataSubtypes;
    // An empty table makes every keyword search fail, so subtypes of other types can be given by
    // number alone.
    return {};
}

bool isAnySubtypeKeyword(std::string_view name) {
    // Presence is tested, not the value, because "factory" and "ota" have the value 0.
    return findKeyword(kAppSubtypes, name).has_value() || findKeyword(kDataSubtypes, name).has_value();
}

std::optional<int64_t> findKeyword(KeywordTable table, std::string_view name) {
    // This also keeps front() below from being called on an empty view, as the sizes are compared
    // first.
    if (name.empty()) return std::nullopt;  // no keyword is empty
    for (const Keyword& keyword : table) {
        // The first-letter test spares a memcmp call for most names.
        if (keyword.name.size() == name.size() && keyword.name.front() == name.front() && keyword.name == name) {
            return keyword.value;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> keywordFor(KeywordTable table, int64_t value) {
    // Values repeat across tables: 0 is "factory" for app but "ota" for data, so the caller must
    // pass the table of the right type.
    for (const Keyword& keyword : table) {
        if (keyword.value == value) return keyword.name;
    }
    return std::nullopt;
}

}  // namespace parttable
