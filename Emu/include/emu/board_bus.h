// The SystemBus of the virtual board: every peripheral access of the emulated core goes to the
// same vb::Board models that the firmware built for the PC talks to, and the board's SysTick
// and SCB say which exception is due.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "emu/system_bus.h"
#include "vb/board.h"

namespace pelkin::emu {

class BoardBus final : public SystemBus {
 public:
  // The board must outlive the bus. Its clock is moved by the cycles the core runs from now on.
  explicit BoardBus(vb::Board& board) : board_(board) {}

  void advance_to(uint64_t cycle) override;
  uint32_t read(uint32_t addr, unsigned size) override { return board_.read(addr, size); }
  void write(uint32_t addr, uint32_t value, unsigned size) override {
    if (write_observer_) write_observer_(addr, value, size);
    board_.write(addr, value, size);
  }
  std::optional<uint32_t> peek(uint32_t addr) override { return board_.peek(addr); }
  uint64_t next_event() override;
  std::optional<PendingException> pending() override;
  unsigned group_priority(unsigned number) override;
  void exception_entered(unsigned number) override;
  void exception_returned(unsigned) override {}
  uint32_t vector_table() override { return board_.vtor(); }
  bool pure_read(uint32_t addr, unsigned size) override { return board_.read_is_pure(addr, size); }
  uint64_t changes() override { return board_.changes(); }
  uint64_t next_any_event() override;

  // Called with every register write of the program before the board sees it: for tests of
  // write-only fields, which no read can show.
  using WriteObserver = std::function<void(uint32_t addr, uint32_t value, unsigned size)>;
  void observe_writes(WriteObserver observer) { write_observer_ = std::move(observer); }

 private:
  unsigned group_of(uint8_t priority_byte) const;

  vb::Board& board_;
  uint64_t given_ = 0;  // core cycles handed to the board so far
  WriteObserver write_observer_;
};

}  // namespace pelkin::emu
