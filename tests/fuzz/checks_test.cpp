// The fuzzer's properties on fixtures: a player record with one thing wrong at a time, and frame
// samples closer than the firmware paces them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fuzz/checks.h"
#include "fuzz/timeline.h"
#include "fuzz/trial.h"
#include "session/player.h"
#include "session/script.h"

namespace pelkin::fuzz {
namespace {

// One player record to check: flags, position and speed go into the head, theme into the first
// byte of the theme word, set_up tells the check whether the player has been set up, and wrong is
// a word the report must contain.
struct RecordCase {
  const char* name;
  uint32_t flags;
  float position;
  float speed;
  uint32_t theme;
  bool set_up;
  const char* wrong;  // a word of the message, or nullptr for a sane record
};

// Encodes a view holding only position and speed, then overwrites the head's first four bytes with
// flags, least significant byte first (0x1F gives 1F 00 00 00), so flag words a view cannot
// express can be tested.
std::array<uint8_t, session::kPlayerHeadBytes> head_of(uint32_t flags, float position, float speed) {
  session::PlayerView v;
  v.position = position;
  v.speed = speed;
  auto head = session::encode_player_head(v);
  for (int i = 0; i < 4; ++i) head[static_cast<size_t>(i)] = static_cast<uint8_t>(flags >> (8 * i));
  return head;
}

// The position cases bracket the allowed overshoot: 1.002 and -0.001 pass, while 1.0025 and
// -0.0025 are reported, as is NaN.
TEST(FuzzChecks, PlayerRecord) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const RecordCase cases[] = {
      {"playing, looping, wound to the end", 0x1F, 1.0f, 2.0f, 1, true, nullptr},
      {"stopped at the start at half speed", 0x00, 0.0f, 0.5f, 0, true, nullptr},
      {"zero-filled before set-up", 0x00, 0.0f, 0.0f, 0, false, nullptr},
      {"a bit beyond the flags", 0x20, 0.5f, 1.0f, 0, true, "flag word"},
      {"one step past the end, before the next call brings it back", 0x01, 1.002f, 2.0f, 0, true, nullptr},
      {"one step before the start", 0x10, -0.001f, 1.0f, 0, true, nullptr},
      {"position more than a step past the end", 0x01, 1.0025f, 1.0f, 0, true, "position"},
      {"position more than a step before the start", 0x01, -0.0025f, 1.0f, 0, true, "position"},
      {"position not a number", 0x01, nan, 1.0f, 0, true, "position"},
      {"speed between its steps", 0x01, 0.5f, 0.75f, 0, true, "speed"},
      {"speed 0 once set up", 0x00, 0.0f, 0.0f, 0, true, "speed"},
      {"theme word 2", 0x00, 0.0f, 1.0f, 2, true, "theme"},
  };
  for (const RecordCase& c : cases) {
    const auto head = head_of(c.flags, c.position, c.speed);
    const auto theme = session::encode_theme(false);
    // Starts from a valid encoded theme and replaces only byte 0, so any report comes from the
    // theme value alone.
    std::array<uint8_t, session::kThemeBytes> word = theme;
    word[0] = static_cast<uint8_t>(c.theme);
    const auto wrong = check_player_record(head, word, c.set_up);
    if (c.wrong == nullptr) {
      // The message is streamed only when the expectation fails, so *wrong is read only when it
      // holds a report.
      EXPECT_FALSE(wrong) << c.name << ": " << *wrong;
    } else {
      ASSERT_TRUE(wrong) << c.name;
      EXPECT_NE(wrong->find(c.wrong), std::string::npos) << c.name << ": " << *wrong;
    }
  }
  // An empty head, with the player set up, must be reported rather than accepted.
  EXPECT_TRUE(check_player_record(std::span<const uint8_t>(), session::encode_theme(false), true));
}

// Each sample is a frame count and the time of the last frame, if any; the cases put the limit
// between 50 ms (reported) and 51 ms less 20 us (accepted), and a count rising by two within one
// sample is reported.
TEST(FuzzChecks, FrameSpacing) {
  struct Sample {
    uint64_t frames;
    std::optional<vb::Ticks> last;
    bool wrong;
  };
  const vb::Ticks t0 = vb::ms(64);
  const struct {
    const char* name;
    std::vector<Sample> samples;
  } cases[] = {
      {"51 ms apart, then further", {{0, {}, false}, {1, t0, false}, {2, t0 + vb::ms(51), false},
                                     {2, t0 + vb::ms(51), false}, {3, t0 + vb::ms(200), false}}},
      {"a STOP a few microseconds early", {{1, t0, false}, {2, t0 + vb::ms(51) - vb::us(20), false}}},
      {"50 ms apart", {{1, t0, false}, {2, t0 + vb::ms(50), true}}},
      {"two frames within one sample", {{1, t0, false}, {3, t0 + vb::ms(80), true}}},
  };
  for (const auto& c : cases) {
    // A fresh checker for each case, as it keeps the previous sample between calls to observe.
    FrameSpacing spacing;
    for (size_t i = 0; i < c.samples.size(); ++i) {
      const auto wrong = spacing.observe(c.samples[i].frames, c.samples[i].last);
      EXPECT_EQ(wrong.has_value(), c.samples[i].wrong) << c.name << ", sample " << i << ": "
                                                         << wrong.value_or("");
    }
  }
}

// Every timeline the generator draws is a script the simulator reads, with the same presses and
// releases in it, and every smaller timeline of its shrink tree is one too.
TEST(FuzzTimelines, ScriptsParseAndShrinkToScripts) {
  // Fixed seeds 0 to 39, so a failing timeline is drawn again on every run.
  for (uint64_t seed = 0; seed < 40; ++seed) {
    const rc::Shrinkable<Timeline> drawn = timeline_gen({})(rc::Random(seed), rc::kNominalSize);
    const Timeline& t = drawn.value();
    const session::Script s = session::parse_script(to_script(t), "drawn");
    size_t edges = 0;
    // A tap or a hold is a press and a release, two script actions; any other step is one.
    for (const Step& step : t.steps) edges += step.kind == Step::Kind::Tap || step.kind == Step::Kind::Hold ? 2 : 1;
    EXPECT_EQ(s.actions.size(), edges) << to_script(t);
    ASSERT_TRUE(s.end_ms);
    EXPECT_EQ(*s.end_ms, t.end_ms);
    auto smaller = drawn.shrinks();
    int looked = 0;
    while (auto next = smaller.next()) {
      // Only the first 20 shrinks of each timeline are parsed, which bounds the test's time.
      if (++looked > 20) break;
      EXPECT_NO_THROW(session::parse_script(to_script(next->value()), "smaller")) << to_script(next->value());
      EXPECT_LE(next->value().steps.size(), t.steps.size());
    }
  }
}

// A scenario file is a script the simulator reads: its header is comments, its timeline's lines
// are in time order with the expectations among them, a property failure's witness at the time
// it failed, and the end after them all.
TEST(FuzzTimelines, ScenarioFiles) {
  Timeline t;
  t.steps = {{100, Step::Kind::Hold, vb::Button::Forward, 300}, {150, Step::Kind::Tap, vb::Button::Play, 80}};
  t.end_ms = 600;
  t.faults.bounce_ms = 3;
  t.faults.seed = 9;
  session::PlayerView chip;
  chip.speed = 1.0f;
  chip.position = 0.25f;
  session::PlayerView pc = chip;
  pc.position = 0.5f;
  // The expected lines follow the second end state: position 0.25 with a margin of 0.125 gives the
  // bounds 0.125 and 0.375, and its frame count 11 gives the frames check.
  const EndStates ends{{pc, 10}, {chip, 11}};
  // The property failed at 420 ms, so its witness expectation is placed at 420, before the end
  // checks at 600.
  const Outcome property{Outcome::Kind::Property, vb::ms(420), "native: player position 1.5 outside [0, 1]",
                         "expect player position <= 1"};
  const std::string text = scenario_text(t, property, ends, false, "property-3.txt", "");
  const session::Script s = session::parse_script(text, "property-3.txt");
  std::vector<std::string> expectations;
  for (const session::ScriptAction& a : s.actions) {
    if (a.kind == session::ScriptAction::Kind::Expect) {
      expectations.push_back(s.check(a).text);
    }
  }
  const std::vector<std::string> expected = {
      "420 expect player position <= 1",
      "600 expect player position >= 0.125000",
      "600 expect player position <= 0.375000",
      "600 expect frames == 11",
  };
  EXPECT_EQ(expectations, expected) << text;
  // The script ends at 601, one past the timeline's end, after the expectations written at 600.
  EXPECT_EQ(s.end_ms, 601u);
  // The bounce and seed set in faults appear both in the header's board options and in the command
  // that reruns the scenario.
  EXPECT_NE(text.find("# board options: --bounce 3 --seed 9\n"), std::string::npos) << text;
  EXPECT_NE(text.find("pelkin-sim --engine both --script property-3.txt --bounce 3 --seed 9"),
            std::string::npos) << text;
}

}  // namespace
}  // namespace pelkin::fuzz
