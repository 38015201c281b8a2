// Script parsing: one event per line, checked line by line so every error names its line.
#include "session/script.h"

#include "session/text.h"
#include "words.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace pelkin::session {

std::string button_list() {
  std::string out;
  for (const vb::ButtonFacts& f : vb::kButtonTable) out += (out.empty() ? "" : ", ") + std::string(f.name);
  return out;
}

namespace {

using words::is_space;
using words::next_word;
using words::trim;

// A '#' at the start of the line or after white space begins a comment, so a file name may
// still contain '#' inside a word; between double quotes it is text.
std::string_view strip_comment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (quoted && line[i] == '\\') {
      ++i;
    } else if (line[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && line[i] == '#' && (i == 0 || is_space(line[i - 1]))) {
      return line.substr(0, i);
    }
  }
  return line;
}

std::optional<uint64_t> parse_whole(std::string_view s) {
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A time or duration as a script writes it: "250", "12.5ms", "1.5s", "500us".
enum class TimeProblem { None, Malformed, Finer, TooLarge };
struct TimeValue {
  vb::Ticks ticks = 0;
  TimeProblem problem = TimeProblem::None;
};

TimeValue parse_time_value(std::string_view word) {
  size_t n = 0;
  while (n < word.size() && ((word[n] >= '0' && word[n] <= '9') || word[n] == '.')) ++n;
  const std::string_view number = word.substr(0, n);
  const std::string_view unit = word.substr(n);
  vb::Ticks per_unit = 0;
  if (unit.empty() || unit == "ms") {
    per_unit = vb::kTicksPerMs;
  } else if (unit == "s") {
    per_unit = vb::kTicksPerSecond;
  } else if (unit == "us") {
    per_unit = vb::kTicksPerUs;
  } else {
    return {0, TimeProblem::Malformed};
  }
  const size_t dot = number.find('.');
  const std::string_view whole = number.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view{} : number.substr(dot + 1);
  if (!all_digits(whole) || (dot != std::string_view::npos && !all_digits(frac))) {
    return {0, TimeProblem::Malformed};
  }
  const auto w = parse_whole(whole);
  if (!w || *w > kMaxScriptTime / per_unit) return {0, TimeProblem::TooLarge};
  while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
  // A tick is 1/72 us and a unit at most 72,000,000 ticks (2^9 3^2 5^6): no fraction of more than
  // nine decimals can come to whole ticks, and nine decimals times a unit fit 64 bits.
  if (frac.size() > 9) return {0, TimeProblem::Finer};
  uint64_t digits = 0, scale = 1;
  for (const char c : frac) {
    digits = digits * 10 + static_cast<uint64_t>(c - '0');
    scale *= 10;
  }
  if (digits * per_unit % scale != 0) return {0, TimeProblem::Finer};
  const vb::Ticks ticks = *w * per_unit + digits * per_unit / scale;
  if (ticks > kMaxScriptTime) return {0, TimeProblem::TooLarge};
  return {ticks, TimeProblem::None};
}

constexpr const char* kTimeForms = "250, 12.5ms, 1.5s or 500us";

// The word `within` outside the string of the condition, and what follows it.
std::optional<size_t> find_within(std::string_view rest) {
  bool quoted = false;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (quoted && rest[i] == '\\') {
      ++i;
    } else if (rest[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && (i == 0 || is_space(rest[i - 1])) && rest.substr(i, 6) == "within" &&
               (i + 6 == rest.size() || is_space(rest[i + 6]))) {
      return i;
    }
  }
  return std::nullopt;
}

class LineParser {
 public:
  LineParser(std::string_view name, int line) : name_(name), line_(line) {}

  [[noreturn]] void fail(const std::string& what) const {
    std::ostringstream msg;
    msg << printable(name_) << ':' << line_ << ": " << what;
    throw ScriptError(msg.str());
  }

  // The time of a line: "+" and a duration, or a duration from reset. `word` is the whole word.
  vb::Ticks time(std::string_view word) const {
    const std::string_view number = !word.empty() && word.front() == '+' ? word.substr(1) : word;
    const TimeValue v = parse_time_value(number);
    switch (v.problem) {
      case TimeProblem::None: break;
      case TimeProblem::Malformed:
        fail("bad time " + in_quotes(word) + " (expected " + kTimeForms +
             ", or +100 after the line before)");
      case TimeProblem::Finer:
        fail("time " + in_quotes(word) + " is finer than a tick of the board (1/72 us)");
      case TimeProblem::TooLarge:
        fail("time " + printable(word) + " is too large");
    }
    return v.ticks;
  }

  // A duration after `what` ("tap", "within"); `zero` says whether 0 is one.
  vb::Ticks duration(std::string_view what, std::string_view word, bool zero) const {
    const std::string w(what);
    const TimeValue v = parse_time_value(word);
    switch (v.problem) {
      case TimeProblem::None: break;
      case TimeProblem::Malformed:
        fail("bad " + w + " duration " + in_quotes(word) + " (expected " + kTimeForms + ")");
      case TimeProblem::Finer:
        fail(w + " duration " + in_quotes(word) + " is finer than a tick of the board (1/72 us)");
      case TimeProblem::TooLarge:
        fail(w + " duration " + printable(word) + " is too large");
    }
    if (v.ticks == 0 && !zero) fail(w + " duration must be longer than 0");
    return v.ticks;
  }

  Button button(std::string_view verb, std::string_view word) const {
    if (word.empty()) fail(std::string(verb) + " needs a button (" + button_list() + ")");
    auto b = button_from_name(word);
    if (!b) {
      fail("unknown button " + in_quotes(word) + " (buttons: " + button_list() + ")");
    }
    return *b;
  }

  void nothing_left(std::string_view verb, std::string_view rest) const {
    if (!rest.empty()) {
      fail("unexpected " + in_quotes(rest) + " after " + std::string(verb));
    }
  }

 private:
  std::string_view name_;
  int line_;
};

// Order of actions within one timeline: by time, then by script line (the release of a tap
// belongs to the tap's line). Actions of one line keep the order the line made them in.
bool earlier(const ScriptAction& x, const ScriptAction& y) {
  return x.time < y.time || (x.time == y.time && x.line < y.line);
}

void sort_timeline(std::vector<ScriptAction>& actions) {
  // Lines arrive in time order; only releases land later, so a stable sort by time suffices.
  std::stable_sort(actions.begin(), actions.end(),
                   [](const ScriptAction& x, const ScriptAction& y) { return x.time < y.time; });
  actions.shrink_to_fit();
}

std::vector<Button> arm_buttons(const LineParser& p, std::string_view rest) {
  std::vector<Button> buttons;
  std::string_view word = next_word(rest);
  if (word.empty()) p.fail("arm needs 'all' or buttons (" + button_list() + ")");
  if (word == "all") {
    p.nothing_left("arm all", rest);
    return {vb::kAllButtons.begin(), vb::kAllButtons.end()};
  }
  for (; !word.empty(); word = next_word(rest)) {
    const Button b = p.button("arm", word);
    if (std::find(buttons.begin(), buttons.end(), b) != buttons.end()) {
      p.fail("arm names " + std::string(button_name(b)) + " twice");
    }
    buttons.push_back(b);
  }
  return buttons;
}

}  // namespace

