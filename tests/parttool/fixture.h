// Shared helpers of the partition table tests: runs whose messages land in a
// capturing sink and entry builders (the scratch folder is tests::TempFolder).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "parttool/definition.h"
#include "parttool/run.h"
#include "parttool/table.h"
#include "support/output_sink.h"
#include "tests/common/temp_folder.h"

namespace parttable::test {

// Every test runs with default settings (or those it chooses with use())
// whose messages land in `sink`.
class ToolTest : public ::testing::Test {
protected:
    void use(Settings settings) { settings_ = settings; }
    parttable::Run run() { return parttable::Run{.settings = settings_, .sink = sink}; }

    support::CapturingSink sink;

private:
    Settings settings_;
};

inline PartitionDefinition entry(std::string name, int64_t type, int64_t subtype, int64_t offset, int64_t size,
                                 bool encrypted = false) {
    PartitionDefinition e;
    e.name = std::move(name);
    e.type = type;
    e.subtype = subtype;
    e.offset = offset;
    e.size = size;
    e.encrypted = encrypted;
    return e;
}

// The five partitions of samples/partitions.csv.
inline PartitionTable otaTable() {
    return PartitionTable({entry("nvs", 1, 0x02, 0x9000, 0x5000), entry("otadata", 1, 0x00, 0xE000, 0x2000),
                           entry("app0", 0, 0x10, 0x10000, 0x140000), entry("app1", 0, 0x11, 0x150000, 0x140000),
                           entry("spiffs", 1, 0x82, 0x290000, 0x170000)});
}


std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

}  // namespace parttable::test
