#include "kit/pacer.h"

#include <algorithm>
#include <cstdio>

namespace pelkin::kit {
namespace {
constexpr double kMinRate = 1.0 / 64;
constexpr double kMaxRate = 64;
// An unpaced run takes this much virtual time per call, so a front end still gets to draw and
// read its input between strides.
constexpr vb::Ticks kUnpacedStride = vb::ms(50);
// The run may fall at most this far behind the wall clock before the pace starts afresh.
constexpr vb::Ticks kMaxLag = vb::ms(200);
}  // namespace

void Pacer::anchor(vb::Ticks virtual_now) {
  wall0_ = Clock::now();
  virtual0_ = virtual_now;
  anchored_ = true;
}

vb::Ticks Pacer::target(vb::Ticks virtual_now) {
  const Clock::time_point wall = Clock::now();
  // Calls far apart (a browser that gives few animation frames) may each catch up their whole
  // interval: the run counts as stalled only when it lags by more than two such intervals.
  const double since_call = called_ ? std::chrono::duration<double>(wall - last_call_).count() : 0;
  last_call_ = wall;
  called_ = true;
  if (!sampled_ || paused_) {
    older_ = old_ = last_ = {wall, virtual_now};
    sampled_ = !paused_;
  } else {
    last_ = {wall, virtual_now};
    if (wall - old_.wall >= std::chrono::milliseconds(500)) {
      older_ = old_;
      old_ = last_;
    }
  }
  if (paused_) return virtual_now;
  if (rate_ == 0) return virtual_now + kUnpacedStride;
  if (!anchored_) anchor(virtual_now);
  const double wall_s = std::chrono::duration<double>(Clock::now() - wall0_).count();
  const auto t = virtual0_ + static_cast<vb::Ticks>(wall_s * rate_ * vb::kTicksPerSecond);
  const auto max_lag = std::max(kMaxLag, static_cast<vb::Ticks>(2 * since_call * rate_ * vb::kTicksPerSecond));
  if (t > virtual_now + max_lag) {
    anchor(virtual_now);
    return virtual_now + max_lag;
  }
  return t > virtual_now ? t : virtual_now;
}

void Pacer::toggle_pause(vb::Ticks virtual_now) {
  paused_ = !paused_;
  anchor(virtual_now);
}

void Pacer::faster(vb::Ticks virtual_now) {
  if (rate_ != 0) rate_ = rate_ * 2 > kMaxRate ? 0 : rate_ * 2;
  anchor(virtual_now);
}

void Pacer::slower(vb::Ticks virtual_now) {
  if (rate_ == 0) {
    rate_ = kMaxRate;
  } else if (rate_ / 2 >= kMinRate) {
    rate_ /= 2;
  }
  anchor(virtual_now);
}

void Pacer::real_time(vb::Ticks virtual_now) {
  rate_ = 1;
  anchor(virtual_now);
}

std::optional<double> Pacer::reached() const {
  const double wall_s = std::chrono::duration<double>(last_.wall - older_.wall).count();
  if (!sampled_ || wall_s < 0.5) return std::nullopt;
  return vb::to_seconds(last_.virtual_time - older_.virtual_time) / wall_s;
}

std::string Pacer::describe() const {
  char buf[32];
  if (rate_ == 0) {
    std::snprintf(buf, sizeof buf, "pace max");
  } else {
    std::snprintf(buf, sizeof buf, "pace x%g", rate_);
  }
  std::string s = buf;
  if (paused_) {
    s += " paused";
  } else if (const auto r = reached(); r && (rate_ == 0 || *r < rate_ * 0.9)) {
    std::snprintf(buf, sizeof buf, " reached x%.2g", *r);
    s += buf;
  }
  return s;
}

}  // namespace pelkin::kit
