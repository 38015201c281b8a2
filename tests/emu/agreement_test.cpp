// The firmware built for the PC and the chip image in the emulator, side by side on the same
// script: the same frames at the same times, the same bus bytes, the same verdicts of the switch
// filter and the same end, to the tick. The scripts press where the engines could part if they
// saw a button or the tick at different moments: releases across the edge of the 70 ms filter,
// at every millisecond of a first press, and contact bounce under every seed.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <string>

#include "kit/status.h"
#include "chip_support.h"
#include "session/differential.h"
#include "session/emu_engine.h"
#include "session/engine.h"
#include "session/session.h"

namespace pelkin::emu::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // memory checks need a few runs, not every combination
#else
constexpr bool kSanitized = false;
#endif

// Where the two engines part on `text`, or nothing.
std::optional<session::Difference> part(const std::string& text, const vb::BoardConfig& board,
                                        const std::filesystem::path& elf,
                                        const std::filesystem::path& pc_image = native_image()) {
  const session::Script script = session::parse_script(text, "agreement");
  auto open = [&](std::unique_ptr<session::Engine> engine) {
    session::SessionOptions so;
    so.script = script;
    so.end_ms = script.end_ms;
    auto s = std::make_unique<session::Session>(std::move(engine), so);
    s->set_snapshot_handler([](const std::string&) {});
    return s;
  };
  auto native = open(session::make_native_engine(board, pc_image));
  auto emu = open(session::make_emu_engine(board, elf));
  session::DifferentialRun both(*native, *emu);
  return both.run();
}

constexpr const char* kButtons[] = {"theme", "loop", "backward", "play", "forward", "speed"};

// Every button pressed at 100 + k ms and released N ms later, for N across the filter's edge,
// then tapped again: armed, filtered or bounced, each engine must say the same. Every other N
// (the other parity for the next k), so that the ten values of k cover every N between them; the
// whole sweep, one button at a time, is a long run by hand (README).
class FilterEdge : public ::testing::TestWithParam<int> {};

TEST_P(FilterEdge, BothEnginesGiveTheSameVerdictsFramesAndEnd) {
  const auto elf = chip_image("pelkin.elf");
  if (!elf) return;
  const int k = GetParam();
  for (int n = 60 + k % 2; n <= 200; n += kSanitized ? 14 : 2) {
    std::string text;
    for (const char* b : kButtons) text += fmt::format("{} press {}\n", 100 + k, b);
    for (const char* b : kButtons) text += fmt::format("{} release {}\n", 100 + k + n, b);
    for (const char* b : kButtons) text += fmt::format("600 tap {} 100\n", b);
    text += "800 end\n";
    const auto d = part(text, vb::BoardConfig{}, *elf);
    EXPECT_FALSE(d) << "press at " << 100 + k << " ms, release " << n << " ms later: the engines part at "
                    << vb::to_ms(d->time) << " ms: " << d->what;
  }
}

// Two suites, so that they run side by side.
INSTANTIATE_TEST_SUITE_P(PressAt100To104, FilterEdge,
                         kSanitized ? ::testing::Values(0) : ::testing::Range(0, 5));
INSTANTIATE_TEST_SUITE_P(PressAt105To109, FilterEdge,
                         kSanitized ? ::testing::Values(7) : ::testing::Range(5, 10));

// The README's tour and scenario with chattering contacts: every length of bounce up to 10 ms,
// under five seeds each (twenty by hand); under the sanitizers three lengths, one seed.
struct Example {
  const char* file;
  const char* name;
};

class BouncedExample : public ::testing::TestWithParam<Example> {};

TEST_P(BouncedExample, BothEnginesAgreeUnderEveryBounce) {
  const auto elf = chip_image("pelkin.elf");
  if (!elf) return;
  std::ifstream in(std::filesystem::path(PELKIN_SIM_EXAMPLES) / GetParam().file);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  ASSERT_FALSE(text.empty());
  for (uint32_t bounce = 0; bounce <= 10; bounce += kSanitized ? 4 : 1) {
    for (uint64_t seed = 1; seed <= (bounce == 0 || kSanitized ? 1 : 5); ++seed) {
      vb::BoardConfig board;
      board.bounce_ms = bounce;
      board.seed = seed;
      const auto d = part(text, board, *elf);
      EXPECT_FALSE(d) << GetParam().file << " with --bounce " << bounce << " --seed " << seed
                      << ": the engines part at " << vb::to_ms(d->time) << " ms: " << d->what;
    }
  }
}

auto example_name = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Tour, BouncedExample, ::testing::Values(Example{"tour.txt", "tour"}),
                         example_name);
INSTANTIATE_TEST_SUITE_P(Scenario, BouncedExample,
                         ::testing::Values(Example{"scenario.txt", "scenario"}), example_name);

// Both shipped images, the player screen and the alternative one, agree with their builds for
// the PC over a run through every control.
TEST(ShippedImages, BothScreensAgreeWithTheirBuildsForThePC) {
  std::ifstream in(std::filesystem::path(EMU_TEST_SCRIPTS) / "player_run.txt");
  const std::string text(std::istreambuf_iterator<char>(in), {});
  ASSERT_FALSE(text.empty());
  const struct {
    const char* elf;
    const char* native;
  } images[] = {{"pelkin.elf", PELKIN_NATIVE_IMAGE}, {"pelkin_tarnoby.elf", PELKIN_FW_TARNOBY}};
  for (const auto& image : images) {
    SCOPED_TRACE(image.elf);
    const auto elf = chip_image(image.elf);
    if (!elf) continue;
    const auto d = part(text, vb::BoardConfig{}, *elf, image.native);
    EXPECT_FALSE(d) << "the engines part at " << vb::to_ms(d->time) << " ms: " << d->what;
  }
}

// Before the firmware's start-up has set up the player, neither engine reads a player or a
// switch from memory (the emulator's SRAM holds its reset paint then): the status says so,
// and no press is seen.
TEST(BeforeStartUp, NeitherEngineReadsThePlayerUntilTheFirmwareSetsItUp) {
  const auto elf = chip_image("pelkin.elf");
  if (!elf) return;
  vb::BoardConfig board;
  board.log_diagnostics = false;
  std::unique_ptr<session::Engine> engines[] = {session::make_native_engine(board, native_image()),
                                                session::make_emu_engine(board, *elf)};
  for (auto& engine : engines) {
    SCOPED_TRACE(engine->name());
    session::Session s(std::move(engine), {});
    EXPECT_FALSE(s.engine().player());
    EXPECT_FALSE(s.engine().switches());
    EXPECT_EQ(kit::status_line(s), "t 0.000 s  frames 0  starting");
    s.advance_to(vb::ms(300));
    ASSERT_TRUE(s.engine().player());
    EXPECT_EQ(kit::status_line(s).rfind("t 0.300 s  frames 5  position   0.0%  speed x1.0  stopped", 0), 0u)
        << kit::status_line(s);
    EXPECT_EQ(kit::switch_report(s).rfind("presses: 0 armed a filter, 0 filtered, 0 bounced", 0), 0u) << kit::switch_report(s);
  }
}

}  // namespace
}  // namespace pelkin::emu::test
