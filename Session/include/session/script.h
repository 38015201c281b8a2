// Button timelines for scripted runs of the board, in virtual time.
//
// A script is a text file with one event per line:
//
//     <time> <verb> [arguments]        # a comment runs to the end of the line
//
//   press <button>               the button goes down at that time and stays down
//   release <button>             the button comes back up
//   tap <button> <duration>      press at that time, release <duration> later
//   arm all | arm <button>...    tap each button for kArmHold, so that its switch filter takes
//                                the stamp a first press takes and its next press can count
//   snapshot <file.png>          save what the panel shows at that time, i.e. the latest frame it
//                                received (the rest of the line is the file name; relative names
//                                are taken from the current folder)
//   end                          the run stops at that time; nothing may follow it
//   expect <condition>           a check of the frame or the player at that time (session/expect.h)
//   wait <condition> [within <duration>]
//                                from that time on, the run goes on until the condition holds
//                                (checked as the session sees frames and player changes); past
//                                <duration> it fails as an expectation would
//
// Times: a number of milliseconds from reset ("1500"), or a number with its unit, "s", "ms" or
// "us" ("1.5s", "12.5ms", "500us"); a fraction must come to a whole number of the board's ticks
// (1/72 us). "+<time>" is that long after the line before: after a `wait`, after the instant
// the wait was met, which only the run knows, and so on down a chain of "+" lines; an absolute
// time stays what it says. Durations (tap, within) are written the same way, without "+". A
// time may not be smaller than the latest absolute time before it (a "+" line counts as absolute
// when its chain starts from one). Buttons: theme, loop, backward, play, forward, speed. Blank
// lines and lines holding only a comment are skipped; a '#' inside double quotes (the string of
// `expect text`) is no comment.
//
// Example:
//
//     0    arm all                   # a first press of each button only arms its filter
//     +100 tap play 50               # so this press starts playing
//     +0   wait player playing == true within 200ms
//     +1s  expect player position > 0.05
//     +0   snapshot playing.png
//     +100 end
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "session/expect.h"
#include "vb/buttons.h"
#include "vb/time.h"

namespace pelkin::session {

using vb::Button;
using vb::kButtonCount;

// The name a script uses for `b` ("theme", "loop", ...).
std::string_view button_name(Button b);
// The button called `name` (exact, lower case), if there is one.
std::optional<Button> button_from_name(std::string_view name);
// Every button's name, in the board's order: "theme, loop, backward, play, forward, speed".
std::string button_list();

// Every problem with a script or a duration: the message is complete and meant for a person,
// e.g. "walk.txt:3: unknown button 'foo' (buttons: theme, loop, backward, play, forward, speed)".
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Largest time a script may name: about 31 years of virtual time, so that converting any script
// time to CPU cycles or nanoseconds cannot overflow 64 bits.
inline constexpr uint64_t kMaxScriptTimeMs = uint64_t{1} << 40;
inline constexpr vb::Ticks kMaxScriptTime = vb::ms(kMaxScriptTimeMs);

// How long `arm` holds each button. The filter takes its stamp on the first pass of the main loop
// that sees the button down, so the hold must outlast the longest pass (one that refreshes the
// panel: a press shorter than about 13 ms can fall between two passes' reads); and it must end
// within the 70 ms filter, so that no pass reaches the second read that confirms a press, and
// the release cannot fall between those two reads and take the stamp away again. A press of an
// armed button counts once it starts at least the hold and the filter (100 ms) after the arm
// line.
inline constexpr vb::Ticks kArmHold = vb::ms(30);

// Limits of a script, so that a wrong file (/dev/zero, a binary) gives a message rather than
// exhausting memory: its size, and the length of one line.
inline constexpr size_t kMaxScriptBytes = size_t{4} << 20;
inline constexpr size_t kMaxScriptLine = 4096;

// One event of the timeline. Small and flat, as a script may hold hundreds of thousands: what
// only some kinds need (file names, checks, waits) lives in the script's own lists.
struct ScriptAction {
  enum class Kind : uint8_t { Press, Release, Snapshot, Expect, Wait };
  // From reset; for an action in a wait's `after` list, from the instant that wait was met.
  vb::Ticks time = 0;
  Kind kind = Kind::Press;
  Button button = Button::Theme;  // Press and Release
  int line = 0;                   // the script line the action comes from
  // Snapshot: into Script::snapshots; Expect: into Script::checks; Wait: into Script::waits.
  uint32_t index = 0;
  // The time in whole milliseconds, rounded down: for messages that name a line's time.
  uint64_t time_ms() const { return time / vb::kTicksPerMs; }
  bool operator==(const ScriptAction&) const = default;
};

// What an `expect` line checks, or what a `wait` line waits for.
struct ScriptCheck {
  Expectation expect;
  std::string text;  // the line as written, without comment
  bool operator==(const ScriptCheck&) const = default;
};

// A `wait` line. Its own action (Kind::Wait) says when the waiting starts.
struct ScriptWait {
  ScriptCheck check;
  int line = 0;  // the script line
  // How long after its start the wait may last before it fails; nothing: until the run ends.
  std::optional<vb::Ticks> within;
  // The actions whose times count from the instant the wait is met, with those times as offsets
  // from it, in time order (the same order as Script::actions). A `wait` among them starts its
  // own list.
  std::vector<ScriptAction> after;
  bool operator==(const ScriptWait&) const = default;
};

// When the `end` line is: `offset` after reset, or after the instant wait number `wait` was met.
struct ScriptTime {
  static constexpr uint32_t kReset = ~uint32_t{0};
  uint32_t wait = kReset;
  vb::Ticks offset = 0;
  bool fixed() const { return wait == kReset; }
  bool operator==(const ScriptTime&) const = default;
};

struct Script {
  // The actions whose times the script alone fixes (those that count from no wait), sorted by
  // time. Actions at the same time keep the order in which the script produced them (the
  // release of a tap or an arm counts as produced by its line).
  std::vector<ScriptAction> actions;
  // The file names of the snapshot lines as written, the checks of the expect lines and the
  // wait lines, in script order.
  std::vector<std::string> snapshots;
  std::vector<ScriptCheck> checks;
  std::vector<ScriptWait> waits;
  // The `end` line, if the script has one.
  std::optional<ScriptTime> end;
  // The end in whole milliseconds (rounded up, so that a run that long reaches it), for front
  // ends that count in them: the end line's time, or, for one that counts from waits, the
  // latest it can come when each wait before it takes all its `within`. Nothing without an end
  // line, or when one of those waits has no `within`.
  std::optional<uint64_t> end_ms;
  // The latest time a line can come (a release included), each wait taking all its `within`;
  // the lines after a wait without `within` are left out, as they may never come.
  vb::Ticks latest = 0;
  // How messages name the script (the name given to parse_script).
  std::string name;

