// The converter command of parttable: reads a partition table in either form,
// validates it and writes the other form.
#pragma once

#include <iostream>
#include <string>
#include <vector>

#include "support/output_sink.h"

namespace parttable {

// argv begins with the program name. Messages and "-" output go to sink;
// "-" input is read from input. Fails with InputError (ValidationError);
// help and usage errors are printed to sink and thrown as support::ExitRequest.
// The settings are those of the command line while it runs and are put back
// afterwards.
void main(const std::vector<std::string>& argv, support::OutputSink& sink, std::istream& input = std::cin);

}  // namespace parttable
