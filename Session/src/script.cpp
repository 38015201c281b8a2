// Script parsing: one event per line, checked line by line so every error names its line.
#include "session/script.h"

#include "session/text.h"
#include "words.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>

namespace pelkin::session {
namespace {

// "theme, loop, backward, play, forward, speed", from the board's button table.
std::string button_list() {
  std::string out;
  for (const vb::ButtonFacts& f : vb::kButtonTable) out += (out.empty() ? "" : ", ") + std::string(f.name);
  return out;
}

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

class LineParser {
 public:
  LineParser(std::string_view name, int line) : name_(name), line_(line) {}

  [[noreturn]] void fail(const std::string& what) const {
    std::ostringstream msg;
    msg << printable(name_) << ':' << line_ << ": " << what;
    throw ScriptError(msg.str());
  }

  uint64_t time(std::string_view word) const {
    auto v = parse_whole(word);
    if (!v) fail("bad time " + in_quotes(word) + " (expected whole milliseconds)");
    if (*v > kMaxScriptTimeMs) fail("time " + printable(word) + " is too large");
    return *v;
  }

  Button button(std::string_view verb, std::string_view word) const {
    if (word.empty()) fail(std::string(verb) + " needs a button (" + button_list() + ")");
    auto b = button_from_name(word);
    if (!b) {
      fail("unknown button " + in_quotes(word) + " (buttons: " + button_list() + ")");
    }
    return *b;
  }

  uint64_t duration(std::string_view word) const {
    if (word.empty()) fail("tap needs a button and a duration in milliseconds");
    auto v = parse_whole(word);
    if (!v) fail("bad tap duration " + in_quotes(word) + " (expected whole milliseconds)");
    if (*v == 0) fail("tap duration must be at least 1 ms");
    if (*v > kMaxScriptTimeMs) fail("tap duration " + printable(word) + " is too large");
    return *v;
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

}  // namespace

std::string_view button_name(Button b) { return vb::button_facts(b).name; }

std::optional<Button> button_from_name(std::string_view name) {
  for (const vb::ButtonFacts& f : vb::kButtonTable) {
    if (name == f.name) return f.button;
  }
  return std::nullopt;
}

uint64_t Script::length_ms() const {
  if (end_ms) return *end_ms;
  return actions.empty() ? 0 : actions.back().time_ms;
}

Script parse_script(std::string_view text, std::string_view name,
                    const std::filesystem::path& script_dir) {
  Script script;
  script.name = std::string(name);
  uint64_t previous = 0;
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

    const uint64_t t = p.time(next_word(rest));
    if (t < previous) {
      p.fail("time " + std::to_string(t) + " is before the previous time " + std::to_string(previous));
    }
    previous = t;

    const std::string_view verb = next_word(rest);
    ScriptAction a;
    a.time_ms = t;
    a.line = line_no;
    if (verb == "press" || verb == "release") {
      a.kind = verb == "press" ? ScriptAction::Kind::Press : ScriptAction::Kind::Release;
      a.button = p.button(verb, next_word(rest));
      p.nothing_left(verb, rest);
      script.actions.push_back(a);
    } else if (verb == "tap") {
      a.kind = ScriptAction::Kind::Press;
      a.button = p.button(verb, next_word(rest));
      const uint64_t held = p.duration(next_word(rest));
      p.nothing_left(verb, rest);
      script.actions.push_back(a);
      a.kind = ScriptAction::Kind::Release;
      a.time_ms = t + held;
      script.actions.push_back(a);
    } else if (verb == "snapshot") {
      if (rest.empty()) p.fail("snapshot needs a file name");
      a.kind = ScriptAction::Kind::Snapshot;
      a.index = static_cast<uint32_t>(script.snapshots.size());
      script.snapshots.emplace_back(rest);
      script.actions.push_back(a);
    } else if (verb == "expect") {
      a.kind = ScriptAction::Kind::Expect;
      a.index = static_cast<uint32_t>(script.checks.size());
      ScriptCheck check;
      check.text = std::string(trim(strip_comment(raw)));
      check.expect = parse_expectation(rest, script_dir, [&p](const std::string& m) { p.fail(m); },
                                       &frames);
      script.checks.push_back(std::move(check));
      script.actions.push_back(a);
    } else if (verb == "end") {
      p.nothing_left(verb, rest);
      script.end_ms = t;
      end_line = line_no;
    } else if (verb.empty()) {
      p.fail("missing verb after the time (press, release, tap, snapshot, expect or end)");
    } else {
      p.fail("unknown verb " + in_quotes(verb) +
             " (expected press, release, tap, snapshot, expect or end)");
    }
  }
  // Lines arrive in time order; only tap releases land later, so a stable sort suffices.
  std::stable_sort(script.actions.begin(), script.actions.end(),
                   [](const ScriptAction& x, const ScriptAction& y) { return x.time_ms < y.time_ms; });
  script.actions.shrink_to_fit();
  script.snapshots.shrink_to_fit();
  script.checks.shrink_to_fit();
  return script;
}

void check_script_size(size_t bytes, std::string_view name) {
  if (bytes > kMaxScriptBytes) {
    throw ScriptError("cannot read " + std::string(name) + ": longer than " +
                      std::to_string(kMaxScriptBytes / (1024 * 1024)) +
                      " MiB, too long for a button timeline");
  }
}

Script load_script(const std::filesystem::path& path) {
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
  return parse_script(text, path.string(), path.parent_path());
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
