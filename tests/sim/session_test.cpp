// The session and the interactive controls, in process, on the firmware built for the PC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "session/engine.h"
#include "frame_text.h"
#include "kit/controls.h"
#include "kit/interactive.h"
#include "kit/recorder.h"
#include "kit/status.h"
#include "kit/run_config.h"
#include "panel_text.h"
#include "session/session.h"
#include "window_layout.h"

namespace pelkin::sim {

using namespace pelkin::session;
using namespace pelkin::kit;
namespace {

std::unique_ptr<Session> make_session(std::optional<Script> script, std::optional<uint64_t> end_ms) {
  SessionOptions o;
  o.script = std::move(script);
  o.end_ms = end_ms;
  return std::make_unique<Session>(make_native_engine(vb::BoardConfig{}, PELKIN_FW_IMAGE), o);
}

// A person at the keys, as fast as the machine runs (every advance() one stride), each press held
// at least the 150 ms tap.
struct AtTheKeys {
  explicit AtTheKeys(Session& session) : s(session), keys(session, 0) { keys.set_min_hold(kTapHold); }
  void run_ms(uint64_t ms) {
    const vb::Ticks until = s.now() + vb::ms(ms);
    while (s.now() < until) keys.advance();
  }
  // Down for 20 ms: held on to the minimum hold.
  void quick_tap(Button b) {
    keys.hold_by_key(b, true);
    run_ms(20);
    keys.hold_by_key(b, false);
  }
  Session& s;
  Interactive keys;
};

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

// A key let go sooner than the minimum hold keeps its button down to the end of the hold, so a
// quick tap is a press the firmware's 70 ms filter lets through; a longer hold ends with its key.
TEST(SimSession, MinimumHoldKeepsAQuickKeyTapDown) {
  auto s = make_session(std::nullopt, std::nullopt);
  AtTheKeys person(*s);
  Interactive& keys = person.keys;
  auto run_ms = [&](uint64_t ms) { person.run_ms(ms); };
  auto quick_tap = [&](Button b) { person.quick_tap(b); };
  run_ms(100);
  const vb::Ticks down_at = s->now();
  quick_tap(Button::Play);  // arms the filter
  EXPECT_TRUE(s->button_down(Button::Play)) << "let go after 20 ms, held to 150";
  while (s->button_down(Button::Play)) keys.advance();
  EXPECT_EQ(s->now(), down_at + kTapHold);
  run_ms(200);
  quick_tap(Button::Play);
  run_ms(300);
  EXPECT_TRUE(s->engine().player()->play) << "the second quick tap counts";

  // Held longer than the minimum: released with the key.
  keys.hold_by_key(Button::Speed, true);
  run_ms(200);
  keys.hold_by_key(Button::Speed, false);
  EXPECT_FALSE(s->button_down(Button::Speed));

  // Without a minimum hold a 20 ms tap is gone with its key, and the filter never confirms it.
  keys.set_min_hold(0);
  quick_tap(Button::Loop);
  EXPECT_FALSE(s->button_down(Button::Loop));
}

// Every line of text the window can show fits in its place: the longest status, the longest
// messages and the key help, at the default size and at a small and a large one.
TEST(SimWindowLayout, EveryMessageHasRoomAtTheDefaultSize) {
  const std::string status =
      "t 9999.999 s  frames 999999  position 100.0%  speed x2.0  playing  loop  white  "
      "bounced: play x12, forward x3  halted (in an exception handler)  "
      "pace x0.015625 paused";
  const std::vector<std::string> messages = {
      "saved pelkin-9999.999s.png",
      "backward released between the two reads: the next press only arms"};
  struct Size {
    int w, h;
  };
  for (const Size size : {Size{kDefaultWindowWidth, kDefaultWindowHeight}, Size{640, 400},
                          Size{kMinWindowWidth, kMinWindowHeight}, Size{1920, 1080}}) {
    SCOPED_TRACE(std::to_string(size.w) + " x " + std::to_string(size.h));
    const WindowLayout l = layout_window(size.w, size.h);
    auto fits = [&](const std::vector<std::string>& lines, const Box& box, int max_lines,
                    int scale) {
      std::string all;
      for (const std::string& line : lines) all += "\n  " + line;
      EXPECT_LE(lines.size(), static_cast<size_t>(max_lines)) << "lines:" << all;
      for (const std::string& line : lines) EXPECT_LE(text_width(line, scale), box.w) << line;
    };
    const std::vector<std::string> status_lines = wrap_fields(status, l.status.w, l.text_scale);
    fits(status_lines, l.status, kStatusLines, l.text_scale);
    // Nothing is lost on the way: every field is on some line.
    std::string joined;
    for (const std::string& line : status_lines) joined += line + "  ";
    for (const char* field : {"t 9999.999 s", "bounced: play x12, forward x3",
                              "halted (in an exception handler)", "pace x0.015625 paused"}) {
      EXPECT_NE(joined.find(field), std::string::npos) << field;
    }
    std::vector<std::string> message_lines;
    for (const std::string& m : messages) {
      for (const std::string& line : wrap_fields(m, l.messages.w, l.text_scale)) {
        message_lines.push_back(line);
      }
    }
    fits(message_lines, l.messages, kMessageLines, l.text_scale);
    fits(wrap_fields(window_help(150), l.help.w, l.text_scale), l.help, kHelpLines, l.text_scale);
    // One below the other, inside the window.
    EXPECT_GE(l.buttons[0].y, l.glass.y + l.glass.h);
    EXPECT_GE(l.status.y, l.buttons[0].y + l.buttons[0].h);
    EXPECT_GE(l.messages.y, l.status.y + l.status.h);
    EXPECT_GE(l.help.y, l.messages.y + l.messages.h);
    EXPECT_LE(l.help.y + l.help.h, size.h);
  }
  // At the default size the panel keeps six window pixels per panel pixel.
  EXPECT_EQ(layout_window(kDefaultWindowWidth, kDefaultWindowHeight).scale, 6);
}

// What a session hands its outputs: every frame the panel received, in order, the bus events,
// a look after every stretch, the script's actions at their times with the panel they see, and
// one finish at the end.
class RecordingSink : public Sink {
 public:
  struct Seen {
    std::vector<vb::Ticks> frames;
    size_t bus_events = 0;
    size_t moves = 0;
    std::vector<std::pair<int, vb::Ticks>> actions;  // line, time
    std::vector<vb::Ticks> finished;
  };
  explicit RecordingSink(Seen& seen, const char* fail_finish = nullptr)
      : seen_(seen), fail_finish_(fail_finish) {}
  void moved(const Session&) override { ++seen_.moves; }
  void frame(const Session&, const vb::PanelFrame& f) override { seen_.frames.push_back(f.time); }
  void bus(const Session&, std::span<const vb::BusEvent> e) override { seen_.bus_events += e.size(); }
  void action(const Session& s, const ScriptAction& a, const vb::PanelImage&) override {
    seen_.actions.emplace_back(a.line, s.now());
  }
  void finish(const Session& s) override {
    seen_.finished.push_back(s.now());
    if (fail_finish_ != nullptr) throw std::runtime_error(fail_finish_);
  }

