// Session: the script's buttons go into the board's own timeline up front, so they change at
// exactly their times however the run is cut; snapshots stop the run at their times.
#include "session/session.h"

#include "session/text.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace pelkin::session {
namespace fs = std::filesystem;

namespace {

// Runs are cut into strides of at most this much virtual time, so that frames and trace
// entries are written out as they come rather than piling up in memory.
constexpr vb::Ticks kMaxStride = vb::ms(100);

void require_writable_folder(const fs::path& folder, const std::string& what) {
  const fs::path f = folder.empty() ? fs::path(".") : folder;
  std::error_code ec;
  if (!fs::is_directory(f, ec)) {
    throw std::runtime_error(what + ": folder " + in_quotes(f.string()) + " does not exist");
  }
  if (::access(f.c_str(), W_OK | X_OK) != 0) {
    throw std::runtime_error(what + ": cannot write into " + in_quotes(f.string()) + ": " +
                             std::strerror(errno));
  }
}

std::string frame_name(uint64_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%05llu.png", static_cast<unsigned long long>(index));
  return name;
}

}  // namespace


Session::Session(std::unique_ptr<Engine> engine, SessionOptions options)
    : engine_(std::move(engine)), options_(std::move(options)) {
  if (options_.end_ms) end_ = vb::ms(*options_.end_ms);

  if (options_.script) {
    if (!options_.script->waits.empty()) {
      // The session does not run waits yet: refused, rather than run without them.
      throw std::runtime_error(printable(options_.script->name, 400) + ":" +
                               std::to_string(options_.script->waits.front().line) +
                               ": this session cannot run 'wait' lines yet");
    }
    bool frame_checks = false;
    for (const ScriptAction& a : options_.script->actions) {
      if (a.kind == ScriptAction::Kind::Snapshot && end_ && a.time > *end_) {
        throw std::runtime_error("snapshot at line " + std::to_string(a.line) + " (" +
                                 time_text(a.time) + ") is after the end of the run (" +
                                 std::to_string(*options_.end_ms) + " ms)");
      }
      if (a.kind == ScriptAction::Kind::Snapshot) {
        require_writable_folder(fs::path(options_.script->snapshot_path(a)).parent_path(),
                                "snapshot at line " + std::to_string(a.line));
      }
      if (a.kind != ScriptAction::Kind::Expect) continue;
      const Expectation& e = options_.script->check(a).expect;
      frame_checks = frame_checks || std::holds_alternative<FrameExpect>(e);
      if (needs_player(e) && !engine_->read_symbol(kPlayerSymbol, kPlayerHeadBytes)) {
        throw std::runtime_error(printable(options_.script->name, 400) + ":" + std::to_string(a.line) +
                                 ": the firmware has no player record to check (symbol '" +
                                 kPlayerSymbol + "')");
      }
    }
    if (frame_checks) require_writable_folder(options_.expect_dir, "pictures of failed frames");
  }
  if (!options_.frames_dir.empty()) {
    std::error_code ec;
    fs::create_directories(options_.frames_dir, ec);
    if (ec) {
      throw std::runtime_error("cannot create the frames folder " +
                               in_quotes(options_.frames_dir.string()) + ": " + ec.message());
    }
    require_writable_folder(options_.frames_dir, "--frames");
    frame_index_path_ = options_.frames_dir / "frames.txt";
    frame_index_.reset(std::fopen(frame_index_path_.c_str(), "w"));
    if (!frame_index_) frame_index_failed(errno);
    write_frame_index("# frame file, virtual time of the frame's last STOP in ms\n");
    if (std::fflush(frame_index_.get()) != 0) frame_index_failed(errno);
  }
  if (!options_.trace_path.empty()) {
    trace_ = std::make_unique<I2cVcdWriter>(options_.trace_path);
  }
  if (!options_.gif_path.empty()) {
    gif_ = std::make_unique<PanelGifWriter>(options_.gif_path, options_.gif_style);
  }

  reset_snapshot_handler();
  if (options_.script) expect_results_.reserve(options_.script->checks.size());

  if (options_.script) {
    for (const ScriptAction& a : options_.script->actions) {
      if (a.kind != ScriptAction::Kind::Press && a.kind != ScriptAction::Kind::Release) continue;
      // Changes after the end of the run would never happen; leave them out.
      if (end_ && a.time > *end_) continue;
      board().schedule_button(a.button, a.time,
                              a.kind == ScriptAction::Kind::Press);
    }
  }
}

