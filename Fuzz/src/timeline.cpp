/*
 * Turns a fuzzing timeline into the text of a session script and into board settings. to_script
 * expands each step into timed script lines, merges them by time with caller-supplied extra lines,
 * and closes with an end line. board_options writes the timeline's faults as command-line words,
 * while board_config and inject_faults apply the same faults to a board directly. last_event_ms
 * gives the latest instant any step reaches.
 */
#include "fuzz/timeline.h"

#include <algorithm>
#include <string_view>

#include "session/script.h"

namespace pelkin::fuzz {
namespace {

struct Line {
  uint32_t at_ms;
  std::string text;
};

std::string button(vb::Button b) { return std::string(session::button_name(b)); }

}  // namespace

std::string to_script(const Timeline& t, const std::vector<ExtraLine>& extra) {
  std::vector<Line> lines;
  for (const Step& s : t.steps) {
    switch (s.kind) {
      case Step::Kind::Tap:
        // A tap stays one script line, carrying its own hold time.
        lines.push_back({s.at_ms, "tap " + button(s.button) + " " + std::to_string(s.hold_ms)});
        break;
      case Step::Kind::Hold:
        // A hold becomes a press and a later release: at 100 with hold_ms 200 it gives "100 press
        // …" and "300 release …".
        lines.push_back({s.at_ms, "press " + button(s.button)});
        lines.push_back({s.at_ms + s.hold_ms, "release " + button(s.button)});
        break;
      case Step::Kind::Press: lines.push_back({s.at_ms, "press " + button(s.button)}); break;
      case Step::Kind::Release: lines.push_back({s.at_ms, "release " + button(s.button)}); break;
    }
  }
  // A stable sort: lines of one time keep the order of their steps, so the script does what
  // the timeline says.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const Line& a, const Line& b) { return a.at_ms < b.at_ms; });
  std::vector<Line> more;
  for (const ExtraLine& e : extra) more.push_back({e.at_ms, e.text});
  std::stable_sort(more.begin(), more.end(),
                   [](const Line& a, const Line& b) { return a.at_ms < b.at_ms; });
  // std::merge needs both inputs sorted, hence the two sorts; on equal times it takes from the
  // first range, so timeline lines come before extra lines of the same millisecond.
  std::vector<Line> all;
  std::merge(lines.begin(), lines.end(), more.begin(), more.end(), std::back_inserter(all),
             [](const Line& a, const Line& b) { return a.at_ms < b.at_ms; });
  std::string text;
  for (const Line& l : all) text += std::to_string(l.at_ms) + " " + l.text + "\n";
  // The end line always comes last, at t.end_ms.
  text += std::to_string(t.end_ms) + " end\n";
  return text;
}

std::string board_options(const BoardFaults& f) {
  std::string o;
  auto add = [&o](std::string_view part) {
    if (!o.empty()) o += ' ';
    o += part;
  };
  // The seed is written only alongside a bounce.
  if (f.bounce_ms > 0) add("--bounce " + std::to_string(f.bounce_ms) + " --seed " + std::to_string(f.seed));
  // A negative nack_at means no refused byte; --nack-every is written only after a --nack-at.
  if (f.nack_at >= 0) add("--nack-at " + std::to_string(f.nack_at) + (f.nack_every ? " --nack-every" : ""));
  if (f.bus_busy) add("--bus-busy");
  return o;
}

vb::BoardConfig board_config(const BoardFaults& f) {
  vb::BoardConfig c;
  c.bounce_ms = f.bounce_ms;
  c.seed = f.seed;
  c.log_diagnostics = false;
  return c;
}

void inject_faults(vb::Board& board, const BoardFaults& f) {
  if (f.nack_at >= 0) board.nack_at_byte(static_cast<unsigned>(f.nack_at), f.nack_every);
  if (f.bus_busy) board.lock_busy_flag();
}

uint32_t last_event_ms(const Timeline& t) {
  uint32_t last = 0;
  for (const Step& s : t.steps) {
    const bool timed = s.kind == Step::Kind::Tap || s.kind == Step::Kind::Hold;
    // Tap and Hold reach at_ms + hold_ms, while Press and Release count at their own instant; an
    // empty timeline gives 0.
    last = std::max(last, s.at_ms + (timed ? s.hold_ms : 0));
  }
  return last;
}

}  // namespace pelkin::fuzz
