// The expectation checker: each `expect` line checked against the panel and the player at its
// time, and each `wait` line's outcome as the session reports it; a failed frame check leaves
// its pictures beside the other outputs.
#include <algorithm>
#include <cstdio>

#include "folders.h"
#include "session/session.h"
#include "session/sinks.h"
#include "session/text.h"

namespace pelkin::session {

namespace {

// Only frame expectations return an expected frame, so only they can leave pictures.
bool checks_frames(const Expectation& e) { return std::holds_alternative<FrameExpect>(e); }

}  // namespace

// With no script, every method returns at once. The tables are sized per check and per wait. place
// records when each line falls: top-level actions are anchored at reset, and actions after wait k
// are anchored at wait k. The picture folder must be writable only when some frame expectation
// could fail and write there.
ExpectationChecker::ExpectationChecker(std::shared_ptr<const Script> script,
                                       std::filesystem::path pictures_dir, PanelStyle style)
    : script_(std::move(script)), pictures_dir_(std::move(pictures_dir)), style_(style) {
  if (!script_) return;
  by_check_.resize(script_->checks.size());
  by_wait_.resize(script_->waits.size());
  wait_started_.resize(script_->waits.size());
  lines_from_.resize(script_->waits.size());
  check_at_.resize(script_->checks.size());
  check_line_.resize(script_->checks.size());
  wait_at_.resize(script_->waits.size());
  auto place = [this](const ScriptAction& a, uint32_t anchor) {
    const ScriptTime at{anchor, a.time};
    if (a.kind == ScriptAction::Kind::Expect) check_at_[a.index] = at, check_line_[a.index] = a.line;
    if (a.kind == ScriptAction::Kind::Wait) wait_at_[a.index] = at;
  };
  for (const ScriptAction& a : script_->actions) place(a, ScriptTime::kReset);
  for (uint32_t k = 0; k < script_->waits.size(); ++k) {
    for (const ScriptAction& a : script_->waits[k].after) place(a, k);
  }
  const bool frames = std::any_of(script_->checks.begin(), script_->checks.end(),
                                  [](const ScriptCheck& c) { return checks_frames(c.expect); }) ||
                      std::any_of(script_->waits.begin(), script_->waits.end(),
                                  [](const ScriptWait& w) { return checks_frames(w.check.expect); });
  if (frames) require_writable_folder(pictures_dir_, "pictures of failed frames");
}

ExpectResult ExpectationChecker::check(const ScriptCheck& c, const ScriptAction& a,
                                       const ExpectInput& seen, const std::string& prefix) {
  // A script of many failing lines would otherwise hold kilobytes of rows for each of them and
  // leave three files apiece: after the first few failures, the verdict alone.
  const bool drawn = failures_drawn_ < kMaxFailuresDrawn;
  ExpectInput in = seen;
  in.draw_rows = drawn;
  const ExpectOutcome out = check_expectation(c.expect, in);
  ExpectResult r{a.line, c.text, a.time_ms(), out.passed,
                 out.passed ? out.message : prefix + out.message};
  if (!out.passed && !drawn) {
    r.message += " (rows drawn and pictures written for the first " +
                 std::to_string(kMaxFailuresDrawn) + " failures only)";
  }
  // Every drawn failure counts toward the limit, whether or not it writes pictures.
  if (!out.passed && drawn) ++failures_drawn_;
  if (!out.passed && drawn && out.expected_frame) {
    const std::string stem = std::filesystem::path(script_->name).stem().string() + "-line" +
                             std::to_string(a.line);
    // An empty folder means the current directory.
    const std::filesystem::path dir = pictures_dir_.empty() ? std::filesystem::path(".") : pictures_dir_;
    write_panel_png(dir / (stem + "-expected.png"), *out.expected_frame, style_);
    write_panel_png(dir / (stem + "-actual.png"), in.frame, style_);
    write_frame_diff_png(dir / (stem + "-diff.png"), *out.expected_frame, in.frame, style_);
    r.message += "pictures: " + printable((dir / (stem + "-{expected,actual,diff}.png")).string(), 400) + "\n";
    r.pictures = {dir / (stem + "-expected.png"), dir / (stem + "-actual.png"), dir / (stem + "-diff.png")};
  }
  return r;
}

// A wait's start time is kept so results() can describe a wait the run cut short. Expect actions
// are checked at once with the engine's current player record and frame count.
void ExpectationChecker::action(const Session& session, const ScriptAction& a,
                                const vb::PanelImage& panel) {
  if (!script_) return;
  if (a.kind == ScriptAction::Kind::Wait) wait_started_.at(a.index) = a.time;
  if (a.kind != ScriptAction::Kind::Expect) return;
  const ExpectInput in{panel, session.engine().player(), session.frames_received()};
  by_check_.at(a.index) = check(script_->check(a), a, in, "");
}

// A met wait passes without running the check. Otherwise the check is run on the last frame and
// player only to describe the mismatch, and it always fails.
void ExpectationChecker::wait_over(const Session& session, const ScriptAction& a, const WaitEnd& end) {
  (void)session;
  if (!script_) return;
  const ScriptWait& w = script_->wait(a);
  std::string prefix;
  switch (end.how) {
    case WaitEnd::How::Met: break;
    case WaitEnd::How::TimedOut:
      prefix = "not met within " + time_text(end.instant - end.start) + " (from " +
               time_text(end.start) + " to " + time_text(end.instant) + "): ";
      break;
    case WaitEnd::How::RunEnded:
      prefix = "not met by the end of the run at " + time_text(end.instant) + " (waiting since " +
               time_text(end.start) + "): ";
      break;
  }
  ScriptAction at = a;
  at.time = end.instant;
  ExpectResult r;
  if (end.how == WaitEnd::How::Met) {
    r = ExpectResult{a.line, w.check.text, at.time_ms(), true, ""};
  } else {
    r = check(w.check, at, ExpectInput{end.frame, end.player, end.frames_received}, prefix);
    // The check found what the last look found: not what was waited for.
    r.passed = false;
  }
  r.wait_began = end.start;
  r.wait_ended = end.instant;
  // Lines after a wait are timed from its end. A wait ended by the run's end gives no anchor, so
  // those lines report that the wait was never over.
  if (end.how != WaitEnd::How::RunEnded) lines_from_.at(a.index) = end.instant;
  by_wait_.at(a.index) = std::move(r);
}

// Each check and each wait yields exactly one result. Those never reached are made up here as
// failures that say why. The results are stably sorted by line, so on a shared line checks come
// before waits.
std::vector<ExpectResult> ExpectationChecker::results(vb::Ticks now) const {
  std::vector<ExpectResult> all;
  if (!script_) return all;
  all.reserve(by_check_.size() + by_wait_.size());
  char ended[64];
  std::snprintf(ended, sizeof ended, "the run ended at %.0f ms", vb::to_ms(now));
  // Why a line whose time `at` says was not reached.
  auto not_reached = [&](const ScriptTime& at, const char* what) {
    std::string why = std::string(what) + ": " + ended + ", before ";
    if (at.fixed()) return why + time_text(at.offset);
    // For a line after a finished wait, its time is the wait's end plus its offset.
    if (const auto& from = lines_from_[at.wait]) return why + time_text(*from + at.offset);
    return why + "the wait of line " + std::to_string(script_->waits[at.wait].line) + " was over";
  };
  for (size_t i = 0; i < by_check_.size(); ++i) {
    if (by_check_[i]) {
      all.push_back(*by_check_[i]);
      continue;
    }
    const ScriptTime& at = check_at_[i];
    all.push_back({check_line_[i], script_->checks[i].text,
                   at.fixed() ? at.offset / vb::kTicksPerMs : 0, false, not_reached(at, "not checked")});
  }
  for (size_t k = 0; k < by_wait_.size(); ++k) {
    if (by_wait_[k]) {
      all.push_back(*by_wait_[k]);
      continue;
    }
    const ScriptTime& at = wait_at_[k];
    ExpectResult r{script_->waits[k].line, script_->waits[k].check.text, 0, false, ""};
    // The wait began but never ended, so the run ended during it.
    if (wait_started_[k]) {
      r.message = std::string("not met: ") + ended + " while it waited (since " +
                  time_text(*wait_started_[k]) + ")";
      r.time_ms = now / vb::kTicksPerMs;
    } else {
      r.message = not_reached(at, "not waited for");
      r.time_ms = at.fixed() ? at.offset / vb::kTicksPerMs : 0;
    }
    all.push_back(std::move(r));
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const ExpectResult& x, const ExpectResult& y) { return x.line < y.line; });
  return all;
}

// Empty for results that are not waits. Otherwise it gives the end instant, how long the wait
// lasted and its start.
std::string wait_instants(const ExpectResult& r) {
  if (!r.wait_began || !r.wait_ended) return {};
  return std::string(r.passed ? "met at " : "not met by ") + time_text(*r.wait_ended) + ", " +
         time_text(*r.wait_ended - *r.wait_began) + " after it began at " + time_text(*r.wait_began);
}

// One line per wait result; all other results are skipped.
std::string wait_report(const std::vector<ExpectResult>& results) {
  std::string out;
  for (const ExpectResult& r : results) {
    const std::string when = wait_instants(r);
    if (!when.empty()) out += "wait at line " + std::to_string(r.line) + ": " + when + "\n";
  }
  return out;
}

}  // namespace pelkin::session
