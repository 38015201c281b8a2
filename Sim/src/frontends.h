// The three front ends. Each runs a prepared session until its end (or until the person quits)
// and returns the process exit status; SIGINT, SIGTERM or SIGHUP end each of them at its next
// look with 128 + N, its outputs finished (stop_signals.h).
#pragma once

#include <optional>
#include <string>

#include "kit/recorder.h"
#include "kit/run_config.h"
#include "session/session.h"
#include "session/panel_png.h"

namespace pelkin::sim {

using namespace pelkin::session;

using kit::PanelColour;
using kit::panel_colour_from_name;
using kit::panel_rgb;

struct FrontEndOptions {
  double rate = 1.0;  // virtual seconds per wall second; 0 for as fast as possible
  PanelColour colour = PanelColour::White;
  bool report = false;  // print pace figures at the end
  vb::Ticks min_hold = 0;  // window: a key tap holds its button at least this long
  int screenshot_scale = 4;  // PNG pixels per panel pixel of the `c` key's screenshots
  kit::Recorder* recorder = nullptr;  // window and terminal: the person's presses and checkpoints
};

// Runs to the end of the session, which must have one unless a debugger is served: then the run
// lasts until the debugger leaves or kills the firmware. While the debugger holds the firmware
// (or is awaited) the run sleeps in the wait for it. Prints the final status line. While it
// runs, a progress line is kept on standard error when that is a terminal.
int run_headless(Session& session, const FrontEndOptions& options);
// "pelkin-sim: 12.3 of 60.0 virtual s, pace x4.20": the progress line of a headless run.
std::string progress_line(vb::Ticks now, vb::Ticks end, double wall_s, vb::Ticks start);

// Needs a terminal on standard input and output.
int run_terminal(Session& session, const FrontEndOptions& options);

// Opens the SDL window. When no window can be opened, returns nothing if `fallback_allowed`
// (nothing has run yet) and otherwise throws std::runtime_error with SDL's reason. A driver
// that shows nothing (SDL's "offscreen" or "dummy") counts as no window unless SDL_VIDEODRIVER
// names it.
std::optional<int> run_window(Session& session, const FrontEndOptions& options,
                              bool fallback_allowed);

}  // namespace pelkin::sim
