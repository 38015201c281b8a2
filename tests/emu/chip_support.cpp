#include "chip_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace pelkin::emu::test {

std::optional<std::filesystem::path> chip_image(const char* file) {
  const std::filesystem::path path = std::filesystem::path(PELKIN_CHIP_IMAGE_DIR) / file;
  if (std::filesystem::exists(path)) return path;
  ADD_FAILURE() << "chip image " << path << " is missing: build the chip preset first "
                << "(cmake --preset chip && cmake --build --preset chip), or configure this "
                << "build with -DPELKIN_CHIP_IMAGE_DIR=<folder holding " << file << ">";
  return std::nullopt;
}

std::filesystem::path native_image() { return PELKIN_NATIVE_IMAGE; }

session::Script test_script(const char* name) {
  return session::load_script(std::filesystem::path(EMU_TEST_SCRIPTS) / name);
}

void schedule(vb::Board& board, const session::Script& script) {
  for (const session::ScriptAction& a : script.actions) {
    if (a.kind == session::ScriptAction::Kind::Snapshot) continue;
    board.schedule_button(a.button, a.time, a.kind == session::ScriptAction::Kind::Press);
  }
}

namespace {

// Instructions of one tick interrupt, entry to return: stepped once through.
uint64_t tick_instructions(const std::filesystem::path& elf) {
  vb::Board board;
  Emulator emu(board, ElfImage::load(elf));
  emu.core().add_breakpoint(emu.address_of("SysTick_Handler"));
  emu.run_to(vb::ms(10));
  emu.core().remove_breakpoint(emu.address_of("SysTick_Handler"));
  uint64_t steps = 0;
  while (!emu.core().active_exceptions().empty() && steps < 1000) {
    emu.step();
    ++steps;
  }
  return steps;
}

}  // namespace

FirmwareWork measure_work(const std::filesystem::path& elf) {
  FirmwareWork w;
  w.tick_insns = tick_instructions(elf);
  const session::Script script = test_script("player_run.txt");
  vb::BoardConfig config;
  config.log_diagnostics = false;
  EmuBoard run(config, elf);
  schedule(run.board, script);
  CortexM3& core = run.emu.core();
  uint64_t ticks = 0;
  core.add_probe(run.emu.address_of("SysTick_Handler"), [&] { ++ticks; });
  core.add_probe(run.emu.address_of("main"), [&] { w.startup_insns = core.instructions(); });

  uint64_t frame_sum = 0, pass_sum = 0;
  std::optional<std::pair<uint64_t, uint64_t>> frame_start, pass_start;  // insns, ticks
  bool frame_in_pass = false;
  auto net = [&](const std::pair<uint64_t, uint64_t>& from) {
    return core.instructions() - from.first - (ticks - from.second) * w.tick_insns;
  };
  core.add_probe(run.emu.address_of("Example_GFX_CreateFrame"), [&] {
    frame_start = {core.instructions(), ticks};
    frame_in_pass = true;
  });
  core.add_probe(run.emu.address_of("oled_refresh"), [&] {
    if (!frame_start) return;
    frame_sum += net(*frame_start);
    ++w.frames;
    frame_start.reset();
  });
  core.add_probe(run.emu.address_of("Menu_Control_ReadGPIO"), [&] {
    if (pass_start && !frame_in_pass) {
      pass_sum += net(*pass_start);
      ++w.passes;
    }
    pass_start = {core.instructions(), ticks};
    frame_in_pass = false;
  });
  run.emu.run_to(vb::ms(script.length_ms()));
  if (w.frames != 0) w.frame_insns = static_cast<double>(frame_sum) / static_cast<double>(w.frames);
  if (w.passes != 0) w.pass_insns = static_cast<double>(pass_sum) / static_cast<double>(w.passes);
  w.stack_bytes = run.emu.stack_high_water();
  return w;
}

vb::CostModel costs_from(const FirmwareWork& work) {
  // A pass polls the six buttons: ports A B B B A B, so four changes of port (the pass before
  // ended on B) and six reads, each charged its register access.
  constexpr double kPassReads = 6, kPassPortChanges = 4;
  vb::CostModel c;
  const double per_change = (work.pass_insns - kPassReads * c.register_access) / kPassPortChanges;
  c.input_read = static_cast<uint32_t>(std::lround(per_change));
  c.tick = static_cast<uint32_t>(work.tick_insns);
  c.frame = static_cast<uint32_t>(std::lround(work.frame_insns));
  c.startup = static_cast<uint32_t>(work.startup_insns);
  return c;
}

ScreenState read_screen_state(const Emulator& emu) {
  const auto record = emu.read_bytes(emu.address_of(session::kPlayerSymbol), session::kPlayerHeadBytes);
  const auto theme = emu.read_bytes(emu.address_of(session::kThemeSymbol), session::kThemeBytes);
  return *session::decode_player(record, theme);
}

NativeScreen::NativeScreen(const std::filesystem::path& image) : image_(image) {
  image_.function<void()>("Example_GFX_IconInit")();
}

FrameBytes NativeScreen::draw(const ScreenState& state) {
  // The head of the player record is laid out alike on both CPUs.
  auto* player = image_.data<uint8_t>(session::kPlayerSymbol);
  const auto head = session::encode_player_head(state);
  std::memcpy(player, head.data(), head.size());
  const auto theme = session::encode_theme(state.white_theme);
  std::memcpy(image_.data<uint8_t>(session::kThemeSymbol), theme.data(), theme.size());
  image_.function<void(void*)>("Example_GFX_CreateFrame")(player);
  FrameBytes out;
  std::memcpy(out.data(), image_.data<uint8_t>("oled_buf"), out.size());
  return out;
}

void PlayerDriver::wait(uint64_t ms) { run_.emu.run_for(vb::ms(ms)); }

void PlayerDriver::hold(vb::Button b, uint64_t ms, uint64_t after) {
  const vb::Ticks now = run_.board.now();
  run_.board.schedule_button(b, now, true);
  run_.board.schedule_button(b, now + vb::ms(ms), false);
  wait(ms + after);
}

FrameStarts::FrameStarts(Emulator& emu) {
  auto starts = starts_;
  Emulator* e = &emu;
  emu.core().add_probe(emu.address_of("Example_GFX_CreateFrame"), [starts, e] {
    starts->push_back({read_screen_state(*e), e->read_u32("uwTick"), e->core().cycles()});
  });
}

}  // namespace pelkin::emu::test
