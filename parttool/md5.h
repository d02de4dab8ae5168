// MD5 digests for the partition table's checksum entry.
#pragma once

#include <string>
#include <string_view>

namespace parttable {

// The 16-byte MD5 digest of data.
std::string md5Digest(std::string_view data);

}  // namespace parttable
