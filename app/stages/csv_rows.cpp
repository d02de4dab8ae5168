// The CSV reader.
#include "app/stages/csv_rows.h"

namespace app {

std::vector<CsvRow> readCsvRows(std::string_view text) {
    std::vector<CsvRow> rows;
    CsvRow row;
    std::string cell;
    bool rowStarted = false;  // the record has at least one character or cell
    bool inQuotes = false;
    bool cellStart = true;
    const auto endCell = [&] {
        row.push_back(std::move(cell));
        cell.clear();
        cellStart = true;
    };
    const auto endRow = [&] {
        if (rowStarted) endCell();
        rows.push_back(std::move(row));
        row.clear();
        rowStarted = false;
    };
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (inQuotes) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    cell += '"';
                    i += 2;
                    continue;
                }
                inQuotes = false;
            } else {
                cell += c;
            }
            ++i;
            continue;
        }
        if (c == '\r' || c == '\n') {
            endRow();
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        rowStarted = true;
        if (c == ',') {
            endCell();
        } else if (c == '"' && cellStart) {
            inQuotes = true;
            cellStart = false;
        } else {
            cell += c;
            cellStart = false;
        }
        ++i;
    }
    // A final record without a line end; a quoted cell cut off by the end
    // of the text ends there.
    if (rowStarted || inQuotes) {
        rowStarted = true;
        endRow();
    }
    return rows;
}

}  // namespace app
