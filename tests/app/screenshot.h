// Screenshots of the virtual display: taken with xwd, read pixel by pixel,
// and saved as PNG for a person to look at (and read back, so a saved file
// that a strict reader refuses is found).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace app::testing_support {

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    bool operator==(const Rgb&) const = default;
};

// "#rrggbb"
Rgb rgbOf(const std::string& hex);

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

class Image {
public:
    Image(int width, int height) : width_(width), height_(height), pixels_(static_cast<size_t>(width * height)) {}
    int width() const { return width_; }
    int height() const { return height_; }
    Rgb at(int x, int y) const { return pixels_[static_cast<size_t>(y * width_ + x)]; }
    void set(int x, int y, Rgb colour) { pixels_[static_cast<size_t>(y * width_ + x)] = colour; }

    // The share of the pixels in rect that have exactly this colour.
    double share(const Rect& rect, Rgb colour) const;
    // The number of pixels in rect darker than the given grey level on every channel.
    int darkPixels(const Rect& rect, int below = 0x50) const;
    void savePng(const std::filesystem::path& file) const;
    bool operator==(const Image&) const = default;

private:
    int width_;
    int height_;
    std::vector<Rgb> pixels_;
};

// A PNG file read as a strict reader does: every chunk's CRC checked, up to
// and including the end chunk, warnings taken as faults. Throws
// std::runtime_error naming the fault.
Image readPng(const std::filesystem::path& file);

// The whole screen of the display, through xwd.
Image screenshot(const std::string& display);

}  // namespace app::testing_support
