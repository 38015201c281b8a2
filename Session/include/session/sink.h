// An output of a run. The session moves virtual time and applies the script; everything a run
// produces besides (files, checks, watchers, reports) is a sink that the session feeds, in this
// order after each stretch of running: moved(), then every frame the panel received, then the
// bus events, then flush(); script actions as their times come, and the end of each wait;
// finish() once at the end.
//
// A new output is a class deriving from Sink in a file of its own, handed to Session::add_sink
// (or registered with the others in the session's constructor when an option names it).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "session/player.h"
#include "session/script.h"
#include "vb/board.h"
#include "vb/time.h"

namespace pelkin::session {

class Session;

// How the waiting of a `wait` line ended, and what the last look at its condition saw.
struct WaitEnd {
  enum class How : uint8_t {
    Met,       // the condition held at `instant`
    TimedOut,  // its `within` ran out at `instant`
    RunEnded,  // the run ended at `instant` while it waited
  };
  How how = How::Met;
  vb::Ticks start = 0;    // when the waiting began (the line's time)
  vb::Ticks instant = 0;
  // What the condition was checked against at `instant`.
  vb::PanelImage frame{};
  std::optional<PlayerView> player;
  uint64_t frames_received = 0;
};

class Sink {
 public:
  virtual ~Sink() = default;

  // The run has moved on to session.now(): after each stretch of running, after a button
  // changed, after a debugger's steps. Engine and board may be read here.
  virtual void moved(const Session& session) { (void)session; }
  // A frame the panel received, in order.
  virtual void frame(const Session& session, const vb::PanelFrame& f) {
    (void)session;
    (void)f;
  }
  // The bus events since the last call, in time order.
  virtual void bus(const Session& session, std::span<const vb::BusEvent> events) {
    (void)session;
    (void)events;
  }
  // The board's other signals since the last call (button pins, reads of the button ports, the
  // tick), in time order; recorded only for a session that writes a trace.
  virtual void signals(const Session& session, std::span<const vb::Board::Signal> signals) {
    (void)session;
    (void)signals;
  }
  // A script action whose time has come, with the panel as every action due at this instant
  // sees it (nothing runs between them).
  virtual void action(const Session& session, const ScriptAction& a, const vb::PanelImage& panel) {
    (void)session;
    (void)a;
    (void)panel;
  }
  // The waiting of the wait line `a` (Kind::Wait) is over. When it was met or timed out, the
  // lines after it are scheduled from `end.instant`.
  virtual void wait_over(const Session& session, const ScriptAction& a, const WaitEnd& end) {
    (void)session;
    (void)a;
    (void)end;
  }
  // Hands what was written so far to the system, so a failing write is heard at once.
  // Throws std::runtime_error naming the file.
  virtual void flush() {}
  // The run is over at session.now(): finish and close. Called once; throws std::runtime_error
  // naming the file when a write or the close failed.
  virtual void finish(const Session& session) { (void)session; }
};

}  // namespace pelkin::session
