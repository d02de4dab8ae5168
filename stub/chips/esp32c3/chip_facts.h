/*
 * ESP32-C3: the facts of esp32c3_facts.h, with the ROM's flash attach.
 */
#ifndef TOVIK_STUB_CHIP_FACTS_H
#define TOVIK_STUB_CHIP_FACTS_H

#include "esp32c3/esp32c3_facts.h"

static const struct stub_chip STUB_CHIP = STUB_ESP32C3_FACTS(stub_rom_attach);

#endif
