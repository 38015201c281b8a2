/*
 * Builds a playback script as text while a run goes on: a header from the constructor, one line
 * per button change, and at each checkpoint a saved frame plus expectations on the player's state.
 * RecordingFile ties a Recorder to a path. It checks the directory up front, writes each
 * checkpoint frame as a PNG beside the script, and save writes the whole script with a closing end
 * line.
 */
#include "kit/recorder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "session/text.h"

namespace pelkin::kit {
namespace {

// Truncates, so a time between two milliseconds is written as the earlier one.
std::string ms_text(vb::Ticks t) { return std::to_string(t / vb::kTicksPerMs); }

// The player's position is checked within this much either way: it is a float the firmware
// moves on every pass, and the checkpoint names the frame's instant, not a pass.
constexpr double kPositionSlack = 0.002;

}  // namespace

Recorder::Recorder(std::string about, FrameWriter frames) : frames_(std::move(frames)) {
  lines_ = "# Recorded in pelkin-sim";
  if (!about.empty()) lines_ += " (" + session::printable(about, 400) + ")";
  lines_ +=
      ": the buttons as they were pressed, and a check at each checkpoint.\n"
      "# Times are virtual milliseconds from reset. Play it back with --script.\n";
}

void Recorder::button(vb::Ticks t, vb::Button b, bool down) {
  lines_ += ms_text(t) + (down ? " press " : " release ") + std::string(session::button_name(b)) + "\n";
}

std::string Recorder::checkpoint(const session::Session& s) {
  // Numbers start at 1 and also name the frame file; the frame is written before any line is
  // added.
  const int n = ++checkpoints_;
  const std::string name = frames_(s.panel(), n);
  const std::string t = ms_text(s.now());
  std::string lines = "# checkpoint " + std::to_string(n) + "\n";
  lines += t + " expect frame " + name + "\n";
  // Without a player state only the frame expectation is written.
  if (const auto p = s.engine().player()) {
    auto flag = [&](const char* field, bool v) {
      lines += t + " expect player " + field + " == " + (v ? "true" : "false") + "\n";
    };
    flag("playing", p->play);
    flag("loop", p->loop);
    flag("white", p->white_theme);
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s expect player speed == %g\n", t.c_str(),
                  static_cast<double>(p->speed));
    lines += buf;
    const double pos = static_cast<double>(p->position);
    // The position is bounded from both sides, e.g. 0.5 gives >= 0.4980 and <= 0.5020.
    std::snprintf(buf, sizeof buf, "%s expect player position >= %.4f\n%s expect player position <= %.4f\n",
                  t.c_str(), pos - kPositionSlack, t.c_str(), pos + kPositionSlack);
    lines += buf;
  }
  lines_ += lines;
  char note[160];
  std::snprintf(note, sizeof note, "checkpoint %d at %.3f s: %s", n, vb::to_seconds(s.now()),
                session::printable(name, 80).c_str());
  // This text is what the front end shows as its note.
  return note;
}

std::string Recorder::script(vb::Ticks end) const {
  return lines_ + ms_text(end) + " end\n";
}

RecordingFile::RecordingFile(std::filesystem::path path, std::string about)
    : path_(std::move(path)),
      recorder_(std::move(about), [this](const vb::PanelImage& frame, int n) {
        // e.g. walk.txt gives walk-1.png, walk-2.png, written in the script's directory.
        const std::string name = path_.stem().string() + "-" + std::to_string(n) + ".png";
        session::write_panel_png(path_.parent_path() / name, frame, session::PanelStyle{});
        return name;
      }) {
  // An empty parent means the current directory; checking write and search rights here makes a bad
  // path fail before the run rather than at save.
  const std::filesystem::path dir = path_.parent_path().empty() ? "." : path_.parent_path();
  if (path_.filename().empty() || ::access(dir.c_str(), W_OK | X_OK) != 0) {
    throw std::runtime_error("cannot record to " + session::in_quotes(path_.string()) + ": " +
                             (path_.filename().empty() ? std::string("not a file name")
                                                       : std::string(std::strerror(errno))));
  }
}

void RecordingFile::save(vb::Ticks end) {
  const std::string text = recorder_.script(end);
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out << text;
  // The stream is tested after close, so a failed final flush also throws.
  out.close();
  if (!out) {
    throw std::runtime_error("cannot write " + session::in_quotes(path_.string()) + ": " +
                             std::strerror(errno));
  }
}

}  // namespace pelkin::kit
