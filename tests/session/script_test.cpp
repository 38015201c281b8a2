// The button timeline parser and the duration parser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "session/script.h"
#include "session/text.h"

namespace pelkin::session {
namespace {

using Kind = ScriptAction::Kind;

std::string script_error(const std::string& text) {
  try {
    parse_script(text, "s.txt");
  } catch (const ScriptError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(ScriptParse, ExampleGivesActionsInTimeOrder) {
  const Script s = parse_script(
      "# warm up the play button's filter\n"
      "100 tap play 100\n"
      "\n"
      "150  press   forward   # wind while playing\n"
      "400 snapshot out dir/a#1.png  # '#' inside a word is part of the name\n"
      "400 release forward\n"
      "900 end\n",
      "walk.txt");
  const std::vector<ScriptAction> expected = {
      {vb::ms(100), Kind::Press, Button::Play, 2, 0},
      {vb::ms(150), Kind::Press, Button::Forward, 4, 0},
      // The tap's release lands after lines at earlier times, before lines at the same time
      // that come later in the file.
      {vb::ms(200), Kind::Release, Button::Play, 2, 0},
      {vb::ms(400), Kind::Snapshot, Button::Theme, 5, 0},
      {vb::ms(400), Kind::Release, Button::Forward, 6, 0},
  };
  EXPECT_EQ(s.actions, expected);
  EXPECT_EQ(s.snapshot_path(s.actions[3]), "out dir/a#1.png");
  EXPECT_EQ(s.end_ms, 900u);
  EXPECT_EQ(s.length_ms(), 900u);
}

TEST(ScriptParse, EveryButtonHasItsName) {
  std::string text;
  for (const char* name : {"theme", "loop", "backward", "play", "forward", "speed"}) {
    text += std::string("0 press ") + name + "\n";
  }
  const Script s = parse_script(text, "s");
  ASSERT_EQ(s.actions.size(), 6u);
  for (int i = 0; i < kButtonCount; ++i) {
    EXPECT_EQ(s.actions[static_cast<size_t>(i)].button, static_cast<Button>(i));
    EXPECT_EQ(button_name(static_cast<Button>(i)), std::string_view(
        std::array{"theme", "loop", "backward", "play", "forward", "speed"}[static_cast<size_t>(i)]));
  }
}

TEST(ScriptParse, LengthWithoutEndIsTheLastAction) {
  EXPECT_EQ(parse_script("10 tap speed 90\n", "s").length_ms(), 100u);
  EXPECT_EQ(parse_script("# nothing\n\n", "s").length_ms(), 0u);
  // Windows line ends are accepted.
  EXPECT_EQ(parse_script("5 press loop\r\n7 end\r\n", "s").length_ms(), 7u);
}

TEST(ScriptParse, ErrorsNameTheLineAndTheProblem) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"0 press foo\n", "s.txt:1: unknown button 'foo' (buttons: theme, loop, backward, play, "
                        "forward, speed)"},
      {"100 press play\n\n50 release play\n", "s.txt:3: time 50 ms is before the time of line 1 (100 ms)"},
      {"1o press play\n", "s.txt:1: bad time '1o' (expected 250, 12.5ms, 1.5s or 500us, or +100 after "
                          "the line before)"},
      {"-5 press play\n", "s.txt:1: bad time '-5' (expected 250, 12.5ms, 1.5s or 500us, or +100 after "
                          "the line before)"},
      {"99999999999999999999 end\n", "s.txt:1: time 99999999999999999999 is too large"},
      {"2000000000000 end\n", "s.txt:1: time 2000000000000 is too large"},
      {"0 jump play\n", "s.txt:1: unknown verb 'jump' (expected press, release, tap, arm, snapshot, "
                        "expect, wait or end)"},
      {"0\n", "s.txt:1: missing verb after the time (press, release, tap, arm, snapshot, expect, wait or end)"},
      {"0 press\n", "s.txt:1: press needs a button (theme, loop, backward, play, forward, speed)"},
      {"0 Press play\n", "s.txt:1: unknown verb 'Press' (expected press, release, tap, arm, snapshot, "
                         "expect, wait or end)"},
      {"0 press PLAY\n", "s.txt:1: unknown button 'PLAY' (buttons: theme, loop, backward, play, "
                         "forward, speed)"},
      {"0 press play loop\n", "s.txt:1: unexpected 'loop' after press"},
      {"0 tap play\n", "s.txt:1: tap needs a button and a duration (250, 12.5ms, 1.5s or 500us)"},
      {"0 tap play 0\n", "s.txt:1: tap duration must be longer than 0"},
      {"0 tap play 1h\n", "s.txt:1: bad tap duration '1h' (expected 250, 12.5ms, 1.5s or 500us)"},
      {"0 tap play 10 20\n", "s.txt:1: unexpected '20' after tap"},
      {"0 snapshot   # no name\n", "s.txt:1: snapshot needs a file name"},
      {"0 end now\n", "s.txt:1: unexpected 'now' after end"},
      {"10 end\n# fine\n20 press play\n", "s.txt:3: nothing may follow 'end' (line 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_script(c.text, "s.txt");
      ADD_FAILURE() << "accepted";
    } catch (const ScriptError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// Times with units and fractions, down to one tick of the board (1/72 us); a number without a
// unit is milliseconds.
TEST(ScriptTimes, UnitsAndFractionsAtTheBoardsResolution) {
  struct Case {
    const char* time;
    vb::Ticks ticks;
  };
  const Case cases[] = {
      {"250", vb::ms(250)},          {"1.5s", vb::ms(1500)},   {"12.5ms", vb::us(12500)},
      {"500us", vb::us(500)},        {"1.5", vb::us(1500)},    {"0.125us", 9},
      {"0.5us", 36},                 {"1.000000000s", vb::seconds(1)},
      {"0.000000125s", 9},           {"0", 0},                 {"+7ms", vb::ms(7)},
      {"1099511627776", vb::ms(uint64_t{1} << 40)},  // the largest time, in milliseconds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    const Script s = parse_script(std::string(c.time) + " press play\n", "s.txt");
    ASSERT_EQ(s.actions.size(), 1u);
    EXPECT_EQ(s.actions[0].time, c.ticks);
  }
  // Durations of taps read the same way.
  const Script tap = parse_script("10 tap play 12.5ms\n", "s.txt");
  EXPECT_EQ(tap.actions.at(1).time, vb::ms(10) + vb::us(12500));

  const Case refused[] = {{"0.01us", 0}, {"0.0000000001s", 0}, {"1.0000001ms", 0}};
  for (const Case& c : refused) {
    EXPECT_EQ(script_error(std::string(c.time) + " press play\n"),
              "s.txt:1: time '" + std::string(c.time) + "' is finer than a tick of the board (1/72 us)");
  }
}

// "+" lines count from the line before: from reset for the first line, along chains of "+"
// lines, from the time of a tap (not its release) or an arm; an absolute line starts afresh.
TEST(ScriptTimes, RelativeLinesCountFromTheLineBefore) {
  const Script s = parse_script(
      "+100 tap play 100\n"     // 100, released at 200
      "+50 press forward\n"     // 150
      "+0.5s release forward\n" // 650
      "1000 arm speed\n"        // 1000, released at 1030
      "+100 tap speed 50\n"     // 1100, released at 1150
      "+12.5ms end\n",          // 1112.5
      "s.txt");
  std::vector<std::pair<vb::Ticks, Kind>> found;
  for (const ScriptAction& a : s.actions) found.emplace_back(a.time, a.kind);
  const std::vector<std::pair<vb::Ticks, Kind>> expected = {
      {vb::ms(100), Kind::Press},  {vb::ms(150), Kind::Press},  {vb::ms(200), Kind::Release},
      {vb::ms(650), Kind::Release}, {vb::ms(1000), Kind::Press}, {vb::ms(1030), Kind::Release},
      {vb::ms(1100), Kind::Press}, {vb::ms(1150), Kind::Release},
  };
  EXPECT_EQ(found, expected);
  EXPECT_EQ(s.end_time(), vb::ms(1112) + vb::us(500));
  EXPECT_EQ(s.end_ms, 1113u);  // rounded up, so a run that long reaches the end
  EXPECT_EQ(s.length_ms(), 1113u);
}

// `arm` taps every button it names for kArmHold, all at the line's time: presses first, then
// releases, in the order named (`all`: the board's table order).
TEST(ScriptArm, ExpandsIntoTapsOfTheArmHold) {
  const Script all = parse_script("100 arm all\n", "s.txt");
  ASSERT_EQ(all.actions.size(), 2u * kButtonCount);
  for (int i = 0; i < kButtonCount; ++i) {
    const ScriptAction& press = all.actions[static_cast<size_t>(i)];
    const ScriptAction& release = all.actions[static_cast<size_t>(kButtonCount + i)];
    EXPECT_EQ(press, (ScriptAction{vb::ms(100), Kind::Press, vb::kAllButtons[static_cast<size_t>(i)], 1, 0}));
    EXPECT_EQ(release, (ScriptAction{vb::ms(100) + kArmHold, Kind::Release,
                                     vb::kAllButtons[static_cast<size_t>(i)], 1, 0}));
  }
  const Script some = parse_script("5 arm speed play\n", "s.txt");
  const std::vector<ScriptAction> expected = {
      {vb::ms(5), Kind::Press, Button::Speed, 1, 0},
      {vb::ms(5), Kind::Press, Button::Play, 1, 0},
      {vb::ms(5) + kArmHold, Kind::Release, Button::Speed, 1, 0},
      {vb::ms(5) + kArmHold, Kind::Release, Button::Play, 1, 0},
  };
  EXPECT_EQ(some.actions, expected);
}

// Lines after a wait count from the instant it is met, which only the run knows: they go into
// the wait's own list as offsets; absolute lines stay in the fixed timeline.
TEST(ScriptWaits, LinesAnchorOnTheWaitBeforeThem) {
  const Script s = parse_script(
      "100 press play\n"                                     // 1: fixed
      "+0 wait player playing == true within 2s\n"           // 2: wait 0, from 100
      "+50 release play\n"                                   // 3: wait 0 + 50
      "+1s expect player position > 0\n"                     // 4: wait 0 + 1050
      "2000 snapshot x.png\n"                                // 5: fixed
      "+10 tap speed 20\n"                                   // 6: fixed 2010, 2030
      "+0 wait frames >= 100\n"                              // 7: wait 1, from 2010
      "+0 wait text 0 0 \"a within 5s\" within 500us\n"     // 8: wait 2, from wait 1
      "+5 end\n",                                            // 9: wait 2 + 5
      "s.txt");
  const std::vector<ScriptAction> fixed = {
      {vb::ms(100), Kind::Press, Button::Play, 1, 0},
      {vb::ms(100), Kind::Wait, Button::Theme, 2, 0},
      {vb::ms(2000), Kind::Snapshot, Button::Theme, 5, 0},
      {vb::ms(2010), Kind::Press, Button::Speed, 6, 0},
      {vb::ms(2010), Kind::Wait, Button::Theme, 7, 1},
      {vb::ms(2030), Kind::Release, Button::Speed, 6, 0},
  };
  EXPECT_EQ(s.actions, fixed);
  ASSERT_EQ(s.waits.size(), 3u);
  const std::vector<ScriptAction> after_0 = {
      {vb::ms(50), Kind::Release, Button::Play, 3, 0},
      {vb::ms(1050), Kind::Expect, Button::Theme, 4, 0},
  };
  EXPECT_EQ(s.waits[0].after, after_0);
  EXPECT_EQ(s.waits[0].within, vb::seconds(2));
  EXPECT_EQ(s.waits[0].line, 2);
  EXPECT_EQ(s.waits[0].check.text, "+0 wait player playing == true within 2s");
  EXPECT_EQ(std::get<PlayerExpect>(s.waits[0].check.expect),
            (PlayerExpect{PlayerField::Playing, CompareOp::Eq, 1}));
  EXPECT_EQ(s.waits[1].after, (std::vector<ScriptAction>{{0, Kind::Wait, Button::Theme, 8, 2}}));
  EXPECT_EQ(s.waits[1].within, std::nullopt);
  // `within` inside the string is part of the text.
  EXPECT_EQ(std::get<TextExpect>(s.waits[2].check.expect).text, "a within 5s");
  EXPECT_EQ(s.waits[2].within, vb::us(500));
  EXPECT_TRUE(s.waits[2].after.empty());
  EXPECT_EQ(s.end, (ScriptTime{2, vb::ms(5)}));
  EXPECT_EQ(s.end_time(), std::nullopt);
  // The end counts from a wait without `within`: it may never come. The lines after the first
  // wait come at the latest when it takes all its 2 s.
  EXPECT_EQ(s.end_ms, std::nullopt);
  EXPECT_EQ(s.latest, vb::ms(3150));
  EXPECT_EQ(s.length(), vb::ms(3150));
  // An end after waits that all have a `within` is known at its latest.
  const Script bounded = parse_script(
      "100 wait frames > 1 within 1s\n+10 wait frames > 2 within 0.5s\n+20 tap play 50\n+1.5ms end\n",
      "b.txt");
  EXPECT_EQ(bounded.end_ms, 1632u);  // 100 + 1000 + 10 + 500 + 20 + 1.5, rounded up
  EXPECT_EQ(bounded.latest, vb::ms(1680));
  EXPECT_EQ(bounded.length(), vb::ms(1632));
  // However many waits of the longest `within` follow each other, the latest time stays the
  // largest a script may name rather than wrap around.
  std::string chain = "0 wait frames > 0 within 1099511627776\n";
  for (int i = 0; i < 300; ++i) chain += "+0 wait frames > 0 within 1099511627776\n";
  const Script long_chain = parse_script(chain + "+1 end\n", "c.txt");
  EXPECT_EQ(long_chain.end_ms, kMaxScriptTimeMs);
  EXPECT_EQ(long_chain.latest, kMaxScriptTime);
}

// The schedule gives fixed actions at once and the lines after a wait once the run says when
// it was met, merged by time and, at equal times, by script line.
TEST(ScriptWaits, ScheduleMergesResolvedLinesInScriptOrder) {
  const Script s = parse_script(
      "0 wait frames >= 1\n"     // 1: wait 0
      "+100 press play\n"        // 2: wait 0 + 100
      "+0 wait frames >= 2\n"    // 3: wait 1, from wait 0 + 100
      "+1 end\n"                 // 4: wait 1 + 1
      ,
      "s.txt");
  const Script mixed = parse_script(
      "0 wait frames >= 1\n"     // 1: wait 0
      "+100 press play\n"        // 2: wait 0 + 100
      "300 release play\n"       // 3: fixed
      "+0 press speed\n",        // 4: fixed 300
      "m.txt");
  {
    ScriptSchedule schedule(mixed);
    ASSERT_NE(schedule.next(), nullptr);
    EXPECT_EQ(schedule.next()->kind, Kind::Wait);
    schedule.take();
    EXPECT_EQ(schedule.next()->line, 3);  // the fixed lines come while the wait is not met
    // Met at 200 ms: line 2 falls at 300 ms with lines 3 and 4, and comes before them.
    const auto due = schedule.resolve_wait(0, vb::ms(200));
    EXPECT_EQ(due, (std::vector<ScriptAction>{{vb::ms(300), Kind::Press, Button::Play, 2, 0}}));
    EXPECT_EQ(schedule.wait_instant(0), vb::ms(200));
    std::vector<int> lines;
    for (; schedule.next() != nullptr; schedule.take()) lines.push_back(schedule.next()->line);
    EXPECT_EQ(lines, (std::vector<int>{2, 3, 4}));
    EXPECT_THROW(schedule.resolve_wait(0, vb::ms(300)), std::logic_error);
    EXPECT_THROW(schedule.resolve_wait(7, vb::ms(300)), std::logic_error);
  }
  {
    ScriptSchedule schedule(s);
    EXPECT_EQ(schedule.end(), std::nullopt);
    schedule.take();
    EXPECT_EQ(schedule.next(), nullptr);  // the rest counts from the wait
    schedule.resolve_wait(0, 5);
    ASSERT_NE(schedule.next(), nullptr);
    EXPECT_EQ(schedule.next()->time, 5 + vb::ms(100));
    schedule.take();
    EXPECT_EQ(schedule.next()->kind, Kind::Wait);
    schedule.take();
    EXPECT_EQ(schedule.end(), std::nullopt);
    schedule.resolve_wait(1, vb::seconds(1));
    EXPECT_EQ(schedule.end(), vb::seconds(1) + vb::ms(1));
    EXPECT_EQ(schedule.next(), nullptr);
  }
}

TEST(ScriptParse, NewFormsRefuseMistakesNamingTheLine) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"+ press play\n", "s.txt:1: bad time '+' (expected 250, 12.5ms, 1.5s or 500us, or +100 after "
                        "the line before)"},
      {"++5 press play\n", "s.txt:1: bad time '++5' (expected"},
      {"+-5 press play\n", "s.txt:1: bad time '+-5' (expected"},
      {"1.s press play\n", "s.txt:1: bad time '1.s' (expected"},
      {".5s press play\n", "s.txt:1: bad time '.5s' (expected"},
      {"1.2.3ms press play\n", "s.txt:1: bad time '1.2.3ms' (expected"},
      {"5 ms press play\n", "s.txt:1: unknown verb 'ms'"},
      {"1000000000000 press play\n+1000000000000 release play\n",
       "s.txt:2: time +1000000000000 is too large"},
      {"0 tap play 0.01us\n", "s.txt:1: tap duration '0.01us' is finer than a tick of the board (1/72 us)"},
      {"0 tap play 0ms\n", "s.txt:1: tap duration must be longer than 0"},
      // An absolute time after a wait may not precede the wait's own time.
      {"500 wait frames > 3\n+10 press play\n300 end\n", "s.txt:3: time 300 ms is before the time of line 1 (500 ms)"},
      {"0 arm\n", "s.txt:1: arm needs 'all' or buttons (theme, loop, backward, play, forward, speed)"},
      {"0 arm all play\n", "s.txt:1: unexpected 'play' after arm all"},
      {"0 arm play speed play\n", "s.txt:1: arm names play twice"},
      {"0 arm play pley\n", "s.txt:1: unknown button 'pley' (buttons: theme, loop, backward, play, "
                           "forward, speed)"},
      {"0 wait\n", "s.txt:1: wait needs a condition, as an expect line has (pixel, frame, text, player or frames)"},
      {"0 wait within 2s\n", "s.txt:1: wait needs a condition"},
      {"0 wait frames >= 1 within\n", "s.txt:1: within needs a duration (250, 12.5ms, 1.5s or 500us)"},
      {"0 wait frames >= 1 within 2x\n", "s.txt:1: bad within duration '2x' (expected 250, 12.5ms, 1.5s or 500us)"},
      {"0 wait frames >= 1 within 2s 3s\n", "s.txt:1: unexpected '3s' after within 2s"},
      {"0 wait player playing == maybe within 1s\n",
       "s.txt:1: bad value 'maybe' for playing (true, false, 1 or 0)"},
      {"0 wait colour 1 2\n", "s.txt:1: unknown expectation 'colour' (pixel, frame, text, player or frames)"},
      {"0 wait frames >= 1\n+5 end\n+1 press play\n", "s.txt:3: nothing may follow 'end' (line 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string message = script_error(c.text);
    EXPECT_EQ(message.substr(0, std::string(c.message).size()), c.message) << message;
  }
}

TEST(ScriptText, TimesInMessages) {
  EXPECT_EQ(time_text(vb::ms(100)), "100 ms");
  EXPECT_EQ(time_text(vb::us(12500)), "12.5 ms");
  EXPECT_EQ(time_text(9), "0.000125 ms");
  EXPECT_EQ(time_text(0), "0 ms");
  EXPECT_EQ(time_text(1), "0.000014 ms");  // finer than a nanosecond
}

TEST(ScriptLoad, ReadsAFileAndNamesItInErrors) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("sim_script_load_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto good = dir / "good.txt";
  std::ofstream(good) << "5 tap theme 10\n";
  EXPECT_EQ(load_script(good).actions.size(), 2u);

  const auto bad = dir / "bad.txt";
  std::ofstream(bad) << "5 tap theme 10\n1 end\n";
  EXPECT_THROW(
      {
        try {
          load_script(bad);
        } catch (const ScriptError& e) {
          EXPECT_EQ(std::string(e.what()), bad.string() + ":2: time 1 ms is before the time of line 1 (5 ms)");
          throw;
        }
      },
      ScriptError);

  const std::pair<std::filesystem::path, std::string> unreadable[] = {
      {dir / "missing.txt", "No such file or directory"},
      {dir, "it is a folder"},
  };
  for (const auto& [path, why] : unreadable) {
    try {
      load_script(path);
      ADD_FAILURE() << path << " accepted";
    } catch (const ScriptError& e) {
      EXPECT_EQ(std::string(e.what()), "cannot read '" + path.string() + "': " + why);
    }
  }
}

TEST(Duration, UnitsAndRejects) {
  struct Case {
    const char* text;
    std::optional<uint64_t> ms;
  };
  const Case cases[] = {
      {"1500", 1500},  {"250ms", 250},   {"2.5s", 2500},     {"0.001s", 1}, {"1min", 60000},
      {"1.25min", 75000}, {"3 s", 3000}, {"0", 0},
      {"0.0005s", std::nullopt},  // finer than a millisecond
      {"1.5ms", std::nullopt},    {"", std::nullopt},   {"s", std::nullopt},
      {"-1s", std::nullopt},      {"2h", std::nullopt}, {"1.s", std::nullopt},
      {"1..2s", std::nullopt},    {".5s", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_duration_ms(c.text), c.ms) << "'" << c.text << "'";
  }
}

// Names and words from outside reach a message with nothing a terminal would act on: control
// bytes, bytes that are not UTF-8 (overlong forms, surrogates, stray bytes) and C1 controls
// escaped; well-formed UTF-8 kept; a long text cut between characters.
TEST(Printable, EscapesWhatIsNotPrintableUtf8) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"walk.txt", "walk.txt"},
      {"a\x1b[2Jb", "a\\x1b[2Jb"},
      {"\xff.txt", "\\xff.txt"},
      {"\xC0\xAF", "\\xc0\\xaf"},                      // overlong '/'
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},           // a surrogate
      {"\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xC2\x9B", "\\xc2\\x9b"},                      // C1 control (CSI)
      {"\xD0\x9F\xD1\x91 \xE2\x9C\x93 \xF0\x9F\x8E\xB5", "\xD0\x9F\xD1\x91 \xE2\x9C\x93 \xF0\x9F\x8E\xB5"},
      {std::string("a\nb\t\0", 5), "a\\nb\\t\\0"},
      {std::string(79, 'x') + "\xD0\x9F", std::string(79, 'x') + "... (81 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(printable(c.text), c.shown);
  }
  EXPECT_EQ(in_quotes("\xff"), "'\\xff'");
}

}  // namespace
}  // namespace pelkin::session