 private:
  Seen& seen_;
  const char* fail_finish_;
};

TEST(SessionSinks, AnAddedSinkSeesWhatTheRunProduces) {
  const Script script = parse_script(
      "0 expect frames == 0\n100 tap play 80\n250 expect frames >= 1\n600 end\n", "sinks.txt");
  auto s = make_session(script, script.end_ms);
  RecordingSink::Seen seen;
  s->add_sink(std::make_unique<RecordingSink>(seen));
  s->run_to_end();
  s->close();
  s->close();  // a second close finishes nothing again

  ASSERT_EQ(seen.frames.size(), s->frames_received());
  EXPECT_TRUE(std::is_sorted(seen.frames.begin(), seen.frames.end()));
  EXPECT_EQ(*s->last_frame_time(), seen.frames.back());
  EXPECT_GT(seen.bus_events, 100u) << "every frame is hundreds of bytes on the bus";
  EXPECT_GE(seen.moves, 6u) << "one look per stretch of 100 ms at least";
  const std::vector<std::pair<int, vb::Ticks>> actions = {{1, 0}, {3, vb::ms(250)}};
  EXPECT_EQ(seen.actions, actions) << "the expect lines, each at its own time";
  EXPECT_EQ(seen.finished, std::vector<vb::Ticks>{vb::ms(600)});
  for (const ExpectResult& r : s->expect_results()) EXPECT_TRUE(r.passed) << r.text << ": " << r.message;
}

// Closing finishes every output even when one fails, and then says what failed first.
TEST(SessionSinks, CloseFinishesEverySinkAndReportsTheFirstFailure) {
  auto s = make_session(std::nullopt, 50);
  RecordingSink::Seen a, b, c;
  s->add_sink(std::make_unique<RecordingSink>(a));
  s->add_sink(std::make_unique<RecordingSink>(b, "cannot write 'b.vcd': No space left on device"));
  s->add_sink(std::make_unique<RecordingSink>(c, "cannot write 'c.gif': No space left on device"));
  s->run_to_end();
  try {
    s->close();
    FAIL() << "close() reported no failure";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot write 'b.vcd': No space left on device");
  }
  EXPECT_EQ(a.finished.size(), 1u);
  EXPECT_EQ(b.finished.size(), 1u);
  EXPECT_EQ(c.finished.size(), 1u);
}

// When a run ends: --for first, then the script's end line, then (for runs that stop by
// themselves) the script's last event; otherwise it runs until the person quits.
TEST(KitRun, EndOfRun) {
  struct Case {
    const char* run_for;
    const char* script;
    bool stops_by_itself;
    std::optional<uint64_t> end_ms;
  };
  const Case cases[] = {
      {"2.5s", "100 tap play 80\n900 end\n", true, 2500},
      {"", "100 tap play 80\n900 end\n", false, 900},
      {"", "100 tap play 80\n", true, 180},
      {"", "100 tap play 80\n", false, std::nullopt},
      {"", "", true, std::nullopt},
      {"", nullptr, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("--for '") + c.run_for + "', script '" + (c.script ? c.script : "none") + "'");
    RunOptions o;
    o.run_for = c.run_for;
    RunConfig rc = check_run(o);
    if (c.script != nullptr) rc.script = parse_script(c.script, "end.txt");
    EXPECT_EQ(end_of_run(rc, c.stops_by_itself), c.end_ms);
  }
}

// Pictures of failed frames go where the report asks, else beside the frames; larger pictures
// look like the panel in its colour.
TEST(KitRun, SessionOptionsFromTheOutputs) {
  RunOptions ro;
  ro.colour = "yellow";
  const RunConfig rc = check_run(ro);
  OutputOptions out{"frames", "bus.vcd", "run.gif", "", "", 1, std::nullopt};
  SessionOptions so = session_options(rc, out, 1000);
  EXPECT_EQ(so.expect_dir, "frames");
  EXPECT_EQ(so.png_style.scale, 1);
  EXPECT_EQ(so.trace_path, "bus.vcd");
  EXPECT_EQ(so.end_ms, std::optional<uint64_t>(1000));
  out.pictures = "";
  out.png_scale = 8;
  so = session_options(rc, out, std::nullopt);
  EXPECT_EQ(so.expect_dir, "") << "a report in the current folder puts its pictures there";
  EXPECT_EQ(so.png_style.scale, 8);
  EXPECT_EQ(so.png_style.gap, 1);
  EXPECT_EQ(so.png_style.lit, panel_rgb(PanelColour::Yellow));
  EXPECT_EQ(so.gif_style.scale, 8);
}

// A session played by a person, written down, replays as a script on both engines with the same
// frames, bit for bit, and its checkpoints hold: the person's changes take effect at whole
// milliseconds even when the run stood between two (as after a debugger's step).
TEST(Recording, ReplaysBitForBitOnBothEngines) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "pelkin-recording-test";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::filesystem::path path = dir / "rec.txt";

