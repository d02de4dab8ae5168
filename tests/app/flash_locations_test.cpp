// The flash locations as the flash stage reads them from the partition
// tool's CSV: the tool's own output for a typical release table, and CSV
// texts that show the reading rules (the skipped first line, header cells
// kept with their spaces, quoting, short rows, repeated names).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/stages/csv_rows.h"
#include "app/stages/flash_locations.h"
#include "app/stages/small_file.h"
#include "parttool/command.h"
#include "tests/app/stage_fixture.h"

namespace app {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Follows flash offsets from a partition table to the list that the flash stage looks them up in.
// The first test writes a binary table, lets the partition tool convert it to CSV and reads that
// file back with FlashLocations::fromCsv. The others pass CSV texts straight to fromCsv, or to
// readCsvRows for the splitting into cells, so each reading rule shows up as a short expected
// string.
TEST(FlashLocations, FromThePartitionToolsOwnOutput) {
    const tests::TempFolder folder("tovik-flash-locations");
    const auto binary = folder.path() / "partition-table.bin";
    testing_support::writePartitionTable(binary, testing_support::kTypicalPartitions);
    support::CapturingSink sink;
    support::ToolContext context(sink);
    parttable::main({"parttable", binary.string(), (folder.path() / "flashLocations.csv").string()}, context);

    const auto locations = FlashLocations::fromCsv(readSmallFile(folder.path() / "flashLocations.csv", 65536));
    EXPECT_THAT(locations.entries(),
                ElementsAre(Pair("nvs", "0x9000"), Pair("otadata", "0xd000"), Pair("phy_init", "0xf000"),
                            Pair("app0", "0x10000"), Pair("app1", "0x190000"), Pair("spiffs", "0x310000")));
    EXPECT_EQ(locations.describe(),
              "nvs=0x9000, otadata=0xd000, phy_init=0xf000, app0=0x10000, app1=0x190000, spiffs=0x310000");
}

TEST(FlashLocations, ReadingRules) {
    struct Case {
        const char* name;
        std::string csv;
        std::string described;
    };
    // The second line names the columns. In the first case the header is lost as line one, the nvs
    // row is taken as the header and no data is left. In the second the column is called "Offset"
    // without the leading space, so the lookup finds nothing. A repeated name keeps its first
    // place but takes the later offset, hence a=0x3 before b=0x2.
    const Case cases[] = {
        {"the first line is skipped even when it is the header",
         "# Name, Type, SubType, Offset, Size, Flags\nnvs,data,nvs,0x9000,16K,\n", ""},
        {"the offset column is named with its leading space",
         "# comment\n# Name,Type,SubType,Offset,Size\nnvs,data,nvs,0x9000,16K\n", "nvs=(none)"},
        {"quoted cells", "# c\n# Name, Type, SubType, Offset\n\"app,0\",app,ota_0,\"0x1\"\"0\"\n", "app,0=0x1\"0"},
        {"a short row has no offset; a row without cells is skipped",
         "# c\r\n# Name, Type, SubType, Offset\r\n\r\nspiffs,data\r\n", "spiffs=(none)"},
        {"a later row replaces an earlier one", "# c\n# Name, Offset\na,0x1\nb,0x2\na,0x3\n", "a=0x3, b=0x2"},
        {"a header without a name column gives the empty name", "# c\nName, Offset\nx,0x10\n", "(no name)=0x10"},
        {"offsets are kept as written", "# c\n# Name, Offset\nx, 0X10 \n", "x= 0X10 "},
        {"nothing after the first line", "# Partition Table", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FlashLocations::fromCsv(c.csv).describe(), c.described);
    }
    EXPECT_EQ(FlashLocations::fromCsv("# c\n# Name, Offset\napp0,0x10000\n").offsetOf("app0"), "0x10000");
    // A row without an offset and a name that is not in the table give the same empty result here;
    // describe() does tell them apart, printing (none) for the first.
    EXPECT_EQ(FlashLocations::fromCsv("# c\n# Name, Offset\napp0\n").offsetOf("app0"), std::nullopt);
    EXPECT_EQ(FlashLocations::fromCsv("# c\n# Name, Offset\n").offsetOf("spiffs"), std::nullopt);
}

TEST(FlashLocations, CsvRows) {
    // A line break inside quotes belongs to the cell, a lone comma makes two empty cells, and the
    // final line break starts no further row.
    EXPECT_THAT(readCsvRows("a,b\n\"c\nd\",\"\"\n,\n"),
                ElementsAre(ElementsAre("a", "b"), ElementsAre("c\nd", ""), ElementsAre("", "")));
    // A quote counts as quoting at the start of a cell and is plain text later on; what follows a
    // closing quote is joined to the cell. The carriage return at the end is dropped, the spaces
    // stay.
    EXPECT_THAT(readCsvRows("x\"y\",\"q\"z, sp \r"), ElementsAre(ElementsAre("x\"y\"", "qz", " sp ")));
    // An unclosed quote takes the rest of the text as its cell and is not an error.
    EXPECT_THAT(readCsvRows("\"open"), ElementsAre(ElementsAre("open")));
    // An empty line is a row with no cells, not a row with one empty cell.
    EXPECT_THAT(readCsvRows("\n"), ElementsAre(ElementsAre()));
}

}  // namespace
}  // namespace app
