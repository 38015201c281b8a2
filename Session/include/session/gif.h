// The frames of a run as an animated GIF (through giflib), each shown for as long as the panel
// showed it, so the animation keeps the firmware's own pacing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "session/panel_png.h"

namespace pelkin::session {

// Raised for every file problem; the message names the file and the reason: the system's for a
// failed write (at the first one), giflib's otherwise.
class GifError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PanelGifWriter {
 public:
  // Creates the file; frames are drawn in `style` (scale, gap and colours as for PNG pictures).
  // Throws GifError when the file cannot be created or its header cannot be written, or for a
  // style out of range.
  PanelGifWriter(const std::filesystem::path& path, const PanelStyle& style);
  ~PanelGifWriter();
  PanelGifWriter(const PanelGifWriter&) = delete;
  PanelGifWriter& operator=(const PanelGifWriter&) = delete;

  // A frame the panel received at `time_ns` of virtual time; it shows until the next one.
  // Frames come in time order. Each becomes one image of the GIF: the part that changed since
  // the frame before (a single dot when nothing did), drawn over it. Throws GifError.
  void add_frame(const PanelImage& image, uint64_t time_ns);

  // Writes the last frame, shown until `end_ns`, and closes the file. A run without frames
  // gives one dark image. Throws GifError; does nothing the second time.
  void finish(uint64_t end_ns);

  uint64_t images_written() const { return images_; }

 private:
  void write_image(const PanelImage& image, uint64_t shown_from_ns, uint64_t shown_until_ns);

  struct File;
  std::unique_ptr<File> file_;
  std::filesystem::path path_;
  PanelStyle style_;
  std::optional<PanelImage> pending_;  // the latest frame, waiting for its end time
  uint64_t pending_ns_ = 0;
  std::optional<uint64_t> origin_ns_;  // time of the first frame, where the animation starts
  std::optional<PanelImage> shown_;    // what the animation shows after the images so far
  uint64_t images_ = 0;
};

}  // namespace pelkin::session