std::string_view button_name(Button b) { return vb::button_facts(b).name; }

std::optional<Button> button_from_name(std::string_view name) {
  for (const vb::ButtonFacts& f : vb::kButtonTable) {
    if (name == f.name) return f.button;
  }
  return std::nullopt;
}

std::optional<vb::Ticks> Script::end_time() const {
  if (!end || !end->fixed()) return std::nullopt;
  return end->offset;
}

vb::Ticks Script::length() const {
  if (const auto t = end_time()) return *t;
  if (end_ms) return vb::ms(*end_ms);
  return latest;
}

uint64_t Script::length_ms() const { return (length() + vb::kTicksPerMs - 1) / vb::kTicksPerMs; }

ScriptSchedule::ScriptSchedule(const Script& script)
    : script_(script), instants_(script.waits.size()), end_(script.end_time()) {}

const ScriptAction* ScriptSchedule::next() const {
  const ScriptAction* fixed =
      next_fixed_ < script_.actions.size() ? &script_.actions[next_fixed_] : nullptr;
  const ScriptAction* met = next_resolved_ < resolved_.size() ? &resolved_[next_resolved_] : nullptr;
  if (fixed == nullptr || met == nullptr) return fixed != nullptr ? fixed : met;
  return earlier(*met, *fixed) ? met : fixed;
}

