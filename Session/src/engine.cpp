#include "session/engine.h"

#include <algorithm>
#include <stdexcept>

namespace pelkin::session {
namespace {

// The switch records of a whole player record once the firmware's start-up has bound them all;
// before, they hold whatever memory held (the emulator paints SRAM at reset): nothing to read.
std::optional<SwitchViews> bound_switches(std::span<const uint8_t> record, size_t pointer_bytes) {
  auto views = decode_switches(record, pointer_bytes);
  if (!views || !std::all_of(views->begin(), views->end(), [](const SwitchView& v) { return v.bound; })) {
    return std::nullopt;
  }
  return views;
}

}  // namespace

uint16_t Engine::attach_gdb(uint16_t) {
  throw std::runtime_error("--gdb needs the emulator engine (--engine emu): the " + name() +
                           " engine serves no debugger");
}

void Engine::write_coverage(const std::filesystem::path&, const std::filesystem::path&) const {
  throw std::runtime_error("the " + name() + " engine records no coverage (the emulator does)");
}

bool Engine::player_ready() const { return switches().has_value(); }

std::optional<PlayerView> Engine::player() const {
  // One read of the whole record: its switch records say whether it is set up, its head is the
  // player.
  const auto record = read_symbol(kPlayerSymbol, player_record_bytes(pointer_bytes()));
  if (!record || !bound_switches(*record, pointer_bytes())) return std::nullopt;
  const auto theme = read_symbol(kThemeSymbol, kThemeBytes);
  return decode_player(*record, theme ? std::span<const uint8_t>(*theme)
                                      : std::span<const uint8_t>());
}

std::optional<SwitchViews> Engine::switches() const {
  const auto record = read_symbol(kPlayerSymbol, player_record_bytes(pointer_bytes()));
  if (!record) return std::nullopt;
  return bound_switches(*record, pointer_bytes());
}

std::optional<uint32_t> Engine::tick() const {
  const auto word = read_symbol(kTickSymbol, kTickBytes);
  if (!word) return std::nullopt;
  return decode_tick(*word);
}

}  // namespace pelkin::session
