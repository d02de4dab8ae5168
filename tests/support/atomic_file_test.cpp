// Output files are replaced whole or not at all.
#include "support/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("atomic_file_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        fs::permissions(dir_, fs::perms::owner_all);
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

TEST_F(AtomicFile, CreatesParentsAndReplacesWithoutLeavingTemporaries) {
    const fs::path target = dir_ / "a" / "b" / "out.bin";
    support::writeFileAtomically(target.string(), std::string_view("first"));
    const std::vector<uint8_t> second = {0, 1, 2, 0xFF};
    support::writeFileAtomically(target.string(), std::span<const uint8_t>(second));
    EXPECT_EQ(slurp(target), std::string("\0\1\2\xFF", 4));
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(AtomicFile, FailureKeepsTheOldFile) {
    const fs::path target = dir_ / "keep.csv";
    support::writeFileAtomically(target.string(), std::string_view("good"));
    if (::geteuid() != 0) {  // root writes into read-only folders anyway
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW(support::writeFileAtomically(target.string(), std::string_view("bad")), support::FileWriteError);
        fs::permissions(dir_, fs::perms::owner_all);
    }
    try {
        support::writeFileAtomically(dir_.string() + "/", std::string_view("x"));
        FAIL() << "a folder path was accepted";
    } catch (const support::FileWriteError& error) {
        EXPECT_EQ(std::string(error.what()), "Cannot write output file '" + dir_.string() + "/': the path names a folder");
    }
    fs::create_directories(dir_ / "taken");
    EXPECT_THROW(support::writeFileAtomically((dir_ / "taken").string(), std::string_view("x")), support::FileWriteError);
    EXPECT_EQ(slurp(target), "good");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 2);
}

}  // namespace
