// The history of an emulated run, for going back in it: snapshots of the whole run (core,
// SRAM, clock, meter, board) taken at intervals of virtual time as the run goes forward, dense
// for the recent past and sparser with age, within a memory bound. Going to an earlier instant
// restores the nearest snapshot before it and runs forward from there. Runs are deterministic
// (image, board configuration and its timeline decide everything, however a run is cut), so the
// state reached is the one the run had, bit for bit.
//
// Positions are instruction counts (CortexM3::instructions), exact to the instruction: the
// state "at instruction N" is the one after N instructions, before any exception that is due
// there is taken (inside an IT block, which runs as one step, the one before the block). Times
// are the board's.
//
// What no snapshot holds makes the run another one: a debugger's change to registers or memory
// (CortexM3::edits) and anything the world outside does to the board (vb::Board::inputs). The
// history then starts again from that moment; nothing before it can be gone back to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "emu/emulator.h"
#include "vb/time.h"

namespace pelkin::emu {

struct HistoryOptions {
  // Virtual time between two snapshots in the recent past.
  vb::Ticks interval = vb::ms(20);
  // How far back snapshots stay `interval` apart. Older ones are thinned: between one and two
  // spans back every second one is kept, then every fourth, and so on, so a long run keeps a
  // number of snapshots that grows with the logarithm of its length.
  vb::Ticks dense_span = vb::seconds(2);
  // Bytes the snapshots may hold together (SRAM pages shared between snapshots count once);
  // beyond it the oldest ones after the first go.
  size_t memory_limit = size_t{64} << 20;
};

class History {
 public:
  // Starts with a snapshot of the emulator's present state: the beginning of history.
  History(Emulator& emulator, const HistoryOptions& options);
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Forward runs, as Emulator::run_to and step (which call these): snapshots are taken at the
  // multiples of `interval` that lie past the newest one. A watched access stops the run just
  // before the instruction that made it (found again by going back and stepping).
  StopReason run_to(vb::Ticks t);
  StopReason step();

  enum class Outcome {
    Reached,         // the program stands where it was asked to
    BeginOfHistory,  // that lies before the beginning: the program stands at the beginning
    Interrupted,     // the caller asked to stop the search: the program stands at the start of
                     // the stretch searched last (or where it was, when none was searched)
  };

  // To the state the run had at board time `t` (the first block boundary at or after it, as
  // run_to gives), going back or forward; breakpoints and watchpoints do not stop it.
  Outcome goto_time(vb::Ticks t);
  // To the state after `n` instructions (see the top of the file), going back or forward.
  Outcome goto_instruction(uint64_t n);

  // One step back: to the state the program had before the latest instruction (or before the
  // exception entry that brought it where it stands).
  Outcome reverse_step();

  // Back to the latest instant before the present one at which a breakpoint would have stopped
  // the run (its instruction about to run) or a watched access was made. The program stands
  // there: at a breakpoint as a forward run stops at it; at a watched access just before the
  // instruction that made it, or, with `after_access`, just after it. Without any breakpoint
  // or watchpoint, or when none was hit, it goes to the beginning of history.
  struct ReverseStop {
    Outcome outcome = Outcome::BeginOfHistory;
    StopReason reason;  // Breakpoint or Watch (with the hit) when Reached
  };
  // `interrupted`, when given, is asked before each stretch of history is searched and before
  // each watched access is looked for; true ends the search (Outcome::Interrupted).
  ReverseStop reverse_continue(bool after_access = false,
                               const std::function<bool()>& interrupted = {});

  // What the history holds.
  size_t snapshots() const { return snaps_.size(); }
  size_t bytes() const { return bytes_; }
  vb::Ticks begin_time() const { return snaps_.front().time; }
  uint64_t begin_instruction() const { return snaps_.front().instructions; }
  // Instants of the snapshots held, oldest first.
  std::vector<vb::Ticks> snapshot_times() const;
  const HistoryOptions& options() const { return options_; }

 private:
  struct Entry {
    Emulator::Snapshot state;
    vb::Ticks time = 0;
    uint64_t instructions = 0;
    uint64_t cycles = 0;
    size_t bytes = 0;  // what dropping it frees
  };
  struct Hit {
    bool watch = false;
    uint64_t instruction = 0;  // breakpoint: where the run stopped; watch: where its block began
    std::optional<Emulator::Snapshot> state;  // a breakpoint's stop
    std::optional<WatchHit> hit;
  };

  void check_outside_changes();
  void restart();
  void add_snapshot();
  void thin();
  void drop(size_t index);
  size_t own_bytes(const Emulator::Snapshot& s, const Emulator::Snapshot* previous) const;
  // The latest snapshot strictly before instruction `n` (the first one when none is).
  size_t before_instruction(uint64_t n) const;
  void replay_to_instruction(uint64_t n);
  void note_frontier();
  std::vector<Hit> scan(uint64_t cap);
  // From the start of a watched access's block, steps to the access: the state before the
  // instruction that made it, and that instruction's count. Nothing when no step makes it.
  std::optional<std::pair<Emulator::Snapshot, WatchHit>> find_access(const Hit& hit);

  Emulator& emu_;
  HistoryOptions options_;
  std::vector<Entry> snaps_;
  size_t bytes_ = 0;
  uint64_t inputs_ = 0;
  uint64_t edits_ = 0;
  uint64_t max_cycles_ = 0;  // the furthest the run has been: no replay goes beyond it
  // Where the latest watch stop left the program, before the accessing instruction: a run
  // from there makes that access first without stopping again, as a run from a breakpoint
  // runs its instruction.
  std::optional<uint64_t> watch_stop_at_;
};

}  // namespace pelkin::emu
