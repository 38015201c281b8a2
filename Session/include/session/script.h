// Button timelines for scripted runs of the board, in virtual milliseconds.
//
// A script is a text file with one event per line:
//
//     <time_ms> <verb> [arguments]        # a comment runs to the end of the line
//
//   press <button>               the button goes down at that time and stays down
//   release <button>             the button comes back up
//   tap <button> <duration_ms>   press at that time, release <duration_ms> later
//   snapshot <file.png>          save what the panel shows at that time, i.e. the latest frame it
//                                received (the rest of the line is the file name; relative names
//                                are taken from the current folder)
//   end                          the run stops at that time; nothing may follow it
//   expect ...                   a check of the frame or the player at that time (session/expect.h)
//
// Buttons: theme, loop, backward, play, forward, speed. Times are whole milliseconds of virtual
// time counted from reset, and the time of a line may not be smaller than the time of the line
// before it. Blank lines and lines holding only a comment are skipped; a '#' inside double
// quotes (the string of `expect text`) is no comment.
//
// Example:
//
//     # start playing (the first press of each button only arms its filter)
//     100  tap play 100
//     400  tap play 100
//     1000 snapshot playing.png
//     1200 press forward
//     1700 release forward
//     2000 end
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

namespace pelkin::session {

using vb::Button;
using vb::kButtonCount;

// The name a script uses for `b` ("theme", "loop", ...).
std::string_view button_name(Button b);
// The button called `name` (exact, lower case), if there is one.
std::optional<Button> button_from_name(std::string_view name);

// Every problem with a script or a duration: the message is complete and meant for a person,
// e.g. "walk.txt:3: unknown button 'foo' (buttons: theme, loop, backward, play, forward, speed)".
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Largest time a script may name: about 31 years of virtual time, so that converting any script
// time to CPU cycles or nanoseconds cannot overflow 64 bits.
inline constexpr uint64_t kMaxScriptTimeMs = uint64_t{1} << 40;

// Limits of a script, so that a wrong file (/dev/zero, a binary) gives a message rather than
// exhausting memory: its size, and the length of one line.
inline constexpr size_t kMaxScriptBytes = size_t{4} << 20;
inline constexpr size_t kMaxScriptLine = 4096;

// One event of the timeline. Small and flat, as a script may hold hundreds of thousands: what
// only some kinds need (file names, checks) lives in the script's own lists.
struct ScriptAction {
  enum class Kind : uint8_t { Press, Release, Snapshot, Expect };
  uint64_t time_ms = 0;
  Kind kind = Kind::Press;
  Button button = Button::Theme;  // Press and Release
  int line = 0;                   // the script line the action comes from
  uint32_t index = 0;             // Snapshot: into Script::snapshots; Expect: into Script::checks
  bool operator==(const ScriptAction&) const = default;
};

// What an `expect` line checks.
struct ScriptCheck {
  Expectation expect;
  std::string text;  // the line as written, without comment
  bool operator==(const ScriptCheck&) const = default;
};

struct Script {
  // Sorted by time. Actions at the same time keep the order in which the script produced them
  // (the release of a tap counts as produced by the tap's line).
  std::vector<ScriptAction> actions;
  // The file names of the snapshot lines as written, and the checks of the expect lines, in
  // script order.
  std::vector<std::string> snapshots;
  std::vector<ScriptCheck> checks;
  // The time of the `end` line, if the script has one.
  std::optional<uint64_t> end_ms;
  // How messages name the script (the name given to parse_script).
  std::string name;

  const std::string& snapshot_path(const ScriptAction& a) const { return snapshots.at(a.index); }
  const ScriptCheck& check(const ScriptAction& a) const { return checks.at(a.index); }

  bool has_expectations() const { return !checks.empty(); }

  // The time the run should last when nothing else says: the end line, or else the time of the
  // last action (0 for an empty script).
  uint64_t length_ms() const;
};

// Parses script text. `name` is how messages refer to the script (usually its path);
// `script_dir` is where the frame files of `expect frame` lines are found when relative.
// Throws ScriptError, naming the line, for: a time that is not a whole number of milliseconds
// or is above kMaxScriptTimeMs; a time before the time of the previous line; an unknown verb;
// a missing or unknown button; a missing, non-numeric or zero tap duration; a snapshot without
// a file name; anything left over after a complete event; a line after `end`; a line longer
// than kMaxScriptLine; every problem parse_expectation reports for an `expect` line. Words from
// the text appear in messages escaped and cut short.
Script parse_script(std::string_view text, std::string_view name,
                    const std::filesystem::path& script_dir = {});

// Throws ScriptError when a script of `bytes` bytes, named `name` in messages, is longer than
// kMaxScriptBytes ("cannot read x.txt: longer than 4 MiB, too long for a button timeline").
void check_script_size(size_t bytes, std::string_view name);

// Reads and parses the file at `path`. Throws ScriptError for a file that cannot be read
// ("cannot read 'x.txt': No such file or directory") or is longer than kMaxScriptBytes, and
// for everything parse_script rejects.
Script load_script(const std::filesystem::path& path);

// A duration for command lines: a number with an optional unit, "ms" (the default), "s" or
// "min", e.g. "1500", "250ms", "2.5s", "1min". Returns the whole milliseconds (fractions of a
// millisecond are rejected), or nothing for text that is not such a duration or is longer than
// kMaxScriptTimeMs.
std::optional<uint64_t> parse_duration_ms(std::string_view text);

}  // namespace pelkin::session
