#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "kit/status.h"
#include "exit_status.h"
#include "frontends.h"
#include "stop_signals.h"

namespace pelkin::sim {
namespace {

using WallClock = std::chrono::steady_clock;

// The progress line of a long run on a terminal: shown once the run has taken this long, and
// redrawn at most this often.
constexpr auto kProgressAfter = std::chrono::milliseconds(500);
constexpr auto kProgressEvery = std::chrono::milliseconds(200);
// The run moves on in strides of this much virtual time between looks at the clock.
constexpr vb::Ticks kStride = vb::ms(100);
// While a debugger holds the firmware, or is awaited, the run sleeps in the wait for it, this
// long at a time.
constexpr auto kDebuggerWait = std::chrono::milliseconds(100);

double seconds_since(WallClock::time_point t0) {
  return std::chrono::duration<double>(WallClock::now() - t0).count();
}

// The run has reached its end, the debugger killed the firmware, or, for a run without an end
// of its own, the debugger has left (detached, or its connection closed).
bool over(const Session& s) {
  if (s.finished()) return true;
  const Engine::Debugger d = s.engine().debugger();
  return !s.end() && (d == Engine::Debugger::Free || d == Engine::Debugger::None);
}

}  // namespace

std::string progress_line(vb::Ticks now, vb::Ticks end, double wall_s, vb::Ticks start) {
  char buf[96];
  const double virt = vb::to_seconds(now - start);
  std::snprintf(buf, sizeof buf, "pelkin-sim: %.1f of %.1f virtual s, pace x%.2f",
                vb::to_seconds(now), vb::to_seconds(end), wall_s > 0 ? virt / wall_s : 0.0);
  return buf;
}

int run_headless(Session& session, const FrontEndOptions& options) {
  const StopSignals signals;
  const auto wall0 = WallClock::now();
  const vb::Ticks start = session.now();
  // Redrawn in place on standard error, and only there when it is a terminal: a log or a pipe
  // gets nothing but the results.
  const bool progress = ::isatty(STDERR_FILENO) == 1;
  bool shown = false;
  auto last = wall0;
  while (!over(session) && StopSignals::received() == 0) {
    if (session.held()) {
      session.serve_debugger(kDebuggerWait);
      continue;
    }
    session.advance_to(session.now() + kStride);
    // A run without an end (under a debugger) has no progress to show.
    if (!progress || !session.end()) continue;
    const auto now = WallClock::now();
    if (now - wall0 < kProgressAfter || now - last < kProgressEvery) continue;
    last = now;
    shown = true;
    std::fprintf(stderr, "\r%s\x1b[K",
                 progress_line(session.now(), *session.end(), seconds_since(wall0), start).c_str());
    std::fflush(stderr);
  }
  if (shown) std::fputs("\r\x1b[K", stderr);
  session.close();
  std::printf("%s\n", kit::status_line(session).c_str());
  if (options.report) {
    const double wall = seconds_since(wall0);
    const double virt = vb::to_seconds(session.now() - start);
    std::printf("ran %.3f virtual s in %.3f wall s: %.2f virtual s per wall s\n", virt, wall,
                wall > 0 ? virt / wall : 0.0);
    std::fputs(kit::switch_report(session).c_str(), stdout);
    std::fputs(session::wait_report(session.expect_results()).c_str(), stdout);
    std::fputs(session.engine().report().c_str(), stdout);
    std::printf("idle fast-forward: %.3f virtual s skipped\n",
                vb::to_seconds(session.engine().skipped_time()));
  }
  const int sig = StopSignals::received();
  return sig != 0 ? stopped_by(sig) : exit_status(session);
}

}  // namespace pelkin::sim
