// Reading xwd's dump format (a big-endian header, a colour map, then the
// pixels in the byte order the header names); writing PNG with libpng and
// reading it back strictly.
#include "tests/app/screenshot.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <png.h>

#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

// POSIX leaves it to the program to declare environ. run() passes it on so that xwd gets the same
// environment as the test.
extern char** environ;

namespace app::testing_support {

namespace {

// Each byte is widened to 32 bits before its shift: as a plain int, a first byte of 0x80 or more
// would be shifted into the sign bit. The bytes 00 00 01 02 give 258.
uint32_t bigEndian32(const std::vector<uint8_t>& data, size_t at) {
    if (at + 4 > data.size()) throw std::runtime_error("xwd dump is cut short");
    return (uint32_t{data[at]} << 24) | (uint32_t{data[at + 1]} << 16) | (uint32_t{data[at + 2]} << 8) | data[at + 3];
}

// One colour channel of a pixel value, by its mask.
struct Channel {
    // The shift is the number of zero bits below the mask: 0x00ff0000 gives shift 16 and max 255.
    // An empty mask ends the loop at once and takes max 1, so the channel reads 0 instead of
    // dividing by zero.
    explicit Channel(uint32_t channelMask) : mask(channelMask) {
        while (mask != 0 && ((mask >> shift) & 1U) == 0) ++shift;
        max = mask == 0 ? 1 : mask >> shift;
    }
    // Scales a channel of another width to 0..255, rounding down. With a ten-bit mask max is 1023,
    // so a value of 512 becomes 512 * 255 / 1023 = 127.
    uint8_t operator()(uint32_t pixel) const { return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max); }

    uint32_t mask;
    int shift = 0;
    uint32_t max = 1;
};

// Starts a program found through PATH and waits for it to end. The words are copied because argv
// needs writable char pointers, and the copy must not change once those pointers are taken.
void run(const std::vector<std::string>& words) {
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
    // A program killed by a signal has no exit status, so it counts as failed just like one that
    // returns non-zero.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(words[0] + " failed");
}

}  // namespace

// Skips the "#" and reads two hex digits each at 1, 3 and 5, so "#ff8000" gives 255, 128, 0. Text
// without a hex digit at one of these places throws from the standard library.
Rgb rgbOf(const std::string& hex) {
    const auto byte = [&](size_t at) { return static_cast<uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)); };
    return {byte(1), byte(3), byte(5)};
}

// Pixels of rect outside the image count neither as matching nor in the total. A 10 by 10 rect at
// x = -5 in a larger image is judged on its 50 visible pixels; one wholly outside gives 0.
double Image::share(const Rect& rect, Rgb colour) const {
    int matching = 0;
    int total = 0;
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        for (int x = rect.x; x < rect.x + rect.width; ++x) {
            if (x < 0 || y < 0 || x >= width_ || y >= height_) continue;
            ++total;
            if (at(x, y) == colour) ++matching;
        }
    }
    return total == 0 ? 0.0 : static_cast<double>(matching) / total;
}

int Image::darkPixels(const Rect& rect, int below) const {
    int dark = 0;
    for (int y = rect.y; y < rect.y + rect.height; ++y) {
        for (int x = rect.x; x < rect.x + rect.width; ++x) {
            if (x < 0 || y < 0 || x >= width_ || y >= height_) continue;
            const Rgb pixel = at(x, y);
            // The limit itself is not dark: with the default 0x50, a grey of 0x4f counts and 0x50
            // does not. Pure red does not count either, as one bright channel is enough to rule a
            // pixel out.
            if (pixel.r < below && pixel.g < below && pixel.b < below) ++dark;
        }
    }
    return dark;
}

void Image::savePng(const std::filesystem::path& file) const {
    std::vector<uint8_t> rows;
    rows.reserve(pixels_.size() * 3);
    for (const Rgb& pixel : pixels_) rows.insert(rows.end(), {pixel.r, pixel.g, pixel.b});
    // libpng's simplified interface needs the struct zeroed and its version set before the call.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(width_);
    png.height = static_cast<png_uint_32>(height_);
    png.format = PNG_FORMAT_RGB;
    std::filesystem::create_directories(file.parent_path());
    // The row stride of 0 tells libpng that the rows lie packed one after the other, as the loop
    // above laid them out.
    if (png_image_write_to_file(&png, file.c_str(), 0, rows.data(), 0, nullptr) == 0) {
        const std::string reason = png.message;
        png_image_free(&png);
        throw std::runtime_error("cannot write " + file.string() + ": " + reason);
    }
}

