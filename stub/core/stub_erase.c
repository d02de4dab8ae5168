/*
 * Erasing: the whole chip, a region, and the erase steps that flash writes
 * take ahead of their data. The flash driver is only ever asked for one
 * 4 KB sector, one aligned 64 KB block, or the whole chip as (0, flash
 * size), so each request maps onto one SPI flash erase command.
 */
#include "stub_internal.h"

enum { ERASE_BLOCK = 0x10000 };

uint8_t stub_erase_step(struct stub_core *core, uint32_t *addr, uint32_t end)
{
    const struct stub_hw *hw = core->hw;
    uint32_t size = FLASH_SECTOR_SIZE;
    if ((*addr & (ERASE_BLOCK - 1)) == 0 && end - *addr >= ERASE_BLOCK)
        size = ERASE_BLOCK;
    if (hw->flash_erase(hw->ctx, *addr, size))
        return STUB_ERROR_FLASH;
    *addr += size;
    stub_core_rx_service(core);
    return STUB_OK;
}

void stub_handle_erase(struct stub_core *core, const struct stub_request *req)
{
    const struct stub_hw *hw = core->hw;
    uint8_t error = STUB_OK;
    if (req->op == ESP_ERASE_FLASH) {
        if (req->len != 0)
            error = STUB_ERROR_BAD_LENGTH;
        else if (hw->flash_erase(hw->ctx, 0, core->flash_size))
            error = STUB_ERROR_FLASH;
    } else if (req->len != 8) {
        error = STUB_ERROR_BAD_LENGTH;
    } else {
        uint32_t addr = stub_le32(req->data), size = stub_le32(req->data + 4);
        if ((addr | size) & (FLASH_SECTOR_SIZE - 1))
            error = STUB_ERROR_NOT_ALIGNED;
        else if (!stub_in_flash(core, addr, size))
            error = STUB_ERROR_OUT_OF_RANGE;
        for (uint32_t end = addr + size; !error && addr < end;)
            error = stub_erase_step(core, &addr, end);
    }
    stub_respond(core, req->op, 0, 0, 0, error);
}
