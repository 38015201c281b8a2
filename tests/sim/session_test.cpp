// The session and the interactive controls, in process, on the firmware built for the PC.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "session/engine.h"
#include "frame_text.h"
#include "interactive.h"
#include "panel_text.h"
#include "session/session.h"

namespace pelkin::sim {

using namespace pelkin::session;
namespace {

std::unique_ptr<Session> make_session(std::optional<Script> script, std::optional<uint64_t> end_ms) {
  SessionOptions o;
  o.script = std::move(script);
  o.end_ms = end_ms;
  return std::make_unique<Session>(make_native_engine(vb::BoardConfig{}, PELKIN_FW_IMAGE), o);
}

// The promise the front ends rely on: cutting a run into strides of any length changes nothing,
// because scripted buttons change at their own times.
TEST(SimSession, FramesDoNotDependOnHowTheRunIsCut) {
  const Script script = parse_script(
      "50 tap play 80\n50 tap speed 80\n50 tap theme 80\n250 tap play 80\n"
      "400 press forward\n600 release forward\n650 tap speed 80\n800 tap theme 80\n1000 end\n",
      "cut.txt");
  std::vector<vb::PanelFrame> runs[2];
  for (int i = 0; i < 2; ++i) {
    auto s = make_session(script, script.end_ms);
    s->board().on_frame([&runs, i](const vb::PanelFrame& f) { runs[i].push_back(f); });
    if (i == 0) {
      s->run_to_end();
    } else {
      // Irregular strides, from a fraction of a millisecond to tens of milliseconds.
      uint32_t x = 12345;
      while (!s->finished()) {
        x = x * 1103515245u + 12345u;
        s->advance_to(s->now() + 1 + (x >> 8) % vb::ms(37));
      }
    }
    ASSERT_TRUE(s->finished());
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  ASSERT_GE(runs[0].size(), 18u);
  for (size_t f = 0; f < runs[0].size(); ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    EXPECT_EQ(runs[0][f].time, runs[1][f].time);
    EXPECT_TRUE(test::FramesEqual(runs[0][f].image.data(), runs[1][f].image.data()));
  }
}

// Keys reach the firmware as presses of the board's buttons: a tap is long enough to count,
// the first tap of a button only arms its filter, and a latched button stays down.
TEST(SimSession, TapsAndLatchesWorkAsOnTheBoard) {
  auto s = make_session(std::nullopt, std::nullopt);
  Interactive keys(*s, 0);  // as fast as possible: every advance() is one stride
  auto run_ms = [&](uint64_t ms) {
    const vb::Ticks until = s->now() + vb::ms(ms);
    while (s->now() < until) keys.advance();
  };
  run_ms(100);
  keys.tap(Button::Play);
  EXPECT_TRUE(s->button_down(Button::Play));
  run_ms(300);
  EXPECT_FALSE(s->button_down(Button::Play));
  EXPECT_FALSE(s->engine().player()->play) << "the first press after reset only arms the filter";
  keys.tap(Button::Play);
  run_ms(300);
  EXPECT_TRUE(s->engine().player()->play);

  keys.toggle_latch(Button::Forward);
  run_ms(500);
  EXPECT_TRUE(s->button_down(Button::Forward));
  EXPECT_TRUE(s->engine().player()->pressed_forward);
  keys.toggle_latch(Button::Forward);
  run_ms(100);
  EXPECT_FALSE(s->button_down(Button::Forward));
  EXPECT_FALSE(s->engine().player()->pressed_forward);

  // A key and the mouse on the same button: it stays down until both let go.
  keys.hold_by_key(Button::Speed, true);
  keys.hold_by_pointer(Button::Speed, true);
  keys.hold_by_key(Button::Speed, false);
  EXPECT_TRUE(s->button_down(Button::Speed));
  keys.hold_by_pointer(Button::Speed, false);
  EXPECT_FALSE(s->button_down(Button::Speed));
}

TEST(SimPanelText, HalfBlocksPairTwoRows) {
  vb::PanelImage img{};
  auto set = [&](int x, int y) { img[static_cast<size_t>(x + 128 * (y / 8))] |= 1u << (y % 8); };
  set(1, 0);              // upper half
  set(2, 1);              // lower half
  set(3, 0), set(3, 1);   // both
  set(127, 31);           // lower half of the last cell of the last line
  EXPECT_EQ(panel_text_line(img, 0).substr(0, 1 + 3 + 3 + 3), " \u2580\u2584\u2588");
  const std::string last = panel_text_line(img, 15);
  EXPECT_EQ(last.substr(last.size() - 3), "\u2584");
  // 16 lines of 128 cells and a newline; the four block cells take 3 bytes of UTF-8 each.
  EXPECT_EQ(panel_text(img).size(), 16u * (128 + 1) + 4u * 2u);
}

}  // namespace
}  // namespace pelkin::sim