namespace {

// libpng's error and warning handler for the strict reader: a warning
// counts as a fault too.
void pngFault(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    // An error handler must not return to libpng. Jumping for warnings too is what makes them end
    // the read; control comes back at the setjmp in readPngStrictly.
    png_longjmp(png, 1);
}

// Reads the whole file, every chunk's CRC checked and the end chunk
// included; false on any fault, with libpng's message in `reason`. Holds no
// objects that libpng's error jump could skip the destruction of.
bool readPngStrictly(std::FILE* in, std::vector<std::vector<uint8_t>>& rows, png_uint_32& width, png_uint_32& height,
                     std::string& reason) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reason, pngFault, pngFault);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    png_infop end = png_create_info_struct(png);
    // setjmp gives 0 when first called and non-zero when pngFault jumps back, so this one branch
    // cleans up after every later fault. The three pointers are not changed after it, so they
    // still hold their values after a jump.
    if (info == nullptr || end == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, &end);
        return false;
    }
    // The second setting covers the ancillary chunks, for which libpng by default only warns and
    // drops the data.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_init_io(png, in);
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    // This is the format savePng writes. It also fixes a row at width * 3 bytes, the size the
    // buffers below are given; a wider pixel would make png_read_row write past them.
    if (png_get_bit_depth(png, info) != 8 || png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB ||
        png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
        reason = "not an 8-bit RGB image without interlacing";
        png_destroy_read_struct(&png, &info, &end);
        return false;
    }
    rows.resize(height);
    for (auto& row : rows) {
        row.resize(size_t{width} * 3);
        png_read_row(png, row.data(), nullptr);
    }
    // Reads on to the end chunk, so damage behind the last row of pixels is found as well.
    png_read_end(png, end);
    png_destroy_read_struct(&png, &info, &end);
    return true;
}

}  // namespace

Image readPng(const std::filesystem::path& file) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!in) throw std::runtime_error("cannot open " + file.string());
    std::vector<std::vector<uint8_t>> rows;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    // Stays as the message when libpng's structs cannot be made and no handler has set another.
    std::string reason = "libpng gave up";
    if (!readPngStrictly(in.get(), rows, width, height, reason)) {
        throw std::runtime_error(file.string() + " is not a valid PNG file: " + reason);
    }
    // The read stops right behind the end chunk, so one more byte here means trailing data.
    if (std::fgetc(in.get()) != EOF) throw std::runtime_error(file.string() + " has bytes after its end chunk");
    Image image(static_cast<int>(width), static_cast<int>(height));
    for (png_uint_32 y = 0; y < height; ++y) {
        for (png_uint_32 x = 0; x < width; ++x) {
            const uint8_t* pixel = &rows[y][size_t{x} * 3];
            image.set(static_cast<int>(x), static_cast<int>(y), {pixel[0], pixel[1], pixel[2]});
        }
    }
    return image;
}

Image screenshot(const std::string& display) {
    char name[] = "/tmp/tovik-screenshot-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) throw std::runtime_error("cannot make a temporary file");
    ::close(fd);
    // xwd writes to the file by name, which is why the descriptor from mkstemp is closed first.
    run({"xwd", "-root", "-silent", "-display", display, "-out", name});
    std::vector<uint8_t> data(std::filesystem::file_size(name));
    std::ifstream(name, std::ios::binary).read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    ::unlink(name);

    // The header is a row of 32-bit words, so field 4 lies at bytes 16 to 19.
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
    // The pixels follow the header and a colour map of 12 bytes an entry: a header of 100 bytes
    // and 256 colours put them at 100 + 3072 = 3172.
    const size_t pixelsAt = headerSize + size_t{colours} * 12;
    const size_t bytesPerPixel = bitsPerPixel / 8;
    // Measured with bytesPerLine rather than the width, as rows may be padded at their end.
    if (pixelsAt + size_t{bytesPerLine} * static_cast<size_t>(height) > data.size()) {
        throw std::runtime_error("xwd dump is cut short");
    }
    Image image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t at = pixelsAt + size_t{bytesPerLine} * static_cast<size_t>(y) + bytesPerPixel * static_cast<size_t>(x);
            uint32_t pixel = 0;
            for (size_t i = 0; i < bytesPerPixel; ++i) {
                // For the bytes 11 22 33, byte order 0 builds 0x332211 and the other order
                // 0x112233, so the channel masks fit in both cases.
                const size_t byte = byteOrder == 0 ? i : bytesPerPixel - 1 - i;  // 0: least significant first
                pixel |= uint32_t{data[at + i]} << (8 * byte);
            }
            image.set(x, y, {red(pixel), green(pixel), blue(pixel)});
        }
    }
    return image;
}

}  // namespace app::testing_support
