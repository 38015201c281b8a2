// The PC register backend: a shadow area laid out like the chip's peripheral map, and the
// forwarding of every register access to the attached engine.
#include "pk_host.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Peripheral blocks that firmware may address, with their size in the chip's memory map.
struct ShadowRegion {
  uint32_t base;
  uint32_t size;
};

constexpr ShadowRegion kRegions[] = {
    {0x40005400u, 0x400u},  // I2C1
    {0x40007000u, 0x400u},  // PWR
    {0x40010000u, 0x400u},  // AFIO
    {0x40010800u, 0x400u},  // GPIOA
    {0x40010C00u, 0x400u},  // GPIOB
    {0x40011000u, 0x400u},  // GPIOC
    {0x40011400u, 0x400u},  // GPIOD
    {0x40011800u, 0x400u},  // GPIOE
    {0x40021000u, 0x400u},  // RCC
    {0x40022000u, 0x400u},  // FLASH interface
    {0xE000E000u, 0x1000u}, // System control space: SysTick, NVIC, SCB
};
constexpr int kRegionCount = sizeof(kRegions) / sizeof(kRegions[0]);

constexpr uint32_t total_size() {
  uint32_t n = 0;
  for (const auto& r : kRegions) n += r.size;
  return n;
}

// Chip address of each 1 KiB block of the shadow area.
struct ChipBaseTable {
  uint32_t base[total_size() / 0x400u];
};

constexpr bool whole_blocks() {
  for (const auto& r : kRegions) {
    if (r.size % 0x400u != 0) return false;
  }
  return true;
}
static_assert(whole_blocks(), "every shadow region is a whole number of 1 KiB blocks");

constexpr ChipBaseTable make_chip_base_table() {
  ChipBaseTable t{};
  uint32_t block = 0;
  for (const auto& r : kRegions) {
    for (uint32_t off = 0; off < r.size; off += 0x400u) t.base[block++] = r.base + off;
  }
  return t;
}

// The shadow bytes are never read or written as data: only their addresses matter.
alignas(8) unsigned char g_shadow[total_size()];

const PkHostOps* g_ops = nullptr;
void* g_ctx = nullptr;

[[noreturn]] void fail(const char* what, uint32_t addr) {
  std::fprintf(stderr, "pelkin host platform: %s 0x%08X\n", what, static_cast<unsigned>(addr));
  std::abort();
}

}  // namespace

extern "C" {

void pk_host_attach(const PkHostOps* ops, void* ctx) {
  g_ops = ops;
  g_ctx = ctx;
}

uint32_t pk_host_read(uint32_t addr, uint32_t size) {
  if (g_ops == nullptr) fail("register read with no board attached, at", addr);
  return g_ops->read(g_ctx, addr, size);
}

void pk_host_write(uint32_t addr, uint32_t value, uint32_t size) {
  if (g_ops == nullptr) fail("register write with no board attached, at", addr);
  g_ops->write(g_ctx, addr, value, size);
}

void* pk_host_block(uint32_t addr) {
  uint32_t offset = 0;
  for (int i = 0; i < kRegionCount; ++i) {
    const ShadowRegion& r = kRegions[i];
    if (addr >= r.base && addr - r.base < r.size) return &g_shadow[offset + (addr - r.base)];
    offset += r.size;
  }
  fail("no peripheral block at", addr);
}

uint32_t pk_host_chip_address(const volatile void* p) {
  // Every region is a whole number of 1 KiB blocks, so the block of the shadow area tells the
  // region: one table look-up per register access.
  static constexpr ChipBaseTable table = make_chip_base_table();
  auto* byte = static_cast<const volatile unsigned char*>(p);
  if (byte >= g_shadow && byte < g_shadow + sizeof(g_shadow)) {
    const auto pos = static_cast<uint32_t>(byte - g_shadow);
    return table.base[pos >> 10] + (pos & 0x3FFu);
  }
  std::fprintf(stderr, "pelkin host platform: register object outside the peripheral map\n");
  std::abort();
}

void pk_host_register_space(const void** begin, size_t* size) {
  *begin = g_shadow;
  *size = sizeof(g_shadow);
}

void __disable_irq(void) {
  if (g_ops != nullptr) g_ops->set_primask(g_ctx, 1u);
}

void __enable_irq(void) {
  if (g_ops != nullptr) g_ops->set_primask(g_ctx, 0u);
}

void __NOP(void) {
  if (g_ops != nullptr) g_ops->nop(g_ctx);
}

}  // extern "C"
