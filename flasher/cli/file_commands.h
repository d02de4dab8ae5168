// The romlink sub-commands that work on files alone (no chip): the parsed
// command line handed to the image operations.
#pragma once

#include "support/arg_parser.h"
#include "support/output_sink.h"

namespace flasher {

void version(const support::cli::Args& args, support::OutputSink& sink);
void image_info(const support::cli::Args& args, support::OutputSink& sink);
void make_image(const support::cli::Args& args, support::OutputSink& sink);
void elf2image(const support::cli::Args& args, support::OutputSink& sink);
void merge_bin(const support::cli::Args& args, support::OutputSink& sink);

}  // namespace flasher
