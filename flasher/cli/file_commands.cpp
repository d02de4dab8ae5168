// Parsed romlink arguments to image operation arguments.
#include "flasher/cli/file_commands.h"

#include "flasher/image/addr_file.h"
#include "flasher/cli/command_line.h"
#include "flasher/image/elf2image.h"
#include "flasher/image/image_info.h"
#include "flasher/image/make_image.h"
#include "flasher/image/merge_bin.h"
#include "support/tool_version.h"

namespace flasher {

using support::cli::Args;

void version(const Args&, support::OutputSink& sink) { sink.outLine(support::kRomlinkVersion); }

void image_info(const Args& args, support::OutputSink& sink) {
    ImageInfoArgs info;
    info.chip = args.get<std::string>("chip");
    info.filename = args.get<std::string>("filename");
    image_info(info, sink);
}

void make_image(const Args& args, support::OutputSink& sink) {
    MakeImageArgs make;
    make.output = args.get<std::string>("output");
    make.segfile = args.getList<std::string>("segfile");
    // Integers leave the parser as int64_t. The cast keeps the low 32 bits, so the range must be
    // checked during parsing: 0x100000000 would turn into 0 here.
    for (int64_t address : args.getList<int64_t>("segaddr")) make.segaddr.push_back(static_cast<uint32_t>(address));
    make.entrypoint = static_cast<uint32_t>(args.get<int64_t>("entrypoint"));
    make_image(make, sink);
}

void elf2image(const Args& args, support::OutputSink& sink) {
    Elf2ImageArgs convert;
    convert.input = args.get<std::string>("input");
    // When not given, the field keeps the initial value from Elf2ImageArgs.
    if (args.isSet("output")) convert.output = args.get<std::string>("output");
    convert.chip = args.get<std::string>("chip");
    convert.version = static_cast<int>(args.get<int64_t>("version"));
    convert.min_rev = static_cast<int>(args.get<int64_t>("min_rev"));
    convert.secure_pad = args.get<bool>("secure_pad");
    convert.secure_pad_v2 = args.get<bool>("secure_pad_v2");
    // Presence is tested rather than the value, since an explicit offset of 0 must count as given.
    if (args.isSet("elf_sha256_offset")) {
        convert.elf_sha256_offset = static_cast<uint64_t>(args.get<int64_t>("elf_sha256_offset"));
    }
    convert.use_segments = args.get<bool>("use_segments");
    convert.flash_mode = args.get<std::string>("flash_mode");
    convert.flash_freq = args.get<std::string>("flash_freq");
    convert.flash_size = args.get<std::string>("flash_size");
    elf2image(convert, sink);
}

void merge_bin(const Args& args, support::OutputSink& sink) {
    MergeBinArgs merge;
    merge.chip = args.get<std::string>("chip");
    // The file handles also remain in args, where main releases them once this wrapper returns or
    // throws.
    merge.addr_filename = args.get<std::vector<AddrFile>>("addr_filename");
    merge.output = args.get<std::string>("output");
    merge.format = args.get<std::string>("format");
    merge.target_offset = static_cast<uint32_t>(args.get<int64_t>("target_offset"));
    if (args.isSet("fill_flash_size")) merge.fill_flash_size = args.get<std::string>("fill_flash_size");
    merge.flash_mode = args.get<std::string>("flash_mode");
    merge.flash_freq = args.get<std::string>("flash_freq");
    merge.flash_size = args.get<std::string>("flash_size");
    merge_bin(merge, sink);
}

}  // namespace flasher
