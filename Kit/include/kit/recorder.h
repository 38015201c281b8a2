// A session played by a person, written down as a script: the presses and releases of the
// buttons at their instants of virtual time, and checkpoints (an `expect frame` with the picture
// of the panel, and `expect player` lines for the player's state) where the person asks for one.
// Played back with --script, on either engine, it gives the same frames bit for bit: a person's
// button changes take effect at whole milliseconds, as a script's do (see Interactive).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "session/session.h"

namespace pelkin::kit {

class Recorder {
 public:
  // Writes the picture of checkpoint `n` (1, 2, ...) and returns its name as the script is to
  // give it (relative to the script's folder). Throws std::runtime_error when it cannot.
  using FrameWriter = std::function<std::string(const vb::PanelImage& frame, int n)>;

  // `about` goes into the script's first comment lines (the engine and the board it was made on).
  Recorder(std::string about, FrameWriter frames);

  // A button the person took down or let go, at `t` (a whole millisecond).
  void button(vb::Ticks t, vb::Button b, bool down);
  // A checkpoint at the session's time: the panel's latest frame and the player's state. Returns
  // a note for the message line ("checkpoint 2 at 3.400 s: rec-2.png").
  std::string checkpoint(const session::Session& s);
  // The script so far, ended by an `end` line at `end`.
  std::string script(vb::Ticks end) const;
  int checkpoints() const { return checkpoints_; }

 private:
  std::string lines_;
  FrameWriter frames_;
  int checkpoints_ = 0;
};

// The desktop's recorder: the script goes to `path` at save(); checkpoint pictures are PNG files
// beside it, named after it ("walk.txt" gives "walk-1.png", ...). The script's folder is checked
// at once, so a bad path fails before the run.
class RecordingFile {
 public:
  RecordingFile(std::filesystem::path path, std::string about);
  RecordingFile(const RecordingFile&) = delete;
  RecordingFile& operator=(const RecordingFile&) = delete;
  Recorder& recorder() { return recorder_; }
  // Writes the script, ended at `end`. Throws std::runtime_error naming the file.
  void save(vb::Ticks end);
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  Recorder recorder_;
};

}  // namespace pelkin::kit
