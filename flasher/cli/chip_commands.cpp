// Parsed romlink arguments to chip command arguments.
#include "flasher/cli/chip_commands.h"

#include <string>
#include <vector>

#include "flasher/commands/chip_queries.h"
#include "flasher/commands/flash_commands.h"
#include "flasher/commands/write_flash.h"
#include "flasher/image/addr_file.h"

namespace flasher {

namespace {

// The parser has checked the range of every number.
uint32_t word(const Args& args, const std::string& name) { return static_cast<uint32_t>(args.get<int64_t>(name)); }

unsigned statusBytes(const Args& args) { return static_cast<unsigned>(args.get<int64_t>("bytes")); }

// The pairs of an option that may be absent.
std::vector<AddrFile> pairsOf(const Args& args, const std::string& name) {
    if (!args.has(name) || !args.isSet(name)) return {};
    return args.get<std::vector<AddrFile>>(name);
}

DumpMemArgs dumpMemArgs(const Args& args) {
    return DumpMemArgs{.address = word(args, "address"),
                       .size = static_cast<uint64_t>(args.get<int64_t>("size")),
                       .filename = args.get<std::string>("filename")};
}

WriteFlashStatusArgs writeFlashStatusArgs(const Args& args) {
    return WriteFlashStatusArgs{
        .bytes = statusBytes(args), .value = word(args, "value"), .non_volatile = args.get<bool>("non_volatile")};
}

ReadFlashArgs readFlashArgs(const Args& args) {
    return ReadFlashArgs{.address = word(args, "address"),
                         .size = word(args, "size"),
                         .filename = args.get<std::string>("filename"),
                         .no_progress = args.get<bool>("no_progress")};
}

FlashRegionArgs regionArgs(const Args& args) {
    return FlashRegionArgs{.address = word(args, "address"), .size = word(args, "size")};
}

}  // namespace

FlashOptions flashOptionsOf(const Args& args) {
    FlashOptions options;
    options.flash_mode = args.get<std::string>("flash_mode");
    options.flash_freq = args.get<std::string>("flash_freq");
    options.flash_size = args.get<std::string>("flash_size");
    return options;
}

void check_dump_mem(const Args& args) { check_dump_mem(dumpMemArgs(args)); }

void check_write_flash_status(const Args& args) { check_write_flash_status(writeFlashStatusArgs(args)); }

void check_read_flash(const Args& args) { check_read_flash(readFlashArgs(args)); }

void check_erase_region(const Args& args) { check_erase_region(regionArgs(args)); }

void check_flash_options(const Args& args) { check_flash_options(flashOptionsOf(args)); }

void check_write_flash(const Args& args) { check_write_flash(flashOptionsOf(args), pairsOf(args, "addr_filename")); }

void read_mem(loader::ESPLoader& esp, const Args& args) {
    read_mem(esp, ReadMemArgs{.address = word(args, "address")});
}

void write_mem(loader::ESPLoader& esp, const Args& args) {
    write_mem(esp, WriteMemArgs{
                       .address = word(args, "address"), .value = word(args, "value"), .mask = word(args, "mask")});
}

void dump_mem(loader::ESPLoader& esp, const Args& args) { dump_mem(esp, dumpMemArgs(args)); }

void read_mac(loader::ESPLoader& esp, const Args&) { read_mac(esp); }

void chip_id(loader::ESPLoader& esp, const Args&) { chip_id(esp); }

void flash_id(loader::ESPLoader& esp, const Args&) { flash_id(esp); }

void read_flash_status(loader::ESPLoader& esp, const Args& args) {
    read_flash_status(esp, ReadFlashStatusArgs{.bytes = statusBytes(args)});
}

void write_flash_status(loader::ESPLoader& esp, const Args& args) {
    write_flash_status(esp, writeFlashStatusArgs(args));
}

void get_security_info(loader::ESPLoader& esp, const Args&) { get_security_info(esp); }

void run(loader::ESPLoader& esp, const Args&) { run(esp); }

void load_ram(loader::ESPLoader& esp, const Args& args) {
    load_ram(esp, LoadRamArgs{.filename = args.get<std::string>("filename")});
}

void write_flash(loader::ESPLoader& esp, const Args& args) {
    WriteFlashArgs write;
    write.addr_filename = pairsOf(args, "addr_filename");
    write.encrypt_files = pairsOf(args, "encrypt_files");
    write.flash = flashOptionsOf(args);
    write.encrypt = args.get<bool>("encrypt");
    write.no_stub = args.get<bool>("no_stub");
    // --compress, --no-compress, or the default: compressed through the stub.
    write.compress = args.isSet("compress") ? true : (args.get<bool>("no_compress") ? false : !write.no_stub);
    write.erase_all = args.get<bool>("erase_all");
    write.skip_unchanged = args.get<bool>("skip_unchanged");
    write.no_progress = args.get<bool>("no_progress");
    write.verify = args.get<bool>("verify");
    write.ignore_flash_encryption_efuse_setting = args.get<bool>("ignore_flash_encryption_efuse_setting");
    write_flash(esp, write);
}

void read_flash(loader::ESPLoader& esp, const Args& args) { read_flash(esp, readFlashArgs(args)); }

void verify_flash(loader::ESPLoader& esp, const Args& args) {
    verify_flash(esp, VerifyFlashArgs{.addr_filename = args.get<std::vector<AddrFile>>("addr_filename"),
                                      .flash = flashOptionsOf(args),
                                      .diff = args.get<std::string>("diff") == "yes"});
}

void erase_flash(loader::ESPLoader& esp, const Args&) { erase_flash(esp); }

void erase_region(loader::ESPLoader& esp, const Args& args) { erase_region(esp, regionArgs(args)); }

}  // namespace flasher
