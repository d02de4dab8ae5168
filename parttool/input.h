// The converter command's input: a file, or the run's standard input for "-".
//
// The input is opened while the command line is read, so that a file that
// cannot be opened is a usage error, and read whole afterwards, but never
// more of it than a partition table can sanely be: MAX_INPUT_SIZE bytes.
#pragma once

#include <cstddef>
#include <istream>
#include <memory>
#include <string>

namespace parttable {

// A binary table is MAX_PARTITION_LENGTH (3 KiB) bytes and a CSV table of the
// most partitions that fit in it a few KiB; one MiB leaves ample room for
// comments and blank lines, and stops an endless input (/dev/zero) early.
inline constexpr std::size_t MAX_INPUT_SIZE = std::size_t{1} << 20;

class InputSource {
public:
    // Opens path, or takes standard input for "-" (nullptr when the run has
    // none). Fails with support::cli::ArgumentError "can't open '%s': %s".
    static InputSource open(const std::string& path, std::istream* standardInput);

    const std::string& path() const { return path_; }

    // The whole input; fails with InputError when it cannot be read or is
    // larger than MAX_INPUT_SIZE.
    std::string read() const;

private:
    std::string path_;
    std::istream* stream_ = nullptr;  // standard input
    std::shared_ptr<const int> fd_;   // an opened file, closed with the last copy
};

}  // namespace parttable
