/*
 * ESP32-C6 beta. The stub addresses of this chip class (text 0x40380000,
 * data 0x3FC96BA8) lie in no RAM of the production ESP32-C6, whose facts are
 * all the sources describe (shared/chipdata/esp32c6.md); they are the
 * ESP32-C3's addresses, and the link treats this chip as an ESP32-C3 in
 * every register and memory region. The build therefore takes the
 * ESP32-C3's facts [?], and calls nothing in a ROM whose table is unknown:
 * its own inflater and MD5, no ROM flash attach (the flash is used as the
 * ROM left it), the register reset.
 */
#ifndef TOVIK_STUB_CHIP_FACTS_H
#define TOVIK_STUB_CHIP_FACTS_H

#include "esp32c3/esp32c3_facts.h"

static const struct stub_chip STUB_CHIP = STUB_ESP32C3_FACTS(0);

#endif
