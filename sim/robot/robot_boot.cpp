// The simulated robot's boot from flash (see robot_boot.h).
#include "sim/robot/robot_boot.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "parttool/constants.h"
#include "parttool/errors.h"
#include "parttool/run.h"
#include "parttool/table.h"
#include "support/output_sink.h"

namespace sim {

namespace {

// ---- where things are, and what the ESP32's ROM and bootloader print ----------

constexpr uint32_t kBootloaderOffset = 0x1000;
constexpr uint32_t kPartitionTableOffset = 0x8000;
// 0x8000 - 0x1000 = 0x7000 bytes. planBoot passes this to checkImage as the room for the
// bootloader, which has to end before the partition table.
constexpr uint32_t kBootloaderRegion = kPartitionTableOffset - kBootloaderOffset;
constexpr uint8_t kTypeApp = 0x00;
constexpr uint8_t kTypeData = 0x01;
constexpr uint8_t kDataOta = 0x00;
constexpr uint8_t kAppTest = 0x20;

// Both reset texts carry their own line ends and so go out through Script::plain(). This one ends
// a round that fails in the ROM, before the bootloader runs.
constexpr std::string_view kWatchdogResetText =
    "ets Jun  8 2016 00:22:57\r\n\r\nrst:0x10 (RTCWDT_RTC_RESET),boot:0x13 (SPI_FAST_FLASH_BOOT)\r\n";
// Ends a round in which the bootloader itself gives up: no usable partition table, or no app that
// passes its check.
constexpr std::string_view kSoftwareResetText =
    "ets Jun  8 2016 00:22:57\r\n\r\nrst:0xc (SW_CPU_RESET),boot:0x13 (SPI_FAST_FLASH_BOOT)\r\n";
constexpr std::string_view kBootloaderVersion = "v4.4";
constexpr std::string_view kBootloaderCompileTime = "12:00:00";
constexpr std::string_view kFirmwareName = "ZemFirmwareESP32";

// The image header's flash codes as the ROM ("mode:DIO, clock div:2") and the
// bootloader ("SPI Speed : 40MHz") name them.
struct FlashMode {
    uint8_t code;
    std::string_view name;
};
constexpr std::array<FlashMode, 4> kFlashModes{{{0, "QIO"}, {1, "QOUT"}, {2, "DIO"}, {3, "DOUT"}}};

struct FlashFrequency {
    uint8_t code;  // low nibble of header byte 3
    std::string_view speed;
    unsigned romClockDivider;
};
// The divider is taken from 80 MHz: 80 / 2 = 40, 80 / 3 = 26.7, 80 / 4 = 20 and 80 / 1 = 80. The
// codes are not in order of speed, so rows are found by code and not by index.
constexpr std::array<FlashFrequency, 4> kFlashFrequencies{
    {{0x0, "40MHz", 2}, {0x1, "26.7MHz", 3}, {0x2, "20MHz", 4}, {0xF, "80MHz", 1}}};

struct FlashSizeCode {
    uint8_t code;  // high nibble of header byte 3
    std::string_view name;
};
// Code n stands for 2^n MB. A header byte 3 of 0x2F thus means 4MB (high nibble 2) at 80MHz (low
// nibble 0xF).
constexpr std::array<FlashSizeCode, 5> kFlashSizes{{{0, "1MB"}, {1, "2MB"}, {2, "4MB"}, {3, "8MB"}, {4, "16MB"}}};

// The bootloader's "Usage" column.
struct PartitionUsage {
    uint8_t type;
    int subtype;  // -1: any
    std::string_view usage;
};
// usageOf takes the first row that fits, so a row with subtype -1 has to stay behind the exact
// rows of its type. Data subtype 0x05 finds "efuse", while 0x82 falls through to "Unknown data";
// with the -1 row first, both would be unknown.
constexpr std::array<PartitionUsage, 9> kUsages{{{kTypeApp, kAppFactory, "factory app"},
                                                 {kTypeApp, kAppTest, "test app"},
                                                 {kTypeApp, -1, "OTA app"},
                                                 {kTypeData, kDataOta, "OTA data"},
                                                 {kTypeData, 0x01, "RF data"},
                                                 {kTypeData, 0x02, "WiFi data"},
                                                 {kTypeData, 0x04, "NVS keys"},
                                                 {kTypeData, 0x05, "efuse"},
                                                 {kTypeData, -1, "Unknown data"}}};

// Works for any table whose rows have a `code` member. The result points into the table, so it is
// valid as long as the table is, and it is null for a code without a row; callers have to choose a
// text for that case.
template <class Table, class Code>
auto findCode(const Table& table, Code code) -> const typename Table::value_type* {
    const auto found = std::find_if(table.begin(), table.end(), [&](const auto& row) { return row.code == code; });
    return found == table.end() ? nullptr : &*found;
}

// App and data types each have a row for any subtype, so "unknown" is left for types other than
// these two.
std::string_view usageOf(uint8_t type, uint8_t subtype) {
    for (const auto& row : kUsages)
        if (row.type == type && (row.subtype < 0 || row.subtype == subtype)) return row.usage;
    return "unknown";
}

// Output beyond 159 characters is cut off. The arguments go through C varargs unchecked, so each
// must match its conversion in the pattern: strings are passed as c_str(), and 64-bit values are
// cast to unsigned first. Texts of open length are joined as std::string instead.
template <class... Args>
std::string format(const char* pattern, Args... args) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

// ---- writing a boot down --------------------------------------------------------

// Steps at a running time: every log line moves the clock on a little, as
// the real lines leave a few milliseconds apart.
class Script {
public:
    // Only info, warn and error spend this time. plain(), line() and event() add their step at the
    // current time and leave the clock alone, so callers add a wait() where such steps need a gap.
    static constexpr uint32_t kLineMs = 4;

