// One timeline run on both engines side by side (the session layer's differential run), with
// the properties checked as it goes; the shrinking of a failing timeline; and the scenario file
// that shows the failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "fuzz/timeline.h"
#include "session/player.h"
#include "vb/time.h"

namespace pelkin::fuzz {

// The two firmware images: the one built for the PC (native runner) and the chip image.
struct Images {
  std::filesystem::path native;
  std::filesystem::path chip;
};

struct Outcome {
  enum class Kind : uint8_t {
    Pass,
    Disagreement,  // the engines parted
    Property,      // a property failed on one engine or both
  };
  Kind kind = Kind::Pass;
  vb::Ticks time = 0;  // when it was seen
  std::string what;    // for a person
  // Property: an `expect` line ("expect player position <= 1") that fails at `time` on the
  // engine where the property failed, when the script language can say it.
  std::optional<std::string> witness;
  bool failed() const { return kind != Kind::Pass; }
};

// Runs `t` on both engines, as `pelkin-sim --engine both` runs its script. Every millisecond
// the player record of each engine and its frames are checked (check_player_record,
// FrameSpacing); at the end neither engine may have stopped (a fault, a fault handler, the
// error handler). A property that fails is reported before a parting of the engines.
// Throws std::runtime_error when an image cannot be loaded.
Outcome run_trial(const Timeline& t, const Images& images);

// Shrinks a failing timeline with RapidCheck's shrink tree: takes the first smaller timeline
// that fails the same way (a disagreement stays a disagreement), and again from there, until
// none does or `max_runs` runs were spent. Returns the smallest and its outcome.
struct Shrunk {
  Timeline timeline;
  Outcome outcome;
  unsigned runs = 0;  // trial runs spent
};
Shrunk shrink(const rc::Shrinkable<Timeline>& failing, const Outcome& outcome,
              const Images& images, unsigned max_runs);

// Each engine's state at the end of `t`, run alone: for the expectations of a scenario.
struct EndState {
  std::optional<session::PlayerView> player;
  uint64_t frames = 0;
};
struct EndStates {
  EndState native;
  EndState emu;
};
EndStates end_states(const Timeline& t, const Images& images);

// Whether the two engines end in different states (player record or frames received).
bool ends_differ(const EndStates& ends);

// A timeline whose engines part but end alike (a bounce on one engine only, a
// frame's time) hides the difference from the expectations. This tries one more tap after the
// timeline's end, of each button in turn: where a button is armed on one engine and not on the
// other, that tap gives its edge on one only, and the end states differ. The button that the
// outcome names is tried first. Returns the timeline
// with the first such tap and its end states, or the timeline as it was (`probe` false).
struct Revealed {
  Timeline timeline;
  EndStates ends;
  bool probe = false;  // the last step is the added tap
};
Revealed reveal(const Timeline& t, const Outcome& outcome, const Images& images);

// The scenario file of a failing timeline: a header saying what failed and how to run it
// again, the timeline's script, and `expect` lines at its end that hold the chip image's end
// state where the native runner's differs from it (or else the chip image's frames and player,
// for the record), so the file also fails on the engine that strays. `native_image` is named
// in the command when it is not the default.
// `probe`: the timeline's last step is the tap reveal() added, which the header says. A property
// failure's witness goes in at the time it failed.
std::string scenario_text(const Timeline& t, const Outcome& outcome, const EndStates& ends,
                          bool probe, const std::string& file_name,
                          const std::string& native_image_option);

}  // namespace pelkin::fuzz
