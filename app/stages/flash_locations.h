// Where the release's partitions start, as the flash stage learns it from
// the partition tool's CSV output ("flashLocations.csv"): the first line (the
// tool's comment) is skipped, the next row names the columns exactly as
// written ("# Name", " Offset", leading spaces included), and every later row
// maps its name cell to its offset cell, the offset kept as the text the CSV
// holds ("0xd000"). A row without a name cell has the empty name; a row
// without an offset cell maps to nothing; a later row with the same name
// replaces the earlier one's offset.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace app {

inline constexpr std::string_view kNameColumn = "# Name";
inline constexpr std::string_view kOffsetColumn = " Offset";

class FlashLocations {
public:
    // From the whole text of the CSV file.
    static FlashLocations fromCsv(std::string_view text);

    // The offset text of a partition; nothing when no row names it or its
    // row has no offset cell.
    std::optional<std::string> offsetOf(std::string_view name) const;
    // Name and offset of every partition, in the order first seen.
    const std::vector<std::pair<std::string, std::optional<std::string>>>& entries() const { return entries_; }
    // "nvs=0x9000, otadata=0xd000, ..." for the log ("(no name)" and "(none)"
    // stand for an empty name and a missing offset).
    std::string describe() const;

private:
    void set(std::string name, std::optional<std::string> offset);

    std::vector<std::pair<std::string, std::optional<std::string>>> entries_;
};

}  // namespace app
