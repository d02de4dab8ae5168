// The type and subtype keywords of partition entries ("app", "data", "nvs",
// "ota_0" ...), in the order in which they are listed and written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace parttable {

struct Keyword {
    std::string_view name;
    int64_t value;
};

using KeywordTable = std::span<const Keyword>;

// "app" -> 0, "data" -> 1.
KeywordTable typeKeywords();
// The subtype keywords of one type; empty for a type without a table.
KeywordTable subtypeKeywords(int64_t type);
// Whether name is a subtype keyword of any type.
bool isAnySubtypeKeyword(std::string_view name);

// The value of an exactly matching keyword, if any.
std::optional<int64_t> findKeyword(KeywordTable table, std::string_view name);
// The first keyword with that value, if any.
std::optional<std::string_view> keywordFor(KeywordTable table, int64_t value);

}  // namespace parttable
