/*
 * Puts a session's state into words for every front end, reading the session and changing nothing.
 * status_line gathers the player, the bounce counts, the engine's note, the halt and the debugger
 * state into one line. switch_message and switch_report describe the switch watch's events, and
 * expectations_report collects failures under the script's printable name with a pass and fail
 * summary.
 */
#include "kit/status.h"

#include <cstdio>

#include "session/text.h"

namespace pelkin::kit {

using session::Engine;

std::string status_line(const session::Session& s) {
  char buf[160];
  const double t = vb::to_seconds(s.now());
  const auto p = s.engine().player();
  if (p) {
    // The position is a fraction shown as a percentage, so 0.25 prints " 25.0%"; snprintf cuts
    // anything past the buffer.
    std::snprintf(buf, sizeof buf, "t %.3f s  frames %llu  position %5.1f%%  speed x%.1f  %s%s%s",
                  t, static_cast<unsigned long long>(s.frames_received()),
                  static_cast<double>(p->position) * 100.0, static_cast<double>(p->speed),
                  p->play ? "playing" : "stopped", p->loop ? "  loop" : "",
                  p->white_theme ? "  white" : "");
  } else {
    // A firmware with a player whose start-up has not set it up yet says so.
    const bool has_player = s.engine().read_symbol(session::kPlayerSymbol, 1).has_value();
    std::snprintf(buf, sizeof buf, "t %.3f s  frames %llu%s", t,
                  static_cast<unsigned long long>(s.frames_received()), has_player ? "  starting" : "");
  }
  std::string line = buf;
  std::string lost;
  const auto& bounces = s.switch_watch().bounces();
  for (size_t i = 0; i < bounces.size(); ++i) {
    // Bounces are indexed by button; a count of 1 shows just the name, and 3 adds " x3".
    if (bounces[i] == 0) continue;
    lost += (lost.empty() ? "" : ", ") + std::string(session::button_name(static_cast<vb::Button>(i)));
    if (bounces[i] > 1) lost += " x" + std::to_string(bounces[i]);
  }
  if (!lost.empty()) line += "  bounced: " + lost;
  const std::string note = s.engine().state_note();
  if (!note.empty()) line += "  " + note;
  // This follows the engine's note directly, and only when the firmware is not counted as failed.
  if (s.engine().halt() == Engine::Halt::ErrorHandler && !s.firmware_failed()) {
    line += ": the error handler, as without a crystal it must";
  }
  switch (s.engine().debugger()) {
    case Engine::Debugger::Waiting:
      // Every front end shows the port here, where a full-screen view cannot cover it.
      line += "  waiting for gdb on 127.0.0.1:" + std::to_string(s.engine().debugger_port());
      break;
    case Engine::Debugger::Holding: line += "  held by gdb"; break;
    case Engine::Debugger::Running: line += "  gdb attached"; break;
    case Engine::Debugger::Killed: line += "  killed by gdb"; break;
    case Engine::Debugger::None:
    case Engine::Debugger::Free: break;
  }
  return line;
}

std::string switch_message(const session::Session& s) {
  const auto& events = s.switch_watch().events();
  if (events.empty()) return {};
  return session::describe(events.back(), s.switch_watch().switches());
}

std::string switch_report(const session::Session& s) {
  const session::SwitchWatch& w = s.switch_watch();
  // The counts are indexed by the kind's value, and the line reads kinds 0, 1 and 2 as armed,
  // filtered and bounced.
  unsigned counts[3] = {0, 0, 0};
  for (const session::SwitchEvent& e : w.events()) ++counts[static_cast<int>(e.kind)];
  std::string out = "presses: " + std::to_string(counts[0]) + " armed a filter, " +
                    std::to_string(counts[1]) + " filtered, " + std::to_string(counts[2]) +
                    " bounced (released between the two reads: the next press only arms)\n";
  for (const session::SwitchEvent& e : w.events()) {
    if (e.kind != session::SwitchEventKind::Bounced) continue;
    // The event's tick is printed under an "ms" label.
    out += "  " + session::describe(e, w.switches()) + " (seen by tick " + std::to_string(e.tick) +
           " ms)\n";
  }
  return out;
}

ExpectationsReport expectations_report(const session::Session& s) {
  ExpectationsReport r;
  r.results = s.expect_results();
  const std::string name = session::printable(s.script_name(), 400);
  for (const session::ExpectResult& e : r.results) {
    if (e.passed) continue;
    ++r.failed;
    r.failures.push_back(name + ":" + std::to_string(e.line) + ": " + e.message);
  }
  // Passed is the total less the failed, e.g. 5 results with 1 failure give "4 passed, 1 failed".
  r.summary = "expectations: " + std::to_string(r.results.size() - r.failed) + " passed, " +
              std::to_string(r.failed) + " failed";
  return r;
}

}  // namespace pelkin::kit
