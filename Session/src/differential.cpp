/*
 * Runs two sessions, one native and one on the emulator, over the same stretch of virtual time and
 * reports the first place where they disagree. The constructor hooks both boards so each side
 * queues its panel frames and bus events; run() advances both sessions by the same step and calls
 * compare_streams() after each step, which pairs queued items in order and pops those that match.
 * Switch verdicts are read from each session's switch watch, with a per-side count of those
 * already paired. compare_end() then checks what is left over and the end state, and figures_
 * gathers counts and the largest time skew seen.
 */
#include "session/differential.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "session/player.h"
#include "session/script.h"

namespace pelkin::session {
namespace {

// Six decimals of seconds, so two times closer than a microsecond can print the same.
std::string at_time(vb::Ticks t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f s", vb::to_seconds(t));
  return text;
}

// How far apart two times are, where the microseconds printed would not show it.
std::string gap_note(vb::Ticks a, vb::Ticks b) {
  // Only adds a note when the printed times look equal but differ: 1.0000004 s and 1.0000001 s
  // both print "1.000000 s", giving " (300 ns apart)".
  if (a == b || at_time(a) != at_time(b)) return {};
  return " (" + std::to_string(vb::to_ns(a > b ? a - b : b - a)) + " ns apart)";
}

// snprintf cuts the description at 63 characters rather than overrunning the buffer.
std::string describe_bus(const vb::BusEvent& e) {
  char text[64];
  std::snprintf(text, sizeof text, "%s 0x%02x %s at %s", vb::to_string(e.kind), e.value,
                e.ack ? "ack" : "nack", at_time(e.begin).c_str());
  return text;
}

std::string describe_player(const std::optional<PlayerView>& p) {
  if (!p) return "no player record";
  char text[160];
  std::snprintf(text, sizeof text, "playing %d, loop %d, white %d, position %.9g, speed %.9g",
                p->play, p->loop, p->white_theme, static_cast<double>(p->position),
                static_cast<double>(p->speed));
  return text;
}

// The fallback covers a value outside the three named kinds.
const char* kind_name(SwitchEventKind k) {
  switch (k) {
    case SwitchEventKind::Armed: return "armed";
    case SwitchEventKind::Filtered: return "filtered";
    case SwitchEventKind::Bounced: return "bounced";
  }
  return "?";
}

std::string describe_verdict(const SwitchEvent& e) {
  return std::string(button_name(e.button)) + " " + kind_name(e.kind) + " (tick " +
         std::to_string(e.tick) + ")";
}

// Absolute difference of unsigned ticks; a plain a - b would wrap when b is later.
vb::Ticks apart(vb::Ticks a, vb::Ticks b) { return a > b ? a - b : b - a; }

}  // namespace

// Both runs need an end because run() stops at the earlier of the two. The callbacks capture
// pointers to the Side members, so this object must stay where it is while they are installed.
DifferentialRun::DifferentialRun(Session& native, Session& emu, DifferentialOptions options)
    : native_{&native, {}, {}, 0}, emu_{&emu, {}, {}, 0}, options_(options) {
  if (!native.end() || !emu.end()) {
    throw std::invalid_argument("a run of both engines needs an end");
  }
  for (Side* side : {&native_, &emu_}) {
    side->session->board().on_frame([side](const vb::PanelFrame& f) { side->frames.push_back(f); });
    side->session->board().on_bus_event([side](const vb::BusEvent& e) { side->bus.push_back(e); });
  }
}

// Clears both callbacks so neither board calls into the queues of a run that is gone.
DifferentialRun::~DifferentialRun() {
  for (Side* side : {&native_, &emu_}) {
    side->session->board().on_frame({});
    side->session->board().on_bus_event({});
  }
}

// Starts from the earlier of the two current times and stops at the earlier end. With a step of 10
// ms, an end of 35 ms and t at 0, the sessions advance to 10, 20, 30 and then 35, and each stop is
// compared before the next. The loop also stops early once either session has finished.
std::optional<Difference> DifferentialRun::run() {
  const vb::Ticks end = std::min(*native_.session->end(), *emu_.session->end());
  vb::Ticks t = std::min(native_.session->now(), emu_.session->now());
  while (t < end) {
    t = std::min(end, t + options_.step);
    native_.session->advance_to(t);
    emu_.session->advance_to(t);
    if (auto d = compare_streams()) return d;
    if (options_.after_step) options_.after_step();
    if (native_.session->finished() || emu_.session->finished()) break;
  }
  figures_.end = t;
  return compare_end();
}

std::optional<Difference> DifferentialRun::compare_streams() {
  const vb::Ticks now = native_.session->now();
  // Frames are paired in the order received. The pixel count is the number of set bits in the XOR
  // of the two images.
  while (!native_.frames.empty() && !emu_.frames.empty()) {
    const vb::PanelFrame& a = native_.frames.front();
    const vb::PanelFrame& b = emu_.frames.front();
    if (a.image != b.image) {
      size_t pixels = 0;
      for (size_t i = 0; i < a.image.size(); ++i) {
        pixels += static_cast<size_t>(__builtin_popcount(a.image[i] ^ b.image[i]));
      }
      return Difference{now, "frame " + std::to_string(a.index + 1) + " differs in " +
                                 std::to_string(pixels) + " pixels (native at " +
                                 at_time(a.time) + ", emulator at " + at_time(b.time) + ")"};
    }
    // Skew is checked only once the images match, so a frame that differs in content is reported
    // by its pixels rather than by its time.
    const vb::Ticks skew = apart(a.time, b.time);
    if (skew > options_.time_bound) {
      return Difference{now, "frame " + std::to_string(a.index + 1) + " at " + at_time(a.time) +
                                 " on native and " + at_time(b.time) + " on the emulator" +
                                 gap_note(a.time, b.time)};
    }
    figures_.largest_skew = std::max(figures_.largest_skew, skew);
    ++figures_.frames;
    native_.frames.pop_front();
    emu_.frames.pop_front();
  }
  // Bus events are paired in order, and a different kind, value or acknowledge counts as a
  // difference just like a skew beyond the bound.
  while (!native_.bus.empty() && !emu_.bus.empty()) {
    const vb::BusEvent& a = native_.bus.front();
    const vb::BusEvent& b = emu_.bus.front();
    const vb::Ticks skew = apart(a.begin, b.begin);
    if (a.kind != b.kind || a.value != b.value || a.ack != b.ack || skew > options_.time_bound) {
      return Difference{now, "bus event " + std::to_string(figures_.bus_events + 1) +
                                 ": native " + describe_bus(a) + ", emulator " + describe_bus(b) +
                                 gap_note(a.begin, b.begin)};
    }
    figures_.largest_skew = std::max(figures_.largest_skew, skew);
    ++figures_.bus_events;
    native_.bus.pop_front();
    emu_.bus.pop_front();
  }
  const auto& verdicts_native = native_.session->switch_watch().events();
  const auto& verdicts_emu = emu_.session->switch_watch().events();
  // The watch keeps every verdict, so each side's index marks how far pairing has reached.
  while (native_.verdicts_seen < verdicts_native.size() && emu_.verdicts_seen < verdicts_emu.size()) {
    const SwitchEvent& a = verdicts_native[native_.verdicts_seen];
    const SwitchEvent& b = verdicts_emu[emu_.verdicts_seen];
    if (!(a == b)) {
      return Difference{now, "switch verdict " + std::to_string(figures_.switch_verdicts + 1) +
                                 ": native " + describe_verdict(a) + ", emulator " +
                                 describe_verdict(b)};
    }
    ++figures_.switch_verdicts;
    ++native_.verdicts_seen;
    ++emu_.verdicts_seen;
  }
  // One side ahead by more than the time bound allows: the other missed something.
  auto missing = [&](const Side& ahead, const char* who, const char* other) -> std::optional<Difference> {
    // An unpaired frame older than now minus the time bound means the other side should already
    // have produced its partner.
    if (!ahead.frames.empty() && now > ahead.frames.front().time + options_.time_bound) {
      return Difference{now, std::string("frame ") + std::to_string(ahead.frames.front().index + 1) +
                                 " at " + at_time(ahead.frames.front().time) + " on " + who +
                                 ", none on " + other};
    }
    if (!ahead.bus.empty() && now > ahead.bus.front().begin + options_.time_bound) {
      return Difference{now, std::string("bus event ") + std::to_string(figures_.bus_events + 1) +
                                 " on " + who + " (" + describe_bus(ahead.bus.front()) +
                                 "), none on " + other};
    }
    return std::nullopt;
  };
  if (auto d = missing(native_, "native", "the emulator")) return d;
  if (auto d = missing(emu_, "the emulator", "native")) return d;
  // A verdict on one side only: the other may see it a step later, when its firmware read the
  // switch just after the instant of comparison; two ticks on, it has missed it.
  auto lone_verdict = [&](const Side& side, const Side& other, const char* who,
                          const char* other_name) -> std::optional<Difference> {
    const auto& events = side.session->switch_watch().events();
    // Nothing unpaired on this side, so there is no lone verdict.
    if (events.size() == side.verdicts_seen) return std::nullopt;
    const SwitchEvent& e = events[side.verdicts_seen];
    const auto other_tick = other.session->engine().tick();
    // Tolerated while the other engine is less than two ticks past the verdict: for a verdict at
    // tick 5, the other at tick 6 waits and at tick 7 it is reported. If the other engine reports
    // no tick, the verdict is reported at once.
    if (other_tick && *other_tick < e.tick + 2) return std::nullopt;
    return Difference{now, "switch verdict " + describe_verdict(e) + " on " + who + ", none on " +
                               other_name};
  };
  if (auto d = lone_verdict(native_, emu_, "native", "the emulator")) return d;
  if (auto d = lone_verdict(emu_, native_, "the emulator", "native")) return d;
  return std::nullopt;
}

// Runs a last pairing first, so only what remains unpaired at the end is counted below.
std::optional<Difference> DifferentialRun::compare_end() {
  if (auto d = compare_streams()) return d;
  const vb::Ticks now = native_.session->now();
  const size_t verdicts_a = native_.session->switch_watch().events().size() - native_.verdicts_seen;
  const size_t verdicts_b = emu_.session->switch_watch().events().size() - emu_.verdicts_seen;
  if (verdicts_a != verdicts_b) {
    return Difference{now, std::to_string(verdicts_a) + " more switch verdicts on native, " +
                               std::to_string(verdicts_b) + " on the emulator"};
  }
  // After the final pairing any frame still queued on either side has no partner, whatever its
  // age.
  if (!native_.frames.empty() || !emu_.frames.empty()) {
    return Difference{now, std::to_string(native_.frames.size()) + " more frames on native, " +
                               std::to_string(emu_.frames.size()) + " on the emulator"};
  }
  const auto pa = native_.session->engine().player();
  const auto pb = emu_.session->engine().player();
  // Compares the player records as optionals, so a record on one side only is also a difference.
  if (pa != pb) {
    return Difference{now, "end state: native " + describe_player(pa) + "; emulator " +
                               describe_player(pb)};
  }
  if (native_.session->firmware_failed() != emu_.session->firmware_failed()) {
    return Difference{now, std::string("the firmware ") +
                               (native_.session->firmware_failed() ? "failed on native only"
                                                                    : "failed on the emulator only")};
  }
  const auto ea = native_.session->expect_results();
  const auto eb = emu_.session->expect_results();
  // Pairs results by position up to the shorter list; for the side that failed, its message
  // explains the failure.
  for (size_t i = 0; i < ea.size() && i < eb.size(); ++i) {
    if (ea[i].passed != eb[i].passed) {
      return Difference{now, "line " + std::to_string(ea[i].line) + " (" + ea[i].text + ") " +
                                 (ea[i].passed ? "passes on native and fails on the emulator: "
                                               : "fails on native and passes on the emulator: ") +
                                 (ea[i].passed ? eb[i].message : ea[i].message)};
    }
  }
  // Set only when every check above agreed.
  figures_.expectations = ea.size();
  return std::nullopt;
}

}  // namespace pelkin::session