    uint32_t now() const { return ms_; }
    void wait(uint32_t ms) { ms_ += ms; }
    // Never moves the clock back: a time already passed changes nothing, so steps stay in order of
    // time.
    void until(uint32_t ms) { ms_ = std::max(ms_, ms); }

    void plain(std::string_view text) { add(std::string(text)); }
    void line(std::string_view text) { add(plainLine(text)); }
    void info(std::string_view tag, const std::string& message) { log(LogLevel::Info, tag, message); }
    void warn(std::string_view tag, const std::string& message) { log(LogLevel::Warning, tag, message); }
    void error(std::string_view tag, const std::string& message) { log(LogLevel::Error, tag, message); }
    void event(RobotEvent what) { steps_.push_back({ms_, {}, what}); }

    // Moves the steps out, so it is called once, after the last step has been added.
    Sequence take() { return std::move(steps_); }

private:
    void log(LogLevel level, std::string_view tag, const std::string& message) {
        // The line is stamped before the clock moves, so the time printed in its text is also the
        // time of its step. Two log lines from 27 on are stamped 27 and 31.
        add(logLine(level, ms_, tag, message));
        ms_ += kLineMs;
    }
    void add(std::string bytes) { steps_.push_back({ms_, std::move(bytes), std::nullopt}); }

