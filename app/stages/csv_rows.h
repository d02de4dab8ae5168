// Reading CSV text into rows of cells by the usual rules: cells separated by
// commas, records by LF, CR LF or CR; a cell that begins with a double quote
// runs to the closing quote, may hold commas and line breaks, and writes a
// quote as two; a quote inside an unquoted cell is an ordinary character;
// text between a closing quote and the next comma is kept. White space is
// never trimmed, so " Offset" stays " Offset". An empty line is a row with no
// cells.
//
// Written here rather than taken from a library because the reader must keep
// every cell's leading and trailing spaces exactly (the partition CSV's
// header names its columns "# Name" and " Offset"); the C CSV library Debian
// offers trims them unless taught otherwise and brings a dependency for
// forty lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

using CsvRow = std::vector<std::string>;

std::vector<CsvRow> readCsvRows(std::string_view text);

}  // namespace app
