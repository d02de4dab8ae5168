/* Gives back what the tinfl stand-in (fake_tinfl.c) holds for a decoder state. */
#ifndef TOVIK_STUB_FAKE_TINFL_H
#define TOVIK_STUB_FAKE_TINFL_H

#ifdef __cplusplus
extern "C" {
#endif

void fake_tinfl_release(void *state);

#ifdef __cplusplus
}
#endif

#endif
