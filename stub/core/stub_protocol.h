/*
 * The loader protocol as the flasher stub speaks it: command codes, packet
 * layout, the status detail codes the stub answers with, and its limits.
 *
 * Request:  00 <op> <data length u16> <checksum u32> <data>
 * Response: 01 <op> <data length u16> <value u32>    <data> <status: 2 bytes>
 * All multi-byte fields are little-endian. The names of the wire constants are
 * the ones the host side uses, so that one grep finds both ends.
 *
 * Plain C11, no library headers: shared by the chip builds and the host build.
 * The constants are enumerators, not macros, so that C++ code may include this
 * header beside the host's own constants of the same names.
 */
#ifndef TOVIK_STUB_PROTOCOL_H
#define TOVIK_STUB_PROTOCOL_H

enum stub_command {
    ESP_FLASH_BEGIN = 0x02,
    ESP_FLASH_DATA = 0x03,
    ESP_FLASH_END = 0x04,
    ESP_MEM_BEGIN = 0x05,
    ESP_MEM_END = 0x06,
    ESP_MEM_DATA = 0x07,
    ESP_SYNC = 0x08,
    ESP_WRITE_REG = 0x09,
    ESP_READ_REG = 0x0A,
    ESP_SPI_SET_PARAMS = 0x0B,
    ESP_SPI_ATTACH = 0x0D,
    ESP_READ_FLASH_SLOW = 0x0E,
    ESP_CHANGE_BAUDRATE = 0x0F,
    ESP_FLASH_DEFL_BEGIN = 0x10,
    ESP_FLASH_DEFL_DATA = 0x11,
    ESP_FLASH_DEFL_END = 0x12,
    ESP_SPI_FLASH_MD5 = 0x13,
    ESP_GET_SECURITY_INFO = 0x14,
    /* Stub only. */
    ESP_ERASE_FLASH = 0xD0,
    ESP_ERASE_REGION = 0xD1,
    ESP_READ_FLASH = 0xD2,
    ESP_RUN_USER_CODE = 0xD3,
    ESP_FLASH_ENCRYPT_DATA = 0xD4
};

enum stub_wire {
    ESP_CHECKSUM_MAGIC = 0xEF,
    DIRECTION_REQUEST = 0x00,
    DIRECTION_RESPONSE = 0x01,
    PACKET_HEADER_LENGTH = 8,
    /* The stub's status field: first byte 0 or 1, second byte the detail. */
    STATUS_BYTES_LENGTH = 2,
    /* Write block the host uses with a stub. */
    FLASH_WRITE_SIZE = 0x4000,
    FLASH_SECTOR_SIZE = 0x1000,
    /* The four words before the data of every data-carrying command. */
    STUB_DATA_HEADER_LENGTH = 16,
    /* SLIP framing. */
    STUB_SLIP_END = 0xC0,
    STUB_SLIP_ESC = 0xDB,
    STUB_SLIP_ESC_END = 0xDC,
    STUB_SLIP_ESC_ESC = 0xDD
};

/*
 * The second status byte of a failed answer. 5 is the loader's own code for a
 * command it does not accept (the host turns it into "unsupported command");
 * the rest are the stub's.
 */
enum stub_error {
    STUB_OK = 0x00,
    ROM_INVALID_RECV_MSG = 0x05,
    STUB_ERROR_BAD_FRAME = 0xC0,       /* frame too long, or a broken SLIP escape */
    STUB_ERROR_BAD_LENGTH = 0xC1,      /* data length wrong for the command */
    STUB_ERROR_BAD_CHECKSUM = 0xC2,    /* data block checksum mismatch */
    STUB_ERROR_BAD_SEQUENCE = 0xC3,    /* block number not the next one */
    STUB_ERROR_NOT_BEGUN = 0xC4,       /* data or end without a matching begin */
    STUB_ERROR_OUT_OF_RANGE = 0xC5,    /* outside the flash, or a block too large */
    STUB_ERROR_NOT_ALIGNED = 0xC6,     /* erase not on sector boundaries */
    STUB_ERROR_BAD_ARGUMENT = 0xC7,    /* a parameter the stub cannot take */
    STUB_ERROR_TOO_MUCH_DATA = 0xC8,   /* more data than the begin announced */
    STUB_ERROR_NOT_ENOUGH_DATA = 0xC9, /* end before all announced data came */
    STUB_ERROR_INFLATE = 0xCA,         /* compressed stream cannot be decoded */
    STUB_ERROR_FLASH = 0xCB,           /* the flash driver failed */
    STUB_ERROR_MEMORY = 0xCC,          /* RAM download refused by the chip */
    STUB_ERROR_REGISTER = 0xCD,        /* register access refused by the chip */
    STUB_ERROR_BAD_SYNC = 0xCE         /* SYNC with a wrong pattern */
};

#endif
