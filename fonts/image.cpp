// PNG output through stb_image_write.
#include "image.h"

#include <algorithm>

#include <stb_image_write.h>

namespace pelkin::font {

Image::Image(int width, int height, Rgb fill_colour)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height * 3) {
  fill(0, 0, width, height, fill_colour);
}

void Image::fill(int x, int y, int w, int h, Rgb colour) {
  const int x0 = std::max(x, 0), x1 = std::min(x + w, width_);
  const int y0 = std::max(y, 0), y1 = std::min(y + h, height_);
  for (int yy = y0; yy < y1; ++yy) {
    for (int xx = x0; xx < x1; ++xx) {
      uint8_t* p = &pixels_[(static_cast<size_t>(yy) * width_ + xx) * 3];
      p[0] = colour.r;
      p[1] = colour.g;
      p[2] = colour.b;
    }
  }
}

bool Image::write_png(const std::filesystem::path& path) const {
  return stbi_write_png(path.string().c_str(), width_, height_, 3, pixels_.data(),
                        width_ * 3) != 0;
}

}  // namespace pelkin::font
