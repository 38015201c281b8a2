/*
 * The PC side of the register seam. Firmware built for the PC calls these for every register
 * access and for the core intrinsics; an engine that runs the firmware (tests, simulator)
 * attaches itself with pk_host_attach before the firmware's first access.
 *
 * All names have C linkage so that an engine can find them in a firmware image loaded at run
 * time as well as in a program linked with the firmware.
 */
#ifndef PK_HOST_H
#define PK_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What an engine provides. Every call receives the `ctx` given to pk_host_attach. */
typedef struct {
  /* A load of `size` bytes (1, 2 or 4) from chip address `addr`. */
  uint32_t (*read)(void* ctx, uint32_t addr, uint32_t size);
  /* A store of `size` bytes (1, 2 or 4) to chip address `addr`. */
  void (*write)(void* ctx, uint32_t addr, uint32_t value, uint32_t size);
  /* One NOP instruction: costs time and nothing else. */
  void (*nop)(void* ctx);
  /* PRIMASK: 1 masks every exception of configurable priority (cpsid i), 0 unmasks (cpsie i). */
  void (*set_primask)(void* ctx, uint32_t masked);
} PkHostOps;

/* Connects the firmware's register accesses to an engine; null ops detaches it. */
void pk_host_attach(const PkHostOps* ops, void* ctx);

/* Register access; without an attached engine the process stops with a message naming the
 * address, since firmware must never touch hardware that nobody models. */
uint32_t pk_host_read(uint32_t addr, uint32_t size);
void pk_host_write(uint32_t addr, uint32_t value, uint32_t size);

/* Host location of the register block at chip address `addr`, and the reverse mapping.
 * Only the peripheral blocks listed in the shadow map exist; another address stops the
 * process with a message. */
void* pk_host_block(uint32_t addr);
uint32_t pk_host_chip_address(const volatile void* p);

/* The PC memory that stands for the peripheral blocks. Only its addresses are used, nothing is
 * ever stored in it: an engine that compares the firmware's memory from one moment to the next
 * can leave it out. */
void pk_host_register_space(const void** begin, size_t* size);

/* Core intrinsics, routed to the engine. */
void __disable_irq(void);
void __enable_irq(void);
void __NOP(void);

#ifdef __cplusplus
}
#endif

#endif /* PK_HOST_H */