  auto s = make_session(std::nullopt, std::nullopt);
  std::vector<vb::PanelFrame> recorded;
  s->board().on_frame([&](const vb::PanelFrame& f) { recorded.push_back(f); });
  RecordingFile file(path, "--engine native");
  AtTheKeys person(*s);
  Interactive& keys = person.keys;
  keys.set_recorder(&file.recorder());
  auto run_ms = [&](uint64_t ms) { person.run_ms(ms); };
  auto quick_tap = [&](Button b) { person.quick_tap(b); };
  run_ms(100);
  for (Button b : {Button::Play, Button::Speed, Button::Theme}) {
    quick_tap(b);  // arms
    run_ms(200);
  }
  s->advance_to(s->now() + 12345);  // between two milliseconds
  keys.hold_by_key(Button::Play, true);
  EXPECT_TRUE(keys.down(Button::Play));
  EXPECT_FALSE(s->button_down(Button::Play)) << "the press waits for the next whole millisecond";
  run_ms(120);
  keys.hold_by_key(Button::Play, false);
  run_ms(300);
  quick_tap(Button::Speed);
  run_ms(400);
  EXPECT_TRUE(keys.command(Command::Checkpoint));
  keys.toggle_latch(Button::Forward);
  run_ms(500);
  keys.toggle_latch(Button::Forward);
  quick_tap(Button::Theme);
  run_ms(300);
  keys.command(Command::Checkpoint);
  run_ms(100);
  const vb::Ticks end = s->now();
  file.save(end);
  ASSERT_EQ(file.recorder().checkpoints(), 2);
  ASSERT_TRUE(s->engine().player()->play);
  ASSERT_TRUE(std::filesystem::exists(dir / "rec-2.png"));

