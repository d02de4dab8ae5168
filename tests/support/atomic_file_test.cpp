// Output files are replaced whole or not at all; devices, FIFOs and links
// are written through, never replaced; permissions survive.
#include "support/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// An unprivileged account for checks that root's powers would defeat.
constexpr uid_t kNobody = 65534;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return 0;
    return status.st_mode;
}

// The message of the FileWriteError that writing text to path throws, or
// "(written)".
std::string outcomeOf(const fs::path& path, std::string_view text) {
    try {
        support::writeFileAtomically(path.string(), text);
    } catch (const support::FileWriteError& error) {
        return error.what();
    }
    return "(written)";
}

// Runs check in a child process as an unprivileged user (as the current
// user when the tests do not run as root); gives its exit status.
int asUnprivilegedUser(const std::function<bool()>& check) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(125);
        bool passed = false;
        try {
            passed = check();
        } catch (...) {
        }
        ::_exit(passed ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("atomic_file_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ::chmod(dir_.c_str(), 0777);  // the unprivileged checks work in it too
    }
    void TearDown() override {
        fs::permissions(dir_, fs::perms::owner_all);
        fs::remove_all(dir_);
    }
    size_t entries(const fs::path& folder) const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}));
    }
    fs::path dir_;
};

TEST_F(AtomicFile, CreatesParentsAndReplacesWithoutLeavingTemporaries) {
    const fs::path target = dir_ / "a" / "b" / "out.bin";
    support::writeFileAtomically(target.string(), std::string_view("first"));
    const std::vector<uint8_t> second = {0, 1, 2, 0xFF};
    support::writeFileAtomically(target.string(), std::span<const uint8_t>(second));
    EXPECT_EQ(slurp(target), std::string("\0\1\2\xFF", 4));
    EXPECT_EQ(entries(target.parent_path()), 1u);
}

TEST_F(AtomicFile, FailureKeepsTheOldFile) {
    const fs::path target = dir_ / "keep.csv";
    support::writeFileAtomically(target.string(), std::string_view("good"));
    EXPECT_EQ(outcomeOf(dir_.string() + "/", "x"),
              "Cannot write output file '" + dir_.string() + "/': the path names a folder");
    fs::create_directories(dir_ / "taken");
    EXPECT_EQ(outcomeOf(dir_ / "taken", "x"),
              "Cannot write output file '" + (dir_ / "taken").string() + "': the path names a folder");
    // A producer that fails part-way leaves nothing behind.
    EXPECT_THROW(support::writeFileAtomically(target.string(),
                                              [](std::ostream& out) {
                                                  out << "half";
                                                  throw support::FileWriteError("stopped");
                                              }),
                 support::FileWriteError);
    EXPECT_EQ(slurp(target), "good");
    EXPECT_EQ(entries(dir_), 2u);
}

// The system calls that make the new file durable, each failing with EIO
// when asked; the calls made are recorded by name.
struct FailingDisk {
    std::string failing;  // "fsync", "close", "rename" or "" for none
    std::vector<std::string> made;

    support::FileCalls calls() {
        const support::FileCalls& system = support::systemFileCalls();
        return {
            [this, &system](int fd) {
                made.push_back("fsync");
                return fail("fsync") ? -1 : system.fsync(fd);
            },
            // A failing close still releases the descriptor, as the system's does.
            [this, &system](int fd) {
                made.push_back("close");
                const int result = system.close(fd);
                return fail("close") ? -1 : result;
            },
            [this, &system](const char* from, const char* to) {
                made.push_back("rename");
                return fail("rename") ? -1 : system.rename(from, to);
            },
        };
    }
    bool fail(const std::string& name) {
        if (name != failing) return false;
        errno = EIO;
        return true;
    }
};

TEST_F(AtomicFile, FailedSyncCloseOrRenameIsAnErrorAndKeepsTheOldFile) {
    struct Case {
        std::string failing;
        std::vector<std::string> made;  // the calls made, in order
    };
    const Case cases[] = {
        {"", {"fsync", "close", "rename"}},
        {"fsync", {"fsync"}},
        {"close", {"fsync", "close"}},
        {"rename", {"fsync", "close", "rename"}},
    };
    const fs::path target = dir_ / "firmware.bin";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing.empty() ? "none failing" : c.failing + " failing");
        support::writeFileAtomically(target.string(), std::string_view("old"));
        FailingDisk disk{c.failing, {}};
        std::string outcome = "(written)";
        try {
            support::writeFileAtomically(target.string(), std::string_view("new"), disk.calls());
        } catch (const support::FileWriteError& error) {
            outcome = error.what();
        }
        EXPECT_EQ(disk.made, c.made);
        if (c.failing.empty()) {
            EXPECT_EQ(outcome, "(written)");
            EXPECT_EQ(slurp(target), "new");
        } else {
            EXPECT_EQ(outcome, "Cannot write output file '" + target.string() + "': Input/output error");
            EXPECT_EQ(slurp(target), "old");
        }
        EXPECT_EQ(entries(dir_), 1u);  // no temporary file left behind
    }
}

TEST_F(AtomicFile, ExistingFileKeepsItsPermissions) {
    const fs::path target = dir_ / "private.bin";
    support::writeFileAtomically(target.string(), std::string_view("old"));
    ::chmod(target.c_str(), 0640);
    support::writeFileAtomically(target.string(), std::string_view("new"));
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(modeOf(target) & 07777, 0640u);
}