void Session::set_end_ms(std::optional<uint64_t> end_ms) {
  end_.reset();
  if (end_ms) end_ = vb::ms(*end_ms);
}

void Session::reset_snapshot_handler() {
  snapshot_ = [this](const std::string& path) { write_panel_png(path, panel(), options_.png_style); };
}

Session::~Session() {
  try {
    close();
  } catch (...) {
    // A destructor must not throw; close() was the place to hear about it.
  }
}

void Session::close() {
  if (trace_ || frame_index_ || gif_) drain_outputs();
  if (trace_) {
    std::unique_ptr<I2cVcdWriter> t = std::move(trace_);
    t->finish(vb::to_ns(now()));
  }
  if (frame_index_) {
    std::FILE* f = frame_index_.release();
    if (std::fclose(f) != 0) frame_index_failed(errno);
  }
  if (gif_) {
    std::unique_ptr<PanelGifWriter> g = std::move(gif_);
    g->finish(vb::to_ns(now()));
  }
}

void Session::frame_index_failed(int error) {
  frame_index_.reset();
  throw std::runtime_error("cannot write " + in_quotes(frame_index_path_.string()) + ": " +
                           std::strerror(error));
}

void Session::write_frame_index(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), frame_index_.get()) != text.size()) {
    frame_index_failed(errno);
  }
}

vb::PanelImage Session::panel() const {
  if (last_frame_) return *last_frame_;
  if (!board().config().panel_present) return vb::PanelImage{};
  return board().panel_image();
}

void Session::set_button(Button b, bool pressed) {
  board().set_button(b, pressed);
  watch_switches();
}

void Session::watch_switches() {
  const auto switches = engine_->switches();
  const auto tick = engine_->tick();
  if (!switches || !tick) return;
  std::array<bool, vb::kButtonCount> down{};
  for (size_t i = 0; i < down.size(); ++i) down[i] = board().button_pressed(static_cast<Button>(i));
  switch_watch_.observe(down, *switches, *tick);
}

std::string Session::switch_message() const {
  const auto& events = switch_watch_.events();
  if (events.empty()) return {};
  return describe(events.back(), switch_watch_.switches());
}

std::string Session::switch_report() const {
  unsigned counts[3] = {0, 0, 0};
  for (const SwitchEvent& e : switch_watch_.events()) ++counts[static_cast<int>(e.kind)];
  std::string out = "presses: " + std::to_string(counts[0]) + " armed a filter, " +
                    std::to_string(counts[1]) + " filtered, " + std::to_string(counts[2]) +
                    " bounced (released between the two reads: the next press only arms)\n";
  for (const SwitchEvent& e : switch_watch_.events()) {
    if (e.kind != SwitchEventKind::Bounced) continue;
    out += "  " + describe(e, switch_watch_.switches()) + " (seen by tick " + std::to_string(e.tick) +
           " ms)\n";
  }
  return out;
}

bool Session::button_down(Button b) const { return board().button_pressed(b); }

void Session::take_snapshots_due() {
  if (!options_.script) return;
  const auto& actions = options_.script->actions;
  // The panel as the actions due now see it, taken once for all of them: nothing runs between.
  std::optional<vb::PanelImage> frame;
  while (next_action_ < actions.size() && actions[next_action_].time <= now()) {
    const ScriptAction& a = actions[next_action_++];
    if (a.kind == ScriptAction::Kind::Snapshot) snapshot_(options_.script->snapshot_path(a));
    if (a.kind != ScriptAction::Kind::Expect) continue;
    if (!frame) frame = panel();
    check_expectation_at(a, *frame);
  }
}

bool Session::finished() const {
  return (end_ && now() >= *end_) || engine_->debugger() == Engine::Debugger::Killed;
}