    uint32_t ms_ = 1;
    Sequence steps_;
};

// A boot that fails: the script's steps become one round of a loop that ends
// in the chip's next reset.
BootPlan bootLoop(Script& script, std::string_view resetText, uint32_t resetAfterMs) {
    script.wait(resetAfterMs);
    script.plain(resetText);
    BootPlan plan;
    plan.loopPeriodMs = script.now() + 1;
    plan.steps = script.take();
    return plan;
}

// ---- the ROM and the second-stage bootloader --------------------------------------

// The ROM's lines for a bootloader it loads (or fails to check).
void romLoadLines(Script& script, const ImageCheck& image) {
    // The drive settings reach up to byte 11, so an image with fewer than 12 bytes gets no lines
    // at all.
    const auto& b = image.bytes;
    if (b.size() < 12) return;
    script.line(format("configsip: 0, SPIWP:0x%02x", b[8]));
    // Bytes 9 to 11 each hold two settings, the low nibble first: 0x21 in byte 9 prints
    // clk_drv:0x01,q_drv:0x02.
    script.line(format("clk_drv:0x%02x,q_drv:0x%02x,d_drv:0x%02x,cs0_drv:0x%02x,hd_drv:0x%02x,wp_drv:0x%02x",
                       b[9] & 0x0F, b[9] >> 4, b[10] & 0x0F, b[10] >> 4, b[11] & 0x0F, b[11] >> 4));
    // Codes without a row still give a line: an unknown mode is printed as its number, an unknown
    // frequency as '?'.
    const auto* mode = findCode(kFlashModes, image.flashMode);
    const auto* frequency = findCode(kFlashFrequencies, uint8_t(image.flashSizeFreq & 0x0F));
    script.line("mode:" + (mode ? std::string(mode->name) : std::to_string(image.flashMode)) + ", clock div:" +
                (frequency ? std::to_string(frequency->romClockDivider) : std::string("?")));
    for (const auto& segment : image.segments) {
        script.line(format("load:0x%08x,len:%u", segment.loadAddress, segment.length));
        script.wait(1);
    }
}

// Starts at 27 ms unless the ROM's lines took longer. Its eight log lines of 4 ms each then leave
// the clock at 59 ms. Speed, mode and size come from the bootloader's own image header, not from
// the flash chip.
void bootloaderHeaderLines(Script& script, const ImageCheck& bootloader, uint32_t chipRevision) {
    script.until(27);
    // The robot's bootloader prints this line as it stands (console text, kept as the robot sends it).
    script.info("boot", "ESP-IDF " + std::string(kBootloaderVersion) + " 2nd stage bootloader");
    script.info("boot", "compile time " + std::string(kBootloaderCompileTime));
    script.info("boot", "chip revision: " + std::to_string(chipRevision));
    script.info("boot_comm", "chip revision: " + std::to_string(chipRevision) + ", min. bootloader chip revision: 0");
    const auto* frequency = findCode(kFlashFrequencies, uint8_t(bootloader.flashSizeFreq & 0x0F));
    const auto* mode = findCode(kFlashModes, bootloader.flashMode);
    const auto* size = findCode(kFlashSizes, uint8_t(bootloader.flashSizeFreq >> 4));
    script.info("boot.esp32", "SPI Speed      : " + std::string(frequency ? frequency->speed : "unknown"));
    script.info("boot.esp32", "SPI Mode       : " + std::string(mode ? mode->name : "unknown"));
    script.info("boot.esp32", "SPI Flash Size : " + std::string(size ? size->name : "unknown"));
    script.info("boot", "Enabling RNG early entropy source...");
}

// Callers test `table`; `problem` is meaningful only when it is empty.
struct TableRead {
    std::optional<parttable::PartitionTable> table;
    std::string problem;  // why there is none
};

TableRead readPartitionTable(const BootInputs& in) {
    TableRead result;
    // The next lines index the first two bytes, so in.read has to return at least two.
    const std::vector<uint8_t> raw = in.read(kPartitionTableOffset, uint32_t(parttable::MAX_PARTITION_LENGTH));
    // Checked ahead of the parser so that the message is the bootloader's own wording. The number
    // is put together low byte first: the bytes 0x12 0x34 are printed as 0x3412.
    if (raw[0] != parttable::PartitionDefinition::MAGIC_BYTES[0] ||
        raw[1] != parttable::PartitionDefinition::MAGIC_BYTES[1]) {
        result.problem = format("partition 0 invalid magic number 0x%x", unsigned(raw[0] | raw[1] << 8));
        return result;
    }
    support::CapturingSink warnings;  // the table's own warnings are not the chip's to print
    const parttable::Run run{.settings = {.quiet = true, .offset_part_table = kPartitionTableOffset}, .sink = warnings};
    try {
        auto table = parttable::PartitionTable::from_binary(std::string_view(reinterpret_cast<const char*>(raw.data()),
                                                                             raw.size()),
                                                            run);
        // An InputError from parsing or from this check is caught below and becomes `problem`, so
        // a bad table leads to a boot loop in planBoot instead of an exception. Other exceptions
        // pass through.
        table.verify(run);
        if (table.empty()) {
            result.problem = "partition table is empty";
            return result;
        }
        for (size_t i = 0; i < table.size(); ++i) {
            const auto& entry = table[i];
            // A partition may end exactly at the end of the flash. With 0x400000 bytes of flash,
            // one at 0x3f0000 of size 0x10000 fits, and one of size 0x11000 is refused.
            if (*entry.offset + *entry.size > int64_t(in.flashSize)) {
                result.problem = format("partition %u invalid - offset 0x%x size 0x%x exceeds flash chip size 0x%x",
                                        unsigned(i), unsigned(*entry.offset), unsigned(*entry.size), in.flashSize);
                return result;
            }
        }
        result.table = std::move(table);
    } catch (const parttable::InputError& e) {
        result.problem = e.what();
    }
    return result;
}

void partitionTableLines(Script& script, const parttable::PartitionTable& table) {
    script.info("boot", "Partition Table:");
    script.info("boot", "## Label            Usage          Type ST Offset   Length");
    for (size_t i = 0; i < table.size(); ++i) {
        const auto& e = table[i];
        const auto type = uint8_t(*e.type), subtype = uint8_t(*e.subtype);
        // The column widths match the heading above, so the two change together. usageOf returns a
        // string_view, which is copied into a std::string to get the terminated text that %s
        // needs; the temporary lives until the call is done.
        script.info("boot", format("%2u %-16s %-16s %02x %02x %08x %08x", unsigned(i), e.name.c_str(),
                                   std::string(usageOf(type, subtype)).c_str(), type, subtype, unsigned(*e.offset),
                                   unsigned(*e.size)));
    }
    script.info("boot", "End of partition table");
}

// The slot number counts from the first OTA subtype: kAppOtaFirst + 1 is slot 1. App subtypes
// outside the named ones are reported by the partition's name.
std::string notBootable(const AppPartition& app) {
    if (app.subtype == kAppFactory) return "Factory app partition is not bootable";
    if (app.subtype == kAppTest) return "Test app partition is not bootable";
    if (app.subtype >= kAppOtaFirst && app.subtype <= kAppOtaLast)
        return "OTA app partition slot " + std::to_string(app.subtype - kAppOtaFirst) + " is not bootable";
    return "App partition " + app.name + " is not bootable";
}

// ---- the application and the robot's firmware ----------------------------------------

std::string hexDigits(const std::array<uint8_t, 32>& bytes, size_t count) {
    std::string text;
    for (size_t i = 0; i < count && i < bytes.size(); ++i) text += format("%02x", bytes[i]);
    return text;
}

// Continues at the script's current time with an app whose image has passed its check, and ends
// with the ConsoleReady event. That event has to stay the last step, after the line that says the
// robot is ready.
void applicationLines(Script& script, const RunningApp& app, const ImageCheck& image, const BootInputs& in) {
    for (size_t i = 0; i < image.segments.size(); ++i) {
        // dataOffset counts from the start of the image, so the partition's offset is added to get
        // the place in flash: 0x10000 + 0x20 prints paddr=00010020. The length appears twice, in
        // hex and in decimal.
        const auto& s = image.segments[i];
        script.info("esp_image", format("segment %u: paddr=%08x vaddr=%08x size=%05xh (%6u) %s", unsigned(i),
                                        app.partition.offset + s.dataOffset, s.loadAddress, s.length, s.length,
                                        isFlashMapped(s.loadAddress) ? "map" : "load"));
    }
    script.info("boot", format("Loaded app from partition at offset 0x%x", app.partition.offset));
    script.info("boot", "Disabling RNG early entropy source...");
    script.wait(20);
    script.info("cpu_start", "Pro cpu up.");
    script.info("cpu_start", format("Starting app cpu, entry point is 0x%08x", app.entry));
    script.info("cpu_start", "Pro cpu start user code");
    script.info("cpu_start", "cpu freq: 160000000");
    // An image without a description still boots; it gets a warning here, and firmwareVersion
    // reports "unknown" for it below.
    if (app.description) {
        const auto& d = *app.description;
        script.info("cpu_start", "Application information:");
        script.info("cpu_start", "Project name:     " + d.projectName);
        script.info("cpu_start", "App version:      " + d.version);
        script.info("cpu_start", "Compile time:     " + d.date + " " + d.time);
        script.info("cpu_start", "ELF file SHA256:  " + hexDigits(d.elfSha256, 8) + "...");
        script.info("cpu_start", "ESP-IDF:          " + d.sdkVersion);
    } else {
        script.warn("cpu_start", "No application description in the image");
    }
    script.info("heap_init", "Initializing. RAM available for dynamic allocation:");
    script.info("spi_flash", "detected chip: generic");
    script.info("spi_flash", "flash io: dio");
    script.info("cpu_start", "Starting scheduler on PRO CPU.");
    // The robot's own start-up takes what is left of its boot time.
    script.until(in.robot.bootMs > 40 ? in.robot.bootMs - 40 : 0);
    // With a bootMs of 1500 the firmware's lines come at 1460 and 1464, and the ready line at
    // 1500. If the lines before have already passed these times, until() does nothing and the boot
    // simply ends later than bootMs. The test against 40 keeps the difference from falling below
    // zero.
    script.info("SysModManager", std::string(kFirmwareName) + " V" + firmwareVersion(app));
    script.info("SysModManager", "servo bus: " + std::to_string(in.robot.servos) + " servos found");
    script.until(in.robot.bootMs);
    script.info("SysModManager", "robot ready");
    // Comes one line step after the ready line, at 1504 ms for a bootMs of 1500.
    script.event(RobotEvent::ConsoleReady);
}

}  // namespace

// An empty version string counts as none, so the result is never empty.
std::string firmwareVersion(const RunningApp& app) {
    return app.description && !app.description->version.empty() ? app.description->version : "unknown";
}

// Goes through the stages in the chip's order, adding to one script. The first stage that fails
// returns a looping plan with the lines written so far; only an app that passes its check gives a
// plan with `app` set. Nothing is returned half-way, so each way out takes the script's steps
// exactly once.
BootPlan planBoot(const BootInputs& in) {
    Script script;

    // The ROM: the second-stage bootloader at 0x1000.
    const ImageCheck bootloader = checkImage(in.read, kBootloaderOffset, kBootloaderRegion, {});
    if (bootloader.fault == ImageFault::BadMagic) {
        for (int i = 0; i < 20; ++i) {
            script.line(format("invalid header: 0x%08x", bootloader.firstWord));
            script.wait(50);
        }
        return bootLoop(script, kWatchdogResetText, 0);
    }
    // The header could be read here, so the ROM's load lines come before the checksum line. The
    // reset follows one second later.
    if (bootloader.fault != ImageFault::None) {
        romLoadLines(script, bootloader);
        script.line(format("csum err:0x%02x!=0x%02x", bootloader.computedChecksum, bootloader.storedChecksum));
        script.line("ets_main.c 371 ");
        return bootLoop(script, kWatchdogResetText, 1000);
    }
    romLoadLines(script, bootloader);
    script.line(format("entry 0x%08x", bootloader.entry));

    // The second-stage bootloader: the partition table at 0x8000.
    bootloaderHeaderLines(script, bootloader, in.chipRevision);
    const TableRead read = readPartitionTable(in);
    // The last error line moves the clock on by 4 ms and bootLoop waits 5 more, so the reset text
    // comes 9 ms after that line's stamp.
    if (!read.table) {
        script.error("flash_parts", read.problem);
        script.error("boot", "Failed to verify partition table");
        script.error("boot", "load partition table error!");
        return bootLoop(script, kSoftwareResetText, 5);
    }
    const parttable::PartitionTable& table = *read.table;
    partitionTableLines(script, table);

    // The application: as the OTA data says, else the factory or first one.
    std::vector<AppPartition> apps;
    // Stays empty or holds exactly two entries, in flash order. Only the first OTA data partition
    // with room for both is used; the size test keeps the second read, kOtaDataEntrySpacing
    // further on, inside the partition.
    std::vector<std::vector<uint8_t>> otaEntries;
    for (const auto& e : table) {
        const auto type = uint8_t(*e.type), subtype = uint8_t(*e.subtype);
        if (type == kTypeApp) apps.push_back({e.name, subtype, uint32_t(*e.offset), uint32_t(*e.size)});
        if (type == kTypeData && subtype == kDataOta && otaEntries.empty() &&
            *e.size >= int64_t(kOtaDataEntrySpacing + kOtaDataEntryLength)) {
            otaEntries.push_back(in.read(uint32_t(*e.offset), kOtaDataEntryLength));
            otaEntries.push_back(in.read(uint32_t(*e.offset) + kOtaDataEntrySpacing, kOtaDataEntryLength));
        }
    }
    // bootOrder settles which apps are tried and in what order; the first to pass wins. Each one
    // that fails leaves two error lines in the script, so the log of a successful boot still shows
    // what was passed over.
    for (const AppPartition& candidate : bootOrder(apps, otaEntries)) {
        // Apps are checked more strictly than the bootloader above, which is checked with default
        // options: mapping, chip id and digest count as well.
        const ImageCheck image =
            checkImage(in.read, candidate.offset, candidate.size, {.checkMapping = true, .checkChipId = true,
                                                                   .checkDigest = true});
        if (image.fault != ImageFault::None) {
            script.error(image.fault == ImageFault::WrongChip ? "boot_comm" : "esp_image", image.message);
            script.error("boot", notBootable(candidate));
            continue;
        }
        BootPlan plan;
        // The app is stored in the plan first, because applicationLines reads its partition, entry
        // and description from there. The steps are taken only after it has added its lines.
        plan.app = RunningApp{candidate, readAppDescription(image), image.entry};
        applicationLines(script, *plan.app, image, in);
        plan.steps = script.take();
        return plan;
    }
    // Reached when every candidate failed and also when bootOrder gave none, as for a table
    // without app partitions.
    script.error("boot", "No bootable app partitions in the partition table");
    return bootLoop(script, kSoftwareResetText, 5);
}

}  // namespace sim
