// Idle fast-forward changes nothing a run shows: the same scripted session run with and without
// it, in both engines, with clean and bouncing contacts, gives the same frames at the same
// times, the same bus trace file byte for byte and the same final state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/status.h"
#include "chip_support.h"
#include "frame_text.h"
#include "session/emu_engine.h"
#include "session/session.h"
#include "text_search.h"

namespace pelkin::emu::test {
namespace {

struct Outcome {
  std::vector<vb::PanelFrame> frames;
  std::filesystem::path trace;  // the VCD file
  std::string state;  // player record, theme, tick, time, status line
  vb::Ticks skipped = 0;
};

struct Case {
  const char* engine;
  uint32_t bounce_ms;
  uint64_t end_ms;
};

// Whether two files hold the same bytes, read a piece at a time: a trace of a few seconds of
// bus traffic is several megabytes.
bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (std::filesystem::file_size(a) != std::filesystem::file_size(b)) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> pa(1 << 16), pb(1 << 16);
  for (;;) {
    fa.read(pa.data(), static_cast<std::streamsize>(pa.size()));
    fb.read(pb.data(), static_cast<std::streamsize>(pb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (fa.gcount() == 0) return fa.eof() && fb.eof();
    if (std::memcmp(pa.data(), pb.data(), static_cast<size_t>(fa.gcount())) != 0) return false;
  }
}

std::string hex(const std::optional<std::vector<uint8_t>>& bytes) {
  if (!bytes) return "none";
  std::ostringstream out;
  for (uint8_t b : *bytes) out << std::hex << (b >> 4) << (b & 15);
  return out.str();
}

Outcome run_session(const Case& c, bool fast_forward, const std::filesystem::path& image,
                    bool with_trace = true) {
  vb::BoardConfig config;
  config.log_diagnostics = false;
  config.bounce_ms = c.bounce_ms;
  config.seed = 7;
  session::EngineOptions eo;
  eo.fast_forward = fast_forward;
  std::unique_ptr<session::Engine> engine;
  session::EmuEngine* emu = nullptr;
  if (std::string(c.engine) == "native") {
    engine = session::make_native_engine(config, native_image(), eo);
  } else {
    auto e = session::make_emu_engine(config, image, eo);
    emu = e.get();
    engine = std::move(e);
  }
  // Named by process too: the plain and the sanitizer build's tests may run at once.
  const auto trace = std::filesystem::path(::testing::TempDir()) /
                     (std::string("ff_") + std::to_string(::getpid()) + "_" + c.engine +
                      std::to_string(c.bounce_ms) + (fast_forward ? "_on.vcd" : "_off.vcd"));
  Outcome run;
  engine->board().on_frame([&run](const vb::PanelFrame& f) { run.frames.push_back(f); });
  session::SessionOptions so;
  so.script = test_script("player_run.txt");
  so.end_ms = c.end_ms;
  if (with_trace) so.trace_path = trace;
  session::Session s(std::move(engine), so);
  s.run_to_end();
  s.close();
  if (with_trace) run.trace = trace;
  session::Engine& e = s.engine();
  run.state = "player " + hex(e.read_symbol(session::kPlayerSymbol, session::kPlayerHeadBytes)) +
              " theme " + hex(e.read_symbol(session::kThemeSymbol, session::kThemeBytes)) +
              " tick " + hex(e.read_symbol("uwTick", 4)) + " at " + std::to_string(s.now()) +
              " | " + kit::status_line(s);
  if (emu != nullptr) {
    run.state += " instructions " + std::to_string(emu->emulator().core().instructions());
  }
  run.skipped = e.skipped_time();
  return run;
}

class FastForwardTest : public ::testing::TestWithParam<Case> {};

TEST_P(FastForwardTest, ChangesNoFrameTraceOrState) {
  const Case c = GetParam();
  std::filesystem::path image;
  if (std::string(c.engine) == "emu") {
    const auto found = chip_image("pelkin.elf");
    if (!found) return;
    image = *found;
  }
  const Outcome stepped = run_session(c, false, image);
  const Outcome skipped = run_session(c, true, image);

  ASSERT_GT(stepped.frames.size(), 20u);
  ASSERT_EQ(skipped.frames.size(), stepped.frames.size());
  for (size_t i = 0; i < stepped.frames.size(); ++i) {
    ASSERT_EQ(skipped.frames[i].time, stepped.frames[i].time) << "frame " << i;
    ASSERT_EQ(skipped.frames[i].image, stepped.frames[i].image)
        << "frame " << i << " with fast-forward:\n" << pelkin::test::frame_text(skipped.frames[i].image.data())
        << "stepped:\n" << pelkin::test::frame_text(stepped.frames[i].image.data());
  }
  EXPECT_EQ(skipped.state, stepped.state);
  ASSERT_GT(std::filesystem::file_size(stepped.trace), 0u);
  EXPECT_TRUE(same_bytes(skipped.trace, stepped.trace))
      << "the VCD traces differ: " << skipped.trace << " and " << stepped.trace;
  EXPECT_GT(skipped.skipped, 0u) << "nothing was skipped";
  EXPECT_EQ(stepped.skipped, 0u);
  // Kept for a look when the traces differ.
  if (!HasFailure()) {
    std::filesystem::remove(stepped.trace);
    std::filesystem::remove(skipped.trace);
  }
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return std::string(info.param.engine) + (info.param.bounce_ms ? "Bounce" : "Clean");
}

// One suite per engine, so that the two run side by side.
INSTANTIATE_TEST_SUITE_P(Native, FastForwardTest,
                         ::testing::Values(Case{"native", 0, 3000}, Case{"native", 5, 3000}), case_name);
INSTANTIATE_TEST_SUITE_P(Emu, FastForwardTest,
                         ::testing::Values(Case{"emu", 0, 1500}, Case{"emu", 5, 1500}), case_name);

// Breakpoints leave fast-forward on: a run stops at each breakpoint at the very cycle and
// instruction it does when every instruction runs, with the player playing and stopped.
TEST(FastForwardBreakpoints, StopAtTheSameInstantsAsStepping) {
  const auto image = chip_image("pelkin.elf");
  if (!image) return;
  struct Hit {
    uint64_t cycles;
    uint64_t instructions;
    uint32_t tick;
    bool operator==(const Hit&) const = default;
  };
  uint64_t skipped = 0;
  const auto hits = [&](bool fast_forward) {
    vb::BoardConfig config;
    config.log_diagnostics = false;
    EmuBoard run(config, *image);
    schedule(run.board, test_script("player_run.txt"));
    run.emu.core().set_fast_forward(fast_forward);
    run.emu.core().add_breakpoint(run.emu.address_of("Example_GFX_CreateFrame"));
    std::vector<Hit> out;
    while (out.size() < 12 && run.board.now() < vb::ms(1000)) {
      if (run.emu.run_to(vb::ms(1000)).kind != StopReason::Kind::Breakpoint) break;
      out.push_back({run.emu.core().cycles(), run.emu.core().instructions(),
                     run.emu.read_u32("uwTick")});
    }
    skipped = run.emu.core().skipped_cycles();
    return out;
  };
  const std::vector<Hit> stepped = hits(false);
  const std::vector<Hit> skipping = hits(true);
  ASSERT_EQ(stepped.size(), 12u);  // the last few while playing (from 400 ms)
  ASSERT_EQ(skipping.size(), stepped.size());
  for (size_t i = 0; i < stepped.size(); ++i) {
    EXPECT_EQ(skipping[i], stepped[i]) << "stop " << i << ": cycle " << skipping[i].cycles
                                       << " against " << stepped[i].cycles << ", tick "
                                       << skipping[i].tick << " against " << stepped[i].tick;
  }
  EXPECT_GT(skipped, 0u) << "nothing was skipped between the stops";
}

// The native runner charges the chip image's measured costs, so the whole scripted run gives the
// chip's frames and ends in the chip's state: the frames' times stay a few microseconds apart,
// which is why only the pictures are compared. A change of the firmware's costs that is not
// measured again shows here first.
TEST(BothEnginesAgree, PlayerRunGivesTheChipsFramesAndState) {
  const auto image = chip_image("pelkin.elf");
  if (!image) return;
  const Outcome native = run_session(Case{"native", 0, 6200}, true, {}, false);
  Outcome chip = run_session(Case{"emu", 0, 6200}, true, *image, false);
  chip.state = chip.state.substr(0, chip.state.find(" instructions "));
  ASSERT_EQ(native.frames.size(), chip.frames.size());
  for (size_t i = 0; i < native.frames.size(); ++i) {
    ASSERT_EQ(native.frames[i].image, chip.frames[i].image)
        << "frame " << i << " native:\n" << pelkin::test::frame_text(native.frames[i].image.data())
        << "chip image:\n" << pelkin::test::frame_text(chip.frames[i].image.data());
  }
  // The tick, the player and the status line; not the clock, which the emulator stops at the
  // end of a block of instructions, a few cycles past the end of the run.
  const auto without_clock = [](const std::string& s) {
    return pelkin::test::replace_all(s, " at [0-9]+ ", " ");
  };
  EXPECT_EQ(without_clock(native.state), without_clock(chip.state));
}

}  // namespace
}  // namespace pelkin::emu::test
