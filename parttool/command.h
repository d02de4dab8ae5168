// The converter command of parttable: reads a partition table in either form,
// validates it and writes the other form.
#pragma once

#include <string>
#include <vector>

#include "support/tool.h"

namespace parttable {

// argv begins with the program name. Messages and "-" output go to the
// context's sink; "-" input is read from the context's input (refused when
// the run has none); CSV lines may refer to the context's environment.
// Fails with InputError (ValidationError); help and usage errors are printed
// to the sink and thrown as support::ExitRequest; a failed write to the sink
// is a support::OutputError. The command keeps no state between runs.
void main(const std::vector<std::string>& argv, const support::ToolContext& context);

}  // namespace parttable
