// The run as an animated GIF (where the build has a GIF writer; elsewhere making it fails).
#include <memory>

#include "session/gif.h"
#include "session/sinks.h"

namespace pelkin::session {
namespace {

class GifOutput : public Sink {
 public:
  GifOutput(const std::filesystem::path& path, const PanelStyle& style) : gif_(path, style) {}
  void frame(const Session&, const vb::PanelFrame& f) override {
    gif_.add_frame(f.image, vb::to_ns(f.time));
  }
  void finish(vb::Ticks end) override { gif_.finish(vb::to_ns(end)); }

 private:
  PanelGifWriter gif_;
};

}  // namespace

std::unique_ptr<Sink> make_gif(const std::filesystem::path& path, const PanelStyle& style) {
  return std::make_unique<GifOutput>(path, style);
}

}  // namespace pelkin::session
