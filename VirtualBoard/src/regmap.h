// Register maps as data: every register of a model lists its fields from the high bit down, each
// with its RM0008 name and access kind, and the fields must tile the register exactly. The
// generic write rule below applies the access kinds; models add their side effects on top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vb::reg {

enum class Access : uint8_t {
  RW,        // read/write, modelled
  RO,        // read-only: writes leave it alone (the model sets it)
  RC_W0,     // read, cleared by writing 0, writing 1 has no effect
  WO,        // write-only: stored (the model acts on it), reads 0
  Tagged,    // known to exist, stored, but its function is not modelled: changing it is reported
  Reserved,  // reads 0; writing 1 is reported and ignored
  Ignored,   // not implemented by the chip: reads 0, writes are dropped without a report
};

struct Field {
  uint8_t lsb;
  uint8_t width;
  const char* name;
  Access access;
};

struct Masks {
  uint32_t rw = 0, ro = 0, rc_w0 = 0, wo = 0, tagged = 0, reserved = 0, ignored = 0;
};

constexpr uint32_t field_mask(const Field& f) {
  return (f.width >= 32 ? 0xFFFFFFFFu : ((1u << f.width) - 1u)) << f.lsb;
}

// True when the fields cover bits [bits-1:0] once each, listed from the high bit down.
template <size_t N>
constexpr bool tiles_exactly(const Field (&fields)[N], unsigned bits) {
  unsigned next_top = bits;  // the next field must end just below the previous one
  for (const Field& f : fields) {
    if (f.width == 0 || f.lsb + f.width != next_top) return false;
    next_top = f.lsb;
  }
  return next_top == 0;
}

template <size_t N>
constexpr Masks masks_of(const Field (&fields)[N]) {
  Masks m;
  for (const Field& f : fields) {
    const uint32_t bits = field_mask(f);
    switch (f.access) {
      case Access::RW: m.rw |= bits; break;
      case Access::RO: m.ro |= bits; break;
      case Access::RC_W0: m.rc_w0 |= bits; break;
      case Access::WO: m.wo |= bits; break;
      case Access::Tagged: m.tagged |= bits; break;
      case Access::Reserved: m.reserved |= bits; break;
      case Access::Ignored: m.ignored |= bits; break;
    }
  }
  return m;
}

// A register of a model: offset in its block, RM0008 name, reset value, fields.
struct RegDef {
  uint32_t offset;
  const char* name;
  uint32_t reset;
  Masks masks;
  std::span<const Field> fields;
};

// Makes a RegDef from a field table (check the table with tiles_exactly next to it).
template <size_t N>
constexpr RegDef make_reg(uint32_t offset, const char* name, uint32_t reset,
                          const Field (&fields)[N]) {
  return RegDef{offset, name, reset, masks_of(fields), std::span<const Field>(fields, N)};
}

// The outcome of the generic write rule.
struct WriteOutcome {
  uint32_t value;            // what the register holds afterwards
  uint32_t tagged_changed;   // bits of unmodelled fields whose value changed
  uint32_t reserved_set;     // reserved bits the firmware tried to set
};

constexpr WriteOutcome apply_write(const Masks& m, uint32_t old, uint32_t written) {
  const uint32_t stored = m.rw | m.wo | m.tagged;
  const uint32_t value = (old & m.ro) | (written & stored) | (old & written & m.rc_w0);
  return {value, (old ^ written) & m.tagged, written & m.reserved};
}

// The value a read returns before a model's own read-side effects: write-only bits read 0.
constexpr uint32_t read_value(const Masks& m, uint32_t stored) { return stored & ~m.wo & ~m.reserved; }

// Names of the fields of `def` that overlap `bits`, joined with '|', into `out`.
void field_names(const RegDef& def, uint32_t bits, char* out, size_t size);

}  // namespace vb::reg
