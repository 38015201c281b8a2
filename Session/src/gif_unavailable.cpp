// Builds without giflib (WebAssembly): there are no GIF files to write; creating one says so.
#include "session/gif.h"

namespace pelkin::session {

struct PanelGifWriter::File {};

PanelGifWriter::PanelGifWriter(const std::filesystem::path& path, const PanelStyle& style)
    : path_(path), style_(style) {
  throw GifError("cannot write '" + path.string() + "': this build has no GIF writer");
}

PanelGifWriter::~PanelGifWriter() = default;

void PanelGifWriter::add_frame(const PanelImage&, uint64_t) {}

void PanelGifWriter::finish(uint64_t) {}

}  // namespace pelkin::session
