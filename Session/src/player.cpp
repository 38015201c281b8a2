/*
 * Reads and writes a player record as the firmware lays it out: a head of flag bits and two
 * floats, then one switch record per button, all little-endian, for pointer widths of 4 or 8.
 * decode_switches and encode_player_record share the same offsets and the same button order from
 * the board's button table, so a record encoded here decodes to the same switch fields.
 * SwitchWatch compares each observation with the one before to turn stamp changes into events,
 * which describe then words as sentences.
 */
#include "session/player.h"

#include "session/script.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pelkin::session {
namespace {

// Assembled byte by byte, so neither host byte order nor alignment matters.
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// memcpy reinterprets the bits as a float without breaking aliasing rules.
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

// Where the switch records lie in the player record, for a pointer of `p` bytes.
size_t align_up(size_t n, size_t a) { return (n + a - 1) / a * a; }
// A switch record is a pointer followed by 24 bytes: pin mask at p, active at p+8, filter at p+12,
// was_active at p+16 and stamp at p+20. The size is rounded up to a multiple of the pointer width,
// giving 28 bytes for p=4 and 32 for p=8.
size_t switch_record_bytes(size_t p) { return align_up(p + 24, p); }
// The first switch record starts at the head size rounded up to the pointer width.
size_t first_switch_offset(size_t p) { return align_up(kPlayerHeadBytes, p); }

// The records' order in the player record, by button: from the board's button table.
constexpr std::array<vb::Button, vb::kButtonCount> kRecordOrder = [] {
  // Inverts the table from button to slot, so that record i belongs to the button at
  // kRecordOrder[i].
  std::array<vb::Button, vb::kButtonCount> order{};
  for (const vb::ButtonFacts& f : vb::kButtonTable) order[f.record_slot] = f.button;
  return order;
}();

bool pointer_width_known(size_t p) { return p == 4 || p == 8; }

std::string button_word(vb::Button b) { return std::string(button_name(b)); }

}  // namespace

size_t player_record_bytes(size_t pointer_bytes) {
  // Returns 0 for an unknown width; encode_player_record takes that as the signal to return an
  // empty vector.
  if (!pointer_width_known(pointer_bytes)) return 0;
  return align_up(first_switch_offset(pointer_bytes) +
                      vb::kButtonCount * switch_record_bytes(pointer_bytes),
                  pointer_bytes);
}

std::optional<SwitchViews> decode_switches(std::span<const uint8_t> record, size_t pointer_bytes) {
  // A record shorter than the full layout is refused before any offset is read.
  if (!pointer_width_known(pointer_bytes) || record.size() < player_record_bytes(pointer_bytes)) {
    return std::nullopt;
  }
  const size_t p = pointer_bytes;
  SwitchViews out{};
  for (size_t i = 0; i < vb::kButtonCount; ++i) {
    const uint8_t* r = record.data() + first_switch_offset(p) + i * switch_record_bytes(p);
    // The output is indexed by button, while the record is walked by slot.
    SwitchView& v = out[static_cast<size_t>(kRecordOrder[i])];
    // Bound: the record names a port and its two states hold 0 or 1, as the firmware keeps
    // them; memory the start-up has not set up yet (the emulator paints SRAM) fails this.
    v.bound = std::any_of(r, r + p, [](uint8_t byte) { return byte != 0; }) &&
              le32(r + p + 8) <= 1 && le32(r + p + 16) <= 1;
    // `active`, `was_active` and the other fields are decoded even when `bound` is false; callers
    // must check `bound` first.
    v.active = le32(r + p + 8) != 0;
    v.filter_ms = le32(r + p + 12);
    v.was_active = le32(r + p + 16) != 0;
    v.stamp = le32(r + p + 20);
  }
  return out;
}

