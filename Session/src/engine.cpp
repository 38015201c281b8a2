#include "session/engine.h"

#include <stdexcept>

namespace pelkin::session {

uint16_t Engine::attach_gdb(uint16_t) {
  throw std::runtime_error("--gdb needs the emulator engine (--engine emu): the " + name() +
                           " engine serves no debugger");
}

bool Engine::player_ready() const { return switches().has_value(); }

std::optional<PlayerView> Engine::player() const {
  if (!player_ready()) return std::nullopt;
  const auto record = read_symbol(kPlayerSymbol, kPlayerHeadBytes);
  if (!record) return std::nullopt;
  const auto theme = read_symbol(kThemeSymbol, kThemeBytes);
  return decode_player(*record, theme ? std::span<const uint8_t>(*theme)
                                      : std::span<const uint8_t>());
}

std::optional<SwitchViews> Engine::switches() const {
  const size_t bytes = player_record_bytes(pointer_bytes());
  const auto record = read_symbol(kPlayerSymbol, bytes);
  if (!record) return std::nullopt;
  auto views = decode_switches(*record, pointer_bytes());
  // Before the firmware's start-up has bound them, the records hold whatever memory held (the
  // emulator paints SRAM at reset): nothing to read yet.
  if (!views) return std::nullopt;
  for (const SwitchView& v : *views) {
    if (!v.bound) return std::nullopt;
  }
  return views;
}

std::optional<uint32_t> Engine::tick() const {
  const auto word = read_symbol(kTickSymbol, kTickBytes);
  if (!word) return std::nullopt;
  return decode_tick(*word);
}

}  // namespace pelkin::session
