/*
 * Runs one fuzz timeline on the native and emulated engines side by side and reports the first
 * problem found. It can then shrink, probe and write a failing case out as a replayable script.
 * run_trial opens one session per engine from the same timeline and samples per-side properties
 * after every differential step; a property failure takes precedence over a disagreement between
 * the engines. shrink walks the shrink tree of rc::Shrinkable, keeping candidates with the same
 * outcome kind. reveal and end_states rerun whole sessions to find end states that differ, and
 * scenario_text turns them into expect lines under a comment header.
 */
#include "fuzz/trial.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "fuzz/checks.h"
#include "session/differential.h"
#include "session/emu_engine.h"
#include "session/engine.h"
#include "session/script.h"
#include "session/session.h"

namespace pelkin::fuzz {
namespace {

using session::Session;

std::unique_ptr<Session> open_session(const Timeline& t, const Images& images, bool native) {
  const vb::BoardConfig config = board_config(t.faults);
  std::unique_ptr<session::Engine> engine =
      native ? session::make_native_engine(config, images.native)
             : std::unique_ptr<session::Engine>(session::make_emu_engine(config, images.chip));
  // Faults go into the engine's board before the Session takes the engine over, so they hold from
  // the first step.
  inject_faults(engine->board(), t.faults);
  session::SessionOptions so;
  // The script has no extra lines; "timeline" is the name a parse error would carry.
  so.script = session::parse_script(to_script(t), "timeline");
  so.end_ms = t.end_ms;
  return std::make_unique<Session>(std::move(engine), std::move(so));
}

// An `expect` line that fails on a player record that is wrong, where the script language can
// say what is wrong (not for stray flag bits or theme words).
std::optional<std::string> record_witness(const std::optional<session::PlayerView>& p) {
  if (!p) return std::nullopt;
  // Written as !(x >= …) so that a NaN position or speed also fails, since every comparison with
  // NaN is false.
  if (!(p->position >= -kPositionSlack)) return "expect player position >= -0.002";
  if (!(p->position <= 1.0f + kPositionSlack)) return "expect player position <= 1.002";
  if (!(p->speed >= 0.5f)) return "expect player speed >= 0.5";
  if (!(p->speed <= 2.0f)) return "expect player speed <= 2";
  // Speed must be a multiple of 0.5: 1.3 gives 2.6, rounds to 3, so the witness expects 1.5, which
  // the record fails.
  const float nearest = std::round(p->speed * 2.0f) / 2.0f;
  if (p->speed != nearest) {
    char text[48];
    std::snprintf(text, sizeof text, "expect player speed == %g", static_cast<double>(nearest));
    return text;
  }
  return std::nullopt;
}

// The properties of one side, sampled as the run goes.
class SideChecks {
 public:
  SideChecks(Session& s, const char* name) : session_(s), name_(name) {}

  // What is wrong, with its witness line.
  struct Wrong {
    std::string what;
    std::optional<std::string> witness;
  };

  std::optional<Wrong> sample() {
    const auto head = session_.engine().read_symbol(session::kPlayerSymbol, session::kPlayerHeadBytes);
    const auto theme = session_.engine().read_symbol(session::kThemeSymbol, session::kThemeBytes);
    // Missing either symbol is a failure with no witness line.
    if (!head || !theme) return Wrong{std::string(name_) + ": no player record to read", {}};
    // Set up once the speed has been anything but the 0 of the zero-filled record.
    set_up_ = set_up_ || (*head)[8] != 0 || (*head)[9] != 0 || (*head)[10] != 0 || (*head)[11] != 0;
    if (auto wrong = check_player_record(*head, *theme, set_up_)) {
      return Wrong{std::string(name_) + ": " + *wrong,
                   record_witness(session::decode_player(*head, *theme))};
    }
    const uint64_t frames = session_.frames_received();
    if (auto wrong = frames_.observe(frames, session_.last_frame_time())) {
      return Wrong{std::string(name_) + ": " + *wrong,
                   "expect frames <= " + std::to_string(frames - 1)};
    }
    return std::nullopt;
  }

  std::optional<std::string> at_end() const {
    // At the end, the only check is whether the firmware stopped; the engine's note is added in
    // parentheses when it has one.
    if (!session_.firmware_failed()) return std::nullopt;
    const std::string note = session_.engine().state_note();
    return std::string(name_) + ": the firmware stopped" + (note.empty() ? "" : " (" + note + ")");
  }

