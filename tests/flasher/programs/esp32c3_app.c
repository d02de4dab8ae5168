/* A tiny ESP32-C3 program: code in the flash-mapped IROM window, constant
   data in the flash-mapped DROM window (led by a zeroed 32-byte slot for the
   ELF file's digest), data in DRAM, a routine in IRAM and zero-initialised
   data that has no file bytes. */
__attribute__((section(".rodata_desc"), used)) const unsigned char app_elf_sha256[32] = {0};
const unsigned short table[3000] = {1, 2, 3, 4, 5, 6, 7, 8};
int counter = 7;
int scratch[64];

__attribute__((section(".iram1"), noinline)) int fast_path(int x) {
    return x ^ counter;
}

void _start(void) {
    for (int i = 0; i < 64; ++i) scratch[i] = table[i * 40] + fast_path(i) + app_elf_sha256[i & 31];
}
