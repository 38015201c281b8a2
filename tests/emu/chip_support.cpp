#include "chip_support.h"

#include <gtest/gtest.h>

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

sim::Script test_script(const char* name) {
  return sim::load_script(std::filesystem::path(EMU_TEST_SCRIPTS) / name);
}

void schedule(vb::Board& board, const sim::Script& script) {
  for (const sim::ScriptAction& a : script.actions) {
    if (a.kind == sim::ScriptAction::Kind::Snapshot) continue;
    board.schedule_button(static_cast<vb::Button>(static_cast<uint8_t>(a.button)),
                          vb::ms(a.time_ms), a.kind == sim::ScriptAction::Kind::Press);
  }
}

ScreenState read_screen_state(const Emulator& emu) {
  const uint32_t player = emu.address_of("player");
  ScreenState s;
  s.flags = emu.read_u32(player);
  s.currenttime = emu.read_f32(player + 4);
  s.speed = emu.read_f32(player + 8);
  s.white_theme = static_cast<int32_t>(emu.read_u32("menu_white_theme"));
  return s;
}

NativeScreen::NativeScreen(const std::filesystem::path& image) : image_(image) {
  image_.function<void()>("Example_GFX_IconInit")();
}

FrameBytes NativeScreen::draw(const ScreenState& state) {
  // The head of PlayerTypeDef is laid out alike on both CPUs: flags word, position, speed.
  auto* player = image_.data<uint8_t>("player");
  std::memcpy(player, &state.flags, 4);
  std::memcpy(player + 4, &state.currenttime, 4);
  std::memcpy(player + 8, &state.speed, 4);
  *image_.data<int>("menu_white_theme") = state.white_theme;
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
