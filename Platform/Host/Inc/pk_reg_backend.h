/*
 * Register backend for the PC: a peripheral register is an object whose loads and stores are
 * forwarded, with the register's chip address, to whatever drives the virtual board (see
 * pk_host.h). Register blocks are ordinary objects in a shadow area laid out like the chip's
 * memory map, so a register's own location tells its chip address.
 *
 * Portability rule for driver code: read a register by converting it to uint32_t (assign it
 * to a variable or use it in an expression). `(void)REG;` compiles on both CPUs but reads
 * nothing on the PC; write `uint32_t tmp = REG; (void)tmp;` for a read made for its side effect.
 */
#ifndef PK_REG_BACKEND_H
#define PK_REG_BACKEND_H

#include <stdint.h>

#include "pk_host.h"

#ifdef __cplusplus

class PkHostReg32 {
 public:
  PkHostReg32() = default;
  PkHostReg32(const PkHostReg32&) = delete;
  PkHostReg32& operator=(const PkHostReg32& other) { return *this = static_cast<uint32_t>(other); }

  operator uint32_t() const { return pk_host_read(pk_host_chip_address(this), 4u); }
  PkHostReg32& operator=(uint32_t value) {
    pk_host_write(pk_host_chip_address(this), value, 4u);
    return *this;
  }
  PkHostReg32& operator|=(uint32_t v) { return *this = static_cast<uint32_t>(*this) | v; }
  PkHostReg32& operator&=(uint32_t v) { return *this = static_cast<uint32_t>(*this) & v; }
  PkHostReg32& operator^=(uint32_t v) { return *this = static_cast<uint32_t>(*this) ^ v; }

 private:
  uint32_t unused_; /* keeps every block's layout identical to the chip's */
};
static_assert(sizeof(PkHostReg32) == 4, "a register occupies one word");

typedef PkHostReg32 PK_REG32;

#endif /* __cplusplus */

/* Pointer to the register block of type `type` whose registers start at chip address `addr`. */
#define PK_PERIPH(type, addr) ((type*)pk_host_block(addr))

#endif /* PK_REG_BACKEND_H */
