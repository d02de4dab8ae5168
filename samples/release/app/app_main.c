/* The sample application of the test and demo firmware release.
 *
 * It is compiled with the lx106 cross compiler and linked at the ESP32's
 * flash-mapped addresses (app.ld), so elf2image makes a well-formed ESP32
 * application image of it: the application description first in the flash
 * data window, code in the flash instruction window, a little IRAM code and
 * DRAM data. It does not run on an ESP32 (the lx106 core lacks the windowed
 * register ABI and the chip set-up an ESP32 application needs); the
 * simulated robot only reads its image.
 *
 * APP_VERSION (a string literal) comes from the build. */
#include <stddef.h>
#include <stdint.h>

#include "app_desc.h"

#ifndef APP_VERSION
#error "APP_VERSION must be defined by the build"
#endif

__attribute__((section(".rodata_desc"), used)) const struct sample_app_desc esp_app_desc = {
    .magic_word = SAMPLE_APP_DESC_MAGIC,
    .secure_version = 0,
    .version = APP_VERSION,
    .project_name = "ZEM2FirmwareIDF",
    /* Fixed, so that every build of the release is byte for byte the same. */
    .time = "12:00:00",
    .date = "Jan  1 2024",
    .sdk_ver = "v4.4-tovik-sample",
};

#define SERVO_COUNT 9

struct servo {
    uint8_t id;
    uint16_t firmware;
    uint8_t state;
};

static const char *const state_names[] = {"idle", "erasing", "writing", "verifying", "done", "failed"};

/* Board state in DRAM: one entry per servo on the bus. */
static struct servo servos[SERVO_COUNT] = {
    {1, 0x0104, 0}, {2, 0x0104, 0}, {3, 0x0104, 0}, {4, 0x0103, 0}, {5, 0x0104, 0},
    {6, 0x0104, 0}, {7, 0x0102, 0}, {8, 0x0104, 0}, {9, 0x0104, 0},
};

static volatile uint32_t tick_count;

/* The tick interrupt: kept in IRAM, as interrupt handlers must be. */
__attribute__((section(".iram1"))) void tick_isr(void) { ++tick_count; }

/* CRC-16/CCITT of a servo firmware block, as the servo boards check it. */
static uint16_t block_crc(const uint8_t *data, size_t length) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= (uint16_t)(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (uint16_t)((crc << 1) ^ 0x1021) : (uint16_t)(crc << 1);
    }
    return crc;
}

static size_t copy_text(char *out, size_t room, const char *text) {
    size_t n = 0;
    while (text[n] != '\0' && n + 1 < room) {
        out[n] = text[n];
        ++n;
    }
    if (room > 0) out[n] = '\0';
    return n;
}

/* Brings one servo to the wanted firmware; returns 1 when it was updated. */
static int update_servo(struct servo *servo, uint16_t wanted, int forced, const uint8_t *image, size_t length) {
    if (!forced && servo->firmware == wanted) return 0;
    servo->state = 1;
    uint16_t crc = block_crc(image, length);
    servo->state = crc != 0 ? 4 : 5;
    if (servo->state == 4) servo->firmware = wanted;
    return servo->state == 4;
}

int servo_update_all(int forced, const uint8_t *image, size_t length, char *report, size_t room) {
    int updated = 0;
    for (size_t i = 0; i < SERVO_COUNT; ++i) updated += update_servo(&servos[i], 0x0104, forced, image, length);
    copy_text(report, room, state_names[servos[0].state]);
    return updated;
}

/* Where the second-stage bootloader jumps: in IRAM, as on a real chip. */
__attribute__((section(".iram1"), noreturn)) void call_start_cpu0(void) {
    static const uint8_t probe[] = {0x53, 0x46, 0x57, 0x01};
    char report[16];
    for (;;) {
        tick_isr();
        (void)servo_update_all(tick_count & 1, probe, sizeof probe, report, sizeof report);
    }
}
