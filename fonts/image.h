// A small RGB picture that can be saved as PNG, for the font sheets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace pelkin::font {

struct Rgb {
  uint8_t r, g, b;
};

class Image {
 public:
  Image(int width, int height, Rgb fill);

  int width() const { return width_; }
  int height() const { return height_; }

  // Paints the rectangle, cut at the picture's edges.
  void fill(int x, int y, int w, int h, Rgb colour);

  // false when the file cannot be written.
  bool write_png(const std::filesystem::path& path) const;

 private:
  int width_;
  int height_;
  std::vector<uint8_t> pixels_;  // RGB, row by row
};

}  // namespace pelkin::font