std::vector<uint8_t> encode_player_record(const PlayerView& head, const SwitchViews& switches,
                                          size_t pointer_bytes) {
  const size_t p = pointer_bytes;
  std::vector<uint8_t> out(player_record_bytes(p), 0);
  if (out.empty()) return out;
  // The head goes at the start. The bytes between the head and the first switch record, and the
  // padding, stay zero.
  const auto h = encode_player_head(head);
  std::copy(h.begin(), h.end(), out.begin());
  for (size_t i = 0; i < vb::kButtonCount; ++i) {
    uint8_t* r = out.data() + first_switch_offset(p) + i * switch_record_bytes(p);
    const SwitchView& v = switches[static_cast<size_t>(kRecordOrder[i])];
    if (v.bound) r[0] = 0x10;  // any non-zero port
    put_le32(r + p, 1u << i);  // a pin mask
    put_le32(r + p + 8, v.active ? 1u : 0u);
    put_le32(r + p + 12, v.filter_ms);
    put_le32(r + p + 16, v.was_active ? 1u : 0u);
    put_le32(r + p + 20, v.stamp);
  }
  return out;
}

// Returns nothing for a word of the wrong size instead of reading past or short of it.
std::optional<uint32_t> decode_tick(std::span<const uint8_t> word) {
  if (word.size() != kTickBytes) return std::nullopt;
  return le32(word.data());
}

std::string describe(const SwitchEvent& e, const SwitchViews& switches) {
  const std::string word = button_word(e.button);
  const char* name = word.c_str();
  // The filter shown is the one in the current switch views, not the one at the event's tick.
  const unsigned filter = switches[static_cast<size_t>(e.button)].filter_ms;
  char buf[160];
  switch (e.kind) {
    case SwitchEventKind::Armed:
      std::snprintf(buf, sizeof buf, "%s armed: this press only arms its %u ms filter", name,
                    filter);
      break;
    case SwitchEventKind::Filtered:
      std::snprintf(buf, sizeof buf, "%s press filtered: it came within %u ms of the last", name,
                    filter);
      break;
    case SwitchEventKind::Bounced:
      // The press itself may well have counted (its edge given on an earlier pass); what the
      // bounce costs is the stamp, so it is the next press that only arms.
      std::snprintf(buf, sizeof buf,
                    "%s released between the two reads: the next press only arms", name);
      break;
  }
  return buf;
}

// Each button is judged against the stamp and key state from the previous call, kept in last_ and
// down_. A stamp that changes from non-zero counts as a bounce, and as a new arming when the new
// stamp is also non-zero. A stamp going from zero to non-zero means armed.
void SwitchWatch::observe(const std::array<bool, vb::kButtonCount>& down,
                          const SwitchViews& switches, uint32_t tick) {
  for (size_t i = 0; i < vb::kButtonCount; ++i) {
    const auto b = static_cast<vb::Button>(i);
    const uint32_t before = last_[i].stamp;
    const SwitchView& now = switches[i];
    if (before != 0 && now.stamp != before) {
      // Only the second read of a pass removes a stamp: a release came between the two.
      events_.push_back({b, SwitchEventKind::Bounced, tick});
      ++bounces_[i];
      if (now.stamp != 0) events_.push_back({b, SwitchEventKind::Armed, tick});
    } else if (before == 0 && now.stamp != 0) {
      events_.push_back({b, SwitchEventKind::Armed, tick});
    } else if (down[i] && !down_[i] && now.stamp != 0 && now.stamp == before &&
               tick - now.stamp < now.filter_ms) {
      events_.push_back({b, SwitchEventKind::Filtered, tick});
    }
  }
  down_ = down;
  last_ = switches;
}

std::optional<PlayerView> decode_player(std::span<const uint8_t> record,
                                        std::span<const uint8_t> theme) {
  // Only the head is required. A theme of the wrong size reads as the dark theme rather than
  // failing.
  if (record.size() < kPlayerHeadBytes) return std::nullopt;
  const uint32_t flags = le32(record.data());
  PlayerView v;
  // Bits 0 to 4 hold play, loop and the three pressed flags; encode_player_head packs them in the
  // same positions.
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
