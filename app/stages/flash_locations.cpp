// Reading the partition offsets from the partition CSV.
#include "app/stages/flash_locations.h"

#include "app/stages/csv_rows.h"

namespace app {

namespace {

// The text after the first line and its line end (LF, CR LF or CR).
std::string_view afterFirstLine(std::string_view text) {
    const size_t end = text.find_first_of("\r\n");
    if (end == std::string_view::npos) return {};
    const size_t next = (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? end + 2 : end + 1;
    return text.substr(next);
}

// The index of the last header cell with that name (a later column of the
// same name wins, as when the row is read into a mapping).
std::optional<size_t> columnOf(const CsvRow& header, std::string_view name) {
    std::optional<size_t> found;
    for (size_t i = 0; i < header.size(); ++i) {
        if (header[i] == name) found = i;
    }
    return found;
}

}  // namespace

FlashLocations FlashLocations::fromCsv(std::string_view text) {
    FlashLocations locations;
    const std::vector<CsvRow> rows = readCsvRows(afterFirstLine(text));
    if (rows.empty()) return locations;
    const std::optional<size_t> nameColumn = columnOf(rows.front(), kNameColumn);
    const std::optional<size_t> offsetColumn = columnOf(rows.front(), kOffsetColumn);
    for (size_t r = 1; r < rows.size(); ++r) {
        const CsvRow& row = rows[r];
        if (row.empty()) continue;  // a blank line holds no row
        std::string name = nameColumn && *nameColumn < row.size() ? row[*nameColumn] : std::string();
        std::optional<std::string> offset;
        if (offsetColumn && *offsetColumn < row.size()) offset = row[*offsetColumn];
        locations.set(std::move(name), std::move(offset));
    }
    return locations;
}

void FlashLocations::set(std::string name, std::optional<std::string> offset) {
    for (auto& entry : entries_) {
        if (entry.first == name) {
            entry.second = std::move(offset);
            return;
        }
    }
    entries_.emplace_back(std::move(name), std::move(offset));
}

std::optional<std::string> FlashLocations::offsetOf(std::string_view name) const {
    for (const auto& entry : entries_) {
        if (entry.first == name) return entry.second;
    }
    return std::nullopt;
}

std::string FlashLocations::describe() const {
    std::string text;
    for (const auto& [name, offset] : entries_) {
        if (!text.empty()) text += ", ";
        text += name.empty() ? "(no name)" : name;
        text += '=';
        text += offset ? *offset : "(none)";
    }
    return text;
}

}  // namespace app
