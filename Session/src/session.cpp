// Session: the script's buttons go into the board's own timeline up front, so they change at
// exactly their times however the run is cut; snapshots stop the run at their times.
#include "session/session.h"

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
    throw std::runtime_error(what + ": folder '" + f.string() + "' does not exist");
  }
  if (::access(f.c_str(), W_OK | X_OK) != 0) {
    throw std::runtime_error(what + ": cannot write into '" + f.string() + "': " +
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
    for (const ScriptAction& a : options_.script->actions) {
      if (a.kind == ScriptAction::Kind::Snapshot) {
        require_writable_folder(fs::path(a.path).parent_path(),
                                "snapshot at line " + std::to_string(a.line));
      }
    }
  }
  if (!options_.frames_dir.empty()) {
    std::error_code ec;
    fs::create_directories(options_.frames_dir, ec);
    if (ec) {
      throw std::runtime_error("cannot create the frames folder '" + options_.frames_dir.string() +
                               "': " + ec.message());
    }
    require_writable_folder(options_.frames_dir, "--frames");
    const fs::path index = options_.frames_dir / "frames.txt";
    frame_index_.open(index);
    if (!frame_index_) {
      throw std::runtime_error("cannot write '" + index.string() + "': " + std::strerror(errno));
    }
    frame_index_ << "# frame file, virtual time of the frame's last STOP in ms\n";
  }
  if (!options_.trace_path.empty()) {
    trace_ = std::make_unique<I2cVcdWriter>(options_.trace_path);
  }

  reset_snapshot_handler();

  if (options_.script) {
    for (const ScriptAction& a : options_.script->actions) {
      if (a.kind == ScriptAction::Kind::Snapshot) continue;
      // Changes after the end of the run would never happen; leave them out.
      if (end_ && vb::ms(a.time_ms) > *end_) continue;
      board().schedule_button(a.button, vb::ms(a.time_ms),
                              a.kind == ScriptAction::Kind::Press);
    }
  }
}

void Session::set_end_ms(std::optional<uint64_t> end_ms) {
  end_.reset();
  if (end_ms) end_ = vb::ms(*end_ms);
}

void Session::reset_snapshot_handler() {
  snapshot_ = [this](const ScriptAction& a) { write_panel_png(a.path, panel(), options_.png_style); };
}

Session::~Session() {
  try {
    close();
  } catch (...) {
    // A destructor must not throw; close() was the place to hear about it.
  }
}

void Session::close() {
  if (trace_) {
    drain_outputs();
    std::unique_ptr<I2cVcdWriter> t = std::move(trace_);
    t->finish(vb::to_ns(now()));
  }
  if (frame_index_.is_open()) {
    frame_index_.close();
  }
}

vb::PanelImage Session::panel() const {
  if (last_frame_) return *last_frame_;
  if (!board().config().panel_present) return vb::PanelImage{};
  return board().panel_image();
}

void Session::set_button(Button b, bool pressed) { board().set_button(b, pressed); }

bool Session::button_down(Button b) const { return board().button_pressed(b); }

void Session::take_snapshots_due() {
  if (!options_.script) return;
  const auto& actions = options_.script->actions;
  while (next_action_ < actions.size() && vb::ms(actions[next_action_].time_ms) <= now()) {
    const ScriptAction& a = actions[next_action_++];
    if (a.kind == ScriptAction::Kind::Snapshot) snapshot_(a);
  }
}

void Session::advance_to(vb::Ticks t) {
  take_snapshots_due();  // those at the current time, such as time 0
  if (end_) t = std::min(t, *end_);
  while (now() < t) {
    vb::Ticks stop = std::min(t, now() + kMaxStride);
    if (options_.script) {
      const auto& actions = options_.script->actions;
      // The next snapshot stops the run at its time; button changes are the board's affair.
      for (size_t i = next_action_; i < actions.size(); ++i) {
        if (actions[i].kind != ScriptAction::Kind::Snapshot) continue;
        stop = std::min(stop, vb::ms(actions[i].time_ms));
        break;
      }
    }
    engine_->run_to(stop);
    drain_outputs();
    take_snapshots_due();
  }
}

void Session::run_to_end() {
  if (!end_) throw std::logic_error("run_to_end on a run without end");
  advance_to(*end_);
}

void Session::drain_outputs() {
  for (const vb::PanelFrame& f : board().take_frames()) {
    last_frame_time_ = f.time;
    last_frame_ = f.image;
    if (!options_.frames_dir.empty()) {
      const std::string name = frame_name(f.index);
      write_panel_png(options_.frames_dir / name, f.image, options_.png_style);
      char line[64];
      std::snprintf(line, sizeof line, "%s %.3f\n", name.c_str(), vb::to_ms(f.time));
      frame_index_ << line;
      if (!frame_index_) {
        throw std::runtime_error("cannot write '" + (options_.frames_dir / "frames.txt").string() + "'");
      }
    }
  }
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
    std::snprintf(buf, sizeof buf, "t %.3f s  frames %llu", t,
                  static_cast<unsigned long long>(frames_received()));
  }
  std::string line = buf;
  const std::string note = engine_->state_note();
  if (!note.empty()) line += "  " + note;
  return line;
}

}  // namespace pelkin::session
