// The parttable program: the converter command on the process's own streams.
//
// Exit status 0 on success, 2 for bad input or a table that breaks a rule
// (the error's message alone on standard error) and for command-line errors,
// 1 for anything unexpected.
#include "parttool/command.h"
#include "support/tool.h"

int main(int argc, char** argv) {
    return support::runToolProcess({"parttable", support::FatalStyle::BareOnStderr, true}, parttable::main, argc, argv);
}
