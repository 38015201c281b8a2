// Two sessions of one script moved on side by side, the firmware built for the PC in one and the
// chip image in the other, and compared as they go: every frame (its pixels and its time), every
// bus event, every verdict of the firmware's switch filter, and at the end the player record,
// the way the firmware stopped and the outcome of each expectation. The first place where they
// part is reported; with none, the figures compared.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "session/session.h"
#include "vb/bus.h"
#include "vb/panel.h"

namespace pelkin::session {

struct DifferentialOptions {
  // How far apart the two engines may put a frame or a bus event in virtual time. Both charge
  // one cost model (vb/cpu_costs.h) and reach every register access at the same cycle, so
  // none: a frame or a byte a single tick apart is a difference.
  vb::Ticks time_bound = 0;
  // How often the two are brought level and compared.
  vb::Ticks step = vb::ms(1);
  // Called after every step whose comparison found nothing, with both sessions level, so a
  // caller can look at the two runs as they go (the fuzzer checks the player record there).
  std::function<void()> after_step;
};

// Where the two runs part.
struct Difference {
  vb::Ticks time = 0;  // virtual time at which it was seen
  std::string what;    // for a person: what differs, and how on each side
};

// What was compared, when nothing differed.
struct DifferentialFigures {
  uint64_t frames = 0;
  uint64_t bus_events = 0;
  uint64_t switch_verdicts = 0;
  uint64_t expectations = 0;
  vb::Ticks largest_skew = 0;  // the largest time apart of a frame or a bus event
  vb::Ticks end = 0;
};

class DifferentialRun {
 public:
  // Both sessions must have an end; their boards report to this object from now on.
  DifferentialRun(Session& native, Session& emu, DifferentialOptions options = {});
  // The boards stop reporting to it.
  ~DifferentialRun();
  DifferentialRun(const DifferentialRun&) = delete;
  DifferentialRun& operator=(const DifferentialRun&) = delete;

  // Runs both to their end, stopping at the first difference.
  std::optional<Difference> run();
  const DifferentialFigures& figures() const { return figures_; }

 private:
  struct Side {
    Session* session;
    std::deque<vb::PanelFrame> frames;
    std::deque<vb::BusEvent> bus;
    size_t verdicts_seen = 0;
  };
  std::optional<Difference> compare_streams();
  std::optional<Difference> compare_end();

  Side native_;
  Side emu_;
  DifferentialOptions options_;
  DifferentialFigures figures_;
};

}  // namespace pelkin::session
