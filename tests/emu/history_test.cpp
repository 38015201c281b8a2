// Snapshots and the history of a run of the chip image: a restored snapshot goes on exactly as
// the run did, going back and forth in the history reaches the run's own states bit for bit,
// watchpoints stop at the accessing instruction, and reverse steps and continues land where a
// forward trace of the same run says they must.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "chip_support.h"
#include "emu/history.h"

namespace pelkin::emu::test {
namespace {

// The chip image on a board, charged as every front end charges it, with the player run's
// buttons in the board's timeline.
struct ChipRun {
  explicit ChipRun(const std::filesystem::path& image)
      : emu(board, ElfImage::load(image), vb::chip_costs()) {
    schedule(board, test_script("player_run.txt"));
  }
  vb::Board board;
  Emulator emu;
};

// What a run is at one instant, as far as anyone can see it.
struct Seen {
  Registers regs;
  std::vector<uint8_t> sram;
  uint64_t cycles = 0, instructions = 0;
  vb::Ticks now = 0;
  vb::PanelState panel;
  std::vector<vb::PanelFrame> frames;
  std::vector<vb::BusEvent> trace;
  uint64_t frame_count = 0;
};

Seen seen(ChipRun& r) {
  Seen s;
  s.regs = r.emu.core().registers();
  s.sram.assign(r.emu.core().sram().begin(), r.emu.core().sram().end());
  s.cycles = r.emu.core().cycles();
  s.instructions = r.emu.core().instructions();
  s.now = r.board.now();
  s.panel = r.board.panel();
  s.frames = r.board.frames();
  s.trace = r.board.bus_trace();
  s.frame_count = r.board.frame_count();
  return s;
}

// The first difference between two views, or "" when there is none.
std::string difference(const Seen& a, const Seen& b) {
  for (size_t i = 0; i < a.regs.r.size(); ++i) {
    if (a.regs.r[i] != b.regs.r[i]) return fmt::format("r{}: {:#x} vs {:#x}", i, a.regs.r[i], b.regs.r[i]);
  }
  if (a.regs.xpsr != b.regs.xpsr) return fmt::format("xpsr {:#x} vs {:#x}", a.regs.xpsr, b.regs.xpsr);
  if (a.regs.primask != b.regs.primask) return "primask";
  for (size_t i = 0; i < a.sram.size(); ++i) {
    if (a.sram[i] != b.sram[i]) {
      return fmt::format("SRAM at {:#010x}: {:#04x} vs {:#04x}", kSramBase + i, a.sram[i], b.sram[i]);
    }
  }
  if (a.cycles != b.cycles) return fmt::format("cycles {} vs {}", a.cycles, b.cycles);
  if (a.instructions != b.instructions) {
    return fmt::format("instructions {} vs {}", a.instructions, b.instructions);
  }
  if (a.now != b.now) return fmt::format("board time {} vs {}", a.now, b.now);
  if (a.panel.gddram != b.panel.gddram || a.panel.column != b.panel.column ||
      a.panel.page != b.panel.page) {
    return "panel";
  }
  if (a.frame_count != b.frame_count) return fmt::format("frames {} vs {}", a.frame_count, b.frame_count);
  if (a.frames.size() != b.frames.size()) return "frames waiting";
  for (size_t i = 0; i < a.frames.size(); ++i) {
    if (a.frames[i].time != b.frames[i].time || a.frames[i].image != b.frames[i].image) {
      return fmt::format("frame {}", a.frames[i].index);
    }
  }
  if (a.trace != b.trace) return fmt::format("bus trace ({} vs {} events)", a.trace.size(), b.trace.size());
  return "";
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = chip_image("pelkin.elf");
    if (!image_) GTEST_SKIP();
  }
  std::unique_ptr<ChipRun> fresh() const { return std::make_unique<ChipRun>(*image_); }
  uint32_t player_position(const ChipRun& r) const { return r.emu.address_of("player") + 4; }

