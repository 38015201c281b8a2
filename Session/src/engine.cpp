#include "session/engine.h"

namespace pelkin::session {

std::optional<PlayerView> Engine::player() const {
  const auto record = read_symbol(kPlayerSymbol, kPlayerHeadBytes);
  if (!record) return std::nullopt;
  const auto theme = read_symbol(kThemeSymbol, kThemeBytes);
  return decode_player(*record, theme ? std::span<const uint8_t>(*theme)
                                      : std::span<const uint8_t>());
}

}  // namespace pelkin::session
