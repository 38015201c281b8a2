// The SystemBus of the virtual board: every peripheral access of the emulated core goes to the
// same vb::Board models that the firmware built for the PC talks to, and the board's SysTick
// and SCB say which exception is due.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "emu/system_bus.h"
#include "vb/board.h"
#include "vb/cpu_costs.h"

namespace pelkin::emu {

class BoardBus final : public SystemBus {
 public:
  // The board must outlive the bus. Its clock is moved by the cycles the core runs from now on.
  // With `access_costs`, the core's clock counts the program's register accesses, charged as
  // the firmware built for the PC charges them (vb/cpu_costs.h), instead of its instructions.
  explicit BoardBus(vb::Board& board, std::optional<vb::CostModel> access_costs = std::nullopt)
      : board_(board), charges_(access_costs.has_value()), meter_(access_costs.value_or(vb::CostModel{})) {}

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
  bool counts_accesses() const override { return charges_; }
  uint64_t charge_access(uint32_t addr, bool write) override;
  uint64_t charge_exception(unsigned number) override;
  void restart() override { meter_.restart(); }

  // What the bus holds besides the board: the cycles handed to the board and the meter's state.
  struct State {
    uint64_t given = 0;
    vb::CostMeter meter;
  };
  State save() const { return {given_, meter_}; }
  void restore(const State& s) {
    given_ = s.given;
    meter_ = s.meter;
  }

  // Called with every register write of the program before the board sees it: for tests of
  // write-only fields, which no read can show.
  using WriteObserver = std::function<void(uint32_t addr, uint32_t value, unsigned size)>;
  void observe_writes(WriteObserver observer) { write_observer_ = std::move(observer); }

 private:
  unsigned group_of(uint8_t priority_byte) const;

  // The meter's charges go straight to the board; the core adds the same cycles to its clock.
  struct Clock final : vb::CycleClock {
    explicit Clock(BoardBus& b) : bus(b) {}
    vb::Ticks now() const override { return bus.board_.now(); }
    void advance(uint64_t cycles) override {
      bus.board_.advance(cycles);
      bus.given_ += cycles;
    }
    void spend(uint64_t cycles) override { advance(cycles); }
    BoardBus& bus;
  };

  vb::Board& board_;
  uint64_t given_ = 0;  // core cycles handed to the board so far
  bool charges_;
  vb::CostMeter meter_;
  WriteObserver write_observer_;
};

}  // namespace pelkin::emu
