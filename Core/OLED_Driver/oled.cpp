// Panel driver: the frame buffer and its transfer to the SSD1306 panel over I2C1.
#include "oled.h"

#include <string.h>

#include "i2c.h"
#include "stm32f1xx_hal.h"

uint8_t oled_buf[OLED_BUF_SIZE];

namespace {

// Bus facts of the panel.
struct OledBusTypeDef {
  uint16_t address;     // 7-bit address 0x3C shifted left, write direction
  uint16_t ctrl_cmd;    // control byte: Co = 0, D/C# = 0, the rest of the transaction is commands
  uint16_t ctrl_data;   // control byte: Co = 0, D/C# = 1, the rest is display memory data
  uint32_t cmd_timeout; // ms allowed for one command transaction
  uint32_t page_timeout; // ms allowed for one page of display data
};

constexpr OledBusTypeDef oled_bus = {
    /* address = */ 0x78,
    /* ctrl_cmd = */ 0x00,
    /* ctrl_data = */ 0x40,
    /* cmd_timeout = */ 256,
    /* page_timeout = */ 100,
};

// Page-addressing commands used by the refresh.
constexpr uint8_t OLED_CMD_PAGE_START = 0xB0;  // + page: page pointer
constexpr uint8_t OLED_CMD_COLUMN_LOW = 0x00;  // + low nibble of the column pointer
constexpr uint8_t OLED_CMD_COLUMN_HIGH = 0x10; // + high nibble of the column pointer

// One controller command: the opcode and, when argc is 1, its parameter byte.
struct OledCmdTypeDef {
  uint8_t cmd;
  uint8_t argc;
  uint8_t arg;
};

// Power-up list for a 128 x 32 module with the internal charge pump. It sets every setting
// that decides where a buffer bit shows, even those whose power-on value would do, so that a
// panel left configured otherwise (a warm restart) comes out the same as a cold one.
constexpr OledCmdTypeDef oled_power_up[] = {
    {0xAE, 0, 0},    // display off while it is set up
    {0x2E, 0, 0},    // scrolling off: a running scroll would shift the picture
    {0xA8, 1, 0x1F}, // multiplex ratio 32: the glass has 32 rows (power-on value is 64)
    {0xD3, 1, 0x00}, // no vertical display offset
    {0x40, 0, 0},    // display start line 0: row 0 of page 0 is the first row scanned
    {0x20, 1, 0x02}, // page addressing: the refresh sets page and column for each page
    {0xA1, 0, 0},    // segment remap: column address 0 on the left edge of the glass
    {0xC8, 0, 0},    // COM scan reversed: bit 0 of page 0 on the top row of the glass
    {0xDA, 1, 0x02}, // sequential COM pins, no left/right swap: the wiring of 32-row glass
    {0xA4, 0, 0},    // pixels follow display memory (not all on)
    {0xA6, 0, 0},    // normal polarity: a set bit lights its pixel
    {0x8D, 1, 0x14}, // internal charge pump on; takes effect with display on
    {0xD9, 1, 0xF1}, // pre-charge 1 + 15 clocks, the setting for the internal charge pump
    {0xAF, 0, 0},    // display on
};

void oled_send_cmds(const OledCmdTypeDef* cmds, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    oled_write_cmd(cmds[i].cmd);
    if (cmds[i].argc != 0) oled_write_cmd(cmds[i].arg);
  }
}

}  // namespace

extern "C" {

void oled_write_cmd(uint8_t cmd) {
  (void)HAL_I2C_Mem_Write(&hi2c1, oled_bus.address, oled_bus.ctrl_cmd, I2C_MEMADD_SIZE_8BIT, &cmd,
                          1, oled_bus.cmd_timeout);
}

void oled_refresh(void) {
  for (uint8_t i = 0; i < OLED_PAGES; ++i) {
    oled_write_cmd(static_cast<uint8_t>(OLED_CMD_PAGE_START + i));
    oled_write_cmd(OLED_CMD_COLUMN_LOW);
    oled_write_cmd(OLED_CMD_COLUMN_HIGH);
    if (HAL_I2C_Mem_Write(&hi2c1, oled_bus.address, oled_bus.ctrl_data, I2C_MEMADD_SIZE_8BIT,
                          &oled_buf[OLED_WIDTH * i], OLED_WIDTH, oled_bus.page_timeout) != HAL_OK) {
      // A NACK or a stuck bus leaves the peripheral in an unknown state: reset it by a full
      // de-initialise and initialise and go on; the page is repaired by the next frame.
      (void)HAL_I2C_DeInit(&hi2c1);
      (void)HAL_I2C_Init(&hi2c1);
    }
  }
}

void oled_init(void) {
  oled_send_cmds(oled_power_up, sizeof(oled_power_up) / sizeof(oled_power_up[0]));
}

void oled_clear(void) {
  memset(oled_buf, 0, sizeof(oled_buf));
  oled_refresh();
}

}  // extern "C"
