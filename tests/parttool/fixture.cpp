// Scratch folders and file helpers of the partition table tests.
#include "fixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

namespace parttable::test {

// Gives tests a scratch folder and whole-file reads and writes in binary mode. The folder gets a
// random number in its name and lives as long as its ScratchDir object.
ScratchDir::ScratchDir() {
    std::random_device entropy;
    path_ = std::filesystem::temp_directory_path() / ("parttool-test-" + std::to_string(entropy()));
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // Owner permissions come back first, since entries of a folder that a test made read-only
    // could not be removed. The error_code overloads report failures without throwing, which a
    // destructor must not do.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::listing() const {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(path_)) names.push_back(item.path().filename());
    // directory_iterator gives no particular order, so sorting makes listings comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

}  // namespace parttable::test
