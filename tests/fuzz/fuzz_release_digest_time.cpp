// libFuzzer target: arbitrary bytes as a file entry's "sha256" text and as
// a signed manifest's "notBefore" time.
//
// The input is split at its first newline into two texts. A digest that
// reads is the text in lower case; a time that reads has its fraction in
// range, equals itself written with "Z" in upper case, and moves by the
// offset it was written with.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/store/file_digest.h"
#include "app/store/release_time.h"

namespace {

void checkDigest(std::string_view text) {
    const auto digest = app::store::parseSha256Text(text);
    if (!digest) return;
    if (digest->size() != app::store::kSha256HexDigits || text.size() != digest->size()) std::abort();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((*digest)[i] != static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])))) std::abort();
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) std::abort();
    }
}

void checkTime(std::string_view text) {
    const auto time = app::store::parseReleaseTime(text);
    if (!time) return;
    if (time->nanoseconds < 0 || time->nanoseconds > 999999999) std::abort();
    std::string upper(text);
    if (upper.back() == 'z') upper.back() = 'Z';
    if (app::store::parseReleaseTime(upper) != time) std::abort();
    // The same wall-clock time in UTC: the offset, if any, moves the instant.
    if (upper.back() != 'Z') {
        const std::string utc = upper.substr(0, upper.size() - 6) + "Z";
        const auto atUtc = app::store::parseReleaseTime(utc);
        if (!atUtc) std::abort();
        const int sign = upper[upper.size() - 6] == '+' ? 1 : -1;
        const int minutes =
            std::stoi(upper.substr(upper.size() - 5, 2)) * 60 + std::stoi(upper.substr(upper.size() - 2));
        if (atUtc->seconds - time->seconds != sign * minutes * 60) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    checkDigest(input.substr(0, split));
    checkTime(split == std::string_view::npos ? input : input.substr(split + 1));
    return 0;
}
