/*
 * A stand-in for a chip's ROM inflater, for testing the core built with
 * STUB_CORE_EXTERNAL_INFLATE: the decoder state is zlib's, as a chip's would
 * be the ROM's tinfl state with its dictionary.
 */
#ifndef TOVIK_STUB_INFLATE_PORT_H
#define TOVIK_STUB_INFLATE_PORT_H

#include <stdint.h>
#include <zlib.h>

struct stub_inflate {
    z_stream z;
    int ready;  /* z holds zlib state to reset rather than set up */
    int done;
    int failed;
    uint8_t out[4096];
};

#endif
