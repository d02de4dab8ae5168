// The parttable program run as a process: exit statuses and its streams.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"

extern char** environ;

namespace parttable::test {
namespace {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class ProcessTest : public ::testing::Test {
protected:
    Outcome runTool(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {TOVIK_PARTTABLE_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        for (auto& argument : argv) pointers.push_back(argument.data());
        pointers.push_back(nullptr);

        const std::string outPath = dir / "stdout";
        const std::string errPath = dir / "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        Outcome outcome;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << pointers[0];
            return outcome;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = readFile(outPath);
        outcome.err = readFile(errPath);
        std::filesystem::remove(outPath);
        std::filesystem::remove(errPath);
        return outcome;
    }

    ScratchDir dir;
};

TEST_F(ProcessTest, ConvertsAndReportsLikeAProgram) {
    const std::string samples = TOVIK_SAMPLES_DIR;
    Outcome ok = runTool({samples + "/partitions.bin"});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out.substr(0, 18), "# Partition Table\n");
    EXPECT_EQ(ok.err, "Parsing binary partition input...\nVerifying table...\n");

    Outcome binary = runTool({"-q", samples + "/partitions.csv"});
    EXPECT_EQ(binary.status, 0);
    EXPECT_EQ(binary.out, readFile(samples + "/partitions.bin"));
    EXPECT_EQ(binary.err, "");

    writeFile(dir / "bad.csv", "nvs, data, nvs, 0x9000, 12q\n");
    Outcome bad = runTool({"-q", dir / "bad.csv", dir / "out.bin"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "Error at line 1: Invalid field value 12q\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.bin"));

    Outcome missing = runTool({dir / "missing.csv"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err.rfind("usage: parttable", 0), 0u) << missing.err;

    Outcome help = runTool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("ESP32 partition table utility"), std::string::npos);
}

}  // namespace
}  // namespace parttable::test
