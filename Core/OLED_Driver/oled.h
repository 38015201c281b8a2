/*
 * Panel driver: owns the frame buffer and copies it to the 128 x 32 SSD1306 OLED panel on I2C1
 * (7-bit address 0x3C), with blocking, polled transfers on the handle hi2c1.
 *
 * Bus framing: every transfer is one I2C write transaction START, 0x78, control byte, data,
 * STOP. Control byte 0x00 introduces a command, 0x40 display data. Each command byte travels
 * in a transaction of its own, so a two-byte command takes two transactions (the controller
 * keeps a half-finished command across transactions).
 *
 * Only the main loop calls these functions, and nothing draws into oled_buf while it is sent.
 */
#ifndef OLED_H
#define OLED_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OLED_WIDTH 128u                       /* columns, one byte per column and page */
#define OLED_PAGES 4u                         /* pages of 8 rows: 32 rows */
#define OLED_BUF_SIZE (OLED_WIDTH * OLED_PAGES) /* 512 bytes */

/* The frame buffer, in the panel's own memory layout: page p is bytes 128p to 128p + 127,
 * byte k of page p is column k, bit b is row 8p + b (bit 0 at the top); a set bit is lit.
 * Zero from start-up until something is drawn into it. */
extern uint8_t oled_buf[OLED_BUF_SIZE];

/* Sends one command byte in a transaction of its own (START, 0x78, 0x00, cmd, STOP), allowing
 * 256 ms for it. The transfer status is discarded: a lost command goes unnoticed. */
void oled_write_cmd(uint8_t cmd);

/* Sends the four pages of oled_buf, page 0 first: for each page the commands 0xB0 + page,
 * 0x00 and 0x10 (page pointer, column pointer to 0), then the 128 bytes of the page as one
 * data transaction with 100 ms allowed. Sixteen transactions in all, about 12.5 ms at 400 kHz.
 * A page whose data transfer fails is not sent again: the bus is de-initialised and
 * initialised and the next page follows; the next refresh repairs the panel. Always returns
 * normally, with or without a panel on the bus. */
void oled_refresh(void);

/* Brings a panel from power-on (or from any earlier configuration) to what oled_refresh
 * relies on: 32 rows in 4 pages, page addressing, upright and unmirrored, normal polarity,
 * charge pump and display on. Sends one command byte per transaction; statuses are ignored.
 * The display memory keeps whatever it held until the next refresh overwrites it. */
void oled_init(void);

/* Darkens the panel: clears oled_buf and sends it with oled_refresh. */
void oled_clear(void);

#ifdef __cplusplus
}
#endif

#endif /* OLED_H */
