// Builds without libpng (WebAssembly): there are no PNG files to write or read; every call says
// so. Front ends of such builds save pictures by their own means.
#include "session/panel_png.h"

namespace pelkin::session {

void write_panel_png(const std::filesystem::path& path, std::span<const uint8_t, kPanelBytes>,
                     const PanelStyle&) {
  throw PngError("cannot write '" + path.string() + "': this build has no PNG writer");
}

std::vector<uint8_t> encode_panel_png(std::span<const uint8_t, kPanelBytes>, const PanelStyle&) {
  throw PngError("this build has no PNG writer");
}

std::vector<uint8_t> encode_frame_diff_png(const PanelImage&, const PanelImage&, const PanelStyle&) {
  throw PngError("this build has no PNG writer");
}

PanelImage read_panel_png(const std::filesystem::path& path) {
  throw PngError("cannot read '" + path.string() + "': this build has no PNG reader");
}

PanelImage read_panel_png(std::FILE*, const std::filesystem::path& path) { return read_panel_png(path); }

void write_frame_diff_png(const std::filesystem::path& path, const PanelImage&, const PanelImage&,
                          const PanelStyle&) {
  throw PngError("cannot write '" + path.string() + "': this build has no PNG writer");
}

}  // namespace pelkin::session