 private:
  Session& session_;
  const char* name_;
  FrameSpacing frames_;
  bool set_up_ = false;
};

std::string format(const char* f, double v) {
  char text[48];
  std::snprintf(text, sizeof text, f, v);
  return text;
}

const char* truth(bool b) { return b ? "true" : "false"; }

}  // namespace

Outcome run_trial(const Timeline& t, const Images& images) {
  auto native = open_session(t, images, true);
  auto emu = open_session(t, images, false);
  SideChecks checks_native(*native, "native");
  SideChecks checks_emu(*emu, "emulator");
  std::optional<Outcome> property;
  session::DifferentialOptions options;
  // After the first property failure, sampling stops. Native is sampled before the emulator, so
  // native's failure wins when both fail at one step; the time is always the native session's.
  options.after_step = [&] {
    if (property) return;
    for (SideChecks* side : {&checks_native, &checks_emu}) {
      if (auto wrong = side->sample()) {
        property = Outcome{Outcome::Kind::Property, native->now(), wrong->what, wrong->witness};
        return;
      }
    }
  };
  session::DifferentialRun both(*native, *emu, options);
  const auto difference = both.run();
  // Precedence: a property failure during the run, then a firmware stop at the end, then the
  // engines' difference, else a default Outcome.
  if (property) return *property;
  for (const SideChecks* side : {&checks_native, &checks_emu}) {
    if (auto wrong = side->at_end()) return Outcome{Outcome::Kind::Property, native->now(), *wrong, {}};
  }
  if (difference) return Outcome{Outcome::Kind::Disagreement, difference->time, difference->what, {}};
  return Outcome{};
}

// Greedy shrinking: every candidate run counts toward max_runs. The first candidate with the same
// outcome kind replaces the current timeline, and the search restarts from its own shrinks. It
// stops when a whole level yields no match or the budget is spent.
Shrunk shrink(const rc::Shrinkable<Timeline>& failing, const Outcome& outcome,
              const Images& images, unsigned max_runs) {
  rc::Shrinkable<Timeline> current = failing;
  Shrunk best{failing.value(), outcome, 0};
  bool smaller = true;
  while (smaller && best.runs < max_runs) {
    smaller = false;
    rc::Seq<rc::Shrinkable<Timeline>> candidates = current.shrinks();
    while (auto next = candidates.next()) {
      if (best.runs >= max_runs) break;
      ++best.runs;
      Timeline candidate = next->value();
      const Outcome o = run_trial(candidate, images);
      if (o.kind == outcome.kind) {
        current = *next;
        best.timeline = std::move(candidate);
        // The kept outcome is the candidate's own, so its time and message may change while its
        // kind stays.
        best.outcome = o;
        smaller = true;
        break;
      }
    }
  }
  return best;
}

EndStates end_states(const Timeline& t, const Images& images) {
  EndStates ends;
  // Each engine runs alone to its end, not in lockstep, and only its player view and frame count
  // are kept.
  for (bool native : {true, false}) {
    auto s = open_session(t, images, native);
    s->run_to_end();
    EndState& e = native ? ends.native : ends.emu;
    e.player = s->engine().player();
    e.frames = s->frames_received();
  }
  return ends;
}

bool ends_differ(const EndStates& ends) {
  return ends.native.player != ends.emu.player || ends.native.frames != ends.emu.frames;
}

Revealed reveal(const Timeline& t, const Outcome& outcome, const Images& images) {
  Revealed r{t, end_states(t, images), false};
  // End states that already differ need no probe, so the timeline comes back unchanged with probe
  // false.
  if (ends_differ(r.ends)) return r;
  // Long enough after the last line for a filter's second read, and held past it. The button
  // the difference names first ("switch verdict play lost ..."), then the others.
  const uint32_t at = std::max(t.end_ms, last_event_ms(t) + 1) + 100;
  std::vector<vb::Button> order;
  for (vb::Button b : vb::kAllButtons) {
    const std::string name = " " + std::string(session::button_name(b)) + " ";
    // Names are matched with a space on each side. Each match is inserted at the front, so several
    // matched buttons end up in reverse order.
    if (outcome.what.find(name) != std::string::npos) order.insert(order.begin(), b);
    else order.push_back(b);
  }
  for (vb::Button b : order) {
    Timeline probe = t;
    probe.steps.push_back({at, Step::Kind::Tap, b, 150});
    probe.end_ms = at + 350;
    EndStates ends = end_states(probe, images);
    // The first probe tap that makes the end states differ is returned; if none does, the unprobed
    // result is.
    if (ends_differ(ends)) return {std::move(probe), std::move(ends), true};
  }
  return r;
}

std::string scenario_text(const Timeline& t, const Outcome& outcome, const EndStates& ends,
                          bool probe, const std::string& file_name,
                          const std::string& native_image_option) {
  std::vector<ExtraLine> expect;
  const uint32_t at = t.end_ms;
  const EndState& chip = ends.emu;
  const EndState& pc = ends.native;
  // Every expect line sits at t.end_ms and states the emulator's value wherever the engines
  // differ.
  auto add = [&](const std::string& text) { expect.push_back({at, "expect " + text}); };
  if (chip.player && pc.player) {
    const session::PlayerView& c = *chip.player;
    const session::PlayerView& n = *pc.player;
    if (c.play != n.play) add(std::string("player playing == ") + truth(c.play));
    if (c.loop != n.loop) add(std::string("player loop == ") + truth(c.loop));
    if (c.white_theme != n.white_theme) add(std::string("player white == ") + truth(c.white_theme));
    if (c.speed != n.speed) add("player speed == " + format("%g", static_cast<double>(c.speed)));
    // The position between bounds halfway to the other engine's, so the line holds on the
    // chip image and fails on the native runner.
    const double cp = static_cast<double>(c.position);
    const double np = static_cast<double>(n.position);
    // With chip 0.5 and native 0.4, half is 0.05 and the bounds are 0.45 to 0.55, which 0.4 lies
    // outside; the bounds are clamped to 0 and 1.
    if (std::fabs(cp - np) >= 2e-6) {
      // Within the track, as the expectation's parser demands.
      const double half = std::fabs(cp - np) / 2;
      add("player position >= " + format("%.6f", std::max(0.0, cp - half)));
      add("player position <= " + format("%.6f", std::min(1.0, cp + half)));
    }
  }
  if (chip.frames != pc.frames) add("frames == " + std::to_string(chip.frames));
  if (expect.empty()) {
    // Nothing at the end tells the engines apart: the chip image's state, for the record.
    add("frames == " + std::to_string(chip.frames));
    if (chip.player) {
      add(std::string("player playing == ") + truth(chip.player->play));
      add("player speed == " + format("%g", static_cast<double>(chip.player->speed)));
    }
  }
  if (outcome.kind == Outcome::Kind::Property && outcome.witness) {
    // The witness goes at the outcome's time in whole milliseconds, with the division truncating.
    expect.push_back({static_cast<uint32_t>(outcome.time / vb::ms(1)), *outcome.witness});
  }
  Timeline longer = t;
  longer.end_ms = t.end_ms + 1;  // the expectations at the end time, then the end
  const std::string board = board_options(t.faults);
  std::string head;
  head += "# Found by pelkin-fuzz: ";
  head += outcome.kind == Outcome::Kind::Disagreement ? "the engines part" : "a property fails";
  head += format(" at %.6f s: ", vb::to_seconds(outcome.time)) + outcome.what + "\n";
  head += "# Run it again:\n#   pelkin-sim --engine both";
  if (!native_image_option.empty()) head += " " + native_image_option;
  // The command line repeats the native image option and the board options, so a rerun gets the
  // same board.
  head += " --script " + file_name + (board.empty() ? "" : " " + board) + "\n";
  head += "# and on each engine alone with --engine native or --engine emu. The expectations\n";
  head += "# hold the chip image's state at the end.\n";
  if (probe) {
    head += "# The last tap only shows the difference: a button armed on one engine and not on\n";
    head += "# the other gives its edge on one only.\n";
  }
  // With no faults, this line reads "board options:" with nothing after it.
  head += "# board options:" + (board.empty() ? "" : " " + board) + "\n";
  return head + to_script(longer, expect);
}

}  // namespace pelkin::fuzz
