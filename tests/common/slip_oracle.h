// SLIP framing written out by hand for the tests, independent of the link's
// and the simulated chip's own codecs, so a framing fault in either cannot
// cancel itself out: a payload as one frame (C0 ... C0, with C0 sent as
// DB DC and DB as DB DD), and a byte stream cut back into its frames.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tests::slip {

using Bytes = std::vector<uint8_t>;

inline Bytes encode(std::span<const uint8_t> payload) {
    Bytes out{0xC0};
    for (uint8_t b : payload) {
        if (b == 0xC0) {
            out.insert(out.end(), {0xDB, 0xDC});
        } else if (b == 0xDB) {
            out.insert(out.end(), {0xDB, 0xDD});
        } else {
            out.push_back(b);
        }
    }
    out.push_back(0xC0);
    return out;
}

// A byte stream cut into the bytes outside frames and the decoded frames.
struct Decoded {
    Bytes text;                 // everything outside frames
    std::vector<Bytes> frames;  // complete frames, in order
    bool brokenEscape = false;  // DB followed by neither DC nor DD: decoding stopped there
    bool openFrame = false;     // the stream ended inside a frame
};

// Two C0 in a row end nothing: the second opens the next frame, as a host
// reader takes them.
inline Decoded decode(std::span<const uint8_t> raw) {
    Decoded d;
    bool inside = false, escape = false;
    Bytes current;
    for (uint8_t b : raw) {
        if (!inside) {
            if (b == 0xC0) {
                inside = true;
                current.clear();
            } else {
                d.text.push_back(b);
            }
        } else if (escape) {
            escape = false;
            if (b == 0xDC) {
                current.push_back(0xC0);
            } else if (b == 0xDD) {
                current.push_back(0xDB);
            } else {
                d.brokenEscape = true;
                return d;
            }
        } else if (b == 0xDB) {
            escape = true;
        } else if (b == 0xC0) {
            if (!current.empty()) {
                d.frames.push_back(current);
                inside = false;
            }
        } else {
            current.push_back(b);
        }
    }
    d.openFrame = inside && (escape || !current.empty());
    return d;
}

}  // namespace tests::slip
