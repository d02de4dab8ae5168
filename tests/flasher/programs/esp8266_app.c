/* A tiny ESP8266 program: code in IRAM and in flash-mapped IROM, data and
   read-only data in DRAM, zero-initialised data that has no file bytes. */
int counter = 5;
const char greeting[] = "hello from the test program";
int scratch[16];

__attribute__((section(".irom0.text"))) int flash_code(int x) {
    return x * 3 + greeting[x & 7];
}

void call_user_start(void) {
    scratch[counter & 15] = flash_code(counter);
    counter++;
}
