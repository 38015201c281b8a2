// The chip image running on a virtual board: the emulated core, its memory and the board's
// models joined by a BoardBus, with time kept in the board's ticks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emu/board_bus.h"
#include "emu/cortex_m3.h"
#include "emu/elf_image.h"
#include "vb/board.h"
#include "vb/cpu_costs.h"

namespace pelkin::emu {

class History;
struct HistoryOptions;

class Emulator {
 public:
  // Loads `image` and resets the core. The board must outlive the emulator; its time moves
  // only through run_to (or what the caller does to it).
  // Throws ImageError when the image does not fit the chip.
  //
  // The clock counts the chip image's instructions, or with `access_costs` its register
  // accesses, NOPs and exceptions, charged exactly as the firmware built for the PC charges
  // them (vb/cpu_costs.h): then both engines reach every register access at the same cycle.
  Emulator(vb::Board& board, ElfImage image,
           std::optional<vb::CostModel> access_costs = std::nullopt);
  ~Emulator();

  // Runs the program until the board's time reaches `t`: it stops at the first block boundary
  // at or after `t`, so the state reached depends on `t` and what happened to the board, not on
  // how the run was cut into pieces. Returns early on a breakpoint, or on a watched access: with
  // history recorded, the program then stands just before the instruction that made it
  // (StopReason::Kind::Watch); without, at the end of the block that made it. After a fault the
  // program stays stopped and only the board's time moves on. While history is recorded, the
  // run takes its snapshots on the way.
  StopReason run_to(vb::Ticks t);
  StopReason run_for(vb::Ticks duration) { return run_to(board_.now() + duration); }
  // One instruction (see CortexM3::step); a fault stops the program as in run_to.
  StopReason step();

  // Everything the run is at one instant: the core, the bus's meter, the board, a fault.
  struct Snapshot {
    CortexM3::Snapshot core;
    BoardBus::State bus;
    vb::Board::Snapshot board;
    std::optional<Fault> fault;
    vb::Ticks time() const { return board.time(); }
    uint64_t instructions() const { return core.instructions; }
  };
  // `previous` (an earlier snapshot of this run) lets the new one share the SRAM pages that
  // have not changed since.
  Snapshot save(const Snapshot* previous = nullptr) const;
  // Puts core, board and bus back as they were: the run then goes on exactly as it did after
  // save(), bit for bit. Breakpoints, watchpoints and probes stay as they are. Throws
  // std::invalid_argument, changing nothing, for a snapshot of another emulator.
  void restore(const Snapshot& s);

  // Starts recording the run's history (see history.h) from its present state, replacing any
  // history recorded before. Until then nothing is recorded.
  History& record_history(const HistoryOptions& options);
  History* history() { return history_.get(); }
  const History* history() const { return history_.get(); }
  // The run without recording (History's own replays).
  StopReason run_plain(vb::Ticks t);
  StopReason step_plain();

  enum class Halt {
    None,
    MaskedSpin,   // an idle loop with interrupts masked (the error handler)
    HandlerSpin,  // an idle loop inside an exception handler (a fault handler)
    Faulted,      // the emulator stopped the program (see fault())
  };
  Halt halt() const;
  // Empty while the program runs normally; otherwise a short note for a person.
  std::string state_note() const;
  const std::optional<Fault>& fault() const { return fault_; }

  // Memory by symbol, as the program sees it. Throws ImageError for an unknown symbol.
  uint32_t address_of(std::string_view symbol) const { return image_.require(symbol).address; }
  std::vector<uint8_t> read_bytes(uint32_t addr, size_t n) const;
  uint32_t read_u32(uint32_t addr) const { return core_.read_word(addr); }
  uint32_t read_u32(std::string_view symbol) const { return read_u32(address_of(symbol)); }
  float read_f32(uint32_t addr) const;

  // Bytes of Stack_Mem that the program has written since reset (SRAM starts painted), i.e.
  // the deepest the stack has reached. Throws ImageError when the image has no Stack_Mem or
  // the symbol does not lie inside SRAM.
  uint32_t stack_high_water() const;

  BoardBus& bus() { return bus_; }
  CortexM3& core() { return core_; }
  const CortexM3& core() const { return core_; }
  const ElfImage& image() const { return image_; }
  vb::Board& board() { return board_; }

 private:
  vb::Board& board_;
  ElfImage image_;
  BoardBus bus_;
  CortexM3 core_;
  std::optional<Fault> fault_;
  std::unique_ptr<History> history_;

  friend class History;
};

}  // namespace pelkin::emu