void ScriptSchedule::take() {
  const ScriptAction* n = next();
  if (n == nullptr) throw std::logic_error("ScriptSchedule::take with nothing due");
  if (next_resolved_ < resolved_.size() && n == &resolved_[next_resolved_]) {
    ++next_resolved_;
  } else {
    ++next_fixed_;
  }
}

std::vector<ScriptAction> ScriptSchedule::resolve_wait(uint32_t wait, vb::Ticks instant) {
  if (wait >= instants_.size()) throw std::logic_error("resolve_wait: no wait " + std::to_string(wait));
  if (instants_[wait]) {
    throw std::logic_error("resolve_wait: wait " + std::to_string(wait) + " resolved twice");
  }
  instants_[wait] = instant;
  std::vector<ScriptAction> due = script_.waits[wait].after;
  for (ScriptAction& a : due) a.time += instant;
  // Taken actions go; the rest and the new ones merge, keeping the order of each.
  std::vector<ScriptAction> merged;
  merged.reserve(resolved_.size() - next_resolved_ + due.size());
  std::merge(resolved_.begin() + static_cast<std::ptrdiff_t>(next_resolved_), resolved_.end(),
             due.begin(), due.end(), std::back_inserter(merged), earlier);
  resolved_ = std::move(merged);
  next_resolved_ = 0;
  if (script_.end && script_.end->wait == wait) end_ = instant + script_.end->offset;
  return due;
}

std::optional<vb::Ticks> ScriptSchedule::wait_instant(uint32_t wait) const {
  return wait < instants_.size() ? instants_[wait] : std::nullopt;
}

