// The player as the firmware holds it, decoded from the bytes of its record.
//
// Both engines read the same bytes (the symbols `player` and `menu_white_theme` of the image,
// little-endian on both CPUs): the native one from the loaded image's memory, the emulator from
// the emulated SRAM. What those bytes mean is said here and nowhere else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vb/buttons.h"

namespace pelkin::session {

struct PlayerView {
  bool play = false;
  bool loop = false;
  bool pressed_start = false;
  bool pressed_forward = false;
  bool pressed_backward = false;
  float position = 0.0f;  // fraction of the track, 0.0 start, 1.0 end
  float speed = 0.0f;
  bool white_theme = false;
  bool operator==(const PlayerView&) const = default;
};

// Symbols of the firmware that hold the player, and how many of their bytes are read.
inline constexpr const char* kPlayerSymbol = "player";
inline constexpr const char* kThemeSymbol = "menu_white_theme";
// The head of the player record: one word of flags packed from bit 0 (play, loop,
// pressed_start, pressed_forward, pressed_backward), then the position and the speed as
// single-precision floats. The six switch records follow (see SwitchView).
inline constexpr size_t kPlayerHeadBytes = 12;
inline constexpr size_t kThemeBytes = 4;  // an int, 0 dark and 1 white

// Decodes the head of the player record and, when given, the theme word. Nothing when the
// record is shorter than its head (an image without the player); a theme of the wrong size
// counts as dark.
std::optional<PlayerView> decode_player(std::span<const uint8_t> record,
                                        std::span<const uint8_t> theme = {});

// The inverse, for tests that set a state and let the firmware draw it: the head of the record
// (flags, position, speed) and the theme word, as the firmware lays them out.
std::array<uint8_t, kPlayerHeadBytes> encode_player_head(const PlayerView& v);
std::array<uint8_t, kThemeBytes> encode_theme(bool white_theme);

// --- The switch records --------------------------------------------------------------------
//
// Each button has a record of the firmware's switch filter in the player record, after the
// head: theme, play, forward, backward, speed, loop, in that order. A record starts with the
// port pointer, so its layout depends on the width of a pointer on the CPU that runs the
// firmware (4 bytes on the chip, 8 on a 64-bit PC): pointer, pin mask (word), active level
// (byte, padded to a word), then the words PrevState, FilterDelay, GrandPrevState and tickprev;
// the record is padded to the pointer's alignment, and so is the first record's start.

// The firmware's millisecond tick, which the filter's stamps are taken from.
inline constexpr const char* kTickSymbol = "uwTick";
inline constexpr size_t kTickBytes = 4;

// One switch record.
struct SwitchView {
  bool bound = false;       // the record names a port and holds states the firmware wrote
  uint32_t filter_ms = 0;   // filter time
  bool active = false;      // the first read of the latest pass saw the button pressed
  bool was_active = false;  // the same, one pass earlier
  uint32_t stamp = 0;       // tick when the filter started timing a press; 0: no stamp
  bool operator==(const SwitchView&) const = default;
};
using SwitchViews = std::array<SwitchView, vb::kButtonCount>;  // indexed by vb::Button

// Bytes of the whole player record (head and switch records) for a pointer of that width.
size_t player_record_bytes(size_t pointer_bytes);

// The six switch records of a whole player record, by button. Nothing when the record is
// shorter than player_record_bytes(pointer_bytes) or the width is neither 4 nor 8.
std::optional<SwitchViews> decode_switches(std::span<const uint8_t> record, size_t pointer_bytes);

// The inverse, for tests: a whole record with the given head and switch records (port pointers
// non-zero where bound).
std::vector<uint8_t> encode_player_record(const PlayerView& head, const SwitchViews& switches,
                                          size_t pointer_bytes);

// The tick word.
std::optional<uint32_t> decode_tick(std::span<const uint8_t> word);

// --- What the filter does with the presses -----------------------------------------------------
//
// The firmware's filter (see Core/Example/keylamp.h) counts a press once its filter time has
// passed since a stamp and a second read of the same pass still sees the button pressed. A
// press gives its edge (play/stop, loop, speed, theme) only when it is counted on the first pass
// that sees it, that is when it starts at least the filter time after the stamp. So:
//   - a press that finds no stamp (the first after reset, or after a bounce) only takes one:
//     the button is *armed*, and the press does nothing but hold;
//   - a press that starts less than the filter time after the stamp is *filtered*: it counts
//     only as held, later, and gives no edge;
//   - a release that falls between the two reads of a pass clears the stamp: the press is lost
//     as a *bounce*, and the next press only arms again.
// SwitchWatch follows this from samples of the contacts (as the board holds them) and of the
// switch records (as the firmware holds them). A sample at each change of a contact and after
// each stretch of running sees every event; samples further apart may merge events.

enum class SwitchEventKind { Armed, Filtered, Bounced };

struct SwitchEvent {
  vb::Button button;
  SwitchEventKind kind;
  uint32_t tick = 0;  // the firmware's tick when the event was seen
  bool operator==(const SwitchEvent&) const = default;
};

// "play armed: this press only arms its 70 ms filter", "play press filtered: 30 ms after the
// last, within the 70 ms filter", "play released between the two reads: the next press only
// arms".
std::string describe(const SwitchEvent& e, const SwitchViews& switches);

class SwitchWatch {
 public:
  // One sample: which contacts are closed, the switch records and the firmware's tick.
  void observe(const std::array<bool, vb::kButtonCount>& down, const SwitchViews& switches,
               uint32_t tick);

  // The events seen so far, oldest first.
  const std::vector<SwitchEvent>& events() const { return events_; }
  // Bounces (releases between the two reads of a pass, which clear the stamp), per button.
  const std::array<uint32_t, vb::kButtonCount>& bounces() const { return bounces_; }
  // The latest sample's records (before the first, the reset state: all zero).
  const SwitchViews& switches() const { return last_; }
  // Whether each button has a stamp, so its next press can count (all unarmed at reset).
  bool armed(vb::Button b) const { return last_[static_cast<size_t>(b)].stamp != 0; }

 private:
  std::array<bool, vb::kButtonCount> down_{};
  SwitchViews last_{};
  std::vector<SwitchEvent> events_;
  std::array<uint32_t, vb::kButtonCount> bounces_{};
};

}  // namespace pelkin::session
