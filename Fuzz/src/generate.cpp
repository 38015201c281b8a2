// The timelines' generator and their shrinking, on RapidCheck's generators and shrink sequences.
#include <algorithm>
#include <vector>

#include "fuzz/timeline.h"

namespace pelkin::fuzz {
namespace {

namespace gen = rc::gen;

// How long a press lasts: mostly around the 70 ms filter (released 60 to 200 ms after it began,
// or at 100 + k ms), now and then shorter than the filter, or long enough to wind over many
// frames.
rc::Gen<uint32_t> hold_gen() {
  return gen::weightedOneOf<uint32_t>({
      {5, gen::inRange<uint32_t>(60, 201)},
      {2, gen::map(gen::inRange<uint32_t>(0, 40), [](uint32_t k) { return 100 + k; })},
      {1, gen::inRange<uint32_t>(1, 60)},
      {2, gen::inRange<uint32_t>(201, 1501)},
  });
}

// Time from one step to the next: often within or just past the filter time, so a press of a
// button meets the stamp of the one before; sometimes a press starts while another is down.
rc::Gen<uint32_t> gap_gen() {
  return gen::weightedOneOf<uint32_t>({
      {3, gen::inRange<uint32_t>(0, 60)},
      {4, gen::inRange<uint32_t>(60, 201)},
      {2, gen::map(gen::inRange<uint32_t>(0, 40), [](uint32_t k) { return 100 + k; })},
      {1, gen::inRange<uint32_t>(201, 801)},
  });
}

Timeline draw(const GenOptions& o) {
  Timeline t;
  uint32_t now = *gen::inRange<uint32_t>(20, 120);
  // Half the timelines first arm every button, as a person's first presses do: six taps at
  // 100 + k ms, each long enough to reach the filter's second read.
  if (*gen::arbitrary<bool>()) {
    const uint32_t at = 100 + *gen::inRange<uint32_t>(0, 40);
    for (vb::Button b : vb::kAllButtons) {
      t.steps.push_back({at, Step::Kind::Tap, b, *gen::inRange<uint32_t>(75, 201)});
    }
    now = at + 250;
  }
  const int count = *gen::inRange(1, 13);
  for (int i = 0; i < count; ++i) {
    Step s;
    s.at_ms = now;
    s.kind = *gen::weightedElement<Step::Kind>({{6, Step::Kind::Tap},
                                                {3, Step::Kind::Hold},
                                                {1, Step::Kind::Press},
                                                {1, Step::Kind::Release}});
    s.button = *gen::elementOf(vb::kAllButtons);
    if (s.kind == Step::Kind::Tap || s.kind == Step::Kind::Hold) s.hold_ms = *hold_gen();
    t.steps.push_back(s);
    now += *gap_gen();
  }
  t.end_ms = std::max(now, last_event_ms(t)) + *gen::inRange<uint32_t>(100, 600);
  if (o.bounce && *gen::weightedElement<bool>({{2, false}, {1, true}})) {
    t.faults.bounce_ms = *gen::inRange<uint32_t>(1, 9);
    t.faults.seed = *gen::inRange<uint64_t>(1, 1'000'000);
  }
  if (o.faults) {
    if (*gen::weightedElement<bool>({{5, false}, {1, true}})) {
      t.faults.nack_at = *gen::inRange(0, 12);
      t.faults.nack_every = *gen::weightedElement<bool>({{3, false}, {1, true}});
    }
    t.faults.bus_busy = *gen::weightedElement<bool>({{9, false}, {1, true}});
  }
  return t;
}

// Smaller timelines, the cheapest to run first: the run ended sooner (only the lines must fit),
// each fault dropped, then steps removed in chunks as RapidCheck shrinks any container.
rc::Seq<Timeline> smaller(const Timeline& t) {
  std::vector<Timeline> quick;
  const uint32_t least_end = last_event_ms(t) + 1;
  if (t.end_ms > least_end + 50) {
    Timeline u = t;
    u.end_ms = least_end + 50;
    quick.push_back(u);
    u.end_ms = least_end + (t.end_ms - least_end) / 2;
    if (u.end_ms > least_end + 50) quick.push_back(u);
  }
  if (t.faults.bus_busy) {
    Timeline u = t;
    u.faults.bus_busy = false;
    quick.push_back(u);
  }
  if (t.faults.nack_at >= 0) {
    Timeline u = t;
    u.faults.nack_at = -1;
    u.faults.nack_every = false;
    quick.push_back(u);
    if (t.faults.nack_every) {
      u = t;
      u.faults.nack_every = false;
      quick.push_back(u);
    }
  }
  if (t.faults.bounce_ms > 0) {
    Timeline u = t;
    u.faults.bounce_ms = 0;
    u.faults.seed = 1;
    quick.push_back(u);
  }
  auto fewer = rc::seq::map(rc::shrink::removeChunks(t.steps), [t](std::vector<Step> steps) {
    Timeline u = t;
    u.steps = std::move(steps);
    return u;
  });
  return rc::seq::concat(rc::seq::fromContainer(std::move(quick)), std::move(fewer));
}

}  // namespace

rc::Gen<Timeline> timeline_gen(const GenOptions& options) {
  return rc::Gen<Timeline>([options](const rc::Random& random, int size) {
    const auto drawn = gen::noShrink(gen::exec([options] { return draw(options); }));
    return rc::shrinkable::shrinkRecur(drawn(random, size).value(), &smaller);
  });
}

}  // namespace pelkin::fuzz
