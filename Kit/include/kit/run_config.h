// What a run is made of, as a front end's options say it, checked in one place: the engine and
// its image, the board and its faults, the pace, the panel's colour, the minimum hold and the
// debugger. The desktop's command line and the page fill in RunOptions; every front end opens
// its engine from the RunConfig that check_run makes of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "session/engine.h"
#include "session/panel_png.h"
#include "session/script.h"
#include "session/session.h"
#include "vb/board.h"
#include "vb/time.h"

namespace pelkin::kit {

enum class PanelColour { White, Blue, Yellow };
std::optional<PanelColour> panel_colour_from_name(const std::string& name);
session::Rgb panel_rgb(PanelColour c);

// The options as written (command line words), before any check.
struct RunOptions {
  std::string engine = "native";  // native, emu or both
  std::string script;             // path of a script; empty for none
  std::string run_for;            // --for: a duration as written; empty for none
  bool no_panel = false;
  bool cold_panel = false;
  bool no_crystal = false;
  uint32_t bounce_ms = 0;
  std::string seed = "1";
  int nack_at = -1;  // the byte the panel refuses; -1 for none
  bool nack_every = false;
  bool bus_busy = false;
  std::string rate = "1";
  std::string colour = "white";
  int min_hold_ms = 150;
  bool no_fast_forward = false;
  int gdb_port = -1;  // -1: no debugger
};

struct RunConfig {
  std::string engine;
  std::optional<session::Script> script;
  std::optional<uint64_t> for_ms;
  vb::BoardConfig board;
  std::optional<unsigned> nack_at;
  bool nack_every = false;
  bool bus_busy = false;
  double rate = 1.0;  // virtual seconds per wall second; 0 for as fast as possible
  PanelColour colour = PanelColour::White;
  vb::Ticks min_hold = 0;
  session::EngineOptions engine_options;
  std::optional<uint16_t> gdb_port;
};

// Checks the options together and reads the script. Throws std::runtime_error with a message for
// a person, naming the option as written ("bad --rate '99' (a factor from 0.015625 to 64, or
// max)"), and session::ScriptError for a script that cannot be read or parsed.
RunConfig check_run(const RunOptions& o);

// When the run ends (virtual ms): at --for, else at the script's end line, else, for a run that
// is to stop by itself (headless), after the script's last event. Nothing: the run lasts until
// the person quits (or a debugger leaves).
std::optional<uint64_t> end_of_run(const RunConfig& c, bool stops_by_itself);

// The look of panel pictures for people: each pixel a dot with a gap, in the panel's colour,
// `scale` PNG pixels a side.
session::PanelStyle picture_style(PanelColour c, int scale);

// The files a run writes as it goes, as the desktop's options name them; empty for none.
struct OutputOptions {
  std::filesystem::path frames;  // a PNG of every frame, and frames.txt
  std::filesystem::path trace;   // the bus as VCD
  std::filesystem::path gif;     // an animated GIF of the frames
  int png_scale = 1;             // PNG pixels per panel pixel (above 1 in picture_style)
  // Folder for pictures of failed frame expectations (empty: the current one); none given:
  // beside the frames, or in the current folder.
  std::optional<std::filesystem::path> pictures;
};

// The session's options for this run: the script, the end, the outputs and their look.
session::SessionOptions session_options(const RunConfig& c, const OutputOptions& o,
                                        std::optional<uint64_t> end_ms);

// The engine `kind` ("native" or "emu") on the configured board, with its faults. `image` is the
// firmware to load. Throws what the engine throws for an image it cannot load. (Desktop only.)
std::unique_ptr<session::Engine> open_engine(const RunConfig& c, const std::string& kind,
                                             const std::string& image);

// The run itself on an engine from open_engine (or the page's own): the debugger attached when
// the configuration asks for one (`waiting` hears the port the firmware waits on at reset), and
// the session with `options`. Throws what the session throws.
std::unique_ptr<session::Session> open_session(const RunConfig& c,
                                               std::unique_ptr<session::Engine> engine,
                                               session::SessionOptions options,
                                               const std::function<void(uint16_t port)>& waiting = {});

}  // namespace pelkin::kit
