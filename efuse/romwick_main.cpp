// The romwick program.
#include "efuse/romwick.h"

int main(int argc, char** argv) {
    return efuse::_main(argc, argv);
}
