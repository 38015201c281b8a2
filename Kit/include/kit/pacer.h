// Pacing of virtual time against the wall clock for the interactive front ends: real time,
// faster or slower by powers of two, as fast as the machine runs ("max"), or paused.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "vb/time.h"

namespace pelkin::kit {

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;

  // `rate`: virtual seconds per wall second; 0 means as fast as possible.
  explicit Pacer(double rate = 1.0) : rate_(rate) {}

  // The virtual time to run to, now, for a run that stands at `virtual_now`. After a stall
  // (the machine could not keep up, or a breakpoint) the pace picks up from where the run is,
  // rather than racing to catch up.
  vb::Ticks target(vb::Ticks virtual_now);

  bool paused() const { return paused_; }
  double rate() const { return rate_; }
  void toggle_pause(vb::Ticks virtual_now);
  void faster(vb::Ticks virtual_now);
  void slower(vb::Ticks virtual_now);
  void real_time(vb::Ticks virtual_now);
  // Takes the pace up afresh from `virtual_now` (after the run was moved on by other means).
  void resync(vb::Ticks virtual_now) { anchor(virtual_now); }

  // "pace x1", "pace x0.25", "pace max", followed by " paused" while paused; when the run
  // falls short of the pace asked for, the pace it reaches over the last second or so
  // ("pace x1 reached x0.42").
  std::string describe() const;
  // Virtual seconds per wall second over the last second or so; empty before enough is known.
  std::optional<double> reached() const;

 private:
  void anchor(vb::Ticks virtual_now);

  double rate_;
  bool paused_ = false;
  bool anchored_ = false;
  Clock::time_point wall0_{};
  vb::Ticks virtual0_ = 0;
  // Where the run stood a while ago and just now, for the pace reached.
  struct Sample {
    Clock::time_point wall{};
    vb::Ticks virtual_time = 0;
  };
  Sample older_{}, old_{}, last_{};
  bool sampled_ = false;
  Clock::time_point last_call_{};  // the previous call of target()
  bool called_ = false;
};

}  // namespace pelkin::kit
