// Appending lines to the station's report file.
#include "app/station/report_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace app::station {

namespace {

// An open report file: a regular file, opened for appending.
class AppendFile {
public:
    explicit AppendFile(const std::filesystem::path& path) : path_(path) {
        // O_NONBLOCK: a FIFO given by mistake must not hang the station before it is refused.
        fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
        if (fd_ < 0) fail("cannot be opened");
        struct stat info {};
        // The check looks at the open descriptor, not the path, so the file examined is the very
        // one append writes to, even if the path is renamed meanwhile.
        if (::fstat(fd_, &info) != 0) fail("cannot be examined");
        if (!S_ISREG(info.st_mode)) {
            ::close(fd_);
            fd_ = -1;
            throw ReportFileError(fmt::format("The report file {} is no regular file; name a file to append to",
                                              path_.string()));
        }
    }
    ~AppendFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    void append(std::string_view text) {
        // Waits until no other holder has the lock. There is no unlock call: closing the
        // descriptor, in the destructor or in fail, releases it.
        if (::flock(fd_, LOCK_EX) != 0) fail("cannot be locked");
        size_t done = 0;
        while (done < text.size()) {
            // A write may take fewer bytes than asked, so the loop goes on from done. O_APPEND
            // puts each piece at the file's end, and the lock keeps the pieces of one line
            // together.
            const ssize_t written = ::write(fd_, text.data() + done, text.size() - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) fail("cannot be written");
            done += static_cast<size_t>(written);
        }
        if (::fsync(fd_) != 0) fail("cannot be written to the disk");
    }

private:
    [[noreturn]] void fail(std::string_view what) {
        // errno is saved first because close may change it. The descriptor is closed here since a
        // constructor that throws gets no destructor call; -1 keeps the destructor from closing it
        // twice after a failed append.
        const int error = errno;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        throw ReportFileError(fmt::format("The report file {} {}: {}; name a file the station may append to",
                                          path_.string(), what, std::strerror(error)));
    }

    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace

// Constructing the object does the whole check; a missing file is left behind empty.
void checkReportFile(const std::filesystem::path& path) { AppendFile file(path); }

void appendReportLine(const std::filesystem::path& path, std::string_view line) {
    AppendFile file(path);
    std::string text(line);
    text += '\n';
    file.append(text);
}

}  // namespace app::station
