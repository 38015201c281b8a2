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

session::Script test_script(const char* name) {
  return session::load_script(std::filesystem::path(EMU_TEST_SCRIPTS) / name);
}

void schedule(vb::Board& board, const session::Script& script) {
  for (const session::ScriptAction& a : script.actions) {
    if (a.kind == session::ScriptAction::Kind::Snapshot) continue;
    board.schedule_button(a.button, vb::ms(a.time_ms), a.kind == session::ScriptAction::Kind::Press);
  }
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
