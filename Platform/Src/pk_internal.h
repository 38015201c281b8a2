// Helpers shared by the platform's own sources; not part of the API.
#ifndef PK_INTERNAL_H
#define PK_INTERNAL_H

#include "stm32f1xx_hal.h"

// The 4-bit CNF/MODE field of pin `pin` (0-15) in CRL or CRH.
inline uint32_t pk_gpio_nibble(GPIO_TypeDef* port, uint32_t pin) {
  const PK_REG32& cr = pin < 8u ? port->CRL : port->CRH;
  return (static_cast<uint32_t>(cr) >> (4u * (pin % 8u))) & GPIO_CR_NIBBLE;
}

inline void pk_gpio_set_nibble(GPIO_TypeDef* port, uint32_t pin, uint32_t nibble) {
  PK_REG32& cr = pin < 8u ? port->CRL : port->CRH;
  const uint32_t shift = 4u * (pin % 8u);
  cr = (static_cast<uint32_t>(cr) & ~(GPIO_CR_NIBBLE << shift)) | ((nibble & GPIO_CR_NIBBLE) << shift);
}

// Frees an I2C bus that reads busy while the peripheral is disabled (PE = 0): clocks SCL
// until a device lets SDA go and makes the edges that unlock the input filters, ending in a
// STOP, with the pins borrowed as general-purpose open-drain outputs. The caller resets the
// peripheral (SWRST) afterwards. Needs the tick running and the port and AFIO clocks as the
// board set them. Returns true when both lines read high at the end.
bool pk_i2c_recover_bus(I2C_TypeDef* i2c);

// Whether the bus of `i2c` needs pk_i2c_recover_bus: BUSY set, or a line reading low.
bool pk_i2c_bus_stuck(I2C_TypeDef* i2c);

#endif  // PK_INTERNAL_H
