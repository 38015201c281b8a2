// Freeing a stuck I2C bus by driving its lines as general-purpose pins.
//
// Two faults leave the bus busy and no START can go out:
// - a device holding SDA low, typically a slave cut off in the middle of a byte it was
//   sending or acknowledging: it lets go once SCL has clocked out the rest of that byte,
//   at most nine clock pulses;
// - the STM32F1 input glitch filters stuck low after a glitch (errata sheet ES096): BUSY
//   stays set with both lines high until the filters have seen edges on both lines while the
//   pins are in general-purpose mode, followed by a reset of the peripheral.
// Both are cured by the same walk: pins as open-drain outputs, SCL pulses while SDA is held,
// then SDA low, SCL low, SCL high, SDA high (a START and a STOP), pins handed back.
#include "pk_internal.h"

namespace {

constexpr uint32_t kMaxClockPulses = 9u;
// Longest wait for a line to follow the pin (a slave may stretch SCL), in ms.
constexpr uint32_t kLineTimeoutMs = 2u;
// General-purpose output, open-drain, 50 MHz: CNF 01, MODE 11.
constexpr uint32_t kGpOpenDrain = (GPIO_CR_CNF_OUT_OD << GPIO_CR_CNF_Pos) | 0x3u;

struct BusPins {
  GPIO_TypeDef* port;
  uint32_t scl;  // pin numbers
  uint32_t sda;
};

// I2C1 sits on PB6 (SCL) / PB7 (SDA), or on PB8 / PB9 with AFIO_MAPR.I2C1_REMAP. AFIO can only
// hold the remap while its clock runs, so with the clock off the pins are the default ones.
bool bus_pins(I2C_TypeDef* i2c, BusPins* pins) {
  if (i2c != I2C1) return false;
  bool remapped = false;
  if ((static_cast<uint32_t>(RCC->APB2ENR) & RCC_APB2ENR_AFIOEN) != 0u) {
    remapped = (static_cast<uint32_t>(AFIO->MAPR) & AFIO_MAPR_I2C1_REMAP) != 0u;
  }
  *pins = remapped ? BusPins{GPIOB, 8u, 9u} : BusPins{GPIOB, 6u, 7u};
  return true;
}

bool line_high(GPIO_TypeDef* port, uint32_t pin) {
  return (static_cast<uint32_t>(port->IDR) & (1u << pin)) != 0u;
}

// Open-drain: ODR 0 pulls the line low, ODR 1 lets the pull-ups take it high.
void drive(GPIO_TypeDef* port, uint32_t pin, bool high) {
  port->BSRR = high ? (1u << pin) : (1u << (pin + 16u));
}

// Waits (bounded) until the line reads the level the pin asks for.
bool follow(GPIO_TypeDef* port, uint32_t pin, bool high) {
  const uint32_t start = HAL_GetTick();
  while (line_high(port, pin) != high) {
    if (HAL_GetTick() - start > kLineTimeoutMs) return line_high(port, pin) == high;
  }
  return true;
}

// Keeps the lines as they are for at least half a period of a 100 kHz clock (5 us), the
// slowest rate every I2C device accepts. Each pass reads a register, which takes at least one
// core cycle, so SystemCoreClock / 200000 passes last at least 5 us.
void half_period(GPIO_TypeDef* port) {
  for (uint32_t n = SystemCoreClock / 200000u + 1u; n != 0u; --n) {
    const uint32_t idr = port->IDR;
    (void)idr;
  }
}

// One step of the walk: set the line, wait until it follows, hold it.
bool step(GPIO_TypeDef* port, uint32_t pin, bool high) {
  drive(port, pin, high);
  const bool followed = follow(port, pin, high);
  half_period(port);
  return followed;
}

bool walk(const BusPins& p) {
  if (!follow(p.port, p.scl, true)) return false;  // SCL held low: nothing can be done
  for (uint32_t n = 0; n < kMaxClockPulses && !line_high(p.port, p.sda); ++n) {
    if (!step(p.port, p.scl, false) || !step(p.port, p.scl, true)) return false;
  }
  if (!line_high(p.port, p.sda)) return false;  // still held after nine pulses
  // START (SDA falls while SCL is high), a clock pulse, then STOP (SDA rises while SCL is
  // high): both lines see a low and a high level, and the devices see a complete frame.
  return step(p.port, p.sda, false) && step(p.port, p.scl, false) &&
         step(p.port, p.scl, true) && step(p.port, p.sda, true);
}

}  // namespace

bool pk_i2c_bus_stuck(I2C_TypeDef* i2c) {
  if ((static_cast<uint32_t>(i2c->SR2) & I2C_SR2_BUSY) != 0u) return true;
  BusPins p;
  if (!bus_pins(i2c, &p)) return false;
  return !line_high(p.port, p.scl) || !line_high(p.port, p.sda);
}

bool pk_i2c_recover_bus(I2C_TypeDef* i2c) {
  BusPins p;
  if (!bus_pins(i2c, &p)) return false;
  const uint32_t scl_config = pk_gpio_nibble(p.port, p.scl);
  const uint32_t sda_config = pk_gpio_nibble(p.port, p.sda);
  const uint32_t both = (1u << p.scl) | (1u << p.sda);
  const uint32_t odr = static_cast<uint32_t>(p.port->ODR) & both;

  // Released (ODR 1) before the pins turn into outputs, so taking them over makes no edge.
  p.port->BSRR = both;
  pk_gpio_set_nibble(p.port, p.scl, kGpOpenDrain);
  pk_gpio_set_nibble(p.port, p.sda, kGpOpenDrain);

  const bool walked = walk(p);

  // Both lines released, the pins handed back to the peripheral, then their output latches
  // restored (they do not drive the lines in alternate-function mode).
  p.port->BSRR = both;
  pk_gpio_set_nibble(p.port, p.scl, scl_config);
  pk_gpio_set_nibble(p.port, p.sda, sda_config);
  const uint32_t were_low = both & ~odr;
  if (were_low != 0u) p.port->BSRR = were_low << 16;
  return walked && line_high(p.port, p.scl) && line_high(p.port, p.sda);
}
