#include "session/player.h"

#include <cstring>

namespace pelkin::session {
namespace {

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

float le_float(const uint8_t* p) {
  const uint32_t bits = le32(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_le_float(uint8_t* p, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  put_le32(p, bits);
}

}  // namespace

std::optional<PlayerView> decode_player(std::span<const uint8_t> record,
                                        std::span<const uint8_t> theme) {
  if (record.size() < kPlayerHeadBytes) return std::nullopt;
  const uint32_t flags = le32(record.data());
  PlayerView v;
  v.play = flags & 1u;
  v.loop = (flags >> 1) & 1u;
  v.pressed_start = (flags >> 2) & 1u;
  v.pressed_forward = (flags >> 3) & 1u;
  v.pressed_backward = (flags >> 4) & 1u;
  v.position = le_float(record.data() + 4);
  v.speed = le_float(record.data() + 8);
  v.white_theme = theme.size() == kThemeBytes && le32(theme.data()) != 0;
  return v;
}

std::array<uint8_t, kPlayerHeadBytes> encode_player_head(const PlayerView& v) {
  const uint32_t flags = uint32_t{v.play} | uint32_t{v.loop} << 1 | uint32_t{v.pressed_start} << 2 |
                         uint32_t{v.pressed_forward} << 3 | uint32_t{v.pressed_backward} << 4;
  std::array<uint8_t, kPlayerHeadBytes> out{};
  put_le32(out.data(), flags);
  put_le_float(out.data() + 4, v.position);
  put_le_float(out.data() + 8, v.speed);
  return out;
}

std::array<uint8_t, kThemeBytes> encode_theme(bool white_theme) {
  std::array<uint8_t, kThemeBytes> out{};
  put_le32(out.data(), white_theme ? 1u : 0u);
  return out;
}

}  // namespace pelkin::session
