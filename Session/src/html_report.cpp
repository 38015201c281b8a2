// The HTML report: one page that carries everything in itself (pictures as data: URLs), so it
// can be attached to a CI run or mailed and opened anywhere.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "session/session.h"
#include "session/sinks.h"
#include "session/text.h"

namespace pelkin::session {
namespace {

// Standard base64 with '=' padding, where each group of 3 bytes becomes 4 digits. A 4-byte input
// gives 8 characters: one full group, then the last byte as two digits and "==".
std::string base64(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes missing from the last group count as zero. The digits they would feed are replaced by
    // '=' below.
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (i + 1 < bytes.size() ? uint32_t{bytes[i + 1]} << 8 : 0) |
                       (i + 2 < bytes.size() ? uint32_t{bytes[i + 2]} : 0);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

// Text as HTML: the markup characters escaped, control characters (but line breaks) left out.
std::string html(std::string_view text) {
  std::string out;
  for (const char c : printable(text, 2000)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Both kinds of quote are escaped, so the result also fits inside attribute values, as img()
      // uses it.
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The PNG is inlined as a data: URL, so the page needs no other files. The title is escaped for
// both alt and title.
std::string img(const std::vector<uint8_t>& png, const std::string& title) {
  return "<img src=\"data:image/png;base64," + base64(png) + "\" alt=\"" + html(title) + "\" title=\"" +
         html(title) + "\">";
}

std::string seconds(vb::Ticks t) {
  char buf[32];
  // A value of 1.5 seconds prints as "1.500 s".
  std::snprintf(buf, sizeof buf, "%.3f s", vb::to_seconds(t));
  return buf;
}

constexpr const char* kStyle = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 2em; background: #fafafa; color: #222; }
h1 { font-size: 1.4em; margin-bottom: 0.2em; } h2 { font-size: 1.1em; margin-top: 2em; }
.summary { color: #555; } .failed { color: #b00020; font-weight: 600; } .passed { color: #1b7f3a; }
table { border-collapse: collapse; } td, th { padding: 3px 10px; text-align: left; vertical-align: top; }
tr:nth-child(even) { background: #f0f0f0; } td.time { font-variant-numeric: tabular-nums; white-space: nowrap; }
pre { margin: 4px 0; font-size: 12px; white-space: pre-wrap; }
img { image-rendering: pixelated; background: #000; margin: 2px; }
.pictures figure, .strip figure { display: inline-block; margin: 4px 8px 4px 0; }
figcaption { font-size: 11px; color: #666; }
)";

// A Sink that gathers during the run and writes the page only in finish(). frame() stores up to
// kHtmlMaxFrames frames and counts all of them. action() and wait_over() keep the panel each
// expect or wait line saw. finish() builds the summary, the timeline and the frame strip from
// these and from the session's results.
class HtmlReport : public Sink {
 public:
  HtmlReport(std::filesystem::path path, std::string engine)
      : path_(std::move(path)), engine_(std::move(engine)) {
    // Made now, so a path that cannot be written fails before the run.
    file_.reset(std::fopen(path_.c_str(), "wb"));
    // fail() resets the still-empty file and throws with the path and the system's reason.
    if (!file_) fail(errno);
  }

  void frame(const Session&, const vb::PanelFrame& f) override {
    ++frames_seen_;
    // Frames past the cap are counted but not stored, which bounds the page's size. finish() then
    // says how many were left out.
    if (frames_.size() < kHtmlMaxFrames) frames_.push_back({f.time, f.image});
  }

  void action(const Session&, const ScriptAction& a, const vb::PanelImage& panel) override {
    // Keyed by script line, so a line that runs more than once keeps only its last panel.
    if (a.kind == ScriptAction::Kind::Expect) seen_[a.line] = panel;
  }

  void wait_over(const Session&, const ScriptAction& a, const WaitEnd& end) override {
    // A wait keeps the frame at which it ended, not the panel at the time of the action.
    seen_[a.line] = end.frame;
  }

  void finish(const Session& s) override {
    std::string page = "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>pelkin-sim: " +
                       html(s.script_name().empty() ? "run" : s.script_name()) + "</title>\n<style>" +
                       kStyle + "</style></head><body>\n";
    const std::vector<ExpectResult> results = s.expect_results();
    size_t failed = 0;
    // Expectations are counted from the session's results, not from anything this sink recorded.
    for (const ExpectResult& r : results) failed += r.passed ? 0 : 1;
    page += "<h1>" + html(s.script_name().empty() ? "A run of pelkin-sim" : s.script_name()) + "</h1>\n";
    // results.size() - failed cannot go below zero, because failed counts a subset of results.
    page += "<p class=\"summary\">" + html(engine_) + " engine &middot; ran to " + seconds(s.now()) +
            " &middot; " + std::to_string(frames_seen_) + " frames &middot; <span class=\"" +
            (failed ? "failed" : "passed") + "\">expectations: " + std::to_string(results.size() - failed) +
            " passed, " + std::to_string(failed) + " failed</span>" +
            (s.firmware_failed() ? " &middot; <span class=\"failed\">the firmware stopped where it must not</span>" : "") +
            "</p>\n";
    // Without a script there is no timeline; the frame strip is still written.
    if (const Script* script = s.script()) page += timeline(*script, results);
    page += "<h2>Frames</h2>\n<div class=\"strip\">\n";
    for (const auto& [time, image] : frames_) {
      page += "<figure>" + img(encode_panel_png(image, strip_style()), seconds(time)) + "<figcaption>" +
              seconds(time) + "</figcaption></figure>\n";
    }
    // The note appears only when frames were dropped by the cap in frame().
    if (frames_seen_ > frames_.size()) {
      page += "<p class=\"summary\">(the first " + std::to_string(frames_.size()) + " of " +
              std::to_string(frames_seen_) + " frames)</p>\n";
    }
    page += "</div>\n</body></html>\n";
    // The whole page goes out in one write. A short write throws through fail(), which names the
    // path.
    if (std::fwrite(page.data(), 1, page.size(), file_.get()) != page.size()) fail(errno);
    // Released before fclose, so a failing close is reported once and the deleter never closes the
    // stream again.
    std::FILE* f = file_.release();
    if (std::fclose(f) != 0) fail(errno);
  }

 private:
  static PanelStyle strip_style() {
    PanelStyle st;
    st.scale = 2;
    st.lit = kOledWhite;
    st.unlit = Rgb{16, 16, 20};
    return st;
  }
  // Pictures beside expectations use the strip's colours at scale 2.
  static PanelStyle check_style() {
    PanelStyle st = strip_style();
    st.scale = 2;
    return st;
  }

  // Builds rows from the top-level actions with time 0 as their base, then sorts them by time.
  // Rows with no known time keep their order at the end.
  std::string timeline(const Script& script, const std::vector<ExpectResult>& results) {
    std::map<int, const ExpectResult*> by_line;
    // Results are found by their action's line; a later result for the same line replaces an
    // earlier one.
    for (const ExpectResult& r : results) by_line[r.line] = &r;
    std::vector<Row> all;
    rows(script, script.actions, by_line, std::optional<vb::Ticks>(0), "", all);
    // In the order they happened; lines after a wait that never ended come last.
    std::stable_sort(all.begin(), all.end(), [](const Row& x, const Row& y) { return x.at < y.at; });
    std::string out = "<h2>Timeline</h2>\n<table>\n<tr><th>time</th><th>line</th><th>what</th><th>result</th></tr>\n";
    for (const Row& r : all) out += r.html;
    return out + "</table>\n";
  }

  struct Row {
    vb::Ticks at;  // when it happened; the largest time for lines whose wait never ended
    std::string html;
  };

  // The rows of `actions`, whose times count from `base` (reset, or the instant a wait ended;
  // nothing when it did not), `after` naming that wait; a wait's own lines follow it.
  void rows(const Script& script, const std::vector<ScriptAction>& actions,
            const std::map<int, const ExpectResult*>& by_line, std::optional<vb::Ticks> base,
            const std::string& after, std::vector<Row>& out) {
    for (const ScriptAction& a : actions) {
      std::string what, result;
      const ScriptCheck* check = nullptr;
      const ExpectResult* r = nullptr;
      switch (a.kind) {
        case ScriptAction::Kind::Press: what = "press " + std::string(button_name(a.button)); break;
        case ScriptAction::Kind::Release: what = "release " + std::string(button_name(a.button)); break;
        case ScriptAction::Kind::Snapshot: what = "snapshot " + script.snapshot_path(a); break;
        // Expect and wait lines take their text and result from their check. Press, release and
        // snapshot lines only describe themselves.
        case ScriptAction::Kind::Expect: check = &script.check(a); break;
        case ScriptAction::Kind::Wait: check = &script.wait(a).check; break;
      }
      if (check != nullptr) {
        what = check->text;
        const auto it = by_line.find(a.line);
        if (it != by_line.end()) r = it->second;
      }
      // A result cell shows passed or failed with its message, then any text from wait_instants,
      // then the pictures for a frame expectation.
      if (r != nullptr) {
        const std::string instants = wait_instants(*r);
        result = r->passed ? "<span class=\"passed\">passed</span>"
                           : "<span class=\"failed\">failed</span><pre>" + html(r->message) + "</pre>";
        if (!instants.empty()) result += "<pre>" + html(instants) + "</pre>";
        if (const auto* fe = std::get_if<FrameExpect>(&check->expect)) {
          result += frame_pictures(a.line, *fe, r->passed);
        }
      }
      const std::optional<vb::Ticks> at = base ? std::optional<vb::Ticks>(*base + a.time) : std::nullopt;
      std::string when = at ? time_text(*at) : after + " + " + time_text(a.time);
      if (at && !after.empty()) when += " (" + after + " + " + time_text(a.time) + ")";
      // The largest Ticks value sorts rows with no known time after all others.
      out.push_back({at.value_or(~vb::Ticks{0}),
                     "<tr><td class=\"time\">" + html(when) + "</td><td>" + std::to_string(a.line) +
                         "</td><td>" + html(what) + "</td><td>" + result + "</td></tr>\n"});
      if (a.kind == ScriptAction::Kind::Wait) {
        // The lines after a wait count from the instant it ended (met or timed out).
        std::optional<vb::Ticks> ended;
        // (not when the run ended while it waited: they never came).
        if (r != nullptr && r->wait_ended && base && r->message.rfind("not met by the end of the run", 0) != 0) {
          ended = r->wait_ended;
        }
        // Recurses into the wait's own lines, with the wait's end (or none) as their base. The
        // wait's name lets their times read relative to it.
        rows(script, script.wait(a).after, by_line, ended, "wait of line " + std::to_string(a.line), out);
      }
    }
  }

  std::string frame_pictures(int line, const FrameExpect& fe, bool passed) {
    const auto seen = seen_.find(line);
    // No pictures when the line never saw a panel or the expectation holds no image.
    if (seen == seen_.end() || !fe.image) return {};
    const PanelStyle st = check_style();
    auto figure = [](const std::string& picture, const char* caption) {
      return "<figure>" + picture + "<figcaption>" + caption + "</figcaption></figure>";
    };
    std::string out = "<div class=\"pictures\">";
    // A passing line shows only the actual panel; a failing one shows expected, actual and their
    // difference.
    if (passed) return out + figure(img(encode_panel_png(seen->second, st), "actual"), "actual") + "</div>";
    out += figure(img(encode_panel_png(*fe.image, st), "expected"), "expected");
    out += figure(img(encode_panel_png(seen->second, st), "actual"), "actual");
    out += figure(img(encode_frame_diff_png(*fe.image, seen->second, st), "difference"),
                  "difference (red: only expected, green: only actual)");
    return out + "</div>";
  }

  [[noreturn]] void fail(int error) {
    file_.reset();
    throw std::runtime_error("cannot write " + in_quotes(path_.string()) + ": " + std::strerror(error));
  }

  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::filesystem::path path_;
  std::string engine_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  // At most kHtmlMaxFrames frames with their times, in the order they arrived.
  std::vector<std::pair<vb::Ticks, vb::PanelImage>> frames_;
  // Every frame received, including those not kept in frames_.
  uint64_t frames_seen_ = 0;
  std::map<int, vb::PanelImage> seen_;  // the panel each expect or wait line saw, by line
};

}  // namespace

// The engine string is only shown in the page's summary line.
std::unique_ptr<Sink> make_html_report(const std::filesystem::path& path, std::string engine) {
  return std::make_unique<HtmlReport>(path, std::move(engine));
}

}  // namespace pelkin::session
