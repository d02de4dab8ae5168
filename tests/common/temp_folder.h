// A folder of its own for one test, below the system's temporary folder,
// removed with everything in it when the object goes (also when a test took
// the owner's rights away from it).
//
//     tests::TempFolder dir("tovik-img");
//     writeFile(dir / "a.bin", ...);          // a path in the folder
//     run({"--output", dir.file("b.bin")});   // the same as text
//     EXPECT_EQ(dir.listing(), (std::vector<std::string>{"a.bin", "b.bin"}));
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tests {

class TempFolder {
public:
    // A new folder named the prefix, a dash and six random characters.
    explicit TempFolder(std::string_view prefix = "tovik-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder " + pattern);
        }
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
    // The path of a file in the folder, as text.
    std::string file(std::string_view name) const { return (path_ / name).string(); }
    // The names of the entries in the folder, sorted.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

}  // namespace tests
