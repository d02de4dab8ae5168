// File helpers of the partition table tests.
#include "fixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace parttable::test {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

}  // namespace parttable::test
