// A memory-mapped register block: finds the register an access hits, applies the access kinds of
// its fields, gates the block on its RCC clock, reports what it ignores, and lets the model add
// side effects through named hooks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "regmap.h"
#include "vb/diagnostics.h"

namespace vb {

struct BoardCore;

// What a model is at one instant: its registers and its own variables (a plain record the model
// class inherits, so the model's code names them as members).
template <class Vars>
struct ModelState {
  std::vector<uint32_t> regs;
  Vars vars;
};

class RegisterBlock {
 public:
  RegisterBlock(BoardCore& board, const char* model, uint32_t base, uint32_t size,
                std::span<const reg::RegDef> regs);
  virtual ~RegisterBlock() = default;
  RegisterBlock(const RegisterBlock&) = delete;
  RegisterBlock& operator=(const RegisterBlock&) = delete;

  // Word access at `offset` from the block's base.
  uint32_t read(uint32_t offset, bool side_effects);
  void write(uint32_t offset, uint32_t value);
  // Byte and halfword accesses: a write keeps the other bytes of the register (write-only
  // fields excepted, which are written as 0); a read takes its bytes out of a word read.
  uint32_t read_sized(uint32_t offset, unsigned size, bool side_effects);
  void write_sized(uint32_t offset, uint32_t value, unsigned size);
  // Every register back to its reset value, then the model's own reset.
  void reset();

  // The stored register values, for a board's snapshot (see Board::save).
  const std::vector<uint32_t>& values() const { return values_; }
  void set_values(const std::vector<uint32_t>& values) { values_ = values; }

  const char* model() const { return model_; }
  uint32_t base() const { return base_; }
  uint32_t size() const { return size_; }
  bool contains(uint32_t addr) const { return addr - base_ < size_; }

 protected:
  // Whether the block's RCC clock runs; accesses while it does not are ignored and reported.
  virtual bool clocked() const { return true; }
  // Adjusts a written value before the generic rule (to refuse bits the hardware protects).
  virtual uint32_t filter_write(size_t index, uint32_t old_value, uint32_t written) {
    (void)index;
    (void)old_value;
    return written;
  }
  // After the generic rule stored the register's new value.
  virtual void on_write(size_t index, uint32_t old_value, uint32_t written) {
    (void)index;
    (void)old_value;
    (void)written;
  }
  // Value a read returns; side effects only when `side_effects`.
  virtual uint32_t on_read(size_t index, uint32_t value, bool side_effects) {
    (void)index;
    (void)side_effects;
    return value;
  }
  virtual void on_reset() {}

  void set_model_name(const char* name) { model_ = name; }
  uint32_t& reg(size_t index) { return values_[index]; }
  uint32_t reg(size_t index) const { return values_[index]; }
  const reg::RegDef& def(size_t index) const { return regs_[index]; }
  uint32_t address_of(size_t index) const { return base_ + regs_[index].offset; }

  // A diagnostic about register `index` (or the block when index is out of range).
  void report(DiagKind kind, size_t index, uint32_t value, const std::string& message);

  BoardCore& board_;

 private:
  int index_of(uint32_t offset) const;

  const char* model_;
  uint32_t base_;
  uint32_t size_;
  std::span<const reg::RegDef> regs_;
  std::vector<uint32_t> values_;
  std::vector<int16_t> by_word_;  // word offset -> register index, -1 when none
};

}  // namespace vb
