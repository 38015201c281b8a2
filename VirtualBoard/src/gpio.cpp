#include "gpio.h"
#include "vb/memory_map.h"

#include <cstdio>
#include <string>

#include "board_core.h"

namespace vb {

namespace {

using reg::Access;
using reg::Field;
constexpr Access RW = Access::RW, RO = Access::RO, WO = Access::WO, RS = Access::Reserved;

// RM0008, GPIO registers. CRL and CRH hold CNFn[1:0] and MODEn[1:0] for eight pins each.
constexpr Field kCRL[] = {
    {30, 2, "CNF7", RW}, {28, 2, "MODE7", RW}, {26, 2, "CNF6", RW}, {24, 2, "MODE6", RW},
    {22, 2, "CNF5", RW}, {20, 2, "MODE5", RW}, {18, 2, "CNF4", RW}, {16, 2, "MODE4", RW},
    {14, 2, "CNF3", RW}, {12, 2, "MODE3", RW}, {10, 2, "CNF2", RW}, {8, 2, "MODE2", RW},
    {6, 2, "CNF1", RW},  {4, 2, "MODE1", RW},  {2, 2, "CNF0", RW},  {0, 2, "MODE0", RW}};
constexpr Field kCRH[] = {
    {30, 2, "CNF15", RW}, {28, 2, "MODE15", RW}, {26, 2, "CNF14", RW}, {24, 2, "MODE14", RW},
    {22, 2, "CNF13", RW}, {20, 2, "MODE13", RW}, {18, 2, "CNF12", RW}, {16, 2, "MODE12", RW},
    {14, 2, "CNF11", RW}, {12, 2, "MODE11", RW}, {10, 2, "CNF10", RW}, {8, 2, "MODE10", RW},
    {6, 2, "CNF9", RW},   {4, 2, "MODE9", RW},   {2, 2, "CNF8", RW},   {0, 2, "MODE8", RW}};
constexpr Field kIDR[] = {{16, 16, "-", RS}, {0, 16, "IDR", RO}};
constexpr Field kODR[] = {{16, 16, "-", RS}, {0, 16, "ODR", RW}};
constexpr Field kBSRR[] = {{16, 16, "BR", WO}, {0, 16, "BS", WO}};
constexpr Field kBRR[] = {{16, 16, "-", RS}, {0, 16, "BR", WO}};
constexpr Field kLCKR[] = {{17, 15, "-", RS}, {16, 1, "LCKK", RW}, {0, 16, "LCK", RW}};
static_assert(reg::tiles_exactly(kCRL, 32) && reg::tiles_exactly(kCRH, 32) &&
              reg::tiles_exactly(kIDR, 32) && reg::tiles_exactly(kODR, 32) &&
              reg::tiles_exactly(kBSRR, 32) && reg::tiles_exactly(kBRR, 32) &&
              reg::tiles_exactly(kLCKR, 32));

// Every pin resets to floating input (0x4).
constexpr reg::RegDef kRegs[] = {
    reg::make_reg(0x00, "CRL", 0x4444'4444, kCRL), reg::make_reg(0x04, "CRH", 0x4444'4444, kCRH),
    reg::make_reg(0x08, "IDR", 0, kIDR),           reg::make_reg(0x0C, "ODR", 0, kODR),
    reg::make_reg(0x10, "BSRR", 0, kBSRR),         reg::make_reg(0x14, "BRR", 0, kBRR),
    reg::make_reg(0x18, "LCKR", 0, kLCKR),
};

constexpr uint32_t LCKK = 1u << 16;

}  // namespace

GpioPort::GpioPort(BoardCore& board, int port)
    : RegisterBlock(board, nullptr, map::gpio_port(static_cast<int>(port)), map::kBlockSize, kRegs),
      port_(port) {
  std::snprintf(name_, sizeof name_, "GPIO%c", 'A' + port);
  set_model_name(name_);
}

bool GpioPort::clocked() const { return board_.rcc.apb2_enabled(Rcc::APB2_IOPAEN << port_); }

bool GpioPort::compute_level(int pin) const {
  const uint32_t cfg = config(pin);
  const uint32_t mode = cfg & 3u, cnf = cfg >> 2;
  const bool out = odr(pin);
  const PinDrive ext = external_[static_cast<size_t>(pin)];
  bool drives_low = false;
  if (mode != 0) {
    if (cnf == 0) return out;      // general-purpose push-pull
    if (cnf == 2) return true;     // alternate push-pull: no modelled peripheral drives it; idle high
    drives_low = cnf == 1 && !out; // open drain; an alternate open-drain output (I2C1) lets go
  } else if (cnf == 0) {
    return false;                  // analog: the Schmitt trigger is off and IDR reads 0
  }
  if (drives_low || ext == PinDrive::Low) return false;
  if (ext == PinDrive::High || ((external_pullup_ >> pin) & 1u)) return true;
  if (mode == 0 && cnf == 2) return out;  // input with pull-up (ODR 1) or pull-down (ODR 0)
  return false;                           // floating with nothing attached
}

uint16_t GpioPort::compute_levels() const {
  uint16_t v = 0;
  for (int pin = 0; pin < 16; ++pin) v = static_cast<uint16_t>(v | (compute_level(pin) ? 1u << pin : 0u));
  return v;
}

void GpioPort::set_external(int pin, PinDrive drive) {
  if (external_[static_cast<size_t>(pin)] == drive) return;
  external_[static_cast<size_t>(pin)] = drive;
  changed();
}

void GpioPort::set_external_pullups(uint16_t pins) {
  external_pullup_ = pins;
  changed();
}

void GpioPort::changed() {
  levels_stale_ = true;
  board_.pins_changed(port_);
}

void GpioPort::check_config(size_t index, uint32_t value) {
  for (int n = 0; n < 8; ++n) {
    const uint32_t cfg = (value >> (4 * n)) & 0xFu;
    if (cfg == 0xCu) {  // input mode with CNF = 11
      report(DiagKind::RuleBroken, index, value,
             "pin " + std::to_string(n + (index == CRH ? 8 : 0)) + " set to input with CNF = 11 (reserved)");
    }
  }
}

uint32_t GpioPort::filter_write(size_t index, uint32_t old_value, uint32_t written) {
  if ((index == CRL || index == CRH) && locked_) {
    // Locked pins keep their configuration until the next reset.
    const uint32_t pins = index == CRL ? (lock_mask_ & 0xFFu) : ((lock_mask_ >> 8) & 0xFFu);
    uint32_t keep = 0;
    for (int n = 0; n < 8; ++n) {
      if (pins & (1u << n)) keep |= 0xFu << (4 * n);
    }
    if ((old_value ^ written) & keep) {
      report(DiagKind::RuleBroken, index, written, "configuration of locked pins changed; ignored");
    }
    return (written & ~keep) | (old_value & keep);
  }
  if (index == LCKR && locked_) {
    report(DiagKind::RuleBroken, index, written, "LCKR written after the lock; ignored");
    return old_value;
  }
  return written;
}

void GpioPort::on_write(size_t index, uint32_t old_value, uint32_t written) {
  switch (index) {
    case CRL:
    case CRH:
      check_config(index, reg(index));
      changed();
      break;
    case ODR: changed(); break;
    case BSRR:
      // Set wins over reset for a pin named in both halves.
      reg(ODR) = ((reg(ODR) & ~(written >> 16)) | written) & 0xFFFFu;
      changed();
      break;
    case BRR:
      reg(ODR) &= ~(written & 0xFFFFu);
      changed();
      break;
    case LCKR: {
      if (locked_) break;
      const uint32_t mask = written & 0xFFFFu;
      const bool lckk = written & LCKK;
      const bool same = mask == lock_mask_;
      if (lock_step_ == 0 && lckk) {
        lock_step_ = 1;
        lock_mask_ = mask;
      } else if (lock_step_ == 1 && !lckk && same) {
        lock_step_ = 2;
      } else if (lock_step_ == 2 && lckk && same) {
        locked_ = true;
        reads_after_lock_ = 0;
      } else {
        lock_step_ = lckk ? 1 : 0;
        lock_mask_ = mask;
      }
      (void)old_value;
      break;
    }
    default: break;
  }
}

uint32_t GpioPort::on_read(size_t index, uint32_t value, bool side_effects) {
  if (index == IDR) return levels();
  if (index == LCKR) {
    value &= ~LCKK;
    if (locked_) {
      // The first read after the key sequence gives LCKK = 0, later ones 1.
      const bool first = reads_after_lock_ == 0;
      if (side_effects && reads_after_lock_ < 2) {
        ++reads_after_lock_;
        ++board_.changes;
      }
      if (!first) value |= LCKK;
    }
  }
  return value;
}

void GpioPort::on_reset() {
  lock_step_ = 0;
  lock_mask_ = 0;
  locked_ = false;
  reads_after_lock_ = 0;
  changed();
}

}  // namespace vb