  std::optional<std::filesystem::path> image_;
};

TEST_F(HistoryTest, ARestoredSnapshotGoesOnAsTheRunDid) {
  auto run = fresh();
  run->emu.run_to(vb::ms(450));  // a frame on the bus, buttons in the timeline, bounce-free
  const Emulator::Snapshot at450 = run->emu.save();
  const vb::PanelState panel450 = run->board.panel();
  const uint64_t frames450 = run->board.frame_count();
  run->emu.run_to(vb::ms(1300));
  const Seen first = seen(*run);

  // The same board and emulator, back and forward again; and a second board of the same make.
  run->emu.restore(at450);
  EXPECT_EQ(run->board.now(), at450.time());
  run->emu.run_to(vb::ms(1300));
  EXPECT_EQ(difference(first, seen(*run)), "");

  // The board alone goes into another board of the same make; the core only into its own.
  auto other = fresh();
  other->board.restore(at450.board);
  EXPECT_EQ(other->board.now(), at450.time());
  EXPECT_EQ(other->board.panel().gddram, panel450.gddram);
  EXPECT_EQ(other->board.frame_count(), frames450);
  EXPECT_THROW(other->emu.restore(at450), std::invalid_argument);
  EXPECT_THROW(run->board.restore(vb::Board::Snapshot{}), std::invalid_argument);
}

TEST_F(HistoryTest, GoingBackAndForthReachesTheRunsOwnStates) {
  auto reference = fresh();
  auto run = fresh();
  History& h = run->emu.record_history(HistoryOptions{});
  run->emu.run_to(vb::ms(1500));
  const Seen end = seen(*run);
  EXPECT_GT(h.snapshots(), 10u);

  // By time: the state a plain run has at that time.
  for (const uint64_t ms : {700u, 33u, 1210u}) {
    reference = fresh();
    reference->emu.run_to(vb::ms(ms));
    EXPECT_EQ(h.goto_time(vb::ms(ms)), History::Outcome::Reached);
    EXPECT_EQ(difference(seen(*reference), seen(*run)), "") << "at " << ms << " ms";
  }
  EXPECT_EQ(h.goto_time(vb::ms(1500)), History::Outcome::Reached);
  EXPECT_EQ(difference(end, seen(*run)), "") << "back at the end";

  // By instruction, exactly: a plain run that steps its last instructions one at a time.
  reference = fresh();
  reference->emu.run_to(vb::ms(951));
  for (int i = 0; i < 37; ++i) reference->emu.step();
  const uint64_t n = reference->emu.core().instructions();
  EXPECT_EQ(h.goto_instruction(n), History::Outcome::Reached);
  EXPECT_EQ(difference(seen(*reference), seen(*run)), "") << "at instruction " << n;
  reference->emu.run_to(vb::ms(1400));
  run->emu.run_to(vb::ms(1400));
  EXPECT_EQ(difference(seen(*reference), seen(*run)), "") << "run on from a step";

  EXPECT_EQ(h.goto_time(0), History::Outcome::Reached);
  EXPECT_EQ(h.reverse_step(), History::Outcome::BeginOfHistory);
}

TEST_F(HistoryTest, OldSnapshotsAreThinnedAndMemoryIsBounded) {
  auto run = fresh();
  HistoryOptions options;
  options.interval = vb::ms(5);
  options.dense_span = vb::ms(100);
  History& h = run->emu.record_history(options);
  run->emu.run_to(vb::ms(3000));
  const std::vector<vb::Ticks> times = h.snapshot_times();
  // Dense for the last 100 ms, then ever sparser: 20 + 10 + 10 + ... over the 3 s.
  EXPECT_LT(times.size(), 90u);
  size_t recent = 0;
  for (const vb::Ticks t : times) recent += t >= vb::ms(2900);
  EXPECT_GE(recent, 19u);
  EXPECT_EQ(times.front(), 0u) << "the beginning stays";
  for (size_t i = 1; i < times.size(); ++i) {
    const vb::Ticks gap = times[i] - times[i - 1];
    const vb::Ticks age = times.back() - times[i];
    EXPECT_LE(gap, std::max(2 * age, vb::ms(10)) + vb::ms(5)) << "at " << vb::to_ms(times[i]);
  }
  EXPECT_LT(h.bytes(), size_t{8} << 20);

  // A front end takes the frames and bus events as they come: then a tight bound holds.
  HistoryOptions tight = options;
  tight.memory_limit = 200 * 1024;
  run->board.take_frames();
  run->board.take_bus_trace();
  History& small = run->emu.record_history(tight);
  while (run->board.now() < vb::ms(4000)) {
    run->emu.run_for(vb::ms(50));
    run->board.take_frames();
    run->board.take_bus_trace();
  }
  EXPECT_LE(small.bytes(), tight.memory_limit);
  EXPECT_GE(small.snapshots(), 3u);
  EXPECT_EQ(small.goto_time(vb::ms(3500)), History::Outcome::Reached);
}

TEST_F(HistoryTest, ADebuggersChangeStartsTheHistoryAgain) {
  auto run = fresh();
  History& h = run->emu.record_history(HistoryOptions{});
  run->emu.run_to(vb::ms(300));
  const vb::Ticks changed_at = run->board.now();
  const uint32_t r4 = run->emu.core().reg(4);
  run->emu.core().set_reg(4, r4);
  run->emu.run_to(vb::ms(320));
  EXPECT_EQ(h.goto_time(vb::ms(200)), History::Outcome::BeginOfHistory);
  EXPECT_EQ(run->board.now(), changed_at) << "history begins where the change was made";
}

TEST_F(HistoryTest, WatchpointsStopJustBeforeTheAccessingInstruction) {
  auto run = fresh();
  run->emu.record_history(HistoryOptions{});
  const uint32_t pos = player_position(*run);
  run->emu.run_to(vb::ms(350));  // playback starts at 400 ms: the position moves from then on
  run->emu.core().add_watchpoint({pos, 4, WatchKind::Write});
  const StopReason r = run->emu.run_to(vb::ms(1000));
  ASSERT_EQ(r.kind, StopReason::Kind::Watch);
  ASSERT_TRUE(r.watch);
  EXPECT_GE(r.watch->address, pos);
  EXPECT_LT(r.watch->address, pos + 4);
  EXPECT_TRUE(r.watch->write);
  EXPECT_EQ(r.watch->from_instruction, run->emu.core().instructions());
  const uint32_t pc = run->emu.core().reg(15);
  // The next instruction is the store: one step makes it.
  const StopReason s = run->emu.step();
  ASSERT_TRUE(s.watch) << "the stepped instruction at " << fmt::format("{:#x}", pc) << " wrote";
  EXPECT_EQ(s.watch->address, r.watch->address);

  // A read watchpoint on the same word stops before a load of it.
  run->emu.core().remove_watchpoint({pos, 4, WatchKind::Write});
  run->emu.core().add_watchpoint({pos, 4, WatchKind::Read});
  const StopReason rd = run->emu.run_to(vb::ms(1000));
  ASSERT_EQ(rd.kind, StopReason::Kind::Watch);
  EXPECT_FALSE(rd.watch->write);
}

// Forward, step by step: each state; backward, step by step: the same states in reverse.
TEST_F(HistoryTest, ReverseStepsRetraceAForwardTrace) {
  auto run = fresh();
  History& h = run->emu.record_history(HistoryOptions{});
  run->emu.run_to(vb::ms(998));  // a tick interrupt comes within the steps
  run->emu.step();
  std::vector<Seen> trace;
  trace.push_back(seen(*run));
  for (int i = 0; i < 400; ++i) {
    run->emu.step();
    trace.push_back(seen(*run));
  }
  for (size_t i = trace.size() - 1; i > 0; --i) {
    if (trace[i].regs.r == trace[i - 1].regs.r) continue;  // a wait that only moved time
    ASSERT_EQ(h.reverse_step(), History::Outcome::Reached);
    // Go back until the registers change as the trace says; a step the program spent waiting
    // is one state for both.
    ASSERT_EQ(difference(trace[i - 1], seen(*run)), "")
        << "step " << i << " back: from pc " << fmt::format("{:#x}", trace[i].regs.r[15]) << " ("
        << trace[i].instructions << ") to " << fmt::format("{:#x}", trace[i - 1].regs.r[15])
        << " (" << trace[i - 1].instructions << "), reached "
        << fmt::format("{:#x}", run->emu.core().reg(15)) << " (" << run->emu.core().instructions()
        << ")";
  }
}

// A forward run records every breakpoint hit and every write of the position; reverse-continue
// from the end finds them again, latest first.
TEST_F(HistoryTest, ReverseContinueLandsOnTheLatestHitsOfAForwardRun) {
  auto run = fresh();
  History& h = run->emu.record_history(HistoryOptions{});
  const uint32_t frame = run->emu.address_of("Example_GFX_CreateFrame") & ~1u;
  const uint32_t pos = player_position(*run);
  CortexM3& core = run->emu.core();

  struct Event {
    bool watch;
    uint64_t instruction;
    uint32_t pc;
  };
  std::vector<Event> events;
  core.add_breakpoint(frame);
  core.add_watchpoint({pos, 4, WatchKind::Write});
  run->emu.run_to(vb::ms(300));
  while (run->board.now() < vb::ms(700)) {
    const StopReason r = run->emu.run_to(vb::ms(700));
    if (r.kind == StopReason::Kind::Breakpoint || r.kind == StopReason::Kind::Watch) {
      events.push_back({r.kind == StopReason::Kind::Watch, core.instructions(), core.reg(15)});
    }
  }
  ASSERT_GT(events.size(), 5u);
  ASSERT_TRUE(std::any_of(events.begin(), events.end(), [](const Event& e) { return e.watch; }));

  for (size_t k = 0; k < 6; ++k) {
    const Event& want = events[events.size() - 1 - k];
    const History::ReverseStop stop = h.reverse_continue();
    ASSERT_EQ(stop.outcome, History::Outcome::Reached) << "hit " << k << " back";
    EXPECT_EQ(stop.reason.kind,
              want.watch ? StopReason::Kind::Watch : StopReason::Kind::Breakpoint);
    EXPECT_EQ(core.instructions(), want.instruction) << "hit " << k << " back";
    EXPECT_EQ(core.reg(15), want.pc) << "hit " << k << " back";
  }
  // With nothing to stop it, reverse-continue ends at the beginning of history.
  core.remove_breakpoint(frame);
  core.remove_watchpoint({pos, 4, WatchKind::Write});
  EXPECT_EQ(h.reverse_continue().outcome, History::Outcome::BeginOfHistory);
  EXPECT_EQ(core.instructions(), h.begin_instruction());
}

}  // namespace
}  // namespace pelkin::emu::test
