// Reading xwd's dump format (a big-endian header, a colour map, then the
// pixels in the byte order the header names) and writing PNG with zlib.
#include "tests/app/screenshot.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <fstream>
#include <stdexcept>

// Takes the screen by running xwd into a temporary file, decodes the dump into an Image and offers
// pixel checks and a PNG writer for it. screenshot() reads the header as 32-bit words and uses one
// Channel per colour to turn pixel values into eight-bit components; share(), darkPixels() and
// savePng() then work on the decoded image alone. A failed program, a short or unexpected dump and
// a failed compression raise std::runtime_error. POSIX leaves the declaration of environ to the
// program, and run() hands it to the child.
extern char** environ;

namespace app::testing_support {

namespace {

// Assembles the value byte by byte, so the host's own byte order does not matter. The bounds check
// turns a truncated header into an error instead of a read past the end.
uint32_t bigEndian32(const std::vector<uint8_t>& data, size_t at) {
    if (at + 4 > data.size()) throw std::runtime_error("xwd dump is cut short");
    return (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) | (uint32_t{data[at + 2]} << 8) | data[at + 3];
}

// One colour channel of a pixel value, by its mask.
struct Channel {
    // shift counts the zero bits below the mask and max is the channel's largest value: 0x00ff00
    // gives 8 and 255, 0x07e0 gives 5 and 63. An empty mask would loop forever without the first
    // test, and its max of 1 avoids a division by zero.
    explicit Channel(uint32_t channelMask) : mask(channelMask) {
        while (mask != 0 && ((mask >> shift) & 1U) == 0) ++shift;
        max = mask == 0 ? 1 : mask >> shift;
    }
    // Scales the channel to 0..255, rounding down: with mask 0x07e0 a value of 31 becomes 31 * 255
    // / 63 = 125.
    uint8_t operator()(uint32_t pixel) const { return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max); }

    uint32_t mask;
    int shift = 0;
    uint32_t max = 1;
};

void run(const std::vector<std::string>& words) {
    // posix_spawnp takes non-const char pointers. argv points into these copies, so they must stay
    // unchanged until the child has been started.
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (auto& word : copy) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + words[0]);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program ended by a signal has no exit status, so WIFEXITED is asked first; both endings
    // count as a failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(words[0] + " failed");
}

void pngChunk(std::ofstream& out, const char* type, const std::vector<uint8_t>& data) {
    const auto put32 = [&](uint32_t value) {
        const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                               static_cast<char>(value >> 8), static_cast<char>(value)};
        out.write(bytes, 4);
    };
    put32(static_cast<uint32_t>(data.size()));
    out.write(type, 4);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
    put32(static_cast<uint32_t>(crc));
}

}  // namespace

Rgb rgbOf(const std::string& hex) {
    // Reads two hex digits at the given place; 1, 3 and 5 skip the '#'. "#1e90ff" gives 30, 144,
    // 255.
    const auto byte = [&](size_t at) { return static_cast<uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)); };
    return {byte(1), byte(3), byte(5)};
}

double Image::share(const Rect& rect, Rgb colour) const {
    int matching = 0;
    int total = 0;
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        for (int x = rect.x; x < rect.x + rect.width; ++x) {
            // Pixels outside the image are left out of the total too, so a rectangle half off the
            // screen is judged by its visible half.
            if (x < 0 || y < 0 || x >= width_ || y >= height_) continue;
            ++total;
            if (at(x, y) == colour) ++matching;
        }
    }
    // A rectangle with no visible pixel gives 0 instead of a division by zero.
    return total == 0 ? 0.0 : static_cast<double>(matching) / total;
}

int Image::darkPixels(const Rect& rect, int below) const {
    int dark = 0;
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        for (int x = rect.x; x < rect.x + rect.width; ++x) {
            if (x < 0 || y < 0 || x >= width_ || y >= height_) continue;
            const Rgb pixel = at(x, y);
            // All three channels must be below the limit: with the default 0x50, which is 80, (79,
            // 79, 79) counts and (0, 0, 80) does not.
            if (pixel.r < below && pixel.g < below && pixel.b < below) ++dark;
        }
    }
    return dark;
}