Script parse_script(std::string_view text, std::string_view name,
                    const std::filesystem::path& script_dir, const ScriptReading& reading) {
  Script script;
  script.name = std::string(name);
  // When the line before happened (for a wait, the instant it is met), which "+" lines count
  // from; and the latest absolute time, which no absolute time may precede.
  ScriptTime previous;
  vb::Ticks latest = 0;
  int latest_line = 0;
  // The latest instant each wait can be over at (its start at the latest and all its
  // `within`); nothing for a wait that may last as long as the run.
  std::vector<std::optional<vb::Ticks>> wait_over_by;
  // Sums of bounds, held at kMaxScriptTime: a long chain of waits cannot wrap around. (Both
  // terms are at most kMaxScriptTime, so the sum itself fits.)
  auto sum = [](vb::Ticks x, vb::Ticks y) { return std::min(x + y, kMaxScriptTime); };
  // The latest time of a line that counts from `when`, if it has one.
  auto bound = [&wait_over_by, &sum](const ScriptTime& when) -> std::optional<vb::Ticks> {
    if (when.fixed()) return when.offset;
    const auto over = wait_over_by[when.wait];
    if (!over) return std::nullopt;
    return sum(*over, when.offset);
  };
  int end_line = 0;
  FrameFiles frames;
  int line_no = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    ++line_no;
    if (raw.size() > kMaxScriptLine) {
      LineParser(name, line_no)
          .fail("line of " + std::to_string(raw.size()) + " characters; at most " +
                std::to_string(kMaxScriptLine) + " are allowed");
    }

    std::string_view rest = trim(strip_comment(raw));
    if (rest.empty()) continue;
    LineParser p(name, line_no);
    if (end_line != 0) p.fail("nothing may follow 'end' (line " + std::to_string(end_line) + ")");

    const std::string_view time_word = next_word(rest);
    const vb::Ticks t = p.time(time_word);
    ScriptTime when;
    if (time_word.front() == '+') {
      when = {previous.wait, previous.offset + t};
      if (when.offset > kMaxScriptTime) p.fail("time " + printable(time_word) + " is too large");
    } else {
      if (t < latest) {
        p.fail("time " + time_text(t) + " is before the time of line " + std::to_string(latest_line) +
               " (" + time_text(latest) + ")");
      }
      when = {ScriptTime::kReset, t};
    }
    if (when.fixed()) {
      latest = when.offset;
      latest_line = line_no;
    }
    previous = when;
    // An action at `offset` past the line's anchor: into the fixed timeline or the wait's own.
    auto add = [&script, &when, &bound, &sum](ScriptAction a, vb::Ticks offset) {
      a.time = when.offset + offset;
      (when.fixed() ? script.actions : script.waits[when.wait].after).push_back(a);
      if (const auto t = bound(when)) {
        script.latest = std::max(script.latest, when.fixed() ? *t + offset : sum(*t, offset));
      }
    };

    const std::string_view verb = next_word(rest);
    ScriptAction a;
    a.line = line_no;
    if (verb == "press" || verb == "release") {
      a.kind = verb == "press" ? ScriptAction::Kind::Press : ScriptAction::Kind::Release;
      a.button = p.button(verb, next_word(rest));
      p.nothing_left(verb, rest);
      add(a, 0);
    } else if (verb == "tap") {
      a.kind = ScriptAction::Kind::Press;
      a.button = p.button(verb, next_word(rest));
      const std::string_view held_word = next_word(rest);
      if (held_word.empty()) {
        p.fail("tap needs a button and a duration (" + std::string(kTimeForms) + ")");
      }
      const vb::Ticks held = p.duration(verb, held_word, false);
      p.nothing_left(verb, rest);
      add(a, 0);
      a.kind = ScriptAction::Kind::Release;
      add(a, held);
    } else if (verb == "arm") {
      const std::vector<Button> buttons = arm_buttons(p, rest);
      for (const ScriptAction::Kind kind : {ScriptAction::Kind::Press, ScriptAction::Kind::Release}) {
        a.kind = kind;
        for (const Button b : buttons) {
          a.button = b;
          add(a, kind == ScriptAction::Kind::Press ? 0 : kArmHold);
        }
      }
    } else if (verb == "snapshot") {
      if (rest.empty()) p.fail("snapshot needs a file name");
      a.kind = ScriptAction::Kind::Snapshot;
      a.index = static_cast<uint32_t>(script.snapshots.size());
      script.snapshots.emplace_back(rest);
      add(a, 0);
    } else if (verb == "expect") {
      a.kind = ScriptAction::Kind::Expect;
      a.index = static_cast<uint32_t>(script.checks.size());
      ScriptCheck check;
      check.text = std::string(trim(strip_comment(raw)));
      check.expect = parse_expectation(rest, script_dir, [&p](const std::string& m) { p.fail(m); },
                                       &frames, reading.missing_frames);
      script.checks.push_back(std::move(check));
      add(a, 0);
    } else if (verb == "wait") {
      ScriptWait wait;
      wait.line = line_no;
      std::string_view condition = rest;
      if (const auto at = find_within(rest)) {
        condition = trim(rest.substr(0, *at));
        std::string_view after = rest.substr(*at + 6);
        const std::string_view word = next_word(after);
        if (word.empty()) p.fail("within needs a duration (" + std::string(kTimeForms) + ")");
        wait.within = p.duration("within", word, true);
        p.nothing_left("within " + std::string(word), after);
      }
      if (condition.empty()) {
        p.fail("wait needs a condition, as an expect line has (pixel, frame, text, player or frames)");
      }
      wait.check.text = std::string(trim(strip_comment(raw)));
      wait.check.expect = parse_expectation(condition, script_dir,
                                            [&p](const std::string& m) { p.fail(m); }, &frames);
      a.kind = ScriptAction::Kind::Wait;
      a.index = static_cast<uint32_t>(script.waits.size());
      add(a, 0);
      const auto start = bound(when);
      wait_over_by.push_back(start && wait.within ? std::optional<vb::Ticks>(sum(*start, *wait.within))
                                                  : std::nullopt);
      if (wait_over_by.back()) script.latest = std::max(script.latest, *wait_over_by.back());
      script.waits.push_back(std::move(wait));
      // The lines after it count from the instant it is met.
      previous = {a.index, 0};
    } else if (verb == "end") {
      p.nothing_left(verb, rest);
      script.end = when;
      if (const auto t = bound(when)) script.end_ms = (*t + vb::kTicksPerMs - 1) / vb::kTicksPerMs;
      end_line = line_no;
    } else if (verb.empty()) {
      p.fail("missing verb after the time (press, release, tap, arm, snapshot, expect, wait or end)");
    } else {
      p.fail("unknown verb " + in_quotes(verb) +
             " (expected press, release, tap, arm, snapshot, expect, wait or end)");
    }
  }
  sort_timeline(script.actions);
  for (ScriptWait& w : script.waits) sort_timeline(w.after);
  script.snapshots.shrink_to_fit();
  script.checks.shrink_to_fit();
  script.waits.shrink_to_fit();
  return script;
}

