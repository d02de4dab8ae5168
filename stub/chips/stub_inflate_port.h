/*
 * The inflater state of a chip build that decodes with the ROM's
 * tinfl_decompress: the ROM's decoder state and its 32 KB circular
 * dictionary, which is also where the output lands.
 */
#ifndef TOVIK_STUB_INFLATE_PORT_H
#define TOVIK_STUB_INFLATE_PORT_H

#include <stdint.h>

#include "stub_rom.h"

struct stub_inflate {
    uint32_t decoder[TINFL_STATE_BYTES / 4]; /* tinfl_decompressor; word 0 is its state */
    uint32_t dict_pos;                       /* where the next output lands */
    int32_t result;                          /* 0 while decoding, else the final result */
    uint8_t dict[TINFL_LZ_DICT_SIZE];
};

#endif
