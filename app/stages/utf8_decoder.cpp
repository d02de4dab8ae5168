// UTF-8 decoding with replacement.
#include "app/stages/utf8_decoder.h"

namespace app {

namespace {

// The length of the sequence a lead byte starts and the range its second byte
// must be in; length 0 for a byte that starts no sequence.
struct Lead {
    int length;
    unsigned char low;
    unsigned char high;
};

Lead leadOf(unsigned char byte) {
    if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
    if (byte == 0xE0) return {3, 0xA0, 0xBF};
    if (byte == 0xED) return {3, 0x80, 0x9F};  // no surrogates
    if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
    if (byte == 0xF0) return {4, 0x90, 0xBF};
    if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
    if (byte == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
    return {0, 0, 0};
}

// Decodes text into out; gives how many bytes at its end form an incomplete
// (so far valid) sequence, left undecoded.
size_t decodeInto(std::string_view text, std::string& out) {
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        const Lead lead = leadOf(byte);
        if (lead.length == 0) {
            out += kReplacementCharacter;
            ++i;
            continue;
        }
        int valid = 1;  // bytes of the sequence that fit so far
        while (valid < lead.length && i + static_cast<size_t>(valid) < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<size_t>(valid)]);
            const unsigned char low = valid == 1 ? lead.low : 0x80;
            const unsigned char high = valid == 1 ? lead.high : 0xBF;
            if (next < low || next > high) break;
            ++valid;
        }
        if (valid == lead.length) {
            out.append(text.substr(i, static_cast<size_t>(valid)));
        } else if (i + static_cast<size_t>(valid) == text.size()) {
            return static_cast<size_t>(valid);  // cut off by the end of the text
        } else {
            out += kReplacementCharacter;  // the byte that does not fit starts afresh
        }
        i += static_cast<size_t>(valid);
    }
    return 0;
}

}  // namespace

std::string Utf8Decoder::decode(std::span<const unsigned char> bytes) {
    pending_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string out;
    const size_t held = decodeInto(pending_, out);
    pending_.erase(0, pending_.size() - held);
    return out;
}

std::string Utf8Decoder::finish() {
    std::string out;
    if (!pending_.empty()) out = kReplacementCharacter;
    pending_.clear();
    return out;
}

std::string decodeUtf8(std::string_view bytes) {
    std::string out;
    if (decodeInto(bytes, out) != 0) out += kReplacementCharacter;
    return out;
}

}  // namespace app
