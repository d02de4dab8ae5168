// The tovik-release-sign program.
#include "app/release_sign/release_sign.h"
#include "support/tool.h"

// Runs the signing tool's main through the shared process wrapper, giving it the program's name
// and error style.
int main(int argc, char** argv) {
    return support::runToolProcess({app::release_sign::kProgramName, support::FatalStyle::BareOnStderr, false},
                                   app::release_sign::main, argc, argv);
}
