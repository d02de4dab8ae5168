// The romlink argument actions.
#include "flasher/cli/arg_actions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "flasher/image/addr_file.h"
#include "loader/chip_traits.h"

namespace flasher {

using support::cli::ArgumentError;
using support::cli::Args;

namespace {

// Opens one file of a pair for reading as bytes, noting its length; the
// system's reason when it cannot be opened.
AddrFile openPairFile(uint32_t address, const std::string& name, uint64_t& size) {
    // Cleared so that a leftover error from an earlier call is not reported as the reason.
    errno = 0;
    auto stream = std::make_shared<std::ifstream>(name, std::ios::binary);
    // A directory may open as a stream without an error, so it is tested for separately.
    if (!*stream || std::filesystem::is_directory(name)) {
        // EISDIR also stands in when the open failed but left errno at 0, so the message does not
        // end up reporting success.
        const int error = errno != 0 && !std::filesystem::is_directory(name) ? errno : EISDIR;
        throw ArgumentError(fmt::format("[Errno {}] {}: '{}'", error, std::strerror(error), name));
    }
    // The length is the position at the end; the stream is then put back to the start for whoever
    // reads it later.
    stream->seekg(0, std::ios::end);
    size = static_cast<uint64_t>(stream->tellg());
    stream->seekg(0);
    return AddrFile{address, name, stream};
}

}  // namespace

support::cli::Action AddrFilenamePairAction() {
    return [](Args& args, const std::string& dest, const std::vector<std::string>& values) {
        std::vector<AddrFile> pairs;
        std::vector<uint64_t> sizes;
        // Each round takes an address and the name after it. The address is checked first, so a
        // lone "main.bin" is called a bad number, while a lone "0x1000" is told that pairs are
        // needed.
        for (size_t i = 0; i < values.size(); i += 2) {
            auto address = support::cli::parseAutoInt(values[i]);
            if (!address) throw ArgumentError(fmt::format("Address \"{}\" must be a number", values[i]));
            // Tested on the wide value, before the cast to 32 bits could cut it.
            if (*address < 0 || *address > 0xFFFFFFFF) {
                throw ArgumentError(fmt::format("Address \"{}\" is outside the 32-bit address space", values[i]));
            }
            if (i + 1 >= values.size()) {
                throw ArgumentError("Must be pairs of an address and the binary filename to write there");
            }
            uint64_t size = 0;
            pairs.push_back(openPairFile(static_cast<uint32_t>(*address), values[i + 1], size));
            sizes.push_back(size);
        }
        // Two files may not share a 4096-byte sector, even when their bytes do not touch.
        const uint64_t sector = loader::espLoaderTraits().FLASH_SECTOR_SIZE;
        // Sorts indices and leaves pairs alone: the stored list keeps the command-line order, and
        // sizes[i] still belongs to pairs[i]. As the sort is stable, the later of two files given
        // for the same address is the one reported.
        std::vector<size_t> order(pairs.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return pairs[a].address < pairs[b].address; });
        // First address after the sectors taken so far. As the files come by rising address,
        // comparing with this one value is enough.
        uint64_t end = 0;
        for (size_t index : order) {
            const AddrFile& pair = pairs[index];
            if (sizes[index] == 0) continue;  // an empty file covers no sector
            // The masks round to whole sectors and need a power of two. With 4096, 0x900 bytes at
            // 0x1800 take 0x1000 to 0x2fff, so a file at 0x2800 is refused and one at 0x3000
            // passes. The sum is 64-bit and does not wrap near 0xFFFFFFFF.
            uint64_t first = pair.address & ~(sector - 1);
            uint64_t last = ((pair.address + sizes[index] + sector - 1) & ~(sector - 1)) - 1;
            if (first < end) {
                throw ArgumentError(
                    fmt::format("Detected overlap at address: 0x{:x} for file: {}", pair.address, pair.filename));
            }
            end = last + 1;
        }
        args.set(dest, std::move(pairs));
    };
}

