// The tovik-updater program with its real stages, started as a production
// line starts it: one console run that finds the simulated robot through the
// ports file named by --ports-file or TOVIK_PORTS_FILE, reads its board
// revision over rfc2217:// and converts the partition table of the local
// release in ./localFirmware of the folder it was started in (not beside the
// program), which lacks the SPIFFS partition (FAIL 2 before the flasher runs).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/robot/robot_ports_file.h"
#include "tests/app/stage_fixture.h"
#include "tests/common/pseudo_terminal.h"

extern char** environ;

namespace app {
namespace {

using ::testing::HasSubstr;

struct Finished {
    int status = -1;
    std::string output;  // standard output and standard error, interleaved
};

Finished runUpdater(const std::filesystem::path& program, const std::filesystem::path& workingDir,
                    const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    std::vector<std::string> words = {program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = extraEnvironment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!std::string_view(*entry).starts_with("TOVIK_PORTS_FILE=")) variables.emplace_back(*entry);
    }
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    Finished finished;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        finished.output.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipeFds[0]);
    if (spawned != 0) return finished;
    int status = 0;
    ::waitpid(pid, &status, 0);
    finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return finished;
}

TEST(UpdaterProgram, FindsTheSimulatedRobotThroughItsPortsFile) {
    sim::Scenario scenario;
    scenario.efuse.chipVerRev2 = true;
    testing_support::SimulatedChip chip(scenario);
    // The program in a folder of its own, started in another folder that
    // holds the local release: the run reads the local folder it was offered.
    const tests::TempFolder folder("tovik-program");
    const tests::TempFolder work("tovik-work");
    const auto program = folder.path() / "tovik-updater";
    std::filesystem::copy_file(TOVIK_UPDATER_PROGRAM, program);
    testing_support::writeRelease(work.path() / "localFirmware" / "rev2", testing_support::kPartitionsWithoutSpiffs);
    const std::string portsFile = (folder.path() / "ports.json").string();
    sim::publishPort(portsFile, {chip.url(), std::string(sim::kRobotPortDescription), sim::kRobotPortProductId,
                                 sim::kRobotPortVendorId});
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> environment;
    };
    const Case cases[] = {
        {{"--console", "--verbose", "--source", "local", "--ports-file", portsFile}, {}},
        {{"--console", "--verbose", "--source", "local"}, {"TOVIK_PORTS_FILE=" + portsFile}},
    };
    for (const Case& c : cases) {
        const Finished finished = runUpdater(program, work.path(), c.args, c.environment);
        EXPECT_EQ(finished.status, 2) << finished.output;
        EXPECT_THAT(finished.output, HasSubstr("Reading EFUSES from port " + chip.url() + " (baudrate=115200)"));
        EXPECT_THAT(finished.output, HasSubstr("INFO:TovikV2OTC: Detected ZEM revision: 2\n"));
        EXPECT_THAT(finished.output, HasSubstr("\nERROR: Could not identify partition locations from csv\n"));
        chip.awaitClientGone();
    }
    EXPECT_EQ(chip.server->connectionsAccepted(), 2u);  // the two probes; the flasher never ran
    // An empty list: no robot.
    sim::withdrawPort(portsFile, chip.url());
    const Finished none = runUpdater(program, work.path(), {"--console", "--ports-file", portsFile}, {});
    EXPECT_EQ(none.status, 7) << none.output;
}

// A pseudo-terminal: a device node with a robot's port description in the
// port list, which the updater must open before it can learn anything.
using RobotLikeTerminal = tests::PseudoTerminal;

TEST(UpdaterProgram, ARobotPortItCannotOpenIsNamedWithTheCauseAndTheNextStep) {
    const tests::TempFolder folder("tovik-program");
    const auto program = folder.path() / "tovik-updater";
    std::filesystem::copy_file(TOVIK_UPDATER_PROGRAM, program);
    std::filesystem::permissions(folder.path(), std::filesystem::perms::all);  // the unprivileged run starts from here
    const std::string portsFile = (folder.path() / "ports.json").string();
    const std::string probeFailed = "ERROR: Could not talk to Tovik. Try re-connecting the USB cable.\n";
    {
        // Held by another program.
        RobotLikeTerminal terminal;
        ASSERT_FALSE(terminal.name().empty());
        sim::publishPort(portsFile, {terminal.name(), std::string(sim::kRobotPortDescription),
                                     sim::kRobotPortProductId, sim::kRobotPortVendorId});
        const int held = ::open(terminal.name().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        const Finished busy = runUpdater(program, folder.path(), {"--console", "--ports-file", portsFile}, {});
        EXPECT_EQ(busy.status, 10) << busy.output;
        EXPECT_THAT(busy.output, HasSubstr(probeFailed + "Another program has the port open: close it"));
        ::close(held);
        sim::withdrawPort(portsFile, terminal.name());
    }
    {
        // A device node this user may not open: as an unprivileged user when the tests run as root.
        RobotLikeTerminal terminal;
        sim::publishPort(portsFile, {terminal.name(), std::string(sim::kRobotPortDescription),
                                     sim::kRobotPortProductId, sim::kRobotPortVendorId});
        std::filesystem::permissions(portsFile, std::filesystem::perms::owner_all | std::filesystem::perms::others_read);
        ASSERT_EQ(::chmod(terminal.name().c_str(), 0), 0);
        std::vector<std::string> args = {"--console", "--ports-file", portsFile};
        std::filesystem::path runAs = program;
        if (::geteuid() == 0) {
            args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", program.string()});
            runAs = "/usr/bin/setpriv";
        }
        const Finished denied = runUpdater(runAs, folder.path(), args, {});
        EXPECT_EQ(denied.status, 10) << denied.output;
        EXPECT_THAT(denied.output, HasSubstr(probeFailed + "This user may not open " + terminal.name() +
                                             ". Add yourself to the group '"));
        EXPECT_THAT(denied.output, HasSubstr("then log out and in again."));
    }
}

}  // namespace
}  // namespace app
