/*
 * Keeps snapshots of the emulator so it can move backwards: a base snapshot, then one at each
 * multiple of options_.interval of board time, thinned with age and trimmed to a memory limit.
 * Going back restores the latest snapshot before the target and replays forward with stops off,
 * never past max_cycles_, the furthest point run. reverse_continue scans the spans between
 * snapshots, newest first, and narrows a watch hit to its instruction with find_access. An input
 * or edit made outside restarts the history, and watch_stop_at_ makes the next run_to step over an
 * access it already stopped at.
 */
#include "emu/history.h"

#include <algorithm>
#include <bit>

namespace pelkin::emu {

namespace {

// The steps a watched access is looked for in, from the start of its block: a block and the
// exceptions that may come before it are far shorter.
constexpr int kMaxAccessSteps = 100'000;

// Compares the core registers, xpsr and primask only; msp, psp and the other system registers are
// not looked at.
bool same_place(const Registers& a, const Registers& b) {
  return a.r == b.r && a.xpsr == b.xpsr && a.primask == b.primask;
}

}  // namespace

// A zero interval would divide by zero in thin and run_to, so it becomes 1; a zero dense span
// takes the interval.
History::History(Emulator& emulator, const HistoryOptions& options)
    : emu_(emulator), options_(options) {
  if (options_.interval == 0) options_.interval = 1;
  if (options_.dense_span == 0) options_.dense_span = options_.interval;
  restart();
}

// Starts again from the current state alone, recording the input and edit counts that
// check_outside_changes compares and taking the current cycle count as the frontier.
void History::restart() {
  snaps_.clear();
  bytes_ = 0;
  inputs_ = emu_.board().inputs();
  edits_ = emu_.core().edits();
  max_cycles_ = emu_.core().cycles();
  Entry e;
  e.state = emu_.save();
  e.time = emu_.board().now();
  e.instructions = emu_.core().instructions();
  e.cycles = emu_.core().cycles();
  e.bytes = own_bytes(e.state, nullptr);
  bytes_ = e.bytes;
  snaps_.push_back(std::move(e));
}

void History::check_outside_changes() {
  if (emu_.board().inputs() != inputs_ || emu_.core().edits() != edits_) restart();
}

void History::note_frontier() { max_cycles_ = std::max(max_cycles_, emu_.core().cycles()); }

// Counts what a snapshot adds: the fixed core part, the board bytes beyond the previous one, and a
// whole page for each SRAM page not shared with the previous snapshot at that index; with 2 of 8
// pages changed, that is 2 * kPageBytes of SRAM.
size_t History::own_bytes(const Emulator::Snapshot& s, const Emulator::Snapshot* previous) const {
  size_t n = s.core.fixed_bytes +
             (previous != nullptr ? s.board.bytes_beyond(previous->board) : s.board.bytes());
  for (size_t i = 0; i < s.core.sram.size(); ++i) {
    const bool shared = previous != nullptr && i < previous->core.sram.size() &&
                        previous->core.sram[i] == s.core.sram[i];
    if (!shared) n += CortexM3::kPageBytes;
  }
  return n;
}

void History::add_snapshot() {
  Entry e;
  e.state = emu_.save(&snaps_.back().state);
  e.time = emu_.board().now();
  e.instructions = emu_.core().instructions();
  e.cycles = emu_.core().cycles();
  e.bytes = own_bytes(e.state, &snaps_.back().state);
  bytes_ += e.bytes;
  snaps_.push_back(std::move(e));
  thin();
}

void History::drop(size_t index) {
  Entry& e = snaps_[index];
  // Pages this one alone holds go with it; the rest stay with its neighbours.
  size_t freed = e.state.core.fixed_bytes + e.state.board.bytes_alone();
  for (const auto& page : e.state.core.sram) {
    if (page.use_count() == 1) freed += CortexM3::kPageBytes;
  }
  bytes_ -= std::min(bytes_, freed);
  snaps_.erase(snaps_.begin() + static_cast<std::ptrdiff_t>(index));
}

void History::thin() {
  // Snapshot k (taken at the k-th multiple of the interval) stays while it is younger than the
  // dense span; between one and two spans back while k is even, then a multiple of 4, and so
  // on. A snapshot dropped would never be kept again later, so one pass over them does.
  const vb::Ticks newest = snaps_.back().time;
  // Walks from the second newest down to index 1, so the base snapshot and the newest are never
  // thinned away.
  for (size_t i = snaps_.size() - 1; i-- > 1;) {
    const vb::Ticks age = newest - snaps_[i].time;
    if (age < options_.dense_span) continue;
    const uint64_t spans = age / options_.dense_span;  // 1 or more
    // With dense_span 10, an age of 10 to 19 gives spans 1 and level 1, so only even serials stay.
    // An age of 25 gives spans 2 and level 2, so only multiples of 4 stay.
    const unsigned level = static_cast<unsigned>(std::bit_width(spans));
    const uint64_t serial = snaps_[i].time / options_.interval;
    if (level < 63 && serial % (uint64_t{1} << level) != 0) drop(i);
  }
  while (bytes_ > options_.memory_limit && snaps_.size() > 2) drop(1);
}

std::vector<vb::Ticks> History::snapshot_times() const {
  std::vector<vb::Ticks> out;
  for (const Entry& e : snaps_) out.push_back(e.time);
  return out;
}

// Index of the last snapshot whose instruction count is below n, or 0 if there is none. With
// counts 0, 100 and 200, n = 200 gives 1 and n = 201 gives 2.
size_t History::before_instruction(uint64_t n) const {
  size_t best = 0;
  for (size_t i = 0; i < snaps_.size() && snaps_[i].instructions < n; ++i) best = i;
  return best;
}

StopReason History::run_to(vb::Ticks t) {
  check_outside_changes();
  vb::Board& board = emu_.board();
  CortexM3& core = emu_.core();
  // If the last run stopped at a watched access and nothing has moved since, that instruction runs
  // once with stops off, so the same access does not stop the run again.
  if (watch_stop_at_ == core.instructions() && board.now() < t) {
    core.set_stops_enabled(false);
    const StopReason r = emu_.step_plain();
    core.set_stops_enabled(true);
    if (r.kind == StopReason::Kind::Fault) return r;
  }
  watch_stop_at_.reset();
  for (;;) {
    // The next multiple of the interval after the newest snapshot: an interval of 100 and a
    // snapshot at 250 give 300.
    const vb::Ticks next = (snaps_.back().time / options_.interval + 1) * options_.interval;
    StopReason r = emu_.run_plain(std::min(t, next));
    note_frontier();
    if (r.kind == StopReason::Kind::Watch && r.watch) {
      const Emulator::Snapshot stopped = emu_.save();
      // A watch stop comes at the end of a block. find_access replays from the block's start to
      // the instruction that made the access and leaves the state just before it.
      if (auto found = find_access(Hit{true, r.watch->from_instruction, {}, r.watch})) {
        emu_.restore(found->first);
        watch_stop_at_ = found->second.from_instruction;
        return {StopReason::Kind::Watch, {}, found->second};
      }
      emu_.restore(stopped);  // not found again: where the block that made it ended
      return r;
    }
    if (r.kind != StopReason::Kind::Time) return r;
    if (board.now() >= next && board.now() > snaps_.back().time) add_snapshot();
    if (board.now() >= t) return r;
  }
}

StopReason History::step() {
  check_outside_changes();
  watch_stop_at_.reset();
  StopReason r = emu_.step_plain();
  note_frontier();
  return r;
}

void History::replay_to_instruction(uint64_t n) {
  CortexM3& core = emu_.core();
  core.set_stops_enabled(false);
  // Replay never runs past the furthest cycle count reached, so it only repeats what has already
  // run.
  const uint64_t end = max_cycles_ + 1;
  while (core.instructions() < n && !emu_.fault_) {
    const uint64_t before = core.instructions();
    const StopReason r = core.run_until(end, n);
    if (r.kind == StopReason::Kind::Fault) emu_.fault_ = r.fault;
    if (core.instructions() == before || r.kind != StopReason::Kind::Time) break;
  }
  // The last block's instructions one at a time; an IT block is one step, so the count may
  // have no state of its own: the latest one before it is taken.
  while (core.instructions() < n && !emu_.fault_ &&
         core.instructions() + core.step_instructions() <= n) {
    const StopReason r = core.step();
    if (r.kind == StopReason::Kind::Fault) emu_.fault_ = r.fault;
  }
  core.set_stops_enabled(true);
}

History::Outcome History::goto_time(vb::Ticks t) {
  check_outside_changes();
  watch_stop_at_.reset();
  if (t < snaps_.front().time) {
    emu_.restore(snaps_.front().state);
    return Outcome::BeginOfHistory;
  }
  // Going backwards restores the latest snapshot at or before t; going forwards runs on from the
  // current state.
  if (t < emu_.board().now()) {
    size_t best = 0;
    for (size_t i = 0; i < snaps_.size() && snaps_[i].time <= t; ++i) best = i;
    emu_.restore(snaps_[best].state);
  }
  emu_.core().set_stops_enabled(false);
  run_to(t);
  emu_.core().set_stops_enabled(true);
  return Outcome::Reached;
}

History::Outcome History::goto_instruction(uint64_t n) {
  check_outside_changes();
  watch_stop_at_.reset();
  if (n < snaps_.front().instructions) {
    emu_.restore(snaps_.front().state);
    return Outcome::BeginOfHistory;
  }
  if (n < emu_.core().instructions()) emu_.restore(snaps_[before_instruction(n)].state);
  replay_to_instruction(n);
  note_frontier();
  return Outcome::Reached;
}

History::Outcome History::reverse_step() {
  check_outside_changes();
  watch_stop_at_.reset();
  CortexM3& core = emu_.core();
  const uint64_t n = core.instructions();
  const Registers here = core.registers();
  const size_t depth = core.active_exceptions().size();
  if (n <= snaps_.front().instructions) {
    emu_.restore(snaps_.front().state);
    return Outcome::BeginOfHistory;
  }
  // After n instructions the program may have stood elsewhere before an exception took it
  // here: then that is the step back.
  emu_.restore(snaps_[before_instruction(n)].state);
  replay_to_instruction(n);
  if (!same_place(core.registers(), here) || core.active_exceptions().size() != depth) {
    return Outcome::Reached;
  }
  // The replayed state matches the current one, so the step back is instruction n - 1.
  emu_.restore(snaps_[before_instruction(n - 1)].state);
  replay_to_instruction(n - 1);
  return Outcome::Reached;
}

// Runs forward from a restored snapshot up to cap instructions or the frontier. It collects each
// breakpoint stop with a saved state and each watched access with the count its block started at.
std::vector<History::Hit> History::scan(uint64_t cap) {
  std::vector<Hit> hits;
  CortexM3& core = emu_.core();
  const uint64_t end = max_cycles_ + 1;
  auto breakpoint_here = [&] {
    hits.push_back(Hit{false, core.instructions(), emu_.save(), {}});
  };
  // A breakpoint where the interval begins stops a run there too.
  if (core.has_breakpoint(core.reg(15)) && core.instructions() < cap) breakpoint_here();
  bool faulted = false;
  for (;;) {
    const uint64_t before = core.instructions();
    const StopReason r = core.run_until(end, cap);
    if (r.kind == StopReason::Kind::Breakpoint) {
      if (core.instructions() < cap) breakpoint_here();
      continue;
    }
    if (r.kind == StopReason::Kind::Watch && r.watch) {
      hits.push_back(Hit{true, r.watch->from_instruction, {}, r.watch});
      continue;
    }
    faulted = r.kind == StopReason::Kind::Fault;
    if (faulted || core.instructions() == before || core.instructions() >= cap) break;
    if (core.cycles() >= end) break;
  }
  // The rest, inside the block that would pass the cap, one instruction at a time.
  uint64_t last_stop = hits.empty() || hits.back().watch ? UINT64_MAX : hits.back().instruction;
  while (!faulted && core.instructions() < cap) {
    if (core.has_breakpoint(core.reg(15)) && core.instructions() != last_stop) {
      breakpoint_here();
      last_stop = core.instructions();
    }
    const uint64_t at = core.instructions();
    const StopReason r = core.step();
    faulted = r.kind == StopReason::Kind::Fault;
    if (r.watch) {
      WatchHit h = *r.watch;
      h.from_instruction = at;
      hits.push_back(Hit{true, at, {}, h});
    }
  }
  return hits;
}

// Replays to the hit's count and steps at most kMaxAccessSteps instructions. Returns the state
// before the accessing instruction together with its exact count, or nothing on a fault or when no
// access is met.
std::optional<std::pair<Emulator::Snapshot, WatchHit>> History::find_access(const Hit& hit) {
  goto_instruction(hit.instruction);
  CortexM3& core = emu_.core();
  for (int i = 0; i < kMaxAccessSteps && !emu_.fault_; ++i) {
    Emulator::Snapshot before = emu_.save();
    const uint64_t at = core.instructions();
    const StopReason r = core.step();
    if (r.kind == StopReason::Kind::Fault) return std::nullopt;
    if (r.watch) {
      WatchHit h = *r.watch;
      h.from_instruction = at;
      return std::make_pair(std::move(before), h);
    }
  }
  return std::nullopt;
}

History::ReverseStop History::reverse_continue(bool after_access,
                                               const std::function<bool()>& interrupted) {
  check_outside_changes();
  watch_stop_at_.reset();
  CortexM3& core = emu_.core();
  const uint64_t now = core.instructions();
  uint64_t cap = now;
  std::optional<size_t> searched;
  auto stop_here = [&]() -> ReverseStop {
    if (searched) emu_.restore(snaps_[*searched].state);
    return {Outcome::Interrupted, {}};
  };
  for (size_t j = before_instruction(now);; --j) {
    // A span is scanned only when it holds instructions before cap; the base snapshot is also
    // scanned when its count equals cap.
    if (snaps_[j].instructions < cap || (j == 0 && snaps_[j].instructions <= cap)) {
      if (interrupted && interrupted()) return stop_here();
      emu_.restore(snaps_[j].state);
      std::vector<Hit> hits = scan(cap);
      searched = j;
      // Hits come out in the order they ran, so reading them backwards meets the one nearest
      // before now first.
      for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
        if (!it->watch) {
          emu_.restore(*it->state);
          return {Outcome::Reached, StopReason{StopReason::Kind::Breakpoint}};
        }
        if (interrupted && interrupted()) return stop_here();
        auto found = find_access(*it);
        // An access made at or after the current instruction is not in the past, so the next
        // earlier hit is tried.
        if (!found || found->second.from_instruction >= now) continue;
        emu_.restore(found->first);
        // With after_access, the accessing instruction is stepped past. Otherwise watch_stop_at_
        // makes the next forward run step over it instead of stopping there again.
        if (after_access) {
          core.set_stops_enabled(false);
          core.step();
          core.set_stops_enabled(true);
        } else {
          watch_stop_at_ = found->second.from_instruction;
        }
        return {Outcome::Reached, StopReason{StopReason::Kind::Watch, {}, found->second}};
      }
      cap = snaps_[j].instructions;
    }
    if (j == 0) break;
  }
  emu_.restore(snaps_.front().state);
  return {Outcome::BeginOfHistory, {}};
}

}  // namespace pelkin::emu
