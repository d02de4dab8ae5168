// Runs of bits in a block of 32-bit eFuse words.
//
// Bit n of a block is bit n % 32 of word n / 32; a run of bits reads as bytes
// with its lowest bit first (byte 0 holds bits 0-7 of the run).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace efuse {

std::vector<uint8_t> getBits(std::span<const uint32_t> words, unsigned first, unsigned width);
// Stores bytes (lowest bit first) into the run; bits of the bytes beyond
// `width` are ignored. The run must lie inside the words.
void setBits(std::span<uint32_t> words, unsigned first, unsigned width, std::span<const uint8_t> bytes);
// The bytes of a run as a number (runs of at most 64 bits).
uint64_t toNumber(std::span<const uint8_t> bytes);
std::vector<uint8_t> fromNumber(uint64_t value, unsigned width);

}  // namespace efuse