  const std::string& snapshot_path(const ScriptAction& a) const { return snapshots.at(a.index); }
  const ScriptCheck& check(const ScriptAction& a) const { return checks.at(a.index); }
  const ScriptWait& wait(const ScriptAction& a) const { return waits.at(a.index); }

  bool has_expectations() const { return !checks.empty() || !waits.empty(); }

  // The time of the end line when the script alone fixes it (it counts from no wait).
  std::optional<vb::Ticks> end_time() const;

  // The time the run should last when nothing else says: the end line's (at its latest), or
  // else `latest` (0 for an empty script).
  vb::Ticks length() const;
  // The same in whole milliseconds, rounded up.
  uint64_t length_ms() const;
};

// The order in which a run meets the actions of a script: those the script fixes, and those
// counting from a wait once the run has met it and said when (resolve_wait). Equal times keep
// the script's order. The script must outlive the schedule.
class ScriptSchedule {
 public:
  explicit ScriptSchedule(const Script& script);

  // The earliest action not taken yet among those whose times are known (nullptr when there is
  // none): the session runs to its time, then takes it.
  const ScriptAction* next() const;
  // Takes next(), which must not be nullptr.
  void take();

  // Wait number `wait` was met at `instant`, or failed then (the lines after a wait that failed
  // still run, so that the rest of the script is checked): the actions that count from it get
  // the time `instant` plus their offset and join the schedule, and so does the end line when
  // it counts from this wait. Returns those actions in time order (the session puts their
  // button changes into the board's timeline). Throws std::logic_error for a wait the script does
  // not have, or one resolved before.
  std::vector<ScriptAction> resolve_wait(uint32_t wait, vb::Ticks instant);
  // The instant wait number `wait` was resolved at, if it was.
  std::optional<vb::Ticks> wait_instant(uint32_t wait) const;

  // The end line's time, once known.
  std::optional<vb::Ticks> end() const { return end_; }

 private:
  const Script& script_;
  size_t next_fixed_ = 0;                // into script_.actions
  std::vector<ScriptAction> resolved_;   // from waits met, in time and script order
  size_t next_resolved_ = 0;             // into resolved_
  std::vector<std::optional<vb::Ticks>> instants_;
  std::optional<vb::Ticks> end_;
};

// How a script is read, beyond its text.
struct ScriptReading {
  // An `expect frame` line may name a frame file that does not exist (see parse_expectation):
  // for runs that write the frames they find (--update-goldens).
  bool missing_frames = false;
};

// Parses script text. `name` is how messages refer to the script (usually its path);
// `script_dir` is where the frame files of `expect frame` lines are found when relative.
// Throws ScriptError, naming the line, for: a time or duration that is not a number with an
// optional unit, is finer than a tick of the board or is above kMaxScriptTime (a "+" chain
// included); an absolute time before the latest absolute time of the lines before; an unknown
// verb; a missing or unknown button, or one an `arm` line names twice; a missing or zero tap
// duration; a snapshot without a file name; a wait without a condition or `within` without a
// duration; anything left over after a complete event; a line after `end`; a line longer than
// kMaxScriptLine; every problem parse_expectation reports for the condition of an `expect` or
// `wait` line (with `reading.missing_frames`, a frame file of an `expect frame` line that does
// not exist is none of them). Words from the text appear in messages escaped and cut short.
Script parse_script(std::string_view text, std::string_view name,
                    const std::filesystem::path& script_dir = {}, const ScriptReading& reading = {});

// Throws ScriptError when a script of `bytes` bytes, named `name` in messages, is longer than
// kMaxScriptBytes ("cannot read x.txt: longer than 4 MiB, too long for a button timeline").
void check_script_size(size_t bytes, std::string_view name);

// Reads and parses the file at `path`. Throws ScriptError for a file that cannot be read
// ("cannot read 'x.txt': No such file or directory") or is longer than kMaxScriptBytes, and
// for everything parse_script rejects.
Script load_script(const std::filesystem::path& path, const ScriptReading& reading = {});

// A time for messages, in milliseconds with as many decimals as it needs: "100 ms", "12.5 ms",
// "0.000125 ms"; a time finer than a nanosecond is given to 6 decimals ("0.013889 ms").
std::string time_text(vb::Ticks t);

// A duration for command lines: a number with an optional unit, "ms" (the default), "s" or
// "min", e.g. "1500", "250ms", "2.5s", "1min". Returns the whole milliseconds (fractions of a
// millisecond are rejected), or nothing for text that is not such a duration or is longer than
// kMaxScriptTimeMs.
std::optional<uint64_t> parse_duration_ms(std::string_view text);

}  // namespace pelkin::session
