// The expectation checker: each `expect` line checked against the panel and the player at its
// time; a failed frame check leaves its pictures beside the other outputs.
#include <algorithm>
#include <cstdio>

#include "folders.h"
#include "session/session.h"
#include "session/sinks.h"
#include "session/text.h"

namespace pelkin::session {

ExpectationChecker::ExpectationChecker(std::shared_ptr<const Script> script,
                                       std::filesystem::path pictures_dir, PanelStyle style)
    : script_(std::move(script)), pictures_dir_(std::move(pictures_dir)), style_(style) {
  if (!script_) return;
  by_check_.resize(script_->checks.size());
  for (const ScriptCheck& c : script_->checks) {
    if (std::holds_alternative<FrameExpect>(c.expect)) {
      require_writable_folder(pictures_dir_, "pictures of failed frames");
      break;
    }
  }
}

void ExpectationChecker::action(const Session& session, const ScriptAction& a,
                                const vb::PanelImage& panel) {
  if (a.kind != ScriptAction::Kind::Expect || !script_) return;
  const ScriptCheck& c = script_->check(a);
  // A script of many failing lines would otherwise hold kilobytes of rows for each of them and
  // leave three files apiece: after the first few failures, the verdict alone.
  const bool drawn = failures_drawn_ < kMaxFailuresDrawn;
  ExpectInput in{panel, session.engine().player(), session.frames_received()};
  in.draw_rows = drawn;
  const ExpectOutcome out = check_expectation(c.expect, in);
  ExpectResult r{a.line, c.text, a.time_ms, out.passed, out.message, {}};
  if (!out.passed && !drawn) {
    r.message += " (rows drawn and pictures written for the first " +
                 std::to_string(kMaxFailuresDrawn) + " failures only)";
  }
  if (!out.passed && drawn) ++failures_drawn_;
  if (!out.passed && drawn && out.expected_frame) {
    const std::string stem = std::filesystem::path(script_->name).stem().string() + "-line" +
                             std::to_string(a.line);
    const std::filesystem::path dir = pictures_dir_.empty() ? std::filesystem::path(".") : pictures_dir_;
    write_panel_png(dir / (stem + "-expected.png"), *out.expected_frame, style_);
    write_panel_png(dir / (stem + "-actual.png"), panel, style_);
    write_frame_diff_png(dir / (stem + "-diff.png"), *out.expected_frame, panel, style_);
    r.message += "pictures: " + printable((dir / (stem + "-{expected,actual,diff}.png")).string(), 400) + "\n";
    r.pictures = {dir / (stem + "-expected.png"), dir / (stem + "-actual.png"), dir / (stem + "-diff.png")};
  }
  by_check_.at(a.index) = std::move(r);
}

std::vector<ExpectResult> ExpectationChecker::results(vb::Ticks now) const {
  std::vector<ExpectResult> all;
  if (!script_) return all;
  all.reserve(by_check_.size());
  for (const ScriptAction& a : script_->actions) {
    if (a.kind != ScriptAction::Kind::Expect) continue;
    if (by_check_[a.index]) {
      all.push_back(*by_check_[a.index]);
      continue;
    }
    char when[96];
    std::snprintf(when, sizeof when, "not checked: the run ended at %.0f ms, before %llu ms",
                  vb::to_ms(now), static_cast<unsigned long long>(a.time_ms));
    all.push_back({a.line, script_->check(a).text, a.time_ms, false, when, {}});
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const ExpectResult& x, const ExpectResult& y) { return x.line < y.line; });
  return all;
}

}  // namespace pelkin::session
