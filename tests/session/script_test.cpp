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
      {100, Kind::Press, Button::Play, 2, 0},
      {150, Kind::Press, Button::Forward, 4, 0},
      // The tap's release lands after lines at earlier times, before lines at the same time
      // that come later in the file.
      {200, Kind::Release, Button::Play, 2, 0},
      {400, Kind::Snapshot, Button::Theme, 5, 0},
      {400, Kind::Release, Button::Forward, 6, 0},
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
      {"100 press play\n\n50 release play\n", "s.txt:3: time 50 is before the previous time 100"},
      {"1o press play\n", "s.txt:1: bad time '1o' (expected whole milliseconds)"},
      {"-5 press play\n", "s.txt:1: bad time '-5' (expected whole milliseconds)"},
      {"1.5 press play\n", "s.txt:1: bad time '1.5' (expected whole milliseconds)"},
      {"99999999999999999999 end\n", "s.txt:1: bad time '99999999999999999999' (expected whole "
                                     "milliseconds)"},
      {"2000000000000 end\n", "s.txt:1: time 2000000000000 is too large"},
      {"0 jump play\n", "s.txt:1: unknown verb 'jump' (expected press, release, tap, snapshot, expect or end)"},
      {"0\n", "s.txt:1: missing verb after the time (press, release, tap, snapshot, expect or end)"},
      {"0 press\n", "s.txt:1: press needs a button (theme, loop, backward, play, forward, speed)"},
      {"0 Press play\n", "s.txt:1: unknown verb 'Press' (expected press, release, tap, snapshot, expect or end)"},
      {"0 press PLAY\n", "s.txt:1: unknown button 'PLAY' (buttons: theme, loop, backward, play, "
                         "forward, speed)"},
      {"0 press play loop\n", "s.txt:1: unexpected 'loop' after press"},
      {"0 tap play\n", "s.txt:1: tap needs a button and a duration in milliseconds"},
      {"0 tap play 0\n", "s.txt:1: tap duration must be at least 1 ms"},
      {"0 tap play 1s\n", "s.txt:1: bad tap duration '1s' (expected whole milliseconds)"},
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
          EXPECT_EQ(std::string(e.what()), bad.string() + ":2: time 1 is before the previous time 5");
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
