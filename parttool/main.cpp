// The parttable program: the converter command on the process's own streams.
//
// Exit status 0 on success, 2 for bad input or a table that breaks a rule
// (the error's message alone on standard error) and for command-line errors,
// 1 for anything unexpected.
#include <exception>
#include <string>
#include <vector>

#include "parttool/command.h"
#include "parttool/errors.h"
#include "support/errors.h"
#include "support/output_sink.h"

int main(int argc, char** argv) {
    support::OutputSink& sink = support::processSink();
    const std::vector<std::string> arguments(argv, argv + argc);
    try {
        parttable::main(arguments, sink);
        sink.flush();
        return 0;
    } catch (const parttable::InputError& error) {
        sink.errLine(error.what());
        return 2;
    } catch (const support::ExitRequest& request) {
        sink.flush();
        return request.status();
    } catch (const std::exception& error) {
        sink.errLine(std::string("parttable: unexpected error: ") + error.what());
        return 1;
    }
}
