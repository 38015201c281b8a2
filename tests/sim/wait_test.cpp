// Wait lines in a session on the firmware built for the PC: when they are met, how they fail,
// and what the lines after them do.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "session/engine.h"
#include "session/session.h"

namespace pelkin::sim {

using namespace pelkin::session;
namespace {

std::unique_ptr<Session> open_waits(const Script& script, std::optional<uint64_t> end_ms) {
  SessionOptions o;
  o.script = script;
  o.end_ms = end_ms;
  return std::make_unique<Session>(make_native_engine(vb::BoardConfig{}, PELKIN_FW_IMAGE), o);
}

const ExpectResult& result_of(const std::vector<ExpectResult>& all, int line) {
  const auto r = std::find_if(all.begin(), all.end(), [line](const ExpectResult& e) { return e.line == line; });
  if (r == all.end()) throw std::logic_error("no result for line " + std::to_string(line));
  return *r;
}

// Waits on the player record and on the frame, lines after them (buttons included) and an end
// that counts from the last wait: the same instants and frames however the run is cut.
TEST(SimWait, InstantsDoNotDependOnHowTheRunIsCut) {
  const Script script = parse_script(
      "0    arm all\n"                                              // 1
      "+100 tap play 50\n"                                          // 2
      "+0   wait player playing == 1 within 500ms\n"                // 3
      "+10  tap speed 40\n"                                         // 4
      "+0   wait text 101 15 \"x1.5\" inverted within 1s\n"         // 5
      "+5   expect player speed == 1.5\n"                           // 6
      "+0   wait player position > 0.1 within 2s\n"                 // 7
      "+20  tap loop 40\n"                                          // 8
      "+200 expect player loop == true\n"                           // 9
      "+10  end\n",                                                 // 10
      "waits.txt");
  ASSERT_TRUE(script.end_ms);
  std::vector<ExpectResult> results[2];
  std::vector<vb::PanelFrame> frames[2];
  vb::Ticks ends[2] = {};
  for (int i = 0; i < 2; ++i) {
    auto s = open_waits(script, script.end_ms);
    s->board().on_frame([&frames, i](const vb::PanelFrame& f) { frames[i].push_back(f); });
    if (i == 0) {
      s->run_to_end();
    } else {
      uint32_t x = 777;
      while (!s->finished()) {
        x = x * 1103515245u + 12345u;
        s->advance_to(s->now() + 1 + (x >> 8) % vb::ms(23));
      }
    }
    ASSERT_TRUE(s->finished());
    ends[i] = *s->end();
    s->close();
    results[i] = s->expect_results();
  }
  ASSERT_EQ(results[0].size(), 5u);
  for (size_t k = 0; k < results[0].size(); ++k) {
    const ExpectResult& a = results[0][k];
    const ExpectResult& b = results[1][k];
    SCOPED_TRACE(a.text);
    EXPECT_TRUE(a.passed) << a.message;
    EXPECT_EQ(a.line, b.line);
    EXPECT_EQ(a.passed, b.passed);
    EXPECT_EQ(a.time_ms, b.time_ms);
    EXPECT_EQ(a.wait_ended, b.wait_ended);
  }
  EXPECT_EQ(ends[0], ends[1]);
  ASSERT_EQ(frames[0].size(), frames[1].size());
  for (size_t f = 0; f < frames[0].size(); ++f) {
    EXPECT_EQ(frames[0][f].time, frames[1][f].time) << "frame " << f;
    EXPECT_EQ(frames[0][f].image, frames[1][f].image) << "frame " << f;
  }

  // The press at 100 ms is seen on the first millisecond boundary after the firmware's pass.
  const ExpectResult& playing = result_of(results[0], 3);
  ASSERT_TRUE(playing.wait_ended);
  EXPECT_EQ(*playing.wait_began, vb::ms(100));
  EXPECT_GT(*playing.wait_ended, vb::ms(100));
  EXPECT_LT(*playing.wait_ended, vb::ms(120));
  EXPECT_EQ(*playing.wait_ended % vb::kTicksPerMs, 0u) << "a condition on the player: a boundary";
  // The frame that shows x1.5 is met at its own time, after the speed press 10 ms later.
  const ExpectResult& shown = result_of(results[0], 5);
  EXPECT_EQ(*shown.wait_began, *playing.wait_ended + vb::ms(10));
  EXPECT_TRUE(std::any_of(frames[0].begin(), frames[0].end(),
                          [&](const vb::PanelFrame& f) { return f.time == *shown.wait_ended; }))
      << "a condition on the frame is met at a frame's time";
  // The end line counts from the last wait: 230 ms after it was met.
  const ExpectResult& moved = result_of(results[0], 7);
  EXPECT_EQ(ends[0], *moved.wait_ended + vb::ms(230));
  EXPECT_EQ(result_of(results[0], 9).time_ms, (*moved.wait_ended + vb::ms(220)) / vb::kTicksPerMs);
}

// A wait that runs out fails saying how long it waited and what it found, and the lines after
// it still run; a wait the run ends in fails so; lines after a wait never over are not checked.
TEST(SimWait, FailuresSayHowLongTheyWaited) {
  const Script script = parse_script(
      "100  wait player playing == 1 within 200ms\n"  // 1: no press: runs out at 300 ms
      "+50  expect player playing == false\n"         // 2: at 350 ms
      "+0   wait player loop == true\n"               // 3: for as long as the run lasts
      "+10  expect frames > 0\n"                      // 4: never
      "1000 end\n",
      "fail.txt");
  auto s = open_waits(script, script.end_ms);
  s->run_to_end();
  const auto running = s->expect_results();
  EXPECT_EQ(result_of(running, 3).message, "not met: the run ended at 1000 ms while it waited (since 350 ms)");
  s->close();
  const auto all = s->expect_results();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_FALSE(all[0].passed);
  EXPECT_EQ(all[0].message,
            "not met within 200 ms (from 100 ms to 300 ms): expected player playing == true, found false");
  EXPECT_EQ(all[0].time_ms, 300u);
  EXPECT_EQ(wait_instants(all[0]), "not met by 300 ms, 200 ms after it began at 100 ms");
  EXPECT_TRUE(all[1].passed) << all[1].message;
  EXPECT_EQ(all[1].time_ms, 350u);
  EXPECT_EQ(all[2].message,
            "not met by the end of the run at 1000 ms (waiting since 350 ms): expected player loop == true, "
            "found false");
  EXPECT_EQ(all[3].message, "not checked: the run ended at 1000 ms, before the wait of line 3 was over");
  EXPECT_EQ(wait_report(all),
            "wait at line 1: not met by 300 ms, 200 ms after it began at 100 ms\n"
            "wait at line 3: not met by 1000 ms, 650 ms after it began at 350 ms\n");
}

// Without an end line, a run given the script's length (as headless runs are) ends at its last
// event once every wait is over, not at the latest its waits could have taken.
TEST(SimWait, ARunOfTheScriptsLengthEndsAtItsLastEvent) {
  const Script script = parse_script(
      "0 arm play\n+100 tap play 50\n+0 wait player playing == 1 within 5s\n+60 expect player playing == true\n",
      "last.txt");
  EXPECT_EQ(script.length_ms(), 5160u);
  auto s = open_waits(script, script.length_ms());
  s->run_to_end();
  const auto all = s->expect_results();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_TRUE(all[1].passed) << all[1].message;
  EXPECT_EQ(*s->end(), *all[0].wait_ended + vb::ms(60));
  EXPECT_LT(s->now(), vb::ms(200));

  // An end line after a wait without `within` has no latest time: given the script's length
  // (the tap's release), the run ends at the end line once the wait is met before that.
  const Script open_end = parse_script(
      "0 arm play\n+100 tap play 50\n+0 wait player playing == 1\n+60 end\n", "open.txt");
  EXPECT_EQ(open_end.end_ms, std::nullopt);
  EXPECT_EQ(open_end.length_ms(), 150u);
  auto o = open_waits(open_end, open_end.length_ms());
  o->run_to_end();
  const auto waited = o->expect_results();
  ASSERT_EQ(waited.size(), 1u);
  ASSERT_TRUE(waited[0].passed) << waited[0].message;
  EXPECT_EQ(*o->end(), *waited[0].wait_ended + vb::ms(60));
  EXPECT_GE(o->now(), *o->end());
}

}  // namespace
}  // namespace pelkin::sim
