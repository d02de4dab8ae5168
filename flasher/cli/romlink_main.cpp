// The romlink program.
#include "flasher/cli/romlink.h"

int main(int argc, char** argv) { return flasher::_main(argc, argv); }
