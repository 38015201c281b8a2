// A button timeline for the fuzzer: the steps a person could take on the six buttons, and the
// board's faults under them. It becomes a script in the simulator's script language, so a
// timeline that fails is a scenario file anyone can run again with pelkin-sim.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <rapidcheck.h>

#include "vb/board.h"
#include "vb/buttons.h"

namespace pelkin::fuzz {

struct Step {
  enum class Kind : uint8_t {
    Tap,      // one `tap` line: press, and release hold_ms later
    Hold,     // a `press` line and a `release` line hold_ms later, other lines between them
    Press,    // a `press` line alone: the button stays down
    Release,  // a `release` line alone
  };
  uint32_t at_ms = 0;  // virtual milliseconds from reset
  Kind kind = Kind::Tap;
  vb::Button button = vb::Button::Play;
  uint32_t hold_ms = 0;  // Tap and Hold
  bool operator==(const Step&) const = default;
};

// Faults of the board, given to pelkin-sim as options rather than script lines.
struct BoardFaults {
  uint32_t bounce_ms = 0;  // --bounce: contact bounce of every press and release; 0 for none
  uint64_t seed = 1;       // --seed: the bounce pattern
  int nack_at = -1;        // --nack-at: the panel refuses this byte of a transaction; -1 never
  bool nack_every = false; // --nack-every: in every transaction, not once
  bool bus_busy = false;   // --bus-busy: I2C1's busy flag locked up
  bool operator==(const BoardFaults&) const = default;
};

struct Timeline {
  std::vector<Step> steps;  // by time
  uint32_t end_ms = 0;      // the script's `end`; no line lies after it
  BoardFaults faults;
  bool operator==(const Timeline&) const = default;
};

// A line to add to a timeline's script, such as an `expect` line.
struct ExtraLine {
  uint32_t at_ms = 0;
  std::string text;  // after the time: "expect frames == 12"
};

// The script of the timeline, one line per event in time order, then the extra lines at their
// times (after the timeline's own lines of the same time), then `end`.
std::string to_script(const Timeline& t, const std::vector<ExtraLine>& extra = {});

// pelkin-sim's options for the timeline's faults ("--bounce 3 --seed 17 --nack-at 4"); empty
// for a clean board.
std::string board_options(const BoardFaults& f);

// The board as the timeline's faults make it, without the faults injected at run time (NACK,
// busy flag: see inject_faults). Diagnostics are not logged.
vb::BoardConfig board_config(const BoardFaults& f);
void inject_faults(vb::Board& board, const BoardFaults& f);

// The latest time a line of the timeline names, taps' releases included.
uint32_t last_event_ms(const Timeline& t);

// What the generator draws.
struct GenOptions {
  bool bounce = true;  // contact bounce, with its seed
  bool faults = true;  // NACK at a byte, once or always, and the locked busy flag
};

// Timelines of up to a dozen steps over a few seconds, with the edges that matter most drawn
// often: presses released 60 to 200 ms after they begin (around the 70 ms filter), arming taps
// at 100 + k ms, gaps near the filter time between presses of one button, and holds of up to
// 1.5 s, long enough to span many frame transfers (a frame every 51 ms or more, each ~11.5 ms on
// the bus) at every millisecond offset. Shrinking drops faults, ends the run sooner and removes
// steps, but never moves a step in time: the times are what a failure hangs on.
rc::Gen<Timeline> timeline_gen(const GenOptions& options);

}  // namespace pelkin::fuzz