void Image::savePng(const std::filesystem::path& file) const {
    std::vector<uint8_t> raw;
    // A row takes one filter byte and three bytes per pixel, so a 2 by 2 image needs 2 * 7 = 14
    // bytes.
    raw.reserve(static_cast<size_t>(height_ * (width_ * 3 + 1)));
    for (int y = 0; y < height_; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < width_; ++x) {
            const Rgb pixel = at(x, y);
            raw.insert(raw.end(), {pixel.r, pixel.g, pixel.b});
        }
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size())) != Z_OK) {
        throw std::runtime_error("cannot compress the screenshot");
    }
    // compressBound gave the upper limit and compress stored the real size; without the cut the
    // unused tail would go into the IDAT chunk.
    packed.resize(packedSize);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write("\x89PNG\r\n\x1a\n", 8);
    // Starts as zeros. The last three bytes stay 0: standard compression, standard filtering and
    // no interlacing.
    std::vector<uint8_t> header(13);
    const auto put = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) header[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
    };
    put(0, static_cast<uint32_t>(width_));
    put(4, static_cast<uint32_t>(height_));
    header[8] = 8;  // bits per channel
    header[9] = 2;  // RGB
    pngChunk(out, "IHDR", header);
    pngChunk(out, "IDAT", packed);
    pngChunk(out, "IEND", {});
}

Image screenshot(const std::string& display) {
    // A writable array, because mkstemp replaces the X's in place. The descriptor is closed at
    // once, as xwd opens the file by name.
    char name[] = "/tmp/tovik-screenshot-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("cannot make a temporary file");
    ::close(fd);
    run({"xwd", "-root", "-silent", "-display", display, "-out", name});
    std::vector<uint8_t> data(std::filesystem::file_size(name));
    std::ifstream(name, std::ios::binary).read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    ::unlink(name);

    const auto field = [&](int index) { return bigEndian32(data, static_cast<size_t>(index) * 4); };
    const uint32_t headerSize = field(0);
    const uint32_t format = field(2);
    const int width = static_cast<int>(field(4));
    const int height = static_cast<int>(field(5));
    const uint32_t byteOrder = field(7);
    const uint32_t bitsPerPixel = field(11);
    const uint32_t bytesPerLine = field(12);
    const Channel red(field(14));
    const Channel green(field(15));
    const Channel blue(field(16));
    const uint32_t colours = field(19);
    if (format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24)) throw std::runtime_error("unexpected xwd format");
    // The pixels follow the header, whose size the dump itself states, and 12 bytes per colour map
    // entry: 100 header bytes and 256 entries would put them at 3172.
    const size_t pixelsAt = headerSize + size_t{colours} * 12;
    const size_t bytesPerPixel = bitsPerPixel / 8;
    // Rows are counted by bytesPerLine, not by width, because a line may end in padding.
    if (pixelsAt + size_t{bytesPerLine} * static_cast<size_t>(height) > data.size()) {
        throw std::runtime_error("xwd dump is cut short");
    }
    Image image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t at = pixelsAt + size_t{bytesPerLine} * static_cast<size_t>(y) + bytesPerPixel * static_cast<size_t>(x);
            uint32_t pixel = 0;
            for (size_t i = 0; i < bytesPerPixel; ++i) {
                // For four bytes in order 0 the first byte is the lowest and is not shifted; in
                // the other order it is the highest and is shifted by 24.
                const size_t byte = byteOrder == 0 ? i : bytesPerPixel - 1 - i;  // 0: least significant first
                pixel |= uint32_t{data[at + i]} << (8 * byte);
            }
            image.set(x, y, {red(pixel), green(pixel), blue(pixel)});
        }
    }
    return image;
}

}  // namespace app::testing_support