  for (const char* kind : {"native", "emu"}) {
    SCOPED_TRACE(kind);
    RunOptions ro;
    ro.engine = kind;
    ro.script = path.string();
    const RunConfig rc = check_run(ro);
    ASSERT_EQ(end_of_run(rc, true), std::optional<uint64_t>(end / vb::kTicksPerMs));
    auto replay = open_session(rc, open_engine(rc, kind, std::string(kind) == "native" ? PELKIN_FW_IMAGE : PELKIN_CHIP_IMAGE),
                               session_options(rc, {}, end_of_run(rc, true)));
    std::vector<vb::PanelFrame> frames;
    replay->board().on_frame([&](const vb::PanelFrame& f) { frames.push_back(f); });
    replay->run_to_end();
    ASSERT_EQ(frames.size(), recorded.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      ASSERT_EQ(frames[i].time, recorded[i].time);
      ASSERT_TRUE(test::FramesEqual(frames[i].image.data(), recorded[i].image.data()));
    }
    const ExpectationsReport report = expectations_report(*replay);
    EXPECT_EQ(report.failed, 0u) << report.failures.front();
    EXPECT_EQ(report.results.size(), 2u * 7u);
  }
}

// The half-width view: each cell two by two pixels, every one of the sixteen patterns.
TEST(SimPanelText, QuarterBlocksShowEveryPixelInSixtyFourColumns) {
  vb::PanelImage img{};
  auto set = [&](int x, int y) { img[static_cast<size_t>(x + 128 * (y / 8))] |= 1u << (y % 8); };
  // Cell n of line 3 (rows 6 and 7) carries the pattern n: bit 0 upper left, 1 upper right,
  // 2 lower left, 3 lower right.
  for (int n = 0; n < 16; ++n) {
    if (n & 1) set(2 * n, 6);
    if (n & 2) set(2 * n + 1, 6);
    if (n & 4) set(2 * n, 7);
    if (n & 8) set(2 * n + 1, 7);
  }
  set(127, 31);
  EXPECT_EQ(panel_quarter_line(img, 3),
            " \u2598\u259D\u2580\u2596\u258C\u259E\u259B\u2597\u259A\u2590\u259C\u2584\u2599\u259F\u2588" +
                std::string(48, ' '));
  EXPECT_EQ(panel_quarter_line(img, 2), std::string(64, ' '));
  EXPECT_EQ(panel_quarter_line(img, 15), std::string(63, ' ').append("\u2597"));
}

}  // namespace
}  // namespace pelkin::sim