std::vector<std::string> knownFlashSizes(bool allowDetect) {
    std::vector<std::string> names;
    for (const auto& size : loader::esp8266Traits().FLASH_SIZES) names.push_back(size.name);
    for (const auto& size : loader::esp32Traits().FLASH_SIZES) {
        // Names that both chips share are listed once, at their ESP8266 place.
        if (std::find(names.begin(), names.end(), size.name) == names.end()) names.push_back(size.name);
    }
    if (allowDetect) {
        names.push_back("detect");
        names.push_back("keep");
    }
    return names;
}

support::cli::Action FlashSizeAction(support::OutputSink& sink, bool allowDetect) {
    // The sink is captured by reference and has to outlive the parser that holds this action.
    return [&sink, allowDetect](Args& args, const std::string& dest, const std::vector<std::string>& values) {
        static const std::map<std::string, std::string> kMegabitNames = {
            {"2m", "256KB"}, {"4m", "512KB"},      {"8m", "1MB"},        {"16m", "2MB"},
            {"32m", "4MB"},  {"16m-c1", "2MB-c1"}, {"32m-c1", "4MB-c1"},
        };
        std::string size = values.front();
        // Translated before the check, so "32m" is looked up as "4MB"; the old names count
        // megabits, eight to a megabyte.
        if (auto old = kMegabitNames.find(size); old != kMegabitNames.end()) {
            sink.outLine(fmt::format("WARNING: Flash size arguments in megabits like '{}' are deprecated.", size));
            sink.outLine(fmt::format("Please use the equivalent size '{}'.", old->second));
            sink.outLine("Megabit arguments may be removed in a future release.");
            size = old->second;
        }
        const auto known = knownFlashSizes(allowDetect);
        if (std::find(known.begin(), known.end(), size) == known.end()) {
            std::string list;
            for (const auto& name : known) list += (list.empty() ? "" : ", ") + name;
            throw ArgumentError(fmt::format("{} is not a known flash size. Known sizes: {}", size, list));
        }
        args.set(dest, size);
    };
}

support::cli::Action SpiConnectionAction() {
    return [](Args& args, const std::string& dest, const std::vector<std::string>& values) {
        const std::string& text = values.front();
        std::string upper = text;
        // toupper needs a value in unsigned char's range, hence the cast for negative chars. Only
        // this copy changes; messages quote the text as typed.
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper == "SPI") {
            args.set(dest, int64_t{0});
            return;
        }
        if (upper == "HSPI") {
            args.set(dest, int64_t{1});
            return;
        }
        if (text.find(',') == std::string::npos) {
            throw ArgumentError(fmt::format(
                "{} is not a valid spi-connection value. Values are SPI, HSPI, or a sequence of 5 pin numbers "
                "CLK,Q,D,HD,CS).",
                text));
        }
        std::vector<std::string> pieces;
        size_t start = 0;
        while (true) {
            size_t comma = text.find(',', start);
            // After the last comma, npos - start is at least as long as what is left, so substr
            // takes the rest. Empty pieces are kept: "1,,3" counts as three.
            pieces.push_back(text.substr(start, comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (pieces.size() != 5) {
            throw ArgumentError(fmt::format(
                "{} is not a valid list of comma-separate pin numbers. Must be 5 numbers - CLK,Q,D,HD,CS.", text));
        }
        int64_t pins[5];
        for (size_t i = 0; i < 5; ++i) {
            auto pin = support::cli::parseAutoInt(pieces[i]);
            if (!pin) {
                std::string list;
                for (const auto& piece : pieces) list += (list.empty() ? "'" : ", '") + piece + "'";
                throw ArgumentError(fmt::format("[{}] is not a valid argument. All pins must be numeric values", list));
            }
            pins[i] = *pin;
        }
        // A second pass, so that a piece that is no number is reported before any range error. The
        // limit of 33 fits the six bits of each slot.
        for (int64_t pin : pins) {
            if (pin < 0 || pin > 33) throw ArgumentError("Pin numbers must be in the range 0-33.");
        }
        // Typed order and packed order differ: CS goes below HD. 6,7,8,9,11 gives 0x9000000 +
        // 0x2c0000 + 0x8000 + 0x1c0 + 6 = 0x92c81c6.
        const auto [clk, q, d, hd, cs] = pins;
        args.set(dest, (hd << 24) | (cs << 18) | (d << 12) | (q << 6) | clk);
    };
}

}  // namespace flasher
