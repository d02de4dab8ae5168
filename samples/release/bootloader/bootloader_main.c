/* The sample second-stage bootloader of the test and demo firmware release.
 *
 * Linked at the ESP32 bootloader's addresses (bootloader.ld) and turned into
 * an ESP32 image by elf2image, like a real second-stage bootloader. Its code
 * walks a partition table and an OTA selection the way a bootloader does,
 * but it is compiled with the lx106 cross compiler and does not run on an
 * ESP32: the image only has to be well formed for the flasher and the
 * simulated robot. */
#include <stddef.h>
#include <stdint.h>

#define PARTITION_TABLE_ADDRESS 0x8000u
#define PARTITION_MAGIC 0x50AAu
#define MAX_PARTITIONS 95

struct partition_entry {
    uint16_t magic;
    uint8_t type;
    uint8_t subtype;
    uint32_t offset;
    uint32_t size;
    char label[16];
    uint32_t flags;
};

struct ota_select {
    uint32_t ota_seq;
    uint8_t seq_label[20];
    uint32_t ota_state;
    uint32_t crc;
};

/* The boot banner, kept in DRAM as the bootloader's strings are. */
const char boot_banner[] = "Tovik sample 2nd stage bootloader";

/* Reads flash through the ROM; a stand-in pointer, since the ROM's real
 * entry points are not linked here. */
typedef int (*flash_read_fn)(uint32_t address, void *out, uint32_t length);
static flash_read_fn rom_flash_read;

/* The CRC-32 (IEEE) of a block, started from all ones, as the OTA data's
 * check is computed. */
static uint32_t crc32_ones(const uint8_t *data, size_t length) {
    uint32_t crc = 0;  /* ~0xFFFFFFFF */
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

static int ota_entry_valid(const struct ota_select *entry) {
    return entry->ota_seq != 0xFFFFFFFFu && entry->crc == crc32_ones((const uint8_t *)&entry->ota_seq, 4);
}

/* The index of the application partition to boot, or -1. */
__attribute__((section(".iram_loader.text"))) int select_app(const struct partition_entry *table,
                                                             const struct ota_select selects[2]) {
    int ota_count = 0;
    int factory = -1;
    for (int i = 0; i < MAX_PARTITIONS && table[i].magic == PARTITION_MAGIC; ++i) {
        if (table[i].type != 0) continue;
        if (table[i].subtype == 0) factory = i;
        if (table[i].subtype >= 0x10 && table[i].subtype < 0x20) ++ota_count;
    }
    uint32_t best = 0;
    for (int i = 0; i < 2; ++i)
        if (ota_entry_valid(&selects[i]) && selects[i].ota_seq > best) best = selects[i].ota_seq;
    if (best == 0 || ota_count == 0) return factory;
    /* (best - 1) modulo ota_count, without the division routine the ROM
     * would otherwise have to supply. */
    uint32_t slot = best - 1;
    while (slot >= (uint32_t)ota_count) slot -= (uint32_t)ota_count;
    return (int)slot;
}

__attribute__((noreturn)) void call_start_cpu0(void) {
    static struct partition_entry table[MAX_PARTITIONS];
    static struct ota_select selects[2];
    for (;;) {
        if (rom_flash_read != NULL) rom_flash_read(PARTITION_TABLE_ADDRESS, table, sizeof table);
        (void)select_app(table, selects);
    }
}