TEST_F(AtomicFile, ReadOnlyFileIsNeverMadeWritable) {
    // An ordinary user may not write a read-only file of theirs: it is
    // refused and stays as it was, although its folder would let a rename
    // replace it. Root may write it, and it stays read-only.
    const fs::path target = dir_ / "readonly.csv";
    support::writeFileAtomically(target.string(), std::string_view("kept"));
    ::chmod(target.c_str(), 0444);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(target.c_str(), kNobody, kNobody), 0);
    }
    const int status = asUnprivilegedUser([&] {
        return outcomeOf(target, "new") == "Cannot write output file '" + target.string() + "': Permission denied" &&
               slurp(target) == "kept" && (modeOf(target) & 07777) == 0444;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(entries(dir_), 1u);
    if (::geteuid() == 0) {
        EXPECT_EQ(outcomeOf(target, "new"), "(written)");
        EXPECT_EQ(slurp(target), "new");
        EXPECT_EQ(modeOf(target) & 07777, 0444u);
        struct stat owner {};
        ASSERT_EQ(::stat(target.c_str(), &owner), 0);
        EXPECT_EQ(owner.st_uid, kNobody);  // the owner is kept too
    }
}

TEST_F(AtomicFile, FolderWithoutWritePermissionIsRefusedClearly) {
    const fs::path locked = dir_ / "locked";
    fs::create_directories(locked);
    const fs::path target = locked / "table.bin";
    support::writeFileAtomically(target.string(), std::string_view("old"));
    ::chmod(target.c_str(), 0666);
    ::chmod(locked.c_str(), 0555);
    const int status = asUnprivilegedUser([&] {
        return outcomeOf(target, "new") == "Cannot write output file '" + target.string() +
                                               "': cannot create a file in folder '" + locked.string() +
                                               "': Permission denied" &&
               slurp(target) == "old";
    });
    ::chmod(locked.c_str(), 0755);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(entries(locked), 1u);
}

TEST_F(AtomicFile, DevNullIsWrittenThroughAndStaysADevice) {
    // As an ordinary user, who may write /dev/null but not replace it.
    EXPECT_EQ(asUnprivilegedUser([] { return outcomeOf("/dev/null", "discarded") == "(written)"; }), 0);
    EXPECT_TRUE(S_ISCHR(modeOf("/dev/null")));
    // As root, on a private node of the same device, so that a fault here
    // can never take the machine's /dev/null away.
    if (::geteuid() == 0) {
        const fs::path node = dir_ / "null";
        ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        EXPECT_EQ(outcomeOf(node, "discarded"), "(written)");
        EXPECT_TRUE(S_ISCHR(modeOf(node)));
        EXPECT_EQ(outcomeOf(node, "again"), "(written)");
        EXPECT_EQ(entries(dir_), 1u);
    }
}

TEST_F(AtomicFile, FifoIsWrittenThroughToItsReader) {
    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string data(200000, 'x');  // more than a pipe holds at once
    std::string received;
    std::thread reader([&] { received = slurp(fifo); });
    EXPECT_EQ(outcomeOf(fifo, data), "(written)");
    reader.join();
    EXPECT_EQ(received, data);
    EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));
    EXPECT_EQ(entries(dir_), 1u);
}

TEST_F(AtomicFile, FifoWhoseReaderLeavesIsAWriteError) {
    // A reader that goes away early makes the write fail with EPIPE; the
    // process is not ended by SIGPIPE.
    const fs::path fifo = dir_ / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        char first[16];
        (void)!::read(fd, first, sizeof first);
        ::close(fd);
    });
    EXPECT_EQ(outcomeOf(fifo, std::string(4 << 20, 'x')),
              "Cannot write output file '" + fifo.string() + "': Broken pipe");
    reader.join();
}

TEST_F(AtomicFile, SymbolicLinkKeepsPointingAtTheReplacedFile) {
    fs::create_directories(dir_ / "real");
    const fs::path file = dir_ / "real" / "table.bin";
    support::writeFileAtomically(file.string(), std::string_view("old"));
    ::chmod(file.c_str(), 0600);
    fs::create_symlink("real/table.bin", dir_ / "link");  // relative to the link's folder
    fs::create_symlink(dir_ / "link", dir_ / "chain");   // a link to a link

    EXPECT_EQ(outcomeOf(dir_ / "chain", "new"), "(written)");
    EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "chain"));
    EXPECT_EQ(fs::read_symlink(dir_ / "link"), "real/table.bin");
    EXPECT_EQ(slurp(file), "new");
    EXPECT_EQ(modeOf(file) & 07777, 0600u);
    EXPECT_EQ(entries(dir_ / "real"), 1u);

    // A link that leads nowhere yet: the file it names is created.
    fs::create_symlink("real/fresh.bin", dir_ / "dangling");
    EXPECT_EQ(outcomeOf(dir_ / "dangling", "fresh"), "(written)");
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling"));
    EXPECT_EQ(slurp(dir_ / "real" / "fresh.bin"), "fresh");

    fs::create_symlink("loop", dir_ / "loop");
    EXPECT_EQ(outcomeOf(dir_ / "loop", "x"),
              "Cannot write output file '" + (dir_ / "loop").string() + "': Too many levels of symbolic links");
}

TEST_F(AtomicFile, DescriptorLinkAppendsToWhatTheShellOpened) {
    // /dev/fd/N (as /dev/stdout) names an open descriptor: written through,
    // appended as to a file the shell opened with ">>", never replaced.
    const fs::path log = dir_ / "log.txt";
    support::writeFileAtomically(log.string(), std::string_view("earlier\n"));
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat before {};
    ASSERT_EQ(::stat(log.c_str(), &before), 0);
    EXPECT_EQ(outcomeOf("/dev/fd/" + std::to_string(fd), "later\n"), "(written)");
    ::close(fd);
    EXPECT_EQ(slurp(log), "earlier\nlater\n");
    struct stat after {};
    ASSERT_EQ(::stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

}  // namespace
