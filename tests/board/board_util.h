// Helpers for the board model tests: a core that spends cycles between register accesses, the
// clock start-up, and a polled I2C master transmitter written straight from the reference
// manual's sequence (not the platform's driver: the models are checked on their own).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "vb/board.h"

namespace vbtest {

// Chip addresses and bits, as RM0008 gives them.
inline constexpr uint32_t RCC_CR = 0x4002'1000, RCC_CFGR = 0x4002'1004, RCC_APB2RSTR = 0x4002'100C,
                          RCC_APB1RSTR = 0x4002'1010, RCC_APB2ENR = 0x4002'1018,
                          RCC_APB1ENR = 0x4002'101C;
inline constexpr uint32_t FLASH_ACR = 0x4002'2000;
inline constexpr uint32_t AFIO_MAPR = 0x4001'0004;
inline constexpr uint32_t GPIOA = 0x4001'0800, GPIOB = 0x4001'0C00;
inline constexpr uint32_t CRL = 0x00, CRH = 0x04, IDR = 0x08, ODR = 0x0C, BSRR = 0x10, BRR = 0x14,
                          LCKR = 0x18;
inline constexpr uint32_t I2C1 = 0x4000'5400;
inline constexpr uint32_t I2C_CR1 = I2C1 + 0x00, I2C_CR2 = I2C1 + 0x04, I2C_OAR1 = I2C1 + 0x08,
                          I2C_DR = I2C1 + 0x10, I2C_SR1 = I2C1 + 0x14, I2C_SR2 = I2C1 + 0x18,
                          I2C_CCR = I2C1 + 0x1C, I2C_TRISE = I2C1 + 0x20;
inline constexpr uint32_t SR1_SB = 1u << 0, SR1_ADDR = 1u << 1, SR1_BTF = 1u << 2, SR1_TxE = 1u << 7,
                          SR1_AF = 1u << 10;
inline constexpr uint32_t SR2_MSL = 1u << 0, SR2_BUSY = 1u << 1, SR2_TRA = 1u << 2;
inline constexpr uint32_t CR1_PE = 1u << 0, CR1_START = 1u << 8, CR1_STOP = 1u << 9,
                          CR1_SWRST = 1u << 15;
inline constexpr uint32_t STK_CTRL = 0xE000'E010, STK_LOAD = 0xE000'E014, STK_VAL = 0xE000'E018,
                          STK_CALIB = 0xE000'E01C;
inline constexpr uint32_t SCB_CPUID = 0xE000'ED00, SCB_ICSR = 0xE000'ED04, SCB_AIRCR = 0xE000'ED0C,
                          SCB_CCR = 0xE000'ED14, SCB_SHPR3 = 0xE000'ED20;

// A core that spends a fixed number of cycles on each register access, like the native runner.
struct Core {
  vb::Board& board;
  uint32_t cycles_per_access = 8;

  uint32_t rd(uint32_t addr) {
    board.advance(cycles_per_access);
    return board.read(addr);
  }
  void wr(uint32_t addr, uint32_t v) {
    board.advance(cycles_per_access);
    board.write(addr, v);
  }
  void set(uint32_t addr, uint32_t bits) { wr(addr, rd(addr) | bits); }
  void clear(uint32_t addr, uint32_t bits) { wr(addr, rd(addr) & ~bits); }
  // Polls until `ok` holds for the register value or `timeout` passes; true when it held.
  bool wait(uint32_t addr, const std::function<bool(uint32_t)>& ok, vb::Ticks timeout);
  // Sets pin `pin` of the port at `port` to the 4-bit configuration `nibble`.
  void pin_mode(uint32_t port, int pin, uint32_t nibble);
};

// HSE on, two wait states, PLL x9 from HSE, APB1 /2, switch to the PLL: 72 MHz core, 36 MHz PCLK1.
bool start_72mhz(Core& c);

// Enables GPIOB and I2C1, puts PB6/PB7 in alternate-function open drain, programs I2C1 for
// 400 kHz fast mode from a 36 MHz PCLK1 and sets PE.
void i2c_init_400k(Core& c);

enum class I2cResult { Ok, Nack, BusBusy, Timeout };
const char* to_string(I2cResult r);

// One write transaction: START, `address8`, the bytes, STOP (also after a NACK).
I2cResult i2c_write(Core& c, uint8_t address8, const std::vector<uint8_t>& bytes,
                    vb::Ticks timeout = vb::ms(25));

// A board at 72 MHz with I2C1 ready, and the panel driven through it.
struct PanelLink {
  explicit PanelLink(vb::BoardConfig cfg = {});
  I2cResult commands(const std::vector<uint8_t>& cmds);   // 0x00 stream
  I2cResult data(const std::vector<uint8_t>& bytes);      // 0x40 stream
  vb::Board board;
  Core core{board};
};

}  // namespace vbtest