void Session::check_expectation_at(const ScriptAction& a, const vb::PanelImage& frame) {
  const ScriptCheck& c = options_.script->check(a);
  // A script of many failing lines would otherwise hold kilobytes of rows for each of them and
  // leave three files apiece: after the first few failures, the verdict alone.
  const bool drawn = failures_drawn_ < kMaxFailuresDrawn;
  ExpectInput in{frame, engine_->player(), frames_received()};
  in.draw_rows = drawn;
  const ExpectOutcome out = check_expectation(c.expect, in);
  ExpectResult r{a.line, c.text, a.time_ms(), out.passed, out.message};
  if (!out.passed && !drawn) {
    r.message += " (rows drawn and pictures written for the first " +
                 std::to_string(kMaxFailuresDrawn) + " failures only)";
  }
  if (!out.passed && drawn) ++failures_drawn_;
  if (!out.passed && drawn && out.expected_frame) {
    // Pictures beside the other outputs, named after the script and the line.
    const std::string stem = fs::path(options_.script->name).stem().string() + "-line" +
                             std::to_string(a.line);
    const fs::path dir = options_.expect_dir.empty() ? fs::path(".") : options_.expect_dir;
    write_panel_png(dir / (stem + "-expected.png"), *out.expected_frame, options_.png_style);
    write_panel_png(dir / (stem + "-actual.png"), frame, options_.png_style);
    write_frame_diff_png(dir / (stem + "-diff.png"), *out.expected_frame, frame, options_.png_style);
    r.message += "pictures: " + printable((dir / (stem + "-{expected,actual,diff}.png")).string(), 400) + "\n";
  }
  expect_results_.push_back(std::move(r));
}

std::vector<ExpectResult> Session::expect_results() const {
  std::vector<ExpectResult> all;
  if (!options_.script) return all;
  all.reserve(options_.script->checks.size());
  size_t checked = 0;
  for (size_t i = 0; i < options_.script->actions.size(); ++i) {
    const ScriptAction& a = options_.script->actions[i];
    if (a.kind != ScriptAction::Kind::Expect) continue;
    if (i < next_action_ && checked < expect_results_.size()) {
      all.push_back(expect_results_[checked++]);
      continue;
    }
    char when[96];
    std::snprintf(when, sizeof when, "not checked: the run ended at %.0f ms, before ", vb::to_ms(now()));
    all.push_back({a.line, options_.script->check(a).text, a.time_ms(), false, when + time_text(a.time)});
  }
  std::stable_sort(all.begin(), all.end(),
                   [](const ExpectResult& x, const ExpectResult& y) { return x.line < y.line; });
  return all;
}

void Session::advance_to(vb::Ticks t) {
  take_snapshots_due();  // those at the current time, such as time 0
  if (end_) t = std::min(t, *end_);
  engine_->serve_debugger(std::chrono::milliseconds(0));
  while (now() < t && !engine_->held()) {
    vb::Ticks stop = std::min(t, now() + kMaxStride);
    if (options_.script && next_action_ < options_.script->actions.size()) {
      // The next action stops the run at its time: a snapshot is taken there, and the switch
      // records are looked at as a button changes (the change itself is the board's affair).
      stop = std::min(stop, options_.script->actions[next_action_].time);
    }
    engine_->run_to(stop);
    watch_switches();
    drain_outputs();
    take_snapshots_due();
  }
  // Held: what the debugger's steps produced is written out too, so nothing waits in memory.
  if (engine_->held()) drain_outputs();
}

void Session::run_to_end() {
  using Debugger = Engine::Debugger;
  if (!end_ && engine_->debugger() == Debugger::None) {
    throw std::logic_error("run_to_end on a run without end");
  }
  // Without an end, strides of this much virtual time until the debugger leaves.
  constexpr vb::Ticks kOpenStride = vb::ms(100);
  for (;;) {
    const Debugger d = engine_->debugger();
    if (finished() || (!end_ && (d == Debugger::Free || d == Debugger::None))) return;
    if (engine_->held()) {
      serve_debugger(std::chrono::milliseconds(100));
      continue;
    }
    advance_to(end_ ? *end_ : now() + kOpenStride);
  }
}

void Session::serve_debugger(std::chrono::milliseconds timeout) {
  engine_->serve_debugger(timeout);
  drain_outputs();
}

