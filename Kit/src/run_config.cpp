/*
 * Turns the raw command-line options into a checked RunConfig, throwing std::runtime_error on the
 * first bad value with the flag and its accepted forms. From that config it derives the end of the
 * run, the picture styles and the session options. open_session then attaches the debugger, if one
 * was asked for, before it makes the session around the engine.
 */
#include "kit/run_config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

#include "session/text.h"

namespace pelkin::kit {
namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// "max" means unpaced and returns 0; strtod must consume the whole text, and the negated range
// test also rejects NaN. The bounds are the pacer's own, 1/64 to 64.
double parse_rate(const std::string& text) {
  if (text == "max") return 0;
  char* end = nullptr;
  const double r = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !(r >= 1.0 / 64 && r <= 64)) {
    fail("bad --rate " + session::in_quotes(text) + " (a factor from 0.015625 to 64, or max)");
  }
  return r;
}

uint64_t parse_seed(const std::string& text) {
  uint64_t v = 0;
  const char* end = text.data() + text.size();
  // Overflow past 64 bits sets an error code and trailing text leaves p short of end; both fail.
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])) || ec != std::errc{} ||
      p != end) {
    fail("bad --seed " + session::in_quotes(text) + " (a whole number from 0 to 18446744073709551615)");
  }
  return v;
}

}  // namespace

std::optional<PanelColour> panel_colour_from_name(const std::string& name) {
  if (name == "white") return PanelColour::White;
  if (name == "blue") return PanelColour::Blue;
  if (name == "yellow") return PanelColour::Yellow;
  return std::nullopt;
}

session::Rgb panel_rgb(PanelColour c) {
  switch (c) {
    case PanelColour::Blue: return session::kOledBlue;
    case PanelColour::Yellow: return session::kOledYellow;
    // White falls out of the switch to the default below.
    case PanelColour::White: break;
  }
  return session::kOledWhite;
}

RunConfig check_run(const RunOptions& o) {
  RunConfig c;
  if (o.engine != "native" && o.engine != "emu" && o.engine != "both") {
    fail("bad --engine " + session::in_quotes(o.engine) + " (native, emu or both)");
  }
  c.engine = o.engine;
  c.rate = parse_rate(o.rate);
  const auto colour = panel_colour_from_name(o.colour);
  if (!colour) fail("bad --colour " + session::in_quotes(o.colour) + " (white, blue or yellow)");
  c.colour = *colour;
  // A negative minimum hold counts as none.
  c.min_hold = vb::ms(static_cast<uint64_t>(o.min_hold_ms < 0 ? 0 : o.min_hold_ms));
  c.board.panel_present = !o.no_panel;
  c.board.panel_cold = o.cold_panel;
  c.board.crystal_present = !o.no_crystal;
  c.board.bounce_ms = o.bounce_ms;
  c.board.seed = parse_seed(o.seed);
  c.board.log_diagnostics = false;  // a person at the front end wants the picture, not the log
  // Only "emu" passes, so "both" with --gdb fails too.
  if (o.gdb_port >= 0 && o.engine != "emu") fail("--gdb needs the emulator engine (--engine emu)");
  // A negative nack_at means off, so --nack-every alone is refused.
  if (o.nack_every && o.nack_at < 0) fail("--nack-every needs --nack-at N (the byte to refuse)");
  if (o.nack_at >= 0) c.nack_at = static_cast<unsigned>(o.nack_at);
  c.nack_every = o.nack_every;
  c.bus_busy = o.bus_busy;
  c.engine_options.fast_forward = !o.no_fast_forward;
  if (o.gdb_port >= 0) c.gdb_port = static_cast<uint16_t>(o.gdb_port);
  // An empty --for leaves for_ms unset.
  if (!o.run_for.empty()) {
    c.for_ms = session::parse_duration_ms(o.run_for);
    if (!c.for_ms) {
      fail("bad --for " + session::in_quotes(o.run_for) +
           " (a duration such as 1500, 250ms, 2.5s or 1min)");
    }
  }
  // load_script reads and parses the script now, so its errors come before any engine is opened.
  if (!o.script.empty()) c.script = session::load_script(o.script);
  return c;
}

// --for wins, then the script's own end line, then, only for a front end that stops by itself, the
// script's length. E.g. a script without an end line and 3000 ms long gives 3000 only when
// stops_by_itself; otherwise there is no end.
std::optional<uint64_t> end_of_run(const RunConfig& c, bool stops_by_itself) {
  if (c.for_ms) return c.for_ms;
  if (c.script && c.script->end_ms) return c.script->end_ms;
  if (stops_by_itself && c.script && c.script->length_ms() > 0) return c.script->length_ms();
  return std::nullopt;
}

session::PanelStyle picture_style(PanelColour c, int scale) {
  session::PanelStyle s;
  s.scale = scale;
  // Scale 16 gives a gap of 2, scale 4 gives 1, and scale 1 gives none.
  s.gap = scale > 1 ? std::max(1, scale / 8) : 0;
  s.lit = panel_rgb(c);
  s.unlit = session::Rgb{16, 16, 20};
  s.background = session::Rgb{0, 0, 0};
  return s;
}

session::SessionOptions session_options(const RunConfig& c, const OutputOptions& o,
                                        std::optional<uint64_t> end_ms) {
  session::SessionOptions so;
  so.script = c.script;
  so.end_ms = end_ms;
  so.frames_dir = o.frames;
  so.trace_path = o.trace;
  so.gif_path = o.gif;
  // The GIF always takes the panel style, even at scale 1.
  so.gif_style = picture_style(c.colour, o.png_scale);
  // Larger pictures look like the panel: dots with a gap, in the chosen colour; at scale 1, one
  // PNG pixel per panel pixel.
  if (o.png_scale > 1) so.png_style = picture_style(c.colour, o.png_scale);
  // Expected pictures come from --pictures when it is given, otherwise from the frames directory.
  so.expect_dir = o.pictures ? *o.pictures : o.frames;
  return so;
}

std::unique_ptr<session::Session> open_session(const RunConfig& c,
                                               std::unique_ptr<session::Engine> engine,
                                               session::SessionOptions options,
                                               const std::function<void(uint16_t port)>& waiting) {
  if (c.gdb_port) {
    // The firmware waits at reset for the debugger; the front end shows it held meanwhile.
    const uint16_t port = engine->attach_gdb(*c.gdb_port);
    // The callback gets the port attach_gdb returns, before the session exists.
    if (waiting) waiting(port);
  }
  return std::make_unique<session::Session>(std::move(engine), std::move(options));
}

}  // namespace pelkin::kit
