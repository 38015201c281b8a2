#include "model.h"

#include <cstdio>

#include "board_core.h"

namespace vb {

namespace reg {

void field_names(const RegDef& def, uint32_t bits, char* out, size_t size) {
  size_t used = 0;
  out[0] = '\0';
  for (const Field& f : def.fields) {
    if ((field_mask(f) & bits) == 0) continue;
    const int n = std::snprintf(out + used, size - used, "%s%s", used ? "|" : "", f.name);
    if (n < 0 || static_cast<size_t>(n) >= size - used) break;
    used += static_cast<size_t>(n);
  }
}

}  // namespace reg

RegisterBlock::RegisterBlock(BoardCore& board, const char* model, uint32_t base, uint32_t size,
                             std::span<const reg::RegDef> regs)
    : board_(board), model_(model), base_(base), size_(size), regs_(regs),
      values_(regs.size()), by_word_(size / 4, -1) {
  for (size_t i = 0; i < regs_.size(); ++i) by_word_[regs_[i].offset / 4] = static_cast<int16_t>(i);
  for (size_t i = 0; i < regs_.size(); ++i) values_[i] = regs_[i].reset;
}

int RegisterBlock::index_of(uint32_t offset) const {
  if (offset >= size_ || (offset & 3u) != 0) return -1;
  return by_word_[offset / 4];
}

void RegisterBlock::report(DiagKind kind, size_t index, uint32_t value, const std::string& message) {
  const bool known = index < regs_.size();
  board_.report(kind, model_, known ? regs_[index].name : "", known ? address_of(index) : base_,
                value, message);
}

uint32_t RegisterBlock::read(uint32_t offset, bool side_effects) {
  const int i = index_of(offset);
  if (i < 0) {
    if (side_effects) {
      board_.report(DiagKind::Unmapped, model_, "", base_ + offset, 0,
                    "read of an offset with no register; read as 0");
    }
    return 0;
  }
  const auto index = static_cast<size_t>(i);
  if (!clocked()) {
    if (side_effects) {
      report(DiagKind::ClockOff, index, 0, "read while the peripheral clock is off; read as 0");
    }
    return 0;
  }
  return on_read(index, reg::read_value(regs_[index].masks, values_[index]), side_effects);
}

void RegisterBlock::write(uint32_t offset, uint32_t value) {
  const int i = index_of(offset);
  if (i < 0) {
    board_.report(DiagKind::Unmapped, model_, "", base_ + offset, value,
                  "write to an offset with no register; ignored");
    return;
  }
  const auto index = static_cast<size_t>(i);
  if (!clocked()) {
    report(DiagKind::ClockOff, index, value, "write while the peripheral clock is off; ignored");
    return;
  }
  const reg::RegDef& d = regs_[index];
  const uint32_t old = values_[index];
  const uint32_t written = filter_write(index, old, value);
  const reg::WriteOutcome out = reg::apply_write(d.masks, old, written);
  char names[128];
  if (out.tagged_changed != 0) {
    reg::field_names(d, out.tagged_changed, names, sizeof names);
    report(DiagKind::Unmodelled, index, written,
           std::string("field ") + names + " changed; stored but its function is not modelled");
  }
  if (out.reserved_set != 0) {
    std::snprintf(names, sizeof names, "0x%08X", static_cast<unsigned>(out.reserved_set));
    report(DiagKind::RuleBroken, index, written,
           std::string("reserved bits ") + names + " written as 1; ignored");
  }
  values_[index] = out.value;
  on_write(index, old, written);
}

uint32_t RegisterBlock::read_sized(uint32_t offset, unsigned size, bool side_effects) {
  if (size >= 4) return read(offset, side_effects);
  const unsigned shift = 8 * (offset & 3u);
  const uint32_t mask = size == 2 ? 0xFFFFu : 0xFFu;
  return (read(offset & ~3u, side_effects) >> shift) & mask;
}

void RegisterBlock::write_sized(uint32_t offset, uint32_t value, unsigned size) {
  if (size >= 4) {
    write(offset, value);
    return;
  }
  const uint32_t word = offset & ~3u;
  const unsigned shift = 8 * (offset & 3u);
  const uint32_t lane = (size == 2 ? 0xFFFFu : 0xFFu) << shift;
  uint32_t others = read(word, false);
  const int i = index_of(word);
  if (i >= 0) others &= ~regs_[static_cast<size_t>(i)].masks.wo;
  write(word, (others & ~lane) | ((value << shift) & lane));
}

void RegisterBlock::reset() {
  for (size_t i = 0; i < regs_.size(); ++i) values_[i] = regs_[i].reset;
  on_reset();
}

}  // namespace vb