void Session::drain_outputs() {
  for (const vb::PanelFrame& f : board().take_frames()) {
    last_frame_time_ = f.time;
    last_frame_ = f.image;
    if (gif_) gif_->add_frame(f.image, vb::to_ns(f.time));
    if (!options_.frames_dir.empty()) {
      const std::string name = frame_name(f.index);
      write_panel_png(options_.frames_dir / name, f.image, options_.png_style);
      char line[64];
      std::snprintf(line, sizeof line, "%s %.3f\n", name.c_str(), vb::to_ms(f.time));
      write_frame_index(line);
    }
  }
  if (frame_index_ && std::fflush(frame_index_.get()) != 0) frame_index_failed(errno);
  std::vector<vb::BusEvent> trace = board().take_bus_trace();
  if (!trace_) return;
  for (const vb::BusEvent& e : trace) {
    I2cEvent out;
    out.time_ns = vb::to_ns(e.begin);
    switch (e.kind) {
      case vb::BusEvent::Kind::Start:
      case vb::BusEvent::Kind::RepeatedStart:
        out.kind = I2cEvent::Kind::Start;
        break;
      case vb::BusEvent::Kind::Address:
      case vb::BusEvent::Kind::Data:
        out.kind = I2cEvent::Kind::Byte;
        out.value = e.value;
        out.acked = e.ack;
        out.duration_ns = vb::to_ns(e.end) - out.time_ns;
        break;
      case vb::BusEvent::Kind::Stop:
        out.kind = I2cEvent::Kind::Stop;
        break;
      case vb::BusEvent::Kind::Release:
        trace_->set_wires(out.time_ns, true, true);
        continue;
    }
    trace_->add(out);
  }
  trace_->flush();
}

std::string Session::status_line() const {
  char buf[160];
  const double t = vb::to_seconds(now());
  const auto p = engine_->player();
  if (p) {
    std::snprintf(buf, sizeof buf, "t %.3f s  frames %llu  position %5.1f%%  speed x%.1f  %s%s%s",
                  t, static_cast<unsigned long long>(frames_received()),
                  static_cast<double>(p->position) * 100.0, static_cast<double>(p->speed),
                  p->play ? "playing" : "stopped", p->loop ? "  loop" : "",
                  p->white_theme ? "  white" : "");
  } else {
    // A firmware with a player whose start-up has not set it up yet says so.
    const bool has_player = engine_->read_symbol(kPlayerSymbol, 1).has_value();
    std::snprintf(buf, sizeof buf, "t %.3f s  frames %llu%s", t,
                  static_cast<unsigned long long>(frames_received()),
                  has_player ? "  starting" : "");
  }
  std::string line = buf;
  std::string lost;
  for (size_t i = 0; i < vb::kButtonCount; ++i) {
    const uint32_t n = switch_watch_.bounces()[i];
    if (n == 0) continue;
    lost += (lost.empty() ? "" : ", ") + std::string(button_name(static_cast<Button>(i)));
    if (n > 1) lost += " x" + std::to_string(n);
  }
  if (!lost.empty()) line += "  bounced: " + lost;
  const std::string note = engine_->state_note();
  if (!note.empty()) line += "  " + note;
  if (engine_->halt() == Engine::Halt::ErrorHandler && !firmware_failed()) {
    line += ": the error handler, as without a crystal it must";
  }
  switch (engine_->debugger()) {
    case Engine::Debugger::Waiting:
      // Every front end shows the port here, where a full-screen view cannot cover it.
      line += "  waiting for gdb on 127.0.0.1:" + std::to_string(engine_->debugger_port());
      break;
    case Engine::Debugger::Holding: line += "  held by gdb"; break;
    case Engine::Debugger::Running: line += "  gdb attached"; break;
    case Engine::Debugger::Killed: line += "  killed by gdb"; break;
    case Engine::Debugger::None:
    case Engine::Debugger::Free: break;
  }
  return line;
}

bool Session::firmware_failed() const {
  switch (engine_->halt()) {
    case Engine::Halt::None: return false;
    case Engine::Halt::ErrorHandler: return board().config().crystal_present;
    case Engine::Halt::FaultHandler:
    case Engine::Halt::Fault:
    case Engine::Halt::Other: break;
  }
  return true;
}

}  // namespace pelkin::session