std::string time_text(vb::Ticks t) {
  char buf[48];
  // A tick is 125/9 ns, so whole nanoseconds are multiples of 9 ticks, as every time a script
  // can write is (a decimal that comes to whole ticks comes to whole nanoseconds).
  if (t % 9 == 0 && t / 9 <= UINT64_MAX / 125) {
    const uint64_t ns = t / 9 * 125;
    std::snprintf(buf, sizeof buf, "%llu.%06llu", static_cast<unsigned long long>(ns / 1'000'000),
                  static_cast<unsigned long long>(ns % 1'000'000));
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s + " ms";
  }
  std::snprintf(buf, sizeof buf, "%.6f ms", vb::to_ms(t));
  return buf;
}

void check_script_size(size_t bytes, std::string_view name) {
  if (bytes > kMaxScriptBytes) {
    throw ScriptError("cannot read " + std::string(name) + ": longer than " +
                      std::to_string(kMaxScriptBytes / (1024 * 1024)) +
                      " MiB, too long for a button timeline");
  }
}

Script load_script(const std::filesystem::path& path, const ScriptReading& reading) {
  const std::string name = in_quotes(path.string());
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    throw ScriptError("cannot read " + name + ": it is a folder");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ScriptError("cannot read " + name + ": " + std::strerror(errno));
  // Read a piece at a time, at most one byte more than allowed: /dev/zero or a runaway pipe is
  // refused, not swallowed, and a timeline of a few lines costs a few lines.
  std::string text;
  char piece[16384];
  while (text.size() <= kMaxScriptBytes && in.read(piece, sizeof piece).gcount() > 0) {
    text.append(piece, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) throw ScriptError("cannot read " + name + ": " + std::strerror(errno));
  check_script_size(text.size(), name);
  return parse_script(text, path.string(), path.parent_path(), reading);
}

std::optional<uint64_t> parse_duration_ms(std::string_view text) {
  text = trim(text);
  size_t n = 0;
  while (n < text.size() && ((text[n] >= '0' && text[n] <= '9') || text[n] == '.')) ++n;
  const std::string_view number = text.substr(0, n);
  const std::string_view unit = trim(text.substr(n));
  uint64_t scale = 0;
  if (unit.empty() || unit == "ms") {
    scale = 1;
  } else if (unit == "s") {
    scale = 1000;
  } else if (unit == "min") {
    scale = 60000;
  } else {
    return std::nullopt;
  }
  // Whole and fractional digits are read separately so that "2.5s" is exact.
  const size_t dot = number.find('.');
  const std::string_view whole = number.substr(0, dot);
  std::string_view frac = dot == std::string_view::npos ? std::string_view{} : number.substr(dot + 1);
  if (whole.empty() || frac.find('.') != std::string_view::npos) return std::nullopt;
  if (dot != std::string_view::npos && frac.empty()) return std::nullopt;
  auto w = parse_whole(whole);
  if (!w || *w > kMaxScriptTimeMs) return std::nullopt;
  uint64_t ms = *w * scale;
  uint64_t unit_part = scale;
  for (char c : frac) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (unit_part % 10 != 0) {
      if (digit != 0) return std::nullopt;  // finer than a millisecond
      continue;
    }
    unit_part /= 10;
    ms += digit * unit_part;
  }
  if (ms > kMaxScriptTimeMs) return std::nullopt;
  return ms;
}

}  // namespace pelkin::session
