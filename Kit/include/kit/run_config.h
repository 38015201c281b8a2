// What a run is made of, as a front end's options say it, checked in one place: the engine and
// its image, the board and its faults, the pace, the panel's colour, the minimum hold and the
// debugger. The desktop's command line and the page fill in RunOptions; every front end opens
// its engine from the RunConfig that check_run makes of them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "session/engine.h"
#include "session/panel_png.h"
#include "vb/board.h"
#include "vb/time.h"

namespace pelkin::kit {

enum class PanelColour { White, Blue, Yellow };
std::optional<PanelColour> panel_colour_from_name(const std::string& name);
session::Rgb panel_rgb(PanelColour c);

// The options as written (command line words), before any check.
struct RunOptions {
  std::string engine = "native";  // native, emu or both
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

// Checks the options together. Throws std::runtime_error with a message for a person, naming
// the option as written ("bad --rate '99' (a factor from 0.015625 to 64, or max)").
RunConfig check_run(const RunOptions& o);

// The engine `kind` ("native" or "emu") on the configured board, with its faults. `image` is the
// firmware to load. Throws what the engine throws for an image it cannot load. (Desktop only.)
std::unique_ptr<session::Engine> open_engine(const RunConfig& c, const std::string& kind,
                                             const std::string& image);

}  // namespace pelkin::kit
